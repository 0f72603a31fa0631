// dvdifo_check IMAGE|FOLDER
//
// Checks that the sector addresses the IFO files of a DVD-Video disc record, as libdvdread's
// ifoOpen parses them, match where the files lie. Standalone players find the video by these
// addresses alone, so a file that lies elsewhere plays the wrong sectors. For an image the
// files' places come from UDFFindFile (each file's first logical block); for a folder (the
// parent of VIDEO_TS) they are the places the files get on a disc that lays VIDEO_TS out as
// one gapless run in DVD-Video order, which is what the authoring program assumed.
//
// Addresses in VIDEO_TS.IFO count from VIDEO_TS.IFO's first sector:
//     vmgi_last_sector    the IFO's own last sector
//     vmgm_vobs           the start of VIDEO_TS.VOB (0 without a menu)
//     vmg_last_sector     the last sector of VIDEO_TS.BUP
//     title_set_sector    for each title, the start of its VTS_nn_0.IFO
// Addresses in VTS_nn_0.IFO count from that IFO's first sector:
//     vtsi_last_sector    the IFO's own last sector
//     vtsm_vobs           the start of VTS_nn_0.VOB (0 without a menu)
//     vtstt_vobs          the start of VTS_nn_1.VOB
//     vts_last_sector     the last sector of VTS_nn_0.BUP
// and the parts VTS_nn_1.VOB onward must follow one another without a gap, every title cell
// lying within them.
//
// Prints one line per checked address, "ADDRESS <file> <field> <recorded> <on disc>", and
// "ERROR <text>" for each mismatch, each file missing or unreadable, and each error libdvdread
// logs. Exits 0 when all match, 1 otherwise, 2 on wrong usage.

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "probe_common.h"

namespace {

constexpr uint64_t kSector = 2048;

int errors = 0;
bool folder = false;

void Error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::printf("ERROR ");
    std::vprintf(fmt, args);
    std::printf("\n");
    va_end(args);
    ++errors;
}

void Log(void*, dvd_logger_level_t level, const char* fmt, va_list args)
{
    static const char* const names[] = {"INFO", "ERROR", "WARN", "DEBUG"};
    char text[1024];
    std::vsnprintf(text, sizeof(text), fmt, args);
    std::fprintf(stderr, "libdvdread %s: %s\n", level <= DVD_LOGGER_LEVEL_DEBUG ? names[level] : "?", text);
    if (level == DVD_LOGGER_LEVEL_ERROR && !(folder && FolderOnlyComplaint(text))) {
        Error("libdvdread logged an error: %s", text);
    }
}

std::string FileName(int titleSet, const char* tail)
{
    char buf[32];
    if (titleSet == 0) {
        std::snprintf(buf, sizeof(buf), "VIDEO_TS.%s", tail);
    } else {
        std::snprintf(buf, sizeof(buf), "VTS_%02d_%s", titleSet, tail);
    }
    return buf;
}

struct Place {
    uint64_t block;
    uint64_t sectors;  // whole sectors the file occupies, at least 1
};

// Where each VIDEO_TS file lies, by its name.
class Places {
public:
    Places(dvd_reader_t* dvd, const std::string& path)
    {
        if (folder) {
            LayOutFolder(path + "/VIDEO_TS/");
        } else {
            this->dvd = dvd;
        }
    }

    std::optional<Place> Find(const std::string& name)
    {
        if (folder) {
            auto it = laidOut.find(name);
            return it == laidOut.end() ? std::nullopt : std::optional<Place>(it->second);
        }
        uint32_t size = 0;
        uint32_t lba = UDFFindFile(dvd, ("/VIDEO_TS/" + name).c_str(), &size);
        if (lba == 0) {
            return std::nullopt;
        }
        return Place{lba, SectorsOf(size)};
    }

private:
    static uint64_t SectorsOf(uint64_t size) { return size == 0 ? 1 : (size + kSector - 1) / kSector; }

