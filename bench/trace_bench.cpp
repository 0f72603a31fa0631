// The cost of the structure trace for a large tree: n files, each with its
// file entry, the start of its data and its identifier in a directory of
// 100 entries, and each directory with its entry and parent entry, added in
// the order the maker adds them. The trace is built and written to
// /dev/null, so what is measured is the text and the ordering. The complexity
// fitted over the sizes should come out as N log N (or better), not N^2.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "entry/host_path.h"
#include "layout/folder_layout.h"
#include "media/medium.h"
#include "trace/structure_trace.h"
#include "vekudfs/build_disc_image.h"

using veklayout::FolderLayout;
using veklayout::FolderLayoutOptions;
using veklayout::MakeFolderLayout;

namespace {

constexpr unsigned kPartitionStart = 257;
constexpr unsigned kFilesPerDirectory = 100;

struct Records {
    FileEntryRecord fileEntry;
    FileEntryRecord directoryEntry;
    FileIdentifierDescriptor parent{};
    FileIdentifierDescriptor child{};
    std::vector<HostPath> paths;

    explicit Records(unsigned files) {
        FileEntry& entry = fileEntry.Fields();
        entry.descriptorTag.tagIdentifier = 261;
        entry.icbTag.flags = 0x230;
        entry.uid = 0xFFFFFFFF;
        entry.gid = 0xFFFFFFFF;
        entry.informationLength = 123456789;
        SetRegid(entry.implementationIdentifier, 0, "*VEK DVD Emulation", {});
        directoryEntry.Fields() = entry;
        directoryEntry.Fields().icbTag.flags = 0x233;
        parent.descriptorTag.tagIdentifier = 257;
        parent.fileCharacteristics = 0x0A;
        child = parent;
        child.fileCharacteristics = 0;
        SetDString(child.fileIdentifier, "VTS_01_1.VOB");
        child.lengthOfFileIdentifier = child.fileIdentifier.bytes[254];
        const HostPath root("", "/discs/movie", "", "");
        paths.reserve(files);
        for (unsigned i = 0; i < files; ++i) {
            const HostPath folder(root, ("DIR" + std::to_string(i / kFilesPerDirectory)).c_str());
            paths.emplace_back(folder, ("FILE" + std::to_string(i) + ".VOB").c_str());
        }
    }
};

// Adds the records of n files the way the maker does: all file entries with
// their data first, then each directory with its identifiers. Entry blocks
// follow the walk, data runs lie far above them, so the additions are out of
// position order.
void AddBuild(StructureTrace& trace, const Records& records, unsigned files) {
    const unsigned directories = (files + kFilesPerDirectory - 1) / kFilesPerDirectory;
    const unsigned entryBase = kPartitionStart + 30;
    const unsigned dataBase = entryBase + files + directories + 1000;
    for (unsigned i = 0; i < files; ++i) {
        const unsigned directory = i / kFilesPerDirectory;
        const unsigned entrySector = entryBase + directory * (kFilesPerDirectory + 1) + 1 + i % kFilesPerDirectory;
        trace.AddRecord(records.fileEntry, entrySector);
        trace.AddRecord(records.paths[i], dataBase + 3 * i);
    }
    for (unsigned d = 0; d < directories; ++d) {
        const unsigned sector = entryBase + d * (kFilesPerDirectory + 1);
        trace.AddRecord(records.directoryEntry, sector);
        // 100 identifiers of 44 bytes do not fit beside the entry: they go
        // into the directory's data blocks, several to a sector.
        const unsigned dataSector = dataBase - 1000 + 3 * d;
        trace.AddRecord(records.parent, dataSector, 40, 0);
        unsigned offset = 40;
        for (unsigned k = 0; k < kFilesPerDirectory; ++k, offset += 44)
            trace.AddRecord(records.child, dataSector + offset / 2048, 44, offset % 2048);
    }
}

void TraceOfATree(benchmark::State& state) {
    const auto files = static_cast<unsigned>(state.range(0));
    const Records records(files);
    for (auto _ : state) {
        StructureTrace trace;
        trace.OpenTraceFile("/dev/null");
        AddBuild(trace, records, files);
        trace.WriteTrace();
    }
    state.SetComplexityN(state.range(0));
    state.counters["records"] = static_cast<double>(3 * files + files / kFilesPerDirectory * 2);
}
BENCHMARK(TraceOfATree)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same additions with no trace file: one test per record.
void DisabledTrace(benchmark::State& state) {
    const auto files = static_cast<unsigned>(state.range(0));
    const Records records(files);
    for (auto _ : state) {
        StructureTrace trace;
        trace.OpenTraceFile("");
        AddBuild(trace, records, files);
        trace.WriteTrace();
    }
}
BENCHMARK(DisabledTrace)->Arg(100000)->Unit(benchmark::kMillisecond);

// A whole build of a tree of 100,000 empty files, 100 to a folder, with and
// without a trace: the figure to compare is the time of the traced build
// against the plain one. The tree is made once, in the temporary folder.
class BuiltTree {
public:
    static BuiltTree& Instance() {
        static BuiltTree tree;
        return tree;
    }
    ~BuiltTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The layout of the tree, made afresh for each build (a build writes the
    // positions into it).
    FolderLayout MakeLayout() const {
        FolderLayoutOptions options;
        options.layer0Sectors = 2295104;
        options.outputFolder = root_ / "out";
        return MakeFolderLayout((root_ / "disc").string(), options);
    }

    // One build; the listing on standard output goes to /dev/null.
    int Build(FolderLayout& made, const char* traceFileName) const {
        vekmedia::Medium medium(vekmedia::ParseMedium("dvd+r"));
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(made.layout, (root_ / "out").c_str(), &medium, traceFileName);
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(null);
        close(saved);
        return result;
    }
    std::string TracePath() const { return (root_ / "trace.txt").string(); }

private:
    BuiltTree() : root_(std::filesystem::temp_directory_path() / ("vekudfs-trace-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(root_ / "out");
        for (unsigned d = 0; d < kTreeFiles / kFilesPerDirectory; ++d) {
            const std::filesystem::path folder = root_ / "disc" / ("DIR" + std::to_string(d));
            std::filesystem::create_directories(folder);
            for (unsigned f = 0; f < kFilesPerDirectory; ++f)
                std::ofstream(folder / ("FILE" + std::to_string(f) + ".VOB"));
        }
    }

    static constexpr unsigned kTreeFiles = 100000;
    std::filesystem::path root_;
};

// Only the build is timed, not the making of the layout.
void BuildOfTheTree(benchmark::State& state, bool traced) {
    const BuiltTree& tree = BuiltTree::Instance();
    const std::string trace = tree.TracePath();
    for (auto _ : state) {
        state.PauseTiming();
        FolderLayout made = tree.MakeLayout();
        state.ResumeTiming();
        if (tree.Build(made, traced ? trace.c_str() : nullptr) != 0)
            state.SkipWithError("the build failed");
    }
}

void BuildWithoutTrace(benchmark::State& state) {
    BuildOfTheTree(state, false);
}
BENCHMARK(BuildWithoutTrace)->Unit(benchmark::kMillisecond)->Iterations(3);

void BuildWithTrace(benchmark::State& state) {
    BuildOfTheTree(state, true);
}
BENCHMARK(BuildWithTrace)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
