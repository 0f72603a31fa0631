#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A little-endian integer as it lies on disc: raw bytes, alignment 1, read and
// written with shifts so the host's byte order never matters. Records built
// from Le<> fields and byte arrays need no packing attribute.
template <typename T>
class Le {
    static_assert(std::is_unsigned_v<T>);

public:
    constexpr Le() = default;
    constexpr Le(T value) { set(value); }  // NOLINT: implicit by design

    constexpr T get() const {
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes_[i]) << (8 * i)));
        return value;
    }
    constexpr void set(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes_[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    constexpr operator T() const { return get(); }  // NOLINT: implicit by design
    constexpr Le& operator=(T value) {
        set(value);
        return *this;
    }

private:
    uint8_t bytes_[sizeof(T)] = {};
};

static_assert(sizeof(Le<uint16_t>) == 2 && alignof(Le<uint16_t>) == 1);
static_assert(sizeof(Le<uint32_t>) == 4 && alignof(Le<uint32_t>) == 1);
static_assert(sizeof(Le<uint64_t>) == 8 && alignof(Le<uint64_t>) == 1);