    // The disc's order: VIDEO_TS.IFO, .VOB, .BUP, then per title set its IFO, menu VOB, title
    // VOBs and BUP. Files the folder does not have take no room.
    void LayOutFolder(const std::string& videoTs)
    {
        uint64_t next = 0;
        auto place = [&](const std::string& name) {
            struct stat st;
            if (stat((videoTs + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                laidOut[name] = Place{next, SectorsOf(static_cast<uint64_t>(st.st_size))};
                next += laidOut[name].sectors;
            }
        };
        for (const char* tail : {"IFO", "VOB", "BUP"}) {
            place(FileName(0, tail));
        }
        for (int titleSet = 1; titleSet <= 99; ++titleSet) {
            place(FileName(titleSet, "0.IFO"));
            for (int part = 0; part <= 9; ++part) {
                place(FileName(titleSet, (std::to_string(part) + ".VOB").c_str()));
            }
            place(FileName(titleSet, "0.BUP"));
        }
    }

    dvd_reader_t* dvd = nullptr;
    std::map<std::string, Place> laidOut;
};

void Expect(const std::string& file, const char* field, uint64_t recorded, uint64_t onDisc)
{
    std::printf("ADDRESS %s %s %llu %llu\n", file.c_str(), field, static_cast<unsigned long long>(recorded),
                static_cast<unsigned long long>(onDisc));
    if (recorded != onDisc) {
        Error("%s records %s = %llu, but on the disc it is %llu", file.c_str(), field,
              static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(onDisc));
    }
}

// The start of a file relative to the information file, or 0 when there is no such file.
uint64_t Offset(const std::optional<Place>& file, const Place& ifo)
{
    return file ? file->block - ifo.block : 0;
}

void CheckVideoManager(dvd_reader_t* dvd, Places& places, std::map<int, Place>& titleSets)
{
    const std::string name = FileName(0, "IFO");
    std::optional<Place> ifo = places.Find(name);
    std::optional<Place> bup = places.Find(FileName(0, "BUP"));
    if (!ifo || !bup) {
        Error("VIDEO_TS/%s or its backup is missing", name.c_str());
        return;
    }
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    if (!vmg || !vmg->vmgi_mat || !vmg->tt_srpt) {
        Error("ifoOpen cannot read VIDEO_TS/%s", name.c_str());
        if (vmg) {
            ifoClose(vmg);
        }
        return;
    }
    const vmgi_mat_t& mat = *vmg->vmgi_mat;
    Expect(name, "vmgi_last_sector", mat.vmgi_last_sector, ifo->sectors - 1);
    Expect(name, "vmgm_vobs", mat.vmgm_vobs, Offset(places.Find(FileName(0, "VOB")), *ifo));
    Expect(name, "vmg_last_sector", mat.vmg_last_sector, bup->block + bup->sectors - 1 - ifo->block);
    for (int titleSet = 1; titleSet <= mat.vmg_nr_of_title_sets; ++titleSet) {
        std::optional<Place> vts = places.Find(FileName(titleSet, "0.IFO"));
        if (!vts) {
            Error("VIDEO_TS/%s counts %d title sets, but there is no %s", name.c_str(), mat.vmg_nr_of_title_sets,
                  FileName(titleSet, "0.IFO").c_str());
            continue;
        }
        titleSets[titleSet] = *vts;
    }
    for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
        const title_info_t& title = vmg->tt_srpt->title[i];
        auto vts = titleSets.find(title.title_set_nr);
        if (vts == titleSets.end()) {
            Error("title %d is in title set %d, which the disc does not have", i + 1, title.title_set_nr);
            continue;
        }
        std::string field = "title_set_sector[" + std::to_string(i + 1) + "]";
        Expect(name, field.c_str(), title.title_set_sector, vts->second.block - ifo->block);
    }
    ifoClose(vmg);
}

void CheckTitleSet(dvd_reader_t* dvd, Places& places, int titleSet, const Place& ifo)
{
    const std::string name = FileName(titleSet, "0.IFO");
    std::optional<Place> bup = places.Find(FileName(titleSet, "0.BUP"));
    if (!bup) {
        Error("VIDEO_TS/%s has no backup", name.c_str());
    }
    ifo_handle_t* vts = ifoOpen(dvd, titleSet);
    if (!vts || !vts->vtsi_mat) {
        Error("ifoOpen cannot read VIDEO_TS/%s", name.c_str());
        if (vts) {
            ifoClose(vts);
        }
        return;
    }
    const vtsi_mat_t& mat = *vts->vtsi_mat;
    Expect(name, "vtsi_last_sector", mat.vtsi_last_sector, ifo.sectors - 1);
    Expect(name, "vtsm_vobs", mat.vtsm_vobs, Offset(places.Find(FileName(titleSet, "0.VOB")), ifo));
    std::optional<Place> first = places.Find(FileName(titleSet, "1.VOB"));
    if (!first) {
        Error("title set %d has no VIDEO_TS/%s", titleSet, FileName(titleSet, "1.VOB").c_str());
    } else {
        Expect(name, "vtstt_vobs", mat.vtstt_vobs, first->block - ifo.block);
        // The parts are one run of sectors: each begins where the one before it ends.
        uint64_t runEnd = first->block + first->sectors;
        for (int part = 2; part <= 9; ++part) {
            std::string partName = FileName(titleSet, (std::to_string(part) + ".VOB").c_str());
            std::optional<Place> next = places.Find(partName);
            if (!next) {
                break;
            }
            if (next->block != runEnd) {
                Error("VIDEO_TS/%s starts at block %llu, not right after the part before it (%llu)", partName.c_str(),
                      static_cast<unsigned long long>(next->block), static_cast<unsigned long long>(runEnd));
            }
            runEnd = next->block + next->sectors;
        }
        uint64_t titleSectors = runEnd - first->block;
        for (int p = 0; vts->vts_pgcit && p < vts->vts_pgcit->nr_of_pgci_srp; ++p) {
            const pgc_t* pgc = vts->vts_pgcit->pgci_srp[p].pgc;
            for (int c = 0; pgc && c < pgc->nr_of_cells; ++c) {
                const cell_playback_t& cell = pgc->cell_playback[c];
                if (cell.first_sector > cell.last_sector || cell.last_sector >= titleSectors) {
                    Error("VIDEO_TS/%s: cell %d of program chain %d covers sectors %u to %u, outside the %llu "
                          "sectors of the title VOBs",
                          name.c_str(), c + 1, p + 1, cell.first_sector, cell.last_sector,
                          static_cast<unsigned long long>(titleSectors));
                }
            }
        }
    }
    if (bup) {
        Expect(name, "vts_last_sector", mat.vts_last_sector, bup->block + bup->sectors - 1 - ifo.block);
    }
    ifoClose(vts);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvdifo_check IMAGE|FOLDER\n");
        return 2;
    }
    folder = IsFolder(argv[1]);
    dvd_logger_cb logger = {Log};
    dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, argv[1]);
    if (!dvd) {
        std::printf("ERROR DVDOpen failed: %s\n", argv[1]);
        return 1;
    }
    Places places(dvd, argv[1]);
    std::map<int, Place> titleSets;
    CheckVideoManager(dvd, places, titleSets);
    for (const auto& [titleSet, ifo] : titleSets) {
        CheckTitleSet(dvd, places, titleSet, ifo);
    }
    DVDClose(dvd);
    return errors == 0 ? 0 : 1;
}
