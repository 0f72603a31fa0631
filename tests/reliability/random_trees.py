#!/usr/bin/env python3
"""Random trees from fixed seeds, built with vekudfs, exported and read back byte for byte.

    random_trees.py [--count N] [--first K]

Case k uses seed 7000 + k for make_tree.py's "random" shape: names of every length from 1 to
253 bytes in their on-disc form, of ASCII, UTF-8 and bytes that are not UTF-8 (every other
case also control bytes and the backslash); empty files and files a byte short of, on and a
byte past block boundaries; deep and wide folders. The cases take turns over four media and
both ways of building:

  k % 4 == 0   DVD+R, built from the folder into the default SOURCE/_vek
  k % 4 == 1   DVD+R DL, "vekudfs layout" to a file, then "build --layout"
  k % 4 == 2   a raw single-layer medium of 20000 sectors
  k % 4 == 3   a raw dual-layer medium so small that the data must cross to layer 1

An image counts as right only when udfclient, 7-Zip and libudfread list exactly the tree and
deliver every file byte for byte (tests/e2e/readback.py). CTest runs four cases; the
environment variable VEKUDFS_RANDOM_TREES=N (or --count) runs N. A failing case keeps its
folder and prints the commands that rebuild it. See tests/tools/tool_test_support.py for the
environment.
"""

import argparse
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tool_test_support import SECTOR, WORK, fresh_folder, make_tree, make_tree_command, readback, vekudfs

FIRST_SEED = 7000
DEFAULT_CASES = 4
MEDIA_SECTORS = {"dvd+r": 2295104, "dvd+r-dl": 2 * 2086912}


class CaseFailure(Exception):
    pass


def expect_ok(result, what):
    if result.status != 0:
        raise CaseFailure("%s failed\n%s" % (what, result))
    return result


def tree_counts(source, excluded):
    """Files and folders below source (folders not counting the root), leaving excluded out."""
    files = folders = 0
    for folder, dirs, names in os.walk(source):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != excluded]
        folders += len(dirs)
        files += len(names)
    return files, folders


