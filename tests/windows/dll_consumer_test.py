#!/usr/bin/env python3
"""A Windows program builds a disc through the installed DLL under Wine; the Linux build agrees.

    dll_consumer_test.py

Installs the Windows cross build into a fresh prefix, builds tests/windows/consumer against the
installed package with the MinGW-w64 toolchain, and has it build a disc of a small tree (UTF-8
names in several scripts, a folder, a sparse file over 4 GiB) under wine64, from the layout the
Linux tool makes of the tree. Then:
  - its udfs.bin equals the one the Linux tool writes from the same layout, except for the build's
    clock and what depends on it (the recording times of the primary volume, integrity and file
    set descriptors, the volume set identifier that starts with the build time, and their tags'
    CRC and checksum);
  - a flat image made from that udfs.bin, the sources and what the consumer registered with its
    virtual DVD is read back byte for byte by udfclient, 7-Zip, libudfread and libdvdread.
Names that are not UTF-8 are left out: on Windows the library opens them in the program's code
page, which under Wine names another host file.

Environment: VEKUDFS_WINDOWS_BUILD (the cross build), VEKUDFS_TOOLCHAIN, VEKUDFS_WINE_RUN,
VEKUDFS_LINUX_TOOL (vekudfs of the Linux build), VEKUDFS_E2E_DIR, VEKUDFS_UDFREAD_DUMP,
VEKUDFS_DVDREAD_CHECK, VEKUDFS_TEST_WORK.
"""

import json
import os
import shutil
import struct
import subprocess
import sys

SECTOR = 2048
HERE = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.environ["VEKUDFS_E2E_DIR"]
sys.path.insert(0, E2E_DIR)
import readback  # noqa: E402

# One single-layer medium of the size of a DVD+R, given as sectors to both sides.
CAPACITY = 2295104
BIG_SIZE = (4 << 30) + 12345


def fail(text):
    print("FAILED: " + text, flush=True)
    sys.exit(1)


def run(argv, what, env=None):
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if proc.returncode != 0:
        fail("%s failed (%d):\n%s\n%s" % (what, proc.returncode, proc.stdout.decode(errors="replace"),
                                         proc.stderr.decode(errors="replace")))
    return proc


def windows_path(path):
    """Wine shows the host's root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(folder):
    """The host's path of a folder the Windows side registered on Wine's Z: (bytes)."""
    if not folder.startswith(b"Z:/"):
        fail("the folder %r is not registered with Wine's drive Z:" % folder)
    return folder[2:]


def install_and_build_consumer(work):
    prefix = os.path.join(work, "prefix")
    run(["cmake", "--install", os.environ["VEKUDFS_WINDOWS_BUILD"], "--prefix", prefix], "cmake --install")
    for name in ("bin/vekudfs.dll", "bin/vekerrorq.dll", "lib/libvekudfs.dll.a", "lib/libvekerrorq.dll.a",
                 "include/vekudfs/build_disc_image.h", "lib/cmake/VekUdfs/VekUdfsConfig.cmake"):
        if not os.path.isfile(os.path.join(prefix, name)):
            fail("not installed: " + name)
    build = os.path.join(work, "consumer")
    run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", build,
         "-DCMAKE_TOOLCHAIN_FILE=" + os.environ["VEKUDFS_TOOLCHAIN"],
         "-DVekUdfs_DIR=" + os.path.join(prefix, "lib", "cmake", "VekUdfs")], "configure the consumer")
    run(["cmake", "--build", build], "build the consumer")
    return prefix, os.path.join(build, "consumer.exe")


def make_tree(work):
    source = os.path.join(work, "tree")
    make = os.path.join(E2E_DIR, "make_tree.py")
    run([sys.executable, make, "utf8", source, "--valid-utf8-only"], "make_tree.py utf8")
    run([sys.executable, make, "bigsparse", os.path.join(source, "big"), "--size", str(BIG_SIZE)],
        "make_tree.py bigsparse")
    return source


def layout_text(layout, source):
    """The Linux tool's layout file as the consumer reads it (see consumer/main.cpp)."""
    def hexed(data):
        return data.hex() if data else "-"

    elements = layout["elements"]
    first_child = {}
    next_sibling = {}
    for e in elements:
        children = e.get("children", [])
        if children:
            first_child[e["id"]] = children[0]
        for a, b in zip(children, children[1:]):
            next_sibling[a] = b
    lines = ["volume " + hexed(layout["volume"].encode()), "volumeset " + hexed(layout["volumeSet"].encode()),
             "capacity %d 0" % CAPACITY]
    for number, e in enumerate(elements, 1):
        if e["id"] != number:
            fail("the layout's elements are not numbered in order")
        name = bytes.fromhex(e["nameHex"]) if "nameHex" in e else e.get("name", "").encode()
        src = windows_path(source).encode() if number == 1 else b""
        lines.append("element %s %d %d %d %d %s %s" % (e["kind"], e.get("size", 0), e.get("layer", 0),
                                                         first_child.get(number, 0), next_sibling.get(number, 0),
                                                         hexed(name), hexed(src)))
    lines += ["datablock %d" % d for d in layout["dataBlocks"]]
    return "\n".join(lines) + "\n"


