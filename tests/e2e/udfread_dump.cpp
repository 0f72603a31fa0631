// udfread_dump IMAGE [OUTDIR]
//
// Walks the whole tree of a flat UDF image with libudfread and prints a manifest on standard
// output, one line per entry in walk order:
//     D <path>
//     F <size> <sha256> <path>
// (paths relative to the root, escaped as in probe_common.h). With OUTDIR, every directory and
// file is also extracted there under its path. Exits 1 on any error: the image does not open,
// a directory or file cannot be opened or read, a file delivers fewer or more bytes than its
// size, or libudfread logged "udfread ERROR" (it skips a broken entry and carries on, so its
// return values alone would miss it).

#include <udfread/udfread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "probe_common.h"
#include "sha256.h"

namespace {

struct Walker {
    const char* outDir = nullptr;
    int errors = 0;

    void Fail(const std::string& path, const char* what)
    {
        std::printf("ERROR %s: %s\n", what, EscapePath(path).c_str());
        ++errors;
    }

    std::string HostPath(const std::string& path) const { return std::string(outDir) + "/" + path; }

    void WalkDir(UDFDIR* dir, const std::string& prefix)
    {
        // Collect first: opening a child while iterating is fine for libudfread, but keeping the
        // listing apart makes the walk order the directory order, independent of recursion.
        struct Entry {
            std::string name;
            unsigned type;
        };
        std::vector<Entry> entries;
        udfread_dirent ent;
        while (udfread_readdir(dir, &ent)) {
            if (ent.d_name == nullptr) {
                Fail(prefix, "entry without a name in directory");
                continue;
            }
            std::string name = ent.d_name;
            // The parent entry (ECMA-167 4/14.4.3, characteristic bit 3) comes back as "..".
            if (name == "." || name == "..") {
                continue;
            }
            entries.push_back({name, ent.d_type});
        }
        for (const Entry& e : entries) {
            std::string path = prefix.empty() ? e.name : prefix + "/" + e.name;
            if (e.type == UDF_DT_DIR) {
                std::printf("D %s\n", EscapePath(path).c_str());
                if (outDir && mkdir(HostPath(path).c_str(), 0755) != 0 && errno != EEXIST) {
                    Fail(path, "cannot create directory in OUTDIR");
                }
                UDFDIR* sub = udfread_opendir_at(dir, e.name.c_str());
                if (!sub) {
                    Fail(path, "cannot open directory");
                    continue;
                }
                WalkDir(sub, path);
                udfread_closedir(sub);
            } else if (e.type == UDF_DT_REG) {
                DumpFile(dir, e.name, path);
            } else {
                Fail(path, "entry of unknown type");
            }
        }
    }

    void DumpFile(UDFDIR* dir, const std::string& name, const std::string& path)
    {
        UDFFILE* file = udfread_file_openat(dir, name.c_str());
        if (!file) {
            Fail(path, "cannot open file");
            return;
        }
        int64_t size = udfread_file_size(file);
        std::FILE* out = nullptr;
        if (outDir) {
            out = std::fopen(HostPath(path).c_str(), "wb");
            if (!out) {
                Fail(path, "cannot create file in OUTDIR");
            }
        }
        Sha256 sha;
        std::vector<char> buf(1 << 20);
        int64_t total = 0;
        bool readFailed = false;
        for (;;) {
            ssize_t n = udfread_file_read(file, buf.data(), buf.size());
            if (n < 0) {
                readFailed = true;
                break;
            }
            if (n == 0) {
                break;
            }
            sha.Update(buf.data(), static_cast<size_t>(n));
            if (out && std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
                Fail(path, "cannot write file in OUTDIR");
            }
            total += n;
        }
        if (out && std::fclose(out) != 0) {
            Fail(path, "cannot write file in OUTDIR");
        }
        udfread_file_close(file);
        if (readFailed) {
            Fail(path, "read error");
        } else if (size < 0 || total != size) {
            std::printf("ERROR file delivered %lld of %lld bytes: %s\n", static_cast<long long>(total),
                        static_cast<long long>(size), EscapePath(path).c_str());
            ++errors;
        }
        std::printf("F %lld %s %s\n", static_cast<long long>(total), sha.HexDigest().c_str(),
                    EscapePath(path).c_str());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: udfread_dump IMAGE [OUTDIR]\n");
        return 2;
    }
    Walker walker;
    if (argc == 3) {
        walker.outDir = argv[2];
        if (mkdir(walker.outDir, 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "udfread_dump: cannot create %s: %s\n", walker.outDir, std::strerror(errno));
            return 2;
        }
    }

    StderrCapture capture;
    udfread* udf = udfread_init();
    bool opened = udf && udfread_open(udf, argv[1]) == 0;
    if (!opened) {
        std::printf("ERROR cannot open the image: %s\n", EscapePath(argv[1]).c_str());
        ++walker.errors;
    } else {
        UDFDIR* root = udfread_opendir(udf, "/");
        if (!root) {
            walker.Fail("", "cannot open root directory");
        } else {
            walker.WalkDir(root, "");
            udfread_closedir(root);
        }
    }
    if (udf) {
        udfread_close(udf);
    }
    std::fflush(stdout);
    if (capture.Finish("udfread ERROR")) {
        std::printf("ERROR libudfread logged \"udfread ERROR\"\n");
        ++walker.errors;
    }
    return walker.errors == 0 ? 0 : 1;
}
