#!/usr/bin/env python3
"""vekudfs.exe under Wine builds and exports discs that the Linux readers read back whole.

    tool_test.py

For each tree (make_tree.py: basic; utf8 with --valid-utf8-only; dvdvideo, small) the tree is
made twice, alike, in a folder for each side. The Windows tool builds one copy with a fixed
--date and exports it; udfclient, 7-Zip, libudfread (and libdvdread for the DVD-Video tree) must
read every file back byte for byte. The Linux tool does the same with the other copy, and the two
images must be byte for byte the same. Two copies, because a build moves access times, which the
disc records, and the side that built second would see other times in a shared tree.

What comes from the host file system differs: under Wine the server reads the first bytes of
every file the tool opens, even only to examine it, so each file's access time is the time of the
walk, later than --date, and the disc records --date for it. The Linux copy's files are given an
access time of now before its build, so that its disc records the same. The basic tree is named to the Windows tool with its drive and
backslashes (Z:\\...), the others as the POSIX paths Wine also takes.

Then, with the basic tree: a second build into the same output folder (the old image goes while
it is still open), an export refused onto an existing image and done with --force, and an export
to standard output (a file, and a pipe) that gives the same bytes. Last, mount, unmount and
verify must each say in one line that they are not there (status 2).

Not run here, and why: symbolic links (Wine shows a host link as the file it leads to), FIFOs and
device files (Windows has none in a folder), permission bits and owners (Windows keeps only a
read-only attribute, and the tool takes every file for the user's own), mounting (no FUSE).

Environment: VEKUDFS_WINDOWS_TOOL (vekudfs.exe), VEKUDFS_WINE_RUN, VEKUDFS_LINUX_TOOL,
VEKUDFS_E2E_DIR, VEKUDFS_UDFREAD_DUMP, VEKUDFS_DVDREAD_CHECK, VEKUDFS_TEST_WORK.
"""

import os
import shutil
import subprocess
import sys
import time

SECTOR = 2048
DATE = "1600000000"
E2E_DIR = os.environ["VEKUDFS_E2E_DIR"]
sys.path.insert(0, E2E_DIR)
import readback  # noqa: E402

WINDOWS_TOOL = os.environ["VEKUDFS_WINDOWS_TOOL"]
WINE_RUN = os.environ["VEKUDFS_WINE_RUN"]
LINUX_TOOL = os.environ["VEKUDFS_LINUX_TOOL"]

# (name, make_tree.py arguments, names for Windows with drive and backslashes, readback name encoding)
CASES = [
    ("basic", ["basic"], True, "utf-8-or-bytes"),
    ("utf8", ["utf8", "--valid-utf8-only"], False, "utf-8"),
    ("dvdvideo", ["dvdvideo"], False, "utf-8-or-bytes"),
]


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def run(argv, what, env=None):
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    if proc.returncode != 0:
        fail("%s failed (%d):\n%s\n%s" % (what, proc.returncode, proc.stdout.decode(errors="replace"),
                                          proc.stderr.decode(errors="replace")))
    return proc


def windows(*words):
    return [WINE_RUN, WINDOWS_TOOL, *words]


def windows_path(path):
    # Wine shows the host's root as drive Z:.
    return "Z:" + path.replace("/", "\\")


def make_tree(arguments, dest):
    # A fixed hash seed: make_tree.py stamps folders of one depth in the order of a set.
    env = dict(os.environ, PYTHONHASHSEED="0")
    run([sys.executable, os.path.join(E2E_DIR, "make_tree.py"), arguments[0], dest, *arguments[1:]],
        "make_tree.py " + " ".join(arguments), env)


def accessed_now(root):
    """Every file's access time becomes now, its modification time stays."""
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            os.utime(path, ns=(time.time_ns(), os.stat(path).st_mtime_ns))


def build_and_export(tool, source, out, image, what):
    run(tool + ["build", source, "-o", out, "--date", DATE, "--media", "fit", "-q"], what + " build")
    run(tool + ["export", "-q", out, image], what + " export")


