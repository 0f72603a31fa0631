#!/usr/bin/env python3
"""Builds a tree into a disc with vekudfs, exports it and has every independent reader read it back.

    disc_readback_test.py CASE

An image counts as right only when udfclient, 7-Zip, libudfread and (for VIDEO_TS) libdvdread
list every file and folder of the source and deliver every file byte for byte. Run by CTest; see
tool_test_support.py for the environment it needs.
"""

import json
import os
import shutil
import sys
import time

from tool_test_support import fresh_folder, fuse_missing, make_tree, readback, vekudfs

SECTOR = 2048
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def fail(text):
    print("FAILED: " + text, flush=True)
    sys.exit(1)


def expect_ok(result, what):
    print(result.stderr, end="", flush=True)
    if result.status != 0:
        fail("%s\n%s" % (what, result))
    return result


def build_default(source, *options):
    """build SOURCE into SOURCE/_vek; checks the summary and the registration."""
    result = expect_ok(vekudfs("build", source, "--quiet", *options), "build")
    for line in ("Medium:", "Contents:", "Layer 0:", "Image:", "Registration:"):
        if line not in result.stdout:
            fail("the summary has no %r line:\n%s" % (line, result.stdout))
    if "File #" in result.stdout:
        fail("--quiet let the listing through:\n%s" % result.stdout)
    out = os.path.join(source, "_vek")
    for name in ("udfs.bin", "udfs.map"):
        if not os.path.isfile(os.path.join(out, name)):
            fail("no %s in %s after a successful build" % (name, out))
    return out, result


def export(out, image, *options):
    expect_ok(vekudfs("export", out, image, "--quiet", *options), "export")
    if os.path.getsize(image) % SECTOR:
        fail("%s is not a whole number of sectors" % image)
    return image


def read_back(image, source, name_encoding="utf-8-or-bytes"):
    """Every reader must show what the source holds. The disc keeps a name that is valid UTF-8 as its
    characters and any other name as its bytes."""
    if not readback.readback(image, source, excludes=["_vek"], name_encoding=name_encoding):
        fail("the readers do not agree with %s" % source)


def read_back_mounted(out, source, work):
    """The same readers on the disc mounted with vekudfs mount, where FUSE is available."""
    missing = fuse_missing()
    if missing:
        print("the mounted image is not read back: " + missing, flush=True)
        return
    mount_point = os.path.join(work, "mnt")
    os.makedirs(mount_point, exist_ok=True)
    expect_ok(vekudfs("mount", out, mount_point), "mount")
    try:
        read_back(os.path.join(mount_point, "disc.iso"), source)
    finally:
        for _ in range(50):
            if vekudfs("unmount", mount_point).status == 0:
                break
            time.sleep(0.1)


def registered_end(out):
    """The end of the highest sector of a source file's piece in the registration."""
    end = 0
    with open(os.path.join(out, "udfs.map")) as registration:
        for line in registration:
            fields = line.split()
            if fields[0] == "file":
                end = max(end, int(fields[2]) + int(fields[3]))
    return end


def names_of(source):
    """Every path below source (bytes, relative), split by whether it is valid UTF-8 and ASCII."""
    ascii_names, utf8_names, other = [], [], []
    for folder, dirs, files in os.walk(os.fsencode(source)):
        for name in dirs + files:
            rel = os.path.relpath(os.path.join(folder, name), os.fsencode(source))
            try:
                name.decode("ascii")
                ascii_names.append(rel)
            except UnicodeDecodeError:
                try:
                    name.decode("utf-8")
                    utf8_names.append(rel)
                except UnicodeDecodeError:
                    other.append(rel)
    return ascii_names, utf8_names, other


def case_sample(work):
    """The repository's sample disc, as the README's main-job command builds it."""
    source = os.path.join(work, "sample")
    shutil.copytree(os.path.join(REPO, "examples", "sample"), source)
    out, _ = build_default(source)
    read_back(export(out, os.path.join(work, "sample.iso")), source, name_encoding="utf-8")


def case_basic(work):
    """Sizes around a sector, a few MB, deep nesting, blanks and dots; the listing goes to a file."""
    source = make_tree("basic", os.path.join(work, "src"))
    listing = os.path.join(work, "listing.txt")
    result = expect_ok(vekudfs("build", source, "--listing", listing), "build --listing")
    if "File #" in result.stdout or "Medium:" not in result.stdout:
        fail("the listing was not redirected, or the summary is missing:\n%s" % result.stdout)
    with open(listing) as f:
        text = f.read()
    if "File #2, layer 0, " not in text or "Total blocks: " not in text:
        fail("the listing file lacks the data blocks:\n%s" % text[:2000])
    read_back(export(os.path.join(source, "_vek"), os.path.join(work, "basic.iso")), source)


