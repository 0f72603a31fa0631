// dvdread_check IMAGE
//
// Reads the DVD-Video files of a flat image the way DVD playback software does, through
// libdvdread, and prints on standard output:
//     FOUND <path> <size>              every VIDEO_TS file UDFFindFile finds, by its standard name
//     READ <label> <size> <sha256>     what DVDOpenFile + DVDReadBytes / DVDReadBlocks delivered
// Labels: VIDEO_TS/VIDEO_TS.IFO and .BUP (title 0 information file and its backup),
// VIDEO_TS/VIDEO_TS.VOB (title 0 menu), VIDEO_TS/VTS_nn_0.IFO, .BUP and VIDEO_TS/VTS_nn_0.VOB
// (title set nn information and menu), and VIDEO_TS/VTS_nn_*.VOB, the title VOBs, which
// libdvdread reads as one run of sectors from the start of VTS_nn_1.VOB for the summed size of
// the parts it finds. libdvdread treats an empty file as missing, and checks no tag; so this
// says nothing about files outside VIDEO_TS, and readback.py compares it with the source.
// Exits 1 when the image does not open, a file that was found cannot be opened or read whole,
// or libdvdread logged an error.

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "probe_common.h"
#include "sha256.h"

namespace {

int errors = 0;

void Log(void*, dvd_logger_level_t level, const char* fmt, va_list args)
{
    static const char* const names[] = {"INFO", "ERROR", "WARN", "DEBUG"};
    std::fprintf(stderr, "libdvdread %s: ", level <= DVD_LOGGER_LEVEL_DEBUG ? names[level] : "?");
    std::vfprintf(stderr, fmt, args);
    std::fprintf(stderr, "\n");
    if (level == DVD_LOGGER_LEVEL_ERROR) {
        std::printf("ERROR libdvdread logged an error\n");
        ++errors;
    }
}

std::string PartName(int title, const char* tail)
{
    char buf[64];
    if (title == 0) {
        std::snprintf(buf, sizeof(buf), "VIDEO_TS/VIDEO_TS.%s", tail);
    } else {
        std::snprintf(buf, sizeof(buf), "VIDEO_TS/VTS_%02d_%s", title, tail);
    }
    return buf;
}

// UDFFindFile wants the absolute path; returns its size, or -1 when it finds nothing.
long long Find(dvd_reader_t* dvd, const std::string& path)
{
    uint32_t size = 0;
    uint32_t lba = UDFFindFile(dvd, ("/" + path).c_str(), &size);
    if (lba == 0) {
        return -1;
    }
    std::printf("FOUND %s %u\n", EscapePath(path).c_str(), size);
    return size;
}

void ReadInfoFile(dvd_reader_t* dvd, int title, dvd_read_domain_t domain, const std::string& label,
                  long long expectedSize)
{
    dvd_file_t* file = DVDOpenFile(dvd, title, domain);
    if (!file) {
        std::printf("ERROR DVDOpenFile failed: %s\n", label.c_str());
        ++errors;
        return;
    }
    Sha256 sha;
    std::vector<unsigned char> buf(64 * 1024);
    long long total = 0;
    // DVDReadBytes refuses, with 0, a request that runs past the end of the file.
    while (total < expectedSize) {
        size_t want = static_cast<size_t>(std::min<long long>(static_cast<long long>(buf.size()),
                                                              expectedSize - total));
        ssize_t n = DVDReadBytes(file, buf.data(), want);
        if (n < 0) {
            std::printf("ERROR DVDReadBytes failed: %s\n", label.c_str());
            ++errors;
            break;
        }
        if (n == 0) {
            break;
        }
        sha.Update(buf.data(), static_cast<size_t>(n));
        total += n;
    }
    DVDCloseFile(file);
    std::printf("READ %s %lld %s\n", label.c_str(), total, sha.HexDigest().c_str());
}

void ReadVobs(dvd_reader_t* dvd, int title, dvd_read_domain_t domain, const std::string& label)
{
    dvd_file_t* file = DVDOpenFile(dvd, title, domain);
    if (!file) {
        std::printf("ERROR DVDOpenFile failed: %s\n", label.c_str());
        ++errors;
        return;
    }
    ssize_t blocks = DVDFileSize(file);
    Sha256 sha;
    const int chunk = 512;
    std::vector<unsigned char> buf(static_cast<size_t>(chunk) * DVD_VIDEO_LB_LEN);
    long long total = 0;
    for (ssize_t at = 0; at < blocks;) {
        size_t want = static_cast<size_t>(std::min<ssize_t>(chunk, blocks - at));
        ssize_t got = DVDReadBlocks(file, static_cast<int>(at), want, buf.data());
        if (got <= 0) {
            std::printf("ERROR DVDReadBlocks failed at block %zd of %zd: %s\n", at, blocks, label.c_str());
            ++errors;
            break;
        }
        sha.Update(buf.data(), static_cast<size_t>(got) * DVD_VIDEO_LB_LEN);
        total += static_cast<long long>(got) * DVD_VIDEO_LB_LEN;
        at += got;
    }
    DVDCloseFile(file);
    std::printf("READ %s %lld %s\n", label.c_str(), total, sha.HexDigest().c_str());
}

void CheckTitle(dvd_reader_t* dvd, int title)
{
    long long ifo = Find(dvd, PartName(title, title == 0 ? "IFO" : "0.IFO"));
    long long bup = Find(dvd, PartName(title, title == 0 ? "BUP" : "0.BUP"));
    long long menu = Find(dvd, PartName(title, title == 0 ? "VOB" : "0.VOB"));
    bool firstPart = false;
    for (int part = 1; title != 0 && part <= 9; ++part) {
        bool found = Find(dvd, PartName(title, (std::to_string(part) + ".VOB").c_str())) >= 0;
        firstPart |= part == 1 && found;
    }
    if (ifo >= 0) {
        ReadInfoFile(dvd, title, DVD_READ_INFO_FILE, PartName(title, title == 0 ? "IFO" : "0.IFO"), ifo);
    }
    if (bup >= 0) {
        ReadInfoFile(dvd, title, DVD_READ_INFO_BACKUP_FILE, PartName(title, title == 0 ? "BUP" : "0.BUP"),
                     bup);
    }
    if (menu >= 0) {
        ReadVobs(dvd, title, DVD_READ_MENU_VOBS, PartName(title, title == 0 ? "VOB" : "0.VOB"));
    }
    // Without part 1 libdvdread opens no title VOBs at all.
    if (firstPart) {
        ReadVobs(dvd, title, DVD_READ_TITLE_VOBS, PartName(title, "*.VOB"));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvdread_check IMAGE\n");
        return 2;
    }
    dvd_logger_cb logger = {Log};
    dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, argv[1]);
    if (!dvd) {
        std::printf("ERROR DVDOpen failed: %s\n", EscapePath(argv[1]).c_str());
        return 1;
    }
    for (int title = 0; title <= 99; ++title) {
        CheckTitle(dvd, title);
    }
    DVDClose(dvd);
    return errors == 0 ? 0 : 1;
}