# What the build's clock decides, by tag identifier: (offset, length) of each field.
CLOCK_FIELDS = {
    1: [(72, 128), (376, 12)],  # primary volume descriptor: volume set identifier, recording time
    9: [(16, 12)],              # logical volume integrity descriptor: recording time
    256: [(16, 12)],            # file set descriptor: recording time
}


def without_clock(image):
    data = bytearray(image)
    for at in range(0, len(data) - SECTOR + 1, SECTOR):
        tag = struct.unpack_from("<H", data, at)[0]
        if tag in CLOCK_FIELDS and struct.unpack_from("<H", data, at + 2)[0] in (2, 3):
            for offset, length in CLOCK_FIELDS[tag]:
                data[at + offset:at + offset + length] = bytes(length)
            data[at + 4] = 0                    # tag checksum
            data[at + 8:at + 10] = bytes(2)     # descriptor CRC
    return bytes(data)


def compare_images(windows, linux):
    with open(windows, "rb") as f:
        w = f.read()
    with open(linux, "rb") as f:
        l = f.read()
    if len(w) != len(l):
        fail("udfs.bin has %d bytes from Windows, %d from Linux" % (len(w), len(l)))
    mw, ml = without_clock(w), without_clock(l)
    if mw != ml:
        first = next(i for i in range(len(mw)) if mw[i] != ml[i])
        fail("udfs.bin differs from the Linux one at byte %d (file block %d, byte %d in it)"
             % (first, first // SECTOR, first % SECTOR))
    if w == l:
        print("udfs.bin: identical to the Linux one", flush=True)
    else:
        print("udfs.bin: identical to the Linux one but for the build's clock", flush=True)


def read_registration(path):
    groups = []
    closed = False
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            fields = line.split()
            if fields[0] == "folder":
                groups.append((bytes.fromhex(fields[1]), []))
            elif fields[0] == "piece":
                groups[-1][1].append((bytes.fromhex(fields[1]), int(fields[2]), int(fields[3]), int(fields[4])))
            elif fields[0] == "close":
                closed = True
            elif fields[0] == "abandon":
                fail("the registration was abandoned")
    if not closed:
        fail("the registration was not closed")
    return groups


def copy_sparsely(src, src_at, dst, dst_at, length):
    """Copies length bytes; blocks of zeros stay holes in the image."""
    src.seek(src_at)
    done = 0
    while done < length:
        chunk = src.read(min(1 << 20, length - done))
        if chunk.count(0) != len(chunk):
            dst.seek(dst_at + done)
            dst.write(chunk)
        done += len(chunk)
        if not chunk:
            break


def flat_image(groups, out, image):
    """udfs.bin's runs and each source file at the sectors the registration names."""
    end = max(first + count for _, pieces in groups for _, first, count, _ in pieces)
    with open(image, "wb") as dst:
        dst.truncate(end * SECTOR)
        for folder, pieces in groups:
            for name, first, count, position in pieces:
                if name == b"udfs.bin":
                    host = os.path.join(out, "udfs.bin").encode()
                else:
                    # The folder is the host's with its drive: on Wine's Z: the Linux path after it.
                    host = os.path.join(linux_path(folder), name)
                with open(host, "rb") as src:
                    size = os.fstat(src.fileno()).st_size
                    copy_sparsely(src, position, dst, first * SECTOR, min(count * SECTOR, size - position))
    return image


def main():
    work = os.environ["VEKUDFS_TEST_WORK"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix, consumer = install_and_build_consumer(work)
    source = make_tree(work)

    tool = os.environ["VEKUDFS_LINUX_TOOL"]
    layout_json = os.path.join(work, "layout.json")
    run([tool, "layout", source, "-o", layout_json, "--media", str(CAPACITY)], "vekudfs layout")
    linux_out = os.path.join(work, "linux")
    os.makedirs(linux_out)
    run([tool, "build", "--layout", layout_json, "-o", linux_out, "--media", str(CAPACITY), "--quiet"],
        "vekudfs build")

    with open(layout_json, encoding="utf-8") as f:
        layout = json.load(f)
    layout_file = os.path.join(work, "layout.txt")
    with open(layout_file, "w", encoding="ascii") as f:
        f.write(layout_text(layout, source))
    windows_out = os.path.join(work, "windows")
    os.makedirs(windows_out)
    registration = os.path.join(work, "registration.txt")
    env = dict(os.environ)
    env["WINEPATH"] = windows_path(os.path.join(prefix, "bin"))
    run([os.environ["VEKUDFS_WINE_RUN"], consumer, windows_path(layout_file), windows_path(windows_out),
         windows_path(registration)], "the consumer under Wine", env=env)

    compare_images(os.path.join(windows_out, "udfs.bin"), os.path.join(linux_out, "udfs.bin"))
    groups = read_registration(registration)
    if groups[0][0] != b"Z:" + os.path.abspath(windows_out).encode():
        fail("the first folder registered is %r, not the output folder" % groups[0][0])
    image = flat_image(groups, windows_out, os.path.join(work, "disc.iso"))
    if not readback.readback(image, source, name_encoding="utf-8",
                             udfread_dump=os.environ.get("VEKUDFS_UDFREAD_DUMP"),
                             dvdread_check=os.environ.get("VEKUDFS_DVDREAD_CHECK"),
                             work=os.path.join(work, "readback")):
        fail("the readers do not agree with the source")
    print("PASSED: the Windows build's disc reads back byte for byte", flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