def case_wide(work):
    """A folder with a thousand files, exported by several threads, once without waiting for the disk."""
    source = make_tree("wide", os.path.join(work, "src"), "--count", "1000")
    out, result = build_default(source)
    if "1,000 files" not in result.stdout:
        fail("the summary does not count 1,000 files:\n%s" % result.stdout)
    read_back(export(out, os.path.join(work, "wide.iso")), source)
    read_back(export(out, os.path.join(work, "wide-unsynced.iso"), "--no-sync"), source)


def case_utf8(work):
    """Latin-1 and CJK names in UTF-8 must read as the same text, a name that is not UTF-8 as its bytes."""
    source = make_tree("utf8", os.path.join(work, "src"))
    _, utf8_names, other = names_of(source)
    if not utf8_names or not other:
        fail("the utf8 tree lacks UTF-8 names or a name that is not UTF-8")
    out, _ = build_default(source)
    read_back(export(out, os.path.join(work, "utf8.iso")), source)


def case_dvdvideo(work):
    """A DVD-Video tree: libdvdread finds every file and reads each title set's VOBs as one run."""
    source = make_tree("dvdvideo", os.path.join(work, "src"), "--titles", "2", "--vob-parts", "3")
    out, _ = build_default(source)
    read_back(export(out, os.path.join(work, "dvd.iso")), source)


def case_bigsparse(work):
    """A sparse file of more than 2 GiB."""
    source = make_tree("bigsparse", os.path.join(work, "src"))
    out, _ = build_default(source)
    read_back(export(out, os.path.join(work, "big.iso")), source)


def case_single_layer_big_file(work):
    """A 3 GiB file, more than half of a DVD+R, goes on a DVD+R and reads back, exported and mounted."""
    source = make_tree("bigsparse", os.path.join(work, "src"), "--size", str(3 << 30))
    out, result = build_default(source)
    if "Medium:        DVD+R, " not in result.stdout:
        fail("a 3 GiB file did not go on a DVD+R:\n%s" % result.stdout)
    read_back(export(out, os.path.join(work, "big.iso")), source)
    read_back_mounted(out, source, work)


def case_single_layer_three_files(work):
    """Three files of 1400 MiB (4.1 GiB) go on a DVD+R, also when it is asked for."""
    source = make_tree("bigsparse", os.path.join(work, "src"), "--count", "3", "--size", str(1400 << 20))
    out, result = build_default(source)
    if "Medium:        DVD+R, " not in result.stdout:
        fail("three 1400 MiB files did not go on a DVD+R:\n%s" % result.stdout)
    out, result = build_default(source, "--media", "dvd+r")
    read_back(export(out, os.path.join(work, "three.iso")), source)
    read_back_mounted(out, source, work)


