#!/usr/bin/env python3
"""Side-by-side benchmarks of vekudfs build, trace and export (run through bench/run.sh).

Makes reproducible trees with tests/e2e/make_tree.py under a work folder, measures each group of
commands in one run with the commands alternating (round robin, the order reversed every other
round), and prints one table of medians and ratios with the targets each row is held to.

A command's wall time is taken around the child; its peak resident memory comes from GNU time
(/usr/bin/time -f %M), which reads it from wait4 for a child it forked itself: a child forked
from this Python process would report this process's memory as its own. Before every measured
run its outputs are
removed and the page cache's dirty pages are written out (os.sync, not timed), so that one
command's writeback does not land in the next one's time. Source trees stay in the page cache
(warm cache): a round that is not counted runs first, unless --runs 1.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MAKE_TREE = os.path.join(ROOT, "tests", "e2e", "make_tree.py")

SECTOR = 2048
KIB = 1024

# The trees: name -> (make_tree.py arguments, file count for the per-file figures). Small files
# 100 to a folder; the DVD-Video tree has four title VOBs of 1,073,709,056 bytes (524,272 sectors).
FULL_TREES = {
    "many-10k": (["many", "--count", "10000", "--folders", "100"], 10000),
    "many-100k": (["many", "--count", "100000", "--folders", "1000"], 100000),
    "many-300k": (["many", "--count", "300000", "--folders", "3000"], 300000),
    "many-1m": (["many", "--count", "1000000", "--folders", "10000"], 1000000),
    "many-2m": (["many", "--count", "2000000", "--folders", "20000"], 2000000),
    "dvd": (["dvdvideo", "--titles", "1", "--vob-parts", "4", "--vob-size", "1073709056",
             "--menu-sectors", "0"], 8),
}
TINY_TREES = {
    "many-100": (["many", "--count", "100", "--folders", "1"], 100),
    "many-300": (["many", "--count", "300", "--folders", "3"], 300),
    "many-900": (["many", "--count", "900", "--folders", "9"], 900),
    "many-2700": (["many", "--count", "2700", "--folders", "27"], 2700),
    "dvd": (["dvdvideo", "--titles", "1", "--vob-parts", "4", "--vob-size", str(1 << 20),
             "--menu-sectors", "0"], 8),
}
# Which tree plays which part.
# scale: the reference size, the size whose memory per file is held to a target (and built from
# a layout file too), and the largest, whose time per file is compared with the reference's.
FULL_ROLES = {"main": "many-100k", "growth": ["many-10k", "many-100k", "many-300k"], "dvd": "dvd",
              "scale": ["many-100k", "many-1m", "many-2m"]}
TINY_ROLES = {"main": "many-300", "growth": ["many-100", "many-300", "many-900"], "dvd": "dvd",
              "scale": ["many-300", "many-900", "many-2700"]}

TREE_FORMAT = 1  # bump when the way a tree is made changes, so that kept trees are made again


def log(text):
    print(text, file=sys.stderr, flush=True)


# --- Trees ---------------------------------------------------------------------------------------

def fill_vobs(tree):
    """make_tree.py writes its VOBs as sparse files here (it cannot draw a gigabyte of random bytes
    at once); this gives them real, reproducible bytes, so that genisoimage and the exports copy
    data, not holes. Sizes and time stamps stay as make_tree.py set them."""
    pool = random.Random("vekudfs-bench-vob").randbytes(64 << 20)
    view = memoryview(pool)
    folder = os.path.join(tree, "VIDEO_TS")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".VOB"):
            continue
        path = os.path.join(folder, name)
        info = os.stat(path)
        # Each 1 MiB chunk starts at its own place in the pool: no two chunks of the tree alike.
        salt = random.Random(name).randrange(len(pool) // SECTOR)
        with open(path, "r+b") as f:
            done = 0
            chunk = 1 << 20
            index = 0
            while done < info.st_size:
                at = ((salt + index * 7919) % (len(pool) // SECTOR)) * SECTOR
                want = min(chunk, info.st_size - done)
                first = view[at:at + want]
                f.write(first)
                if len(first) < want:
                    f.write(view[:want - len(first)])
                done += want
                index += 1
        os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns))


def make_tree(work, name, shape):
    """The tree under work/trees/name, made unless an identical one is there already."""
    args, _ = shape
    tree = os.path.join(work, "trees", name)
    stamp = tree + ".made"
    wanted = json.dumps({"format": TREE_FORMAT, "args": args})
    if os.path.isdir(tree) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == wanted:
                return tree
    shutil.rmtree(tree, ignore_errors=True)
    if os.path.exists(stamp):
        os.unlink(stamp)
    os.makedirs(os.path.dirname(tree), exist_ok=True)
    log("making tree %s ..." % name)
    dvd = args[0] == "dvdvideo"
    subprocess.run([sys.executable, MAKE_TREE] + args + (["--sparse"] if dvd else []) + [tree], check=True)
    if dvd:
        fill_vobs(tree)
    with open(stamp, "w") as f:
        f.write(wanted)
    return tree


def tree_files(tree):
    """Every regular file of the tree, sorted, and their total size."""
    files = []
    for folder, dirs, names in os.walk(tree):
        dirs.sort()
        for n in sorted(names):
            files.append(os.path.join(folder, n))
    return files, sum(os.path.getsize(f) for f in files)


def needed_bytes(trees, roles, parts):
    """Rough room the run needs: the trees, the outputs of one tree at a time, the export copies."""
    used = set()
    for part in parts:
        role = roles.get(part, [])
        used.update([role] if isinstance(role, str) else role)
    total = 0
    for name, (args, count) in trees.items():
        if name not in used:
            continue
        if args[0] == "dvdvideo":
            data = 4 * int(args[args.index("--vob-size") + 1])
            total += data * 3  # the tree, the exported image, the plain copy (one at a time with genisoimage's)
        else:
            total += count * (4096 + 2048)  # a block per file, an entry per file in udfs.bin
    return total + (1 << 30)


# --- Measurement ---------------------------------------------------------------------------------

class Command:
    """One side of a comparison: argv, where its standard output goes, what it leaves behind."""

    def __init__(self, label, argv, outputs=(), stdout=None, files=None):
        self.label = label
        self.argv = argv
        self.outputs = list(outputs)  # removed before each run; their sizes are the bytes written
        self.stdout = stdout  # a file to write standard output into, else /dev/null
        self.files = files  # per-file figures divide by this
        self.runs = []  # dicts of wall, rss (KiB), written (bytes)

    def prepare(self):
        for path in self.outputs + ([self.stdout] if self.stdout else []):
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)
        os.sync()

    def run_once(self, log_file, gnu_time):
        self.prepare()
        out = open(self.stdout, "wb") if self.stdout else subprocess.DEVNULL
        rss_file = log_file.name + ".rss"
        argv = [gnu_time, "-f", "%M", "-o", rss_file] + self.argv
        try:
            start = time.perf_counter()
            status = subprocess.call(argv, stdout=out, stderr=log_file)
            wall = time.perf_counter() - start
        finally:
            if self.stdout:
                out.close()
        if status != 0:
            raise RuntimeError("%s failed with status %d: %s (see %s)" %
                               (self.label, status, " ".join(self.argv), log_file.name))
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
        written = 0
        for path in self.outputs + ([self.stdout] if self.stdout else []):
            written += path_bytes(path)
        self.runs.append({"wall": wall, "rss": rss, "written": written})

    def median(self, key):
        return statistics.median(r[key] for r in self.runs)


def path_bytes(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(path) for n in names)
    return os.path.getsize(path) if os.path.exists(path) else 0


def measure(commands, runs, warmup, log_file, gnu_time):
    """Runs the commands round robin: runs counted rounds after warmup uncounted ones."""
    for round_ in range(warmup + runs):
        order = commands if round_ % 2 == 0 else list(reversed(commands))
        for command in order:
            command.run_once(log_file, gnu_time)
            if round_ < warmup:
                command.runs.pop()
        log("  round %d of %d: %s" % (round_ + 1, warmup + runs,
                                      ", ".join("%s %.3f s" % (c.label, c.runs[-1]["wall"]) for c in commands
                                                if c.runs) if round_ >= warmup else "warm-up"))


# --- The table -----------------------------------------------------------------------------------

class Table:
    def __init__(self):
        self.rows = []

    def add(self, group, measure, ours, theirs, ratio, target=None, holds=None):
        """ratio is a number shown as "N.NNx"; target a text; holds True, False or None (no target)."""
        self.rows.append((group, measure, ours, theirs, ratio, target, holds))

    def print(self, out):
        header = ("Tree", "Measure", "vekudfs", "Reference", "Ratio", "Target", "Holds")
        cells = [header]
        for group, measure, ours, theirs, ratio, target, holds in self.rows:
            cells.append((group, measure, ours, theirs,
                          "" if ratio is None else ("%.2fx" % ratio if ratio < 100 else "%.0fx" % ratio),
                          target or "", {True: "yes", False: "NO", None: ""}[holds]))
        widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
        for n, row in enumerate(cells):
            print("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip(), file=out)
            if n == 0:
                print("  ".join("-" * w for w in widths), file=out)

    def misses(self):
        return [r for r in self.rows if r[6] is False]


def seconds(value):
    return "%.3f s" % value if value < 10 else "%.1f s" % value


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def size_text(n):
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return "%.2f %s" % (n / scale, unit)
    return "%d B" % n


# --- The benchmark groups ------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.tiny = args.tiny
        self.trees = TINY_TREES if args.tiny else FULL_TREES
        self.roles = TINY_ROLES if args.tiny else FULL_ROLES
        self.runs = args.runs if args.runs else (1 if args.tiny else 5)
        self.warmup = 0 if self.runs == 1 else 1
        self.work = args.work
        self.out = os.path.join(self.work, "out")
        self.tool = args.vekudfs
        self.genisoimage = shutil.which("genisoimage")
        self.gnu_time = "/usr/bin/time"
        floor = os.path.join(args.build_dir, "bench", "io_floor") if args.build_dir else ""
        self.io_floor_tool = floor if floor and os.access(floor, os.X_OK) else None
        self.table = Table()
        self.notes = []
        os.makedirs(self.out, exist_ok=True)
        self.log_file = open(os.path.join(self.work, "bench.log"), "ab")

    def tree(self, name):
        return make_tree(self.work, name, self.trees[name])

    def count(self, name):
        return self.trees[name][1]

    def outdir(self, name):
        path = os.path.join(self.out, name)
        os.makedirs(path, exist_ok=True)
        return path

    def build(self, name, label="vekudfs build", trace=False, media=()):
        out = self.outdir(name + ("-trace" if trace else ""))
        argv = [self.tool, "build", self.tree(name), "-o", out, "--quiet"] + list(media)
        outputs = [os.path.join(out, "udfs.bin"), os.path.join(out, "udfs.map")]
        if trace:
            trace_file = os.path.join(self.out, name + ".trace")
            argv += ["--trace", trace_file]
            outputs.append(trace_file)
        return Command(label, argv, outputs, files=self.count(name))

    def geniso(self, name, dvd_video=False):
        image = os.path.join(self.out, name + (".dvd-video" if dvd_video else "") + ".genisoimage.iso")
        flags = ["-dvd-video", "-udf"] if dvd_video else ["-udf"]
        return Command("genisoimage " + " ".join(flags),
                       [self.genisoimage, "-quiet"] + flags + ["-o", image, self.tree(name)], [image],
                       files=self.count(name))

    def stat_floor(self, name):
        return Command("find -printf (one thread)", ["find", self.tree(name), "-printf", "%s %T@ %m\\n"],
                       files=self.count(name))

    def io_floor(self, name, image_bytes):
        """bench/io_floor: every entry examined on 8 threads, then a file of image_bytes written."""
        target = os.path.join(self.out, name + ".floor.bin")
        return Command("stat on 8 threads + write", [self.io_floor_tool, self.tree(name), target, str(image_bytes)],
                       [target], files=self.count(name))

    def run_group(self, title, commands):
        log("%s: %s" % (title, ", ".join(c.label for c in commands)))
        measure(commands, self.runs, self.warmup, self.log_file, self.gnu_time)

    # 100k small files: build against the stat floor, genisoimage -udf and the traced build.
    def main_tree(self):
        name = self.roles["main"]
        files = self.count(name)
        build = self.build(name)
        floor = self.stat_floor(name)
        traced = self.build(name, "vekudfs build --trace", trace=True)
        commands = [build, floor, traced]
        parallel = None
        if self.io_floor_tool:
            # One build first for the size of the image the floor writes.
            build.run_once(self.log_file, self.gnu_time)
            build.runs.pop()
            image = os.path.getsize(os.path.join(self.outdir(name), "udfs.bin"))
            parallel = self.io_floor(name, image)
            commands.append(parallel)
        else:
            self.notes.append("bench/io_floor not built: the row of the parallel floor is left out")
        geniso = self.geniso(name) if self.genisoimage else None
        if geniso:
            commands.append(geniso)
        self.run_group(name, commands)
        t, f = build.median("wall"), floor.median("wall")
        self.table.add(name, "build vs find -printf (one thread)", seconds(t), seconds(f), t / f, "<= 0.8x",
                       t / f <= 0.8)
        if parallel:
            p = parallel.median("wall")
            self.table.add(name, "build vs stat on 8 threads + write of udfs.bin's size", seconds(t), seconds(p),
                           t / p, "<= 3x", t / p <= 3)
        rss = build.median("rss")
        per_file = rss * KIB / files
        self.table.add(name, "build peak memory per file", "%.0f B" % per_file, mib(rss) + " peak", None,
                       "<= 1024 B", per_file <= 1024)
        if geniso:
            g = geniso.median("wall")
            self.table.add(name, "build speed-up over genisoimage -udf", seconds(t), seconds(g), g / t, ">= 5x",
                           g / t >= 5)
            grss = geniso.median("rss")
            self.table.add(name, "peak memory (genisoimage: per file)", mib(rss),
                           "%s (%.0f B/file)" % (mib(grss), grss * KIB / files), rss / grss)
            self.table.add(name, "bytes written", size_text(build.median("written")),
                           size_text(geniso.median("written")), build.median("written") / geniso.median("written"))
        else:
            self.notes.append("genisoimage not found: its rows are left out")
        tt = traced.median("wall")
        self.table.add(name, "build --trace vs build", seconds(tt), seconds(t), tt / t, "<= 1.8x", tt / t <= 1.8)
        trss = traced.median("rss")
        self.table.add(name, "build --trace peak memory", mib(trss), mib(rss), trss / rss, "<= 1.5x",
                       trss / rss <= 1.5)
        self.export(name, usage_target=False)
        self.verify(name)

    # DVD-Video: build against genisoimage -dvd-video -udf, then export against cat.
    def dvd_tree(self):
        name = self.roles["dvd"]
        build = self.build(name)
        commands = [build]
        geniso = self.geniso(name, dvd_video=True) if self.genisoimage else None
        if geniso:
            commands.append(geniso)
        self.run_group(name, commands)
        t = build.median("wall")
        written = build.median("written")
        if geniso:
            g = geniso.median("wall")
            self.table.add(name, "build speed-up over genisoimage -dvd-video -udf", seconds(t), seconds(g), g / t,
                           ">= 100x", g / t >= 100)
            self.table.add(name, "peak memory", mib(build.median("rss")), mib(geniso.median("rss")),
                           build.median("rss") / geniso.median("rss"))
            self.table.add(name, "bytes written", size_text(written), size_text(geniso.median("written")),
                           written / geniso.median("written"), "< 1 MB", written < 1e6)
        else:
            self.table.add(name, "bytes written", size_text(written), "", None, "< 1 MB", written < 1e6)
        self.export(name, usage_target=True)
        self.verify(name)
        self.mount_read(name, self.outdir(name))

    def export(self, name, usage_target):
        """Export against cat of every file of the tree into one file (xargs, so that any number of
        files fits), and the image's disk usage; usage_target says whether the 1% target applies
        (it does not to small files, whose sectors are mostly padding)."""
        tree = self.tree(name)
        out = self.outdir(name)
        # The disc to export: built once more, untimed, in case an earlier group left no disc.
        Command("build", [self.tool, "build", tree, "-o", out, "--quiet"]).run_once(self.log_file, self.gnu_time)
        image = os.path.join(self.out, name + ".export.iso")
        copy = os.path.join(self.out, name + ".cat")
        files, data = tree_files(tree)
        listing = os.path.join(self.out, name + ".files")
        with open(listing, "wb") as f:
            f.write(b"\0".join(os.fsencode(p) for p in files))
        export = Command("vekudfs export", [self.tool, "export", out, image, "--force", "--quiet"], [image])
        unsynced = Command("vekudfs export --no-sync",
                           [self.tool, "export", out, image, "--force", "--quiet", "--no-sync"], [image])
        cat = Command("cat > file", ["sh", "-c", 'xargs -0 cat < "$1" > "$0"', copy, listing], [copy])
        cat_sync = Command("cat > file; sync file", ["sh", "-c", 'xargs -0 cat < "$1" > "$0" && sync "$0"', copy,
                                                     listing], [copy])
        self.run_group(name + " export", [export, unsynced, cat, cat_sync])
        e, u, c, cs = export.median("wall"), unsynced.median("wall"), cat.median("wall"), cat_sync.median("wall")
        # Like with like: the export that leaves the writing to the system against cat, which does
        # too, and the export that waits for the disk (the default) against cat followed by sync.
        self.table.add(name, "export --no-sync throughput vs cat", "%s, %.0f MB/s" % (seconds(u), data / u / 1e6),
                       "%s, %.0f MB/s" % (seconds(c), data / c / 1e6), c / u, ">= 0.9x", c / u >= 0.9)
        self.table.add(name, "export (synced) throughput vs cat + sync", "%s, %.0f MB/s" % (seconds(e), data / e / 1e6),
                       "%s, %.0f MB/s" % (seconds(cs), data / cs / 1e6), cs / e)
        # Disk usage of the image against the data plus the structures (udfs.bin) plus 1%.
        export.run_once(self.log_file, self.gnu_time)
        used = os.stat(image).st_blocks * 512
        structures = os.path.getsize(os.path.join(out, "udfs.bin"))
        ratio = used / (data + structures)
        self.table.add(name, "image disk usage vs data + structures", size_text(used), size_text(data + structures),
                       ratio, "<= 1.01x" if usage_target else None, ratio <= 1.01 if usage_target else None)
        for path in (image, copy, listing):
            if os.path.exists(path):
                os.unlink(path)

    def verify(self, name):
        """verify (every file through libudfread against its source, and on a DVD-Video tree the
        VIDEO_TS files through libdvdread) against cat of every source file to /dev/null, sources warm."""
        tree = self.tree(name)
        out = self.outdir(name)
        Command("build", [self.tool, "build", tree, "-o", out, "--quiet"]).run_once(self.log_file, self.gnu_time)
        files, data = tree_files(tree)
        listing = os.path.join(self.out, name + ".files")
        with open(listing, "wb") as f:
            f.write(b"\0".join(os.fsencode(p) for p in files))
        verify = Command("vekudfs verify", [self.tool, "verify", out, "--quiet"])
        cat = Command("cat > /dev/null", ["sh", "-c", 'xargs -0 cat < "$0" > /dev/null', listing])
        self.run_group(name + " verify", [verify, cat])
        v, c = verify.median("wall"), cat.median("wall")
        self.table.add(name, "verify throughput vs cat of sources", "%s, %.0f MB/s" % (seconds(v), data / v / 1e6),
                       "%s, %.0f MB/s" % (seconds(c), data / c / 1e6), c / v)
        os.unlink(listing)

    # The mounted image read with dd against cat of its sources (bench/mount_read.sh): a first
    # read, a re-read, direct reads, and cold reads (root only; not in tiny mode, which runs
    # under CTest beside other tests), each with its target.
    def mount_read(self, name, out):
        script = os.path.join(HERE, "mount_read.sh")
        if not os.path.exists(script):
            return
        if not os.path.exists("/dev/fuse"):
            self.notes.append("mount read: /dev/fuse is missing, left out")
            return
        log("%s mount read: bench/mount_read.sh" % name)
        env = dict(os.environ, VEKUDFS=self.tool)
        argv = ["bash", script] + (["--warm-only"] if self.tiny else []) + [out, str(max(self.runs, 1))]
        done = subprocess.run(argv, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            self.notes.append("mount read: bench/mount_read.sh failed: %s" % done.stderr.strip().splitlines()[-1:])
            return
        rates = {}
        for line in done.stdout.splitlines():
            label, _, rest = line.partition(":")
            words = rest.split()
            if "MB/s" in words:
                rates[label] = words[words.index("MB/s") - 1] + " MB/s " + words[words.index("MB/s") + 1]
            if "ratio" in words:
                ratio = float(words[words.index("ratio") + 1])
                target = float(rest.split("target: at least")[1].strip(" )"))
                reference = rates.get("sources, cold" if label == "cold" else "sources", "?")
                self.table.add(name, "mount read (%s) vs cat of sources" % label, rates[label], reference, ratio,
                               ">= %.1fx" % target, ratio >= target)
            elif line.startswith("cold:"):
                self.notes.append("mount read, cold: " + rest.strip())

    # Growth: time and memory per file at three sizes of the same shape.
    def growth(self):
        names = self.roles["growth"]
        commands = [self.build(n, "build %s" % n) for n in names]
        self.run_group("growth", commands)
        first, last = commands[0], commands[-1]
        for c in commands:
            per_file = c.median("wall") / c.files
            self.table.add("growth", "%s: time, memory per file" % c.label.split()[-1],
                           "%.2f us, %.0f B" % (per_file * 1e6, c.median("rss") * KIB / c.files),
                           "%s, %s" % (seconds(c.median("wall")), mib(c.median("rss"))), None)
        ratio = (last.median("wall") / last.files) / (first.median("wall") / first.files)
        self.table.add("growth", "time per file, %s vs %s" % (names[-1], names[0]), "", "", ratio, "<= 1.3x",
                       ratio <= 1.3)
        # Memory that each further file costs, without the fixed part of the process.
        marginal = (last.median("rss") - first.median("rss")) * KIB / (last.files - first.files)
        self.table.add("growth", "memory per further file, %s to %s" % (names[0], names[-1]), "%.0f B" % marginal, "",
                       None)

    # Scale: memory and time per file from 100k to 2M files, and a build from a layout file.
    def scale(self):
        reference, middle, largest = self.roles["scale"]
        # 2M file entries take more sectors than a layer of any DVD: every build of the part is made
        # for one medium of a single layer that holds them, so that the sizes differ in nothing else.
        media = ["--media", "4600000"]
        commands = [self.build(n, "build %s" % n, media=media) for n in (reference, middle, largest)]
        layout_file = os.path.join(self.out, middle + ".layout.json")
        if not os.path.exists(layout_file):
            subprocess.run([self.tool, "layout", self.tree(middle), "-o", layout_file] + media, check=True,
                           stdout=subprocess.DEVNULL, stderr=self.log_file)
        out = self.outdir(middle + "-layout")
        from_layout = Command("build --layout %s" % middle,
                              [self.tool, "build", "--layout", layout_file, "-o", out, "--quiet"] + media,
                              [os.path.join(out, "udfs.bin"), os.path.join(out, "udfs.map")], files=self.count(middle))
        commands.append(from_layout)
        self.run_group("scale", commands)
        first, mid, last = commands[:3]
        for c in commands:
            self.table.add("scale", "%s: time, memory per file" % c.label.split(" ", 1)[1],
                           "%.2f us, %.0f B" % (c.median("wall") / c.files * 1e6, c.median("rss") * KIB / c.files),
                           "%s, %s" % (seconds(c.median("wall")), mib(c.median("rss"))), None)
        per_file = mid.median("rss") * KIB / mid.files
        self.table.add("scale", "peak memory per file, %s" % middle, "%.0f B" % per_file, mib(mid.median("rss")),
                       None, "<= 600 B", per_file <= 600)
        ratio = (last.median("wall") / last.files) / (first.median("wall") / first.files)
        self.table.add("scale", "time per file, %s vs %s" % (largest, reference), "", "", ratio, "<= 1.1x",
                       ratio <= 1.1)
        memory = from_layout.median("rss") / mid.median("rss")
        self.table.add("scale", "build --layout FILE vs folder build, peak memory, %s" % middle,
                       mib(from_layout.median("rss")), mib(mid.median("rss")), memory, "<= 1.2x", memory <= 1.2)

    # The trace micro-benchmark (bench/trace_bench, Google Benchmark), when it was built.
    def trace_bench(self):
        binary = os.path.join(self.args.build_dir, "bench", "trace_bench") if self.args.build_dir else None
        if not binary or not os.access(binary, os.X_OK):
            self.notes.append("trace_bench not built (needs Google Benchmark): its rows are left out")
            return
        log("trace_bench")
        # Tiny mode checks only that the benchmark runs: its smallest size, no fit.
        wanted = "TraceOfATree/12500$" if self.tiny else "TraceOfATree|DisabledTrace"
        done = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=" + wanted],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.notes.append("trace_bench failed: %s" % done.stderr.strip()[-200:])
            return
        results = json.loads(done.stdout)["benchmarks"]
        for b in results:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "BigO":
                continue
            if b.get("aggregate_name") == "BigO":
                self.table.add("trace_bench", "%s: fitted complexity" % b["run_name"], b.get("big_o", "?"), "",
                               None, "N or N log N", b.get("big_o") in ("N", "NlgN", "(1)", "lgN"))
            elif "records" in b:
                self.table.add("trace_bench", b["name"], "%.1f ms" % b["real_time"],
                               "%.0f records" % b["records"], None)
            else:
                self.table.add("trace_bench", b["name"], "%.1f ms" % b["real_time"], "", None)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vekudfs", required=True, help="the vekudfs tool to measure")
    parser.add_argument("--build-dir", help="the build folder (for bench/trace_bench)")
    parser.add_argument("--work", help="folder for the trees and outputs (kept); default: a temporary one, removed")
    parser.add_argument("--runs", type=int, help="counted runs of each command (default 5, --tiny 1)")
    parser.add_argument("--tiny", action="store_true", help="a few hundred files and a tiny DVD tree, one run each")
    parser.add_argument("--only", action="append", choices=("main", "dvd", "growth", "scale", "trace_bench"),
                        help="run only these parts (repeatable)")
    parser.add_argument("--check", action="store_true", help="exit with status 1 when a target is missed")
    args = parser.parse_args(argv)

    temporary = args.work is None
    if temporary:
        args.work = tempfile.mkdtemp(prefix="vekudfs-bench-")
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    args.vekudfs = os.path.abspath(args.vekudfs)
    try:
        bench = Bench(args)
        free = shutil.disk_usage(args.work).free
        parts = args.only or ["main", "dvd", "growth", "scale", "trace_bench"]
        need = needed_bytes(bench.trees, bench.roles, parts)
        if free < need:
            log("bench: %s has %s free, the run needs about %s" % (args.work, size_text(free), size_text(need)))
            return 1
        started = time.time()
        if "main" in parts:
            bench.main_tree()
        if "dvd" in parts:
            bench.dvd_tree()
        if "growth" in parts:
            bench.growth()
        if "scale" in parts:
            bench.scale()
        if "trace_bench" in parts:
            bench.trace_bench()
        print()
        print("vekudfs benchmarks: medians of %d run%s each (alternating), %d CPUs, %s" %
              (bench.runs, "" if bench.runs == 1 else "s", os.cpu_count(), "tiny mode" if args.tiny else "full"))
        print()
        bench.table.print(sys.stdout)
        for note in bench.notes:
            print("note: " + note)
        misses = bench.table.misses()
        print()
        if args.tiny:
            print("tiny mode checks that the benchmarks run; its figures say nothing about the targets")
        print("%d of %d targets hold; %.0f s in all; work folder %s" %
              (sum(1 for r in bench.table.rows if r[6]), sum(1 for r in bench.table.rows if r[6] is not None),
               time.time() - started, "removed" if temporary else args.work))
        return 1 if args.check and misses else 0
    finally:
        if temporary:
            shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