def differing_sectors(first, second):
    """The sectors where the two images differ, and whether their sizes do."""
    sectors = []
    chunk = 256 * SECTOR
    with open(first, "rb") as a, open(second, "rb") as b:
        at = 0
        while True:
            x = a.read(chunk)
            y = b.read(chunk)
            if not x and not y:
                break
            if x != y:
                for s in range(0, max(len(x), len(y)), SECTOR):
                    if x[s:s + SECTOR] != y[s:s + SECTOR]:
                        sectors.append((at + s) // SECTOR)
            at += chunk
    return sectors, os.path.getsize(first) != os.path.getsize(second)


def case(work, name, arguments, drive_paths, encoding):
    print("== %s" % name, flush=True)
    sides = {}
    for side in ("linux", "windows"):
        folder = os.path.join(work, name, side)
        # One leaf name on both sides: the volume is named after it.
        source = os.path.join(folder, name)
        make_tree(arguments, source)
        sides[side] = (source, os.path.join(folder, "out"), os.path.join(folder, name + ".iso"))

    source, out, image = sides["windows"]
    if drive_paths:
        build_and_export(windows(), windows_path(source), windows_path(out), windows_path(image), "the Windows tool's")
    else:
        build_and_export(windows(), source, out, image, "the Windows tool's")
    if not readback.readback(image, source, name_encoding=encoding,
                             udfread_dump=os.environ["VEKUDFS_UDFREAD_DUMP"],
                             dvdread_check=os.environ["VEKUDFS_DVDREAD_CHECK"], work=os.path.join(work, name, "read")):
        fail("%s: the readers do not read back the Windows tool's image" % name)

    linux_source, linux_out, linux_image = sides["linux"]
    accessed_now(linux_source)
    build_and_export([LINUX_TOOL], linux_source, linux_out, linux_image, "the Linux tool's")
    sectors, sizes_differ = differing_sectors(linux_image, image)
    if sizes_differ:
        fail("%s: the images differ in size: %d bytes on Linux, %d on Windows"
             % (name, os.path.getsize(linux_image), os.path.getsize(image)))
    if sectors:
        fail("%s: the Windows image differs from the Linux one in %d sectors: %s"
             % (name, len(sectors), ", ".join(map(str, sectors[:20]))))
    print("%s: read back whole, and the same bytes as the Linux tool's image" % name, flush=True)


def same_file(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        return a.read() == b.read()


def again_and_replaced(work):
    source = os.path.join(work, "basic", "windows", "basic")
    out = os.path.join(work, "basic", "windows", "out")
    image = os.path.join(work, "basic", "windows", "basic.iso")
    run(windows("build", source, "-o", out, "--date", DATE, "--media", "fit", "-q"), "a second build")
    again = os.path.join(work, "again.iso")
    run(windows("export", "-q", out, again), "the export of the second build")
    if not same_file(image, again):
        fail("the second build into one output folder gives another image")
    proc = subprocess.run(windows("export", "-q", out, again), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    if proc.returncode != 1 or b"already exists" not in proc.stderr:
        fail("an export onto an existing image: status %d, %r" % (proc.returncode, proc.stderr))
    run(windows("export", "-q", "--force", out, again), "an export with --force")
    if not same_file(image, again):
        fail("the image replaced with --force differs")
    streamed = os.path.join(work, "streamed.iso")
    with open(streamed, "wb") as target:
        subprocess.run(windows("export", "-q", out, "-"), stdout=target, stdin=subprocess.DEVNULL, check=True)
    piped = subprocess.run(windows("export", "-q", out, "-"), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           check=True).stdout
    with open(image, "rb") as f:
        whole = f.read()
    if not same_file(image, streamed) or piped != whole:
        fail("the image exported to standard output differs (into a file: %s, into a pipe: %s)"
             % (same_file(image, streamed), piped == whole))
    print("built again, replaced with --force, and exported to standard output alike", flush=True)


def unavailable_commands(work):
    out = os.path.join(work, "basic", "windows", "out")
    for words, message in (
        (["mount", out, os.path.join(work, "mnt")], "mount needs FUSE, which Windows lacks; mount is not available"),
        (["unmount", os.path.join(work, "mnt")], "mount needs FUSE, which Windows lacks; unmount is not available"),
        (["verify", out], "verify is not available in this build"),
    ):
        proc = subprocess.run(windows(*words), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
        expected = "vekudfs: error: " + message + "\n"
        if proc.returncode != 2 or proc.stderr.decode() != expected or proc.stdout:
            fail("%s: status %d, standard error %r, standard output %r; expected status 2 and %r"
                 % (words[0], proc.returncode, proc.stderr.decode(), proc.stdout.decode(), expected))
    print("mount, unmount and verify say that they are not there", flush=True)


def main():
    work = os.environ["VEKUDFS_TEST_WORK"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, arguments, drive_paths, encoding in CASES:
        case(work, name, arguments, drive_paths, encoding)
    again_and_replaced(work)
    unavailable_commands(work)
    print("skipped on Windows: symbolic links (Wine shows a host link as its target), FIFOs and devices "
          "(none in a Windows folder), permissions and owners (only a read-only attribute), mount (no FUSE)",
          flush=True)
    shutil.rmtree(work, ignore_errors=True)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
