/*
 * Turns a medium text into layer capacities and picks a medium for a disc of a given size, both
 * from one fixed table. A text is tried as a table name first and as sector counts second;
 * whatever fits neither ends in an InvalidArgument error that quotes the whole text. ChooseMedium
 * relies on the table's order, since it stops at the first entry that is large enough.
 */
#include "media/medium.h"

#include "media/media_error.h"
#include "vekudfs/quote.h"

#include <array>
#include <cctype>
#include <limits>

namespace vekmedia {

namespace {

// Built on the first call and kept until the program ends, so the span KnownMedia returns stays
// valid.
const std::array<MediumProfile, 4>& Table() {
    static const std::array<MediumProfile, 4> table{{
        {"dvd+r", 2295104, 0},
        {"dvd-r", 2298496, 0},
        {"dvd-r-dl", 2085856, 2085856},
        {"dvd+r-dl", 2086912, 2086912},
    }};
    return table;
}

[[noreturn]] void Refuse(std::string_view text, const std::string& why) {
    throw MediaError(MediaError::Kind::InvalidArgument,
                     "invalid medium " + vekudfs::Quoted(text) + ": " + why +
                         " (expected dvd+r, dvd-r, dvd+r-dl, dvd-r-dl, or sector counts L or L,L)");
}

// Parses part; whole is there only for the error text. Signs and blanks are refused, leading zeros
// are accepted.
uint32_t ParseCount(std::string_view whole, std::string_view part, const char* which) {
    if (part.empty())
        Refuse(whole, std::string("the ") + which + " count is missing");
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            Refuse(whole, std::string("the ") + which + " count " + vekudfs::Quoted(part) +
                              " is not a decimal number of sectors");
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and cannot overflow 64 bits, however long the text.
        if (value > std::numeric_limits<uint32_t>::max())
            Refuse(whole, std::string("the ") + which + " count " + vekudfs::Quoted(part) +
                              " is above 4294967295 sectors");
    }
    if (value == 0)
        Refuse(whole, std::string("the ") + which + " count is zero");
    return static_cast<uint32_t>(value);
}

}  // namespace

std::span<const MediumProfile> KnownMedia() {
    return Table();
}

MediumProfile ParseMedium(std::string_view text) {
    std::string lower;
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // cast.
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const MediumProfile& known : Table())
        if (lower == known.name)
            return known;

    if (text.empty())
        Refuse(text, "the text is empty");
    // Decides which error a bad text gets: ",1000" is reported as an unknown medium, while "1000,"
    // goes on and is told that its layer 1 count is missing.
    if (!std::isdigit(static_cast<unsigned char>(text.front())))
        Refuse(text, "not a known medium");

    MediumProfile raw;
    raw.name = std::string(text);
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        raw.layer0Sectors = ParseCount(text, text, "layer 0");
    } else {
        if (text.find(',', comma + 1) != std::string_view::npos)
            Refuse(text, "more than two sector counts");
        raw.layer0Sectors = ParseCount(text, text.substr(0, comma), "layer 0");
        raw.layer1Sectors = ParseCount(text, text.substr(comma + 1), "layer 1");
        if (raw.layer1Sectors != raw.layer0Sectors)
            Refuse(text, "the layers differ (" + std::to_string(raw.layer0Sectors) + " and " +
                             std::to_string(raw.layer1Sectors) +
                             " sectors), but the layer change of a dual-layer DVD is at the middle of the "
                             "disc, so both layers hold the same number of sectors");
    }
    // The sum is taken in 64 bits. "4294967295" passes ParseCount but is refused here, being one
    // above the limit, as is "2147483648,2147483648".
    if (raw.TotalSectors() > kMaxMediumSectors)
        Refuse(text, "the total of " + std::to_string(raw.TotalSectors()) + " sectors is above " +
                         std::to_string(kMaxMediumSectors));
    return raw;
}

MediumChoice ChooseMedium(uint64_t neededSectors) {
    // Table() lists the single-layer media first, each group smallest first.
    uint64_t largest = 0;
    for (const MediumProfile& known : Table()) {
        // 2,296,000 sectors pass over dvd+r and take dvd-r; 2,298,497 fit no single layer and take
        // dvd-r-dl with its total of 4,171,712.
        if (neededSectors <= known.TotalSectors())
            return MediumChoice{known, 0};
        largest = std::max(largest, known.TotalSectors());
    }
    // The largest total is 4,173,824, so a disc of 4,173,825 sectors gives tooLargeBy 1.
    return MediumChoice{std::nullopt, neededSectors - largest};
}

void Medium::GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) {
    *layer0Sectors = profile_.layer0Sectors;
    *layer1Sectors = profile_.layer1Sectors;
}

}  // namespace vekmedia
