// dvdnav_play IMAGE|FOLDER
//
// Plays every title of a DVD-Video disc from its start to its end through libdvdnav, as DVD
// players do: dvdnav_title_play, then dvdnav_get_next_block until the title is left (the disc
// stops, or another title, a menu or another domain comes up), skipping still frames and
// waits. A title's cells, from libdvdread's parse of its title set's IFO, say which sectors of
// the title VOBs it should play, in which order. Prints on standard output:
//     CELL <title> <title set> <first> <last>     each cell of the title's program chains, in order
//     PLAYED <title> <blocks> <sha256>             what libdvdnav delivered (NAV packets included)
//     ERROR <text>                                 a failed call, an error libdvdnav or libdvdread
//                                                  logged, or a title that does not end
// Sectors count from the start of the title set's VTS_nn_1.VOB, the start of the title VOBs,
// so a caller can compute from the source what the played blocks must hold. libdvdnav reports
// a gap in the VOBs as "Expected NAV packet but none found" (the error of the failed call), and
// that is caught wherever it shows up, also on standard error.
// Exits 0 when every title played to its end without an error, 1 otherwise, 2 on wrong usage.

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "probe_common.h"
#include "sha256.h"

namespace {

constexpr int kBlock = 2048;
constexpr const char* kNavComplaint = "Expected NAV packet";

int errors = 0;
bool folder = false;

void Error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::printf("ERROR ");
    std::vprintf(fmt, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
    ++errors;
}

void LogText(const char* library, bool error, const char* fmt, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), fmt, args);
    std::fprintf(stderr, "%s: %s\n", library, text);
    bool nav = std::string_view(text).find(kNavComplaint) != std::string_view::npos;
    if (nav || (error && !(folder && FolderOnlyComplaint(text)))) {
        Error("%s logged: %s", library, text);
    }
}

void NavLog(void*, dvdnav_logger_level_t level, const char* fmt, va_list args)
{
    LogText("libdvdnav", level == DVDNAV_LOGGER_LEVEL_ERROR, fmt, args);
}

void ReadLog(void*, dvd_logger_level_t level, const char* fmt, va_list args)
{
    LogText("libdvdread", level == DVD_LOGGER_LEVEL_ERROR, fmt, args);
}

struct Cell {
    uint32_t first;
    uint32_t last;
};

struct Title {
    int number;
    int titleSet;
    std::vector<Cell> cells;
    uint64_t blocks = 0;
};

// The titles and the cells each should play, from VIDEO_TS.IFO's title table and the title
// sets' part-of-title tables: every program chain the title's parts name, once, in order.
std::vector<Title> ReadTitles(const char* path)
{
    std::vector<Title> titles;
    dvd_logger_cb logger = {ReadLog};
    dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, path);
    if (!dvd) {
        Error("DVDOpen failed: %s", EscapePath(path).c_str());
        return titles;
    }
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    if (!vmg || !vmg->tt_srpt) {
        Error("ifoOpen cannot read VIDEO_TS.IFO");
    } else {
        for (int t = 0; t < vmg->tt_srpt->nr_of_srpts; ++t) {
            const title_info_t& info = vmg->tt_srpt->title[t];
            Title title{t + 1, info.title_set_nr, {}};
            ifo_handle_t* vts = ifoOpen(dvd, info.title_set_nr);
            if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit || info.vts_ttn < 1 ||
                info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) {
                Error("title %d: ifoOpen cannot read the tables of title set %d", t + 1, info.title_set_nr);
            } else {
                const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
                std::vector<int> chains;
                for (int p = 0; p < parts.nr_of_ptts; ++p) {
                    int pgcn = parts.ptt[p].pgcn;
                    if (chains.empty() || chains.back() != pgcn) {
                        chains.push_back(pgcn);
                    }
                }
                for (int pgcn : chains) {
                    if (pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp) {
                        Error("title %d names program chain %d, which title set %d does not have", t + 1, pgcn,
                              info.title_set_nr);
                        continue;
                    }
                    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
                    for (int c = 0; pgc && c < pgc->nr_of_cells; ++c) {
                        const cell_playback_t& cell = pgc->cell_playback[c];
                        title.cells.push_back({cell.first_sector, cell.last_sector});
                        title.blocks += cell.last_sector - cell.first_sector + 1;
                    }
                }
            }
            if (vts) {
                ifoClose(vts);
            }
            titles.push_back(title);
        }
    }
    if (vmg) {
        ifoClose(vmg);
    }
    DVDClose(dvd);
    return titles;
}