def case_single_layer_full(work):
    """A single-layer disc whose contents fill it to its last free sector: sector N - 2, before the end
    anchor. One sector less and it is refused."""
    source = make_tree("bigsparse", os.path.join(work, "src"), "--size", str(3000 * SECTOR + 100))
    big = os.path.join(source, "big.bin")
    for _ in range(2):
        layout = json.loads(expect_ok(vekudfs("layout", source, "--media", "dvd+r"), "layout").stdout)
        sizes = {e["id"]: e for e in layout["elements"]}
        contents = 1  # the reserved sector
        for element in (sizes[i] for i in layout["dataBlocks"][1:]):
            blocks = max(1, -(-element["size"] // SECTOR))
            contents += blocks + 1 if element["kind"] == "filesystem" else blocks
        sectors = contents + 258  # 257 before the contents, the end anchor after
        if sectors % 2 == 0:
            break
        with open(big, "r+b") as f:  # an even disc: one sector more
            f.truncate(os.path.getsize(big) + SECTOR)
    out, result = build_default(source, "--media", str(sectors))
    if registered_end(out) != sectors - 1:
        fail("the last file ends at sector %d, not at the last free one, %d" % (registered_end(out) - 1, sectors - 2))
    read_back(export(out, os.path.join(work, "full.iso")), source)
    refused = vekudfs("build", source, "--media", str(sectors - 2), "--quiet")
    if refused.status != 1 or "its contents need %s sectors" % format(contents, ",") not in refused.stderr:
        fail("a disc one sector short was not refused as too large:\n%s" % refused)


def case_dual_layer(work):
    """`layout` to a file, then `build --layout` on a dual-layer medium small enough that both layers are used."""
    source = make_tree("basic", os.path.join(work, "src"))
    blocks = 0
    for folder, _, files in os.walk(source):
        for name in files:
            blocks += max(1, -(-os.path.getsize(os.path.join(folder, name)) // SECTOR))
    layer = blocks * 3 // 4 + 400
    medium = "%d,%d" % (layer, layer)
    layout = os.path.join(work, "layout.json")
    expect_ok(vekudfs("layout", source, "--media", medium, "-o", layout), "layout")
    out = os.path.join(work, "out")
    os.makedirs(out)
    result = expect_ok(vekudfs("build", "--layout", layout, "-o", out, "--quiet"), "build --layout")
    if "Layer 1:" not in result.stdout or "Layer 1:       [---" in result.stdout:
        fail("the disc does not use layer 1:\n%s" % result.stdout)
    if "Layer change:  at sector %s, before " % format(layer, ",") not in result.stdout:
        fail("the summary does not say where layer 1 begins:\n%s" % result.stdout)
    read_back(export(out, os.path.join(work, "dual.iso")), source)


def case_rebuild(work):
    """A disc built over an earlier, larger one in the same folder holds only the new tree; an image
    that is a link to a file elsewhere is not written through: the build is refused and the disc
    there stays as it was."""
    out = os.path.join(work, "out")
    os.makedirs(out)
    wide = make_tree("wide", os.path.join(work, "wide"), "--count", "1000")
    expect_ok(vekudfs("build", wide, "-o", out, "--quiet"), "first build")
    source = make_tree("basic", os.path.join(work, "src"))
    expect_ok(vekudfs("build", source, "-o", out, "--quiet"), "build over the first disc")
    left = sorted(os.listdir(out))
    if left != [".vekudfs.lock", "udfs.bin", "udfs.map"]:
        fail("the output folder holds %s after the second build" % left)
    read_back(export(out, os.path.join(work, "rebuilt.iso")), source)

    linked = os.path.join(work, "linked")
    os.makedirs(linked)
    target = os.path.join(work, "image-elsewhere.bin")
    expect_ok(vekudfs("build", wide, "-o", linked, "--quiet"), "build before linking")
    os.rename(os.path.join(linked, "udfs.bin"), target)
    os.symlink(target, os.path.join(linked, "udfs.bin"))
    refused = vekudfs("build", source, "-o", linked, "--quiet")
    if refused.status != 1 or "is a symbolic link" not in refused.stderr:
        fail("a build over a linked image was not refused:\n%s" % refused)
    if not os.path.islink(os.path.join(linked, "udfs.bin")):
        fail("the refused build replaced the link udfs.bin")
    read_back(export(linked, os.path.join(work, "linked.iso")), wide)


def case_placeholders(work):
    """A place-holder and an empty element of a layout file that stand in a folder are files to the
    builder: each gets its entry and its data from the host file of its name, and the readers find
    them as they are there, beside a place-holder and an empty element outside the tree that only
    reserve room."""
    source = make_tree("basic", os.path.join(work, "src"))
    layout_file = os.path.join(work, "layout.json")
    expect_ok(vekudfs("layout", source, "-o", layout_file), "layout")
    with open(layout_file) as f:
        doc = json.load(f)
    elements = doc["elements"]
    folder = next(e for e in elements if e["kind"] == "directory" and e["id"] != 1)
    by_id = {e["id"]: e for e in elements}
    parent_of = {c: e["id"] for e in elements for c in e.get("children", [])}
    names = []
    at = folder["id"]
    while at in parent_of:  # the root has no parent and no name on the host
        names.insert(0, by_id[at]["name"])
        at = parent_of[at]
    folder_path = os.path.join(source, *names)
    contents = {"place.bin": os.urandom(5000), "empty.bin": b"three", "reserved": b""}
    added = []
    for kind, name, size, listed in (("placeholder", "place.bin", 6144, True), ("empty", "empty.bin", 3000, True),
                                     ("placeholder", "reserved", 4096, False), ("empty", "", 9000, False)):
        element = {"id": len(elements) + 1, "kind": kind, "name": name, "size": size, "layer": 0}
        elements.append(element)
        added.append(element["id"])
        if listed:
            folder["children"].append(element["id"])
            with open(os.path.join(folder_path, name), "wb") as f:
                f.write(contents[name])
    doc["dataBlocks"][2:2] = added
    with open(layout_file, "w") as f:
        json.dump(doc, f)
    out = os.path.join(work, "out")
    os.makedirs(out)
    result = expect_ok(vekudfs("build", "--layout", layout_file, "-o", out, "--quiet"), "build from the layout")
    if "changed while the disc was built" in result.stderr:
        fail("the build took the place-holders for changed files:\n%s" % result)
    read_back(export(out, os.path.join(work, "placeholders.iso")), source)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print("usage: disc_readback_test.py {%s}" % ",".join(sorted(CASES)))
        return 2
    work = fresh_folder(sys.argv[1])
    CASES[sys.argv[1]](work)
    shutil.rmtree(work, ignore_errors=True)
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