def blocks_of(source):
    """Blocks the files of source take on a disc: each at least one."""
    blocks = 0
    for folder, _, names in os.walk(source):
        for name in names:
            blocks += max(1, -(-os.path.getsize(os.path.join(folder, name)) // SECTOR))
    return blocks


def split_medium(work, source):
    """A dual-layer medium on which layer 0 holds about half of the disc's blocks, so that the
    rest goes on layer 1: each layer holds half the disc less 257 (layer 0) or 1 (layer 1)."""
    probe = os.path.join(work, "probe.json")
    expect_ok(vekudfs("layout", source, "-o", probe), "layout (to size the file-system room)")
    with open(probe) as f:
        room = sum(-(-e["size"] // SECTOR) + 1 for e in json.load(f)["elements"] if e["kind"] == "filesystem")
    total = blocks_of(source) + room
    layer = 257 + total // 2 + 2
    return "%d,%d" % (layer, layer), 2 * layer


def summary_number(result, label, pattern):
    match = re.search(r"^%s\s+.*?%s" % (re.escape(label), pattern), result.stdout, re.M)
    if not match:
        raise CaseFailure("the summary has no %r line matching %r:\n%s" % (label, pattern, result.stdout))
    return [int(g.replace(",", "")) for g in match.groups()]


def run_case(k, base):
    seed = FIRST_SEED + k
    kind = k % 4
    work = fresh_folder(base, "case-%d" % k)
    source = os.path.join(work, "src")
    options = ["--seed", seed, "--encoded-length", "udf"]
    if k % 2:
        options.append("--control-bytes")
    if kind == 3:
        options += ["--count", 400]
    make_tree("random", source, *options)
    steps = [make_tree_command("random", source, *options)]

    out = os.path.join(work, "out")
    layout = os.path.join(work, "layout.json")
    if kind == 0:
        medium, sectors = "dvd+r", MEDIA_SECTORS["dvd+r"]
        out = os.path.join(source, "_vek")
        build = ["build", source, "--media", medium, "--quiet"]
    elif kind == 1:
        medium, sectors = "dvd+r-dl", MEDIA_SECTORS["dvd+r-dl"]
        build = ["build", "--layout", layout, "-o", out, "--quiet"]
    elif kind == 2:
        medium, sectors = "20000", 20000
        build = ["build", source, "-o", out, "--media", medium, "--quiet"]
    else:
        medium, sectors = split_medium(work, source)
        build = ["build", "--layout", layout, "-o", out, "--quiet"]
    if kind != 0:
        os.makedirs(out)
    if "--layout" in build:
        steps.append("vekudfs layout %s --media %s -o %s" % (source, medium, layout))
    steps.append("vekudfs " + " ".join(build))
    image = os.path.join(work, "disc.iso")
    steps.append("vekudfs export %s %s" % (out, image))
    steps.append("readback.py %s %s --exclude _vek --name-encoding utf-8-or-bytes" % (image, source))
    print("case %d: seed %d, medium %s" % (k, seed, medium), flush=True)

    try:
        if "--layout" in build:
            expect_ok(vekudfs("layout", source, "--media", medium, "-o", layout), "layout")
        result = expect_ok(vekudfs(*build), "build")
        files, folders = tree_counts(source, os.path.join(source, "_vek"))
        counted = summary_number(result, "Contents:", r"([\d,]+) files? in ([\d,]+) folders?")
        if counted != [files, folders]:
            raise CaseFailure("the summary counts %s files and folders, the tree has %d and %d:\n%s"
                              % (counted, files, folders, result.stdout))
        if kind == 3:
            # The layer change is inside the disc's data: layer 1 holds files, not only its reserved block.
            used, _ = summary_number(result, "Layer 1:", r"([\d,]+) of ([\d,]+) sectors")
            with open(layout) as f:
                on_layer_1 = [e for e in json.load(f)["elements"] if e.get("layer") == 1]
            if used <= 1 or not on_layer_1:
                raise CaseFailure("nothing but the reserved block is on layer 1:\n%s" % result.stdout)
        for name in ("udfs.bin", "udfs.map"):
            if not os.path.isfile(os.path.join(out, name)):
                raise CaseFailure("no %s in %s after a successful build" % (name, out))

        expect_ok(vekudfs("export", out, image, "--quiet"), "export")
        if os.path.getsize(image) != sectors * SECTOR:
            raise CaseFailure("the image has %d bytes, the medium %d sectors" % (os.path.getsize(image), sectors))
        if not readback.readback(image, source, readers=("udfclient", "7zz", "udfread"), excludes=["_vek"],
                                 name_encoding="utf-8-or-bytes"):
            raise CaseFailure("the readers do not agree with the tree")
    except CaseFailure as failure:
        print("FAILED: case %d (seed %d, medium %s): %s" % (k, seed, medium, failure), flush=True)
        print("To repeat it:\n  " + "\n  ".join(steps), flush=True)
        return False
    shutil.rmtree(work, ignore_errors=True)
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=int(os.environ.get("VEKUDFS_RANDOM_TREES", DEFAULT_CASES)),
                        help="cases to run (default: $VEKUDFS_RANDOM_TREES, else %d)" % DEFAULT_CASES)
    parser.add_argument("--first", type=int, default=0, help="first case (default 0)")
    args = parser.parse_args(argv)
    base = "random-trees"
    failed = [k for k in range(args.first, args.first + args.count) if not run_case(k, base)]
    if failed:
        print("FAILED: %d of %d cases (%s); their folders are kept below %s" % (
            len(failed), args.count, ", ".join(map(str, failed)), os.path.join(WORK, base)), flush=True)
        return 1
    print("OK: %d random trees built, exported and read back" % args.count, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