bool InTitle(dvdnav_t* nav, int number)
{
    int32_t title = 0;
    int32_t part = 0;
    return dvdnav_is_domain_vts(nav) && dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK &&
           title == number;
}

void Play(const char* path, const Title& title)
{
    dvdnav_logger_cb logger = {NavLog};
    dvdnav_t* nav = nullptr;
    if (dvdnav_open2(&nav, nullptr, &logger, path) != DVDNAV_STATUS_OK) {
        Error("dvdnav_open failed: %s", EscapePath(path).c_str());
        return;
    }
    dvdnav_set_readahead_flag(nav, 0);
    if (dvdnav_title_play(nav, title.number) != DVDNAV_STATUS_OK) {
        Error("title %d: dvdnav_title_play failed: %s", title.number, dvdnav_err_to_string(nav));
        dvdnav_close(nav);
        return;
    }
    std::vector<uint8_t> buf(kBlock);
    Sha256 sha;
    uint64_t played = 0;
    bool started = false;
    bool ended = false;
    bool failed = false;
    // A title that never ends is a fault too; this bounds the events well past a sound run's.
    const uint64_t limit = 4 * title.blocks + 100000;
    for (uint64_t step = 0; step < limit && !ended; ++step) {
        int32_t event = 0;
        int32_t len = 0;
        if (dvdnav_get_next_block(nav, buf.data(), &event, &len) != DVDNAV_STATUS_OK) {
            Error("title %d: dvdnav_get_next_block failed after %llu blocks: %s", title.number,
                  static_cast<unsigned long long>(played), dvdnav_err_to_string(nav));
            failed = true;
            break;
        }
        switch (event) {
        case DVDNAV_BLOCK_OK:
        case DVDNAV_NAV_PACKET:
            if (!InTitle(nav, title.number)) {
                ended = started;
                break;
            }
            started = true;
            sha.Update(buf.data(), static_cast<size_t>(len));
            ++played;
            break;
        case DVDNAV_STILL_FRAME:
            dvdnav_still_skip(nav);
            break;
        case DVDNAV_WAIT:
            dvdnav_wait_skip(nav);
            break;
        case DVDNAV_STOP:
            ended = true;
            break;
        case DVDNAV_CELL_CHANGE:
        case DVDNAV_VTS_CHANGE:
            ended = started && !InTitle(nav, title.number);
            break;
        default:
            break;
        }
    }
    if (!ended && !failed) {
        Error("title %d did not end within %llu events", title.number, static_cast<unsigned long long>(limit));
    }
    std::printf("PLAYED %d %llu %s\n", title.number, static_cast<unsigned long long>(played),
                sha.HexDigest().c_str());
    dvdnav_close(nav);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvdnav_play IMAGE|FOLDER\n");
        return 2;
    }
    folder = IsFolder(argv[1]);
    StderrCapture capture;
    std::vector<Title> titles = ReadTitles(argv[1]);
    if (titles.empty() && errors == 0) {
        Error("the disc has no titles");
    }
    for (const Title& title : titles) {
        for (const Cell& cell : title.cells) {
            std::printf("CELL %d %d %u %u\n", title.number, title.titleSet, cell.first, cell.last);
        }
        Play(argv[1], title);
    }
    std::string text;
    if (capture.Finish(kNavComplaint, &text)) {
        Error("libdvdnav complained on standard error: %s", kNavComplaint);
    }
    return errors == 0 ? 0 : 1;
}
