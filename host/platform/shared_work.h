#pragma once

// Work split into numbered items, shared by a few threads.

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vekplatform {

// Calls each(i) once for every i in [0, count), the items shared by up to
// threads threads, the calling one among them (fewer when no more can be
// started). each must not throw.
template <typename Each>
void ShareWork(std::size_t count, std::size_t threads, Each each) noexcept {
    std::atomic<std::size_t> next{0};
    auto work = [&]() noexcept {
        for (std::size_t i = next++; i < count; i = next++)
            each(i);
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::exception&) {
        // No more threads (or no room to keep one): those started and this one share the items.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace vekplatform
