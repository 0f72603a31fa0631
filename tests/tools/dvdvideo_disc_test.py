#!/usr/bin/env python3
"""Builds a real DVD-Video folder into discs, and checks they play as players play them.

    dvdvideo_disc_test.py CASE

make_dvd.py authors the folder (two title sets, a title of three chapters, title VOBs in 3 and
2 parts); before any disc is built, libdvdread and libdvdnav must find it sound. Each case
builds it on one medium, exports the disc and checks the image, then the same through a mount
of the disc (skipped, with the reason, where FUSE is missing):
  - every reader reads every file back byte for byte (readback.py), and libdvdread reads each
    title set's VOB parts as one run;
  - every sector address the IFO files record matches where the files lie, and libdvdnav plays
    every title from its start to its end, the blocks of its cells and the source's bytes
    (dvdvideo_check.py).
The dual-layer cases put the layer change at the middle of a disc of two equal layers just
before a chosen file: layer 0 holds the contents before it, exactly full, so the build's summary
must name that file as the first of layer 1, the image's sector L (the middle) must be that
file's first sector and sector L - 1 the last one of the file before it. The layer size comes
from the files' sizes as `vekudfs layout` lays them out, never from constants: ffmpeg's bytes
differ between its versions. Run by CTest; see tool_test_support.py for the environment.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import traceback

from tool_test_support import fresh_folder, fuse_missing, readback, vekudfs
from mount_command_test import mounted

import dvdvideo_check  # noqa: E402  (found through E2E_DIR, as readback is)
import make_dvd  # noqa: E402

SECTOR = 2048
PARTITION_START = 257  # the first sector of the contents on layer 0; layer 0 holds L - 257 of them
LAYER_CHANGE = re.compile(r"^Layer change:\s+(.*)$", re.M)

# case: (medium, the file that begins layer 1, or None on a single layer)
CASES = {
    "single_layer": ("dvd-r", None),
    "layer_change_between_vob_parts": (None, "VIDEO_TS/VTS_01_2.VOB"),
    "layer_change_between_title_sets": (None, "VIDEO_TS/VTS_02_0.IFO"),
    "layer_change_between_ifo_and_vobs": (None, "VIDEO_TS/VTS_02_1.VOB"),
}


class Faults:
    """What went wrong, in order; a case goes on after a fault so that it reports every one."""

    def __init__(self):
        self.found = []

    def add(self, text):
        print("FAULT: " + text, flush=True)
        self.found.append(text)


def sectors_of(size):
    return max(1, -(-size // SECTOR))


def data_order(source):
    """[(path below source, sectors on the disc)] of every data block, in disc order, from
    `vekudfs layout`: one reserved sector, the file-system element's blocks + 1, then each file."""
    result = vekudfs("layout", source)
    if result.status != 0:
        raise SystemExit("FAILED: vekudfs layout\n%s" % result)
    layout = json.loads(result.stdout)
    elements = {e["id"]: e for e in layout["elements"]}
    paths = {1: ""}
    todo = [1]
    while todo:
        parent = todo.pop()
        for child in elements[parent].get("children", []):
            paths[child] = (paths[parent] + "/" if paths[parent] else "") + elements[child]["name"]
            todo.append(child)
    order = [("(reserved)", 1)]
    for ident in layout["dataBlocks"]:
        e = elements[ident]
        if e["kind"] == "directory":
            continue
        if e["kind"] == "filesystem":
            order.append(("(file system)", sectors_of(e["size"]) + 1))
        else:
            order.append((paths[ident], sectors_of(e["size"])))
    return order


def layer_for(order, first_of_layer_1):
    """The layer size that fills layer 0 exactly with the contents before the file, and the file
    before it."""
    names = [name for name, _ in order]
    at = names.index(first_of_layer_1)
    before = sum(count for _, count in order[:at])
    rest = sum(count for _, count in order[at:])
    layer = PARTITION_START + before
    if rest > layer - 1:
        raise SystemExit("FAILED: the test disc does not suit this case: layer 1 (%d sectors) cannot hold the "
                         "%d sectors from %s on" % (layer - 1, rest, first_of_layer_1))
    return layer, names[at - 1]


def sector(path, number):
    with open(path, "rb") as f:
        f.seek(number * SECTOR)
        return f.read(SECTOR)


def file_sector(path, number):
    """A file's sector as the disc holds it: the last one padded with zeros."""
    return sector(path, number).ljust(SECTOR, b"\0")


