/*
 * One object plays the medium, its virtual DVD and the sink behind the writer, so calls made
 * through the writer end up in groups, where a test can compare them. A group opens with
 * BeginDirectory, takes pieces from AddFile and ends with FinishDirectory; a call that breaks this
 * order is noted in problems instead of stopping the test.
 */
#pragma once

// A media object for tests: fixed layer capacities and a virtual DVD that
// records every registration call as it comes.

#include <string>
#include <vector>

#include "vekudfs/imedia.h"

struct RegisteredPiece {
    std::string name;
    unsigned firstSector;
    unsigned sectorCount;
    unsigned bytePosition;
    // Compares all four fields, so a test can check whole lists of pieces at once.
    bool operator==(const RegisteredPiece&) const = default;
};

struct RegisteredGroup {
    std::string directory;
    std::vector<RegisteredPiece> pieces;
    bool finished = false;
};

class RecordingMedia : public IMedia, public CVirtualDvd, private IVirtualDvdSink {
public:
    RecordingMedia(uint32_t layer0, uint32_t layer1) : layer0_(layer0), layer1_(layer1) {}

    void GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) override {
        *layer0Sectors = layer0_;
        *layer1Sectors = layer1_;
    }
    CVirtualDvd& GetVirtualDvd() override { return *this; }
    // The writer is given a pointer to this object, which must therefore outlive it.
    CVirtualDvdWriter OpenForWriting() override {
        ++opened;
        return CVirtualDvdWriter(this);
    }

    std::vector<RegisteredGroup> groups;
    int opened = 0;
    bool closed = false;
    bool abandoned = false;
    // Calls that came out of order (a file outside a group, ...).
    std::vector<std::string> problems;

private:
    void BeginDirectory(const char* directory) override {
        if (!groups.empty() && !groups.back().finished)
            problems.push_back("BeginDirectory inside a group");
        // The new group is added even after a problem; the one before it keeps finished == false.
        groups.push_back({directory, {}, false});
    }
    // A piece outside an open group goes into problems only and is missing from groups.
    void AddFile(const char* name, unsigned firstSector, unsigned sectorCount, unsigned bytePosition) override {
        if (groups.empty() || groups.back().finished)
            problems.push_back(std::string("AddFile outside a group: ") + name);
        else
            groups.back().pieces.push_back({name, firstSector, sectorCount, bytePosition});
    }
    void FinishDirectory() override {
        if (groups.empty() || groups.back().finished)
            problems.push_back("FinishDirectory outside a group");
        else
            groups.back().finished = true;
    }
    void Close() override { closed = true; }
    void Abandon() override { abandoned = true; }

    uint32_t layer0_;
    uint32_t layer1_;
};
