#pragma once

// Medium profiles and the media object handed to CBuildUdfImage::Build.
//
//   vekmedia::Medium medium(vekmedia::ParseMedium("dvd+r"));
//   builder.Build(layout, outDir, &medium, trace);
//   const vekmedia::Registration& registration = medium.Dvd().GetRegistration();

#include "media/virtual_dvd.h"
#include "vekudfs/imedia.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vekmedia {

// A medium's name and the sector capacity of each layer (layer 1 is 0 on a
// single-layer medium).
struct MediumProfile {
    std::string name;  // "dvd+r", ... or the raw text as given ("1000" or "1000,1000")
    uint32_t layer0Sectors = 0;
    uint32_t layer1Sectors = 0;

    bool IsDualLayer() const { return layer1Sectors != 0; }
    uint64_t TotalSectors() const { return uint64_t(layer0Sectors) + layer1Sectors; }
};

// The largest total a medium may have: the library rounds an odd total up to
// an even disc size, which must still fit 32 bits.
inline constexpr uint64_t kMaxMediumSectors = 0xFFFFFFFEu;

// The named media, single-layer ones first, each group smallest first:
// "dvd+r" 2,295,104; "dvd-r" 2,298,496; "dvd-r-dl" 2,085,856 + 2,085,856;
// "dvd+r-dl" 2,086,912 + 2,086,912 sectors.
std::span<const MediumProfile> KnownMedia();

// Parses a MEDIA text: a name of KnownMedia (any letter case), or raw sector
// counts "L" (one layer) or "L,L" (two equal layers) in decimal digits.
// Throws MediaError (InvalidArgument) with a text saying what is wrong:
// unknown name, junk, a zero count, a count above 4294967295, two layers that
// differ (the layer change is at the middle of the disc), or a total above
// kMaxMediumSectors.
MediumProfile ParseMedium(std::string_view text);

// The result of ChooseMedium: the medium, or by how many sectors the disc
// exceeds the largest named medium.
struct MediumChoice {
    std::optional<MediumProfile> medium;
    uint64_t tooLargeBy = 0;
};

// The smallest single-layer named medium whose total holds neededSectors (every
// sector of the disc, from sector 0 to the end anchor), else the smallest
// dual-layer one; else no medium and tooLargeBy = neededSectors minus the
// largest total.
MediumChoice ChooseMedium(uint64_t neededSectors);

// The media object: a medium's capacities and its virtual DVD, which holds the
// registration of the last build made with it.
class Medium : public IMedia {
public:
    explicit Medium(MediumProfile profile) : profile_(std::move(profile)) {}

    void GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) override;
    CVirtualDvd& GetVirtualDvd() override { return dvd_; }

    const MediumProfile& Profile() const { return profile_; }
    VirtualDvd& Dvd() { return dvd_; }
    const VirtualDvd& Dvd() const { return dvd_; }

private:
    MediumProfile profile_;
    VirtualDvd dvd_;
};

}  // namespace vekmedia