def check_image(where, image, source, layer_change, faults):
    """Every check of one image: readers, IFO addresses, playback, and the layer change."""
    print("Checking the %s %s" % (where, image), flush=True)
    if not readback.readback(image, source, excludes=["_vek"], name_encoding="utf-8"):
        faults.add("%s: the readers do not agree with the source" % where)
    if not dvdvideo_check.check(image, source):
        faults.add("%s: the IFO addresses or the playback are wrong" % where)
    if layer_change:
        layer, first, last = layer_change
        first_path = os.path.join(source, first)
        last_path = os.path.join(source, last)
        if sector(image, layer) != file_sector(first_path, 0):
            faults.add("%s: sector %d, the first of layer 1, does not hold the first sector of %s"
                       % (where, layer, first))
        if sector(image, layer - 1) != file_sector(last_path, sectors_of(os.path.getsize(last_path)) - 1):
            faults.add("%s: sector %d, the last of layer 0, does not hold the last sector of %s"
                       % (where, layer - 1, last))


def through_mount(out, work, source, layer_change, faults):
    """The same checks on the disc served by `vekudfs mount`; unmounted whatever happens."""
    missing = fuse_missing()
    if missing:
        print("SKIPPED the checks through a mount: %s" % missing, flush=True)
        return
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt)
    result = vekudfs("mount", out, mnt)
    if result.status != 0:
        faults.add("vekudfs mount failed\n%s" % result)
        return
    try:
        check_image("mounted disc", os.path.join(mnt, "disc.iso"), source, layer_change, faults)
    except Exception:
        faults.add("mounted disc: the checks stopped:\n%s" % traceback.format_exc())
    finally:
        result = vekudfs("unmount", mnt)
        if result.status != 0:
            faults.add("vekudfs unmount failed\n%s" % result)
        if mounted(mnt):
            subprocess.run(["fusermount3", "-u", "-z", mnt], stderr=subprocess.DEVNULL, timeout=30)


def run_case(name, work):
    medium, first_of_layer_1 = CASES[name]
    faults = Faults()
    source = make_dvd.make_dvd(os.path.join(work, "src"))
    print("Checking the authored folder before any disc is built", flush=True)
    if not dvdvideo_check.check(source, source):
        raise SystemExit("FAILED: the authored folder does not play")

    layer_change = None
    if first_of_layer_1:
        layer, last_of_layer_0 = layer_for(data_order(source), first_of_layer_1)
        medium = "%d,%d" % (layer, layer)
        layer_change = (layer, first_of_layer_1, last_of_layer_0)
        print("Layer 0 of %d sectors ends with %s; layer 1 should begin with %s"
              % (layer, last_of_layer_0, first_of_layer_1), flush=True)

    result = vekudfs("build", source, "--media", medium, "--quiet")
    print(result.stdout, end="", flush=True)
    if result.status != 0:
        raise SystemExit("FAILED: build\n%s" % result)
    if layer_change:
        said = LAYER_CHANGE.findall(result.stdout)
        wanted = "at sector {:,}, before {}".format(layer_change[0], first_of_layer_1)
        if not said:
            faults.add("the summary has no line 'Layer change:  %s'" % wanted)
        elif said != [wanted]:
            faults.add("the summary says 'Layer change:  %s'; expected '%s'" % (" | ".join(said), wanted))

    out = os.path.join(source, "_vek")
    # vekudfs verify reads it as the readers below do, through libudfread and libdvdread.
    result = vekudfs("verify", out)
    print(result.stdout, end="", flush=True)
    if result.status != 0 or "Verdict:       OK" not in result.stdout or "VIDEO_TS files through libdvdread" \
            not in result.stdout:
        faults.add("vekudfs verify does not pass the disc:\n%s" % result)
    image = os.path.join(work, "disc.iso")
    result = vekudfs("export", out, image, "--quiet")
    if result.status != 0:
        raise SystemExit("FAILED: export\n%s" % result)
    check_image("exported image", image, source, layer_change, faults)
    through_mount(out, work, source, layer_change, faults)
    return faults.found


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print("usage: dvdvideo_disc_test.py {%s}" % ",".join(sorted(CASES)))
        return 2
    work = os.path.realpath(fresh_folder("dvdvideo_disc", sys.argv[1]))
    found = run_case(sys.argv[1], work)
    if found:
        print("FAILED: %d faults; files kept in %s:\n  %s" % (len(found), work, "\n  ".join(found)), flush=True)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
