#!/usr/bin/env python3
"""vekudfs.exe under Wine builds, exports and verifies discs that the Linux readers read back whole.

    tool_test.py

For each tree (make_tree.py: basic; utf8 with --valid-utf8-only; dvdvideo, small) the tree is
made twice, alike, in a folder for each side. The Windows tool builds one copy with a fixed
--date, exports it and, where it has verify, verifies it (status 0, the verdict OK; on the
DVD-Video tree the VIDEO_TS checks made through libudfread, with the warning that says why);
udfclient, 7-Zip, libudfread (and libdvdread for the DVD-Video tree) must read every file back
byte for byte. The Linux tool does the same with the other copy, and the two
images must be byte for byte the same. Two copies, because a build moves access times, which the
disc records, and the side that built second would see other times in a shared tree.

What comes from the host file system differs: under Wine the server reads the first bytes of
every file the tool opens, even only to examine it, so each file's access time is the time of the
walk, later than --date, and the disc records --date for it. The Linux copy's files are given an
access time of now before its build, so that its disc records the same. The basic tree is named to the Windows tool with its drive and
backslashes (Z:\\...), the others as the POSIX paths Wine also takes.

Then, with the basic tree: a second build into the same output folder (the old image goes while
it is still open), an export refused onto an existing image and done with --force, and an export
to standard output (a file, and a pipe) that gives the same bytes. With verify: a DVD-Video disc
of two title sets verifies, and built from a layout file with a title's VOB parts swapped it
fails naming the title; a source rewritten at its size fails it naming the file. A file beyond
2 GiB is built (and verified), and a disc whose sources are on another drive (Y:) than its output
folder is exported (and verified) and read back. Last, mount and
unmount (and verify where it is not built) must each say in one line that they are not there
(status 2).

Not run here, and why: symbolic links (Wine shows a host link as the file it leads to), FIFOs and
device files (Windows has none in a folder), permission bits and owners (Windows keeps only a
read-only attribute, and the tool takes every file for the user's own), mounting (no FUSE).

Environment: VEKUDFS_WINDOWS_TOOL (vekudfs.exe), VEKUDFS_WINDOWS_VERIFY (1 when it has verify),
VEKUDFS_WINE_RUN, VEKUDFS_LINUX_TOOL, VEKUDFS_E2E_DIR, VEKUDFS_UDFREAD_DUMP, VEKUDFS_DVDREAD_CHECK,
VEKUDFS_TEST_WORK.
"""

import json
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
HAS_VERIFY = os.environ.get("VEKUDFS_WINDOWS_VERIFY") == "1"

VERDICT_OK = "Verdict:       OK, the disc reads back as its sources\n"
# libdvdread reads a disc only through libdvdcss or as an image file, which Windows cannot serve.
THROUGH_UDFREAD = ("vekudfs: warning: the VIDEO_TS files were not read through libdvdread: without libdvdcss it "
                   "reads only an image file, and Windows has no FUSE to serve the disc as one; they were checked "
                   "through libudfread\n")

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


def verify(out):
    return subprocess.run(windows("verify", out), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)


def video_files(source):
    """The VIDEO_TS files a DVD-Video check reads (an empty one counts as missing)."""
    folder = os.path.join(source, "VIDEO_TS")
    return [n for n in os.listdir(folder) if os.path.getsize(os.path.join(folder, n)) > 0]


def assert_verifies(out, source, title_sets=None):
    """verify passes on the disc; with title_sets, a DVD-Video disc checked through libudfread."""
    proc = verify(out)
    stdout, stderr = proc.stdout.decode(), proc.stderr.decode()
    what = "verify %s: status %d\n%s%s" % (out, proc.returncode, stdout, stderr)
    if proc.returncode != 0 or not stdout.endswith(VERDICT_OK):
        fail(what)
    files = sum(len(names) for _, _, names in os.walk(source))
    counted = "Checked:       %d %s in " % (files, "file" if files == 1 else "files")
    if counted not in stdout or " through libudfread, " not in stdout:
        fail("%s: not every file is counted as checked through libudfread" % what)
    if title_sets is None:
        if stderr or "VIDEO_TS" in stdout:
            fail("%s: no warning and no VIDEO_TS check expected" % what)
        return
    video = ("Checked:       %d VIDEO_TS files through libudfread (the VOB parts of %d title set%s as one run each)"
             % (len(video_files(source)), title_sets, "" if title_sets == 1 else "s"))
    if stderr != THROUGH_UDFREAD or video not in stdout:
        fail("%s: expected %r and the warning %r" % (what, video, THROUGH_UDFREAD))


def assert_finds(out, *pieces):
    """verify fails on the disc with one problem, each piece in its message."""
    proc = verify(out)
    stdout, stderr = proc.stdout.decode(), proc.stderr.decode()
    what = "verify %s: status %d\n%s%s" % (out, proc.returncode, stdout, stderr)
    verdict = "Verdict:       FAILED, 1 problem (named above): the disc does not read back as its sources\n"
    if proc.returncode != 1 or not stdout.endswith(verdict):
        fail("%s: expected status 1 and %r" % (what, verdict))
    for piece in pieces:
        if piece not in stderr:
            fail("%s: %r is not said" % (what, piece))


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
    if HAS_VERIFY:
        assert_verifies(windows_path(out) if drive_paths else out, source, 1 if name == "dvdvideo" else None)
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


def verify_faults(work):
    # Two title sets of three VOB parts: they verify, and with the first title's parts 1 and 2
    # swapped on the disc (a layout file) the title no longer reads as one run from part 1 on.
    source = os.path.join(work, "dvd2", "dvd2")
    make_tree(["dvdvideo", "--titles", "2", "--vob-parts", "3"], source)
    out = os.path.join(work, "dvd2", "out")
    run(windows("build", source, "-o", out, "--media", "fit", "-q"), "the build of two title sets")
    assert_verifies(out, source, 2)
    layout = os.path.join(work, "dvd2", "swapped.json")
    run(windows("layout", source, "-o", layout), "the layout of two title sets")
    with open(layout) as f:
        disc = json.load(f)
    ids = {e["name"]: e["id"] for e in disc["elements"]}
    order = disc["dataBlocks"]
    one, two = order.index(ids["VTS_01_1.VOB"]), order.index(ids["VTS_01_2.VOB"])
    order[one], order[two] = order[two], order[one]
    with open(layout, "w") as f:
        json.dump(disc, f)
    swapped = os.path.join(work, "dvd2", "swapped")
    run(windows("build", "--layout", layout, "-o", swapped, "--media", "fit", "-q"), "the build with parts swapped")
    assert_finds(swapped, "vekudfs: error: 'VIDEO_TS/VTS_01_*.VOB' differs from its source",
                 "read through libudfread: the title's VOB parts do not lie in one run of sectors in order")

    # A source rewritten at its size after the build: the file is named, as changed.
    source = os.path.join(work, "basic", "windows", "basic")
    out = os.path.join(work, "basic", "windows", "out")
    changed = None
    for folder, folders, names in os.walk(source):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            # In a subfolder, with a name shown as it is.
            shown = os.path.relpath(path, source).replace(os.sep, "/")
            if folder != source and os.path.getsize(path) >= 100 and shown.isascii() and shown.isprintable() \
                    and "'" not in shown:
                changed = path
                break
        if changed:
            break
    with open(changed, "r+b") as f:
        data = f.read()
        f.seek(0)
        f.write(bytes(b ^ 0xFF for b in data))
    shown = os.path.relpath(changed, source).replace(os.sep, "/")
    assert_finds(out, "vekudfs: error: '%s' cannot be checked: its source " % shown,
                 "changed since the build: modified")
    print("verify passes on two title sets and names swapped VOB parts and a rewritten source", flush=True)


def beyond_2_gib(work):
    # A file whose size an off_t of 32 bits cannot hold (Windows' own): the disc is built and
    # registered, and verify reads it back whole, up to its last bytes. Sparse on the host.
    source = os.path.join(work, "large", "large")
    os.makedirs(source)
    size = 2 ** 31 + 3 * SECTOR + 5
    with open(os.path.join(source, "large.bin"), "wb") as f:
        f.truncate(size)
        f.seek(size - 5)
        f.write(b"last\n")
    out = os.path.join(work, "large", "out")
    run(windows("build", source, "-o", out, "-q"), "the build of a file beyond 2 GiB")
    if HAS_VERIFY:
        assert_verifies(out, source)
    print("a file beyond 2 GiB is built%s" % (" and verified" if HAS_VERIFY else ""), flush=True)
    shutil.rmtree(os.path.join(work, "large"))


def two_drives(work):
    # The sources on a drive of their own (Y:, a folder of the work made a drive of the Wine
    # prefix), the output folder on Z:: the registration keeps each folder's drive, so that
    # export and verify, run from either drive, read the sources from Y:.
    devices = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "dosdevices")
    drive = os.path.join(devices, "y:")
    if os.path.lexists(drive):
        fail("%s is there already: the test takes drive Y:" % drive)
    root = os.path.join(work, "drive_y")
    source = os.path.join(root, "tree")
    make_tree(["basic"], source)
    os.symlink(root, drive)
    try:
        out = os.path.join(work, "two_drives", "out")
        os.makedirs(out)
        image = os.path.join(work, "two_drives", "tree.iso")
        run(windows("build", "Y:\\tree", "-o", windows_path(out), "--media", "fit", "-q"), "the build from drive Y:")
        with open(os.path.join(out, "udfs.map"), "rb") as f:
            if b"\ngroup Y:/tree\n" not in f.read():
                fail("the registration does not name the source folder with its drive Y:")
        run(windows("export", "-q", windows_path(out), windows_path(image)), "the export of a disc from drive Y:")
        if HAS_VERIFY:
            assert_verifies(windows_path(out), source)
    finally:
        os.remove(drive)
    if not readback.readback(image, source, name_encoding="utf-8-or-bytes",
                             udfread_dump=os.environ["VEKUDFS_UDFREAD_DUMP"],
                             dvdread_check=os.environ["VEKUDFS_DVDREAD_CHECK"],
                             work=os.path.join(work, "two_drives", "read")):
        fail("the readers do not read back the disc whose sources are on another drive")
    print("a disc whose sources are on another drive than its output folder is exported%s and read back"
          % (", verified" if HAS_VERIFY else ""), flush=True)


def unavailable_commands(work):
    out = os.path.join(work, "basic", "windows", "out")
    commands = [
        (["mount", out, os.path.join(work, "mnt")], "mount needs FUSE, which Windows lacks; mount is not available"),
        (["unmount", os.path.join(work, "mnt")], "mount needs FUSE, which Windows lacks; unmount is not available"),
    ]
    if not HAS_VERIFY:
        commands.append((["verify", out], "verify is not available in this build"))
    for words, message in commands:
        proc = subprocess.run(windows(*words), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
        expected = "vekudfs: error: " + message + "\n"
        if proc.returncode != 2 or proc.stderr.decode() != expected or proc.stdout:
            fail("%s: status %d, standard error %r, standard output %r; expected status 2 and %r"
                 % (words[0], proc.returncode, proc.stderr.decode(), proc.stdout.decode(), expected))
    print("%s say that they are not there" % ("mount and unmount" if HAS_VERIFY else "mount, unmount and verify"),
          flush=True)


def main():
    work = os.environ["VEKUDFS_TEST_WORK"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, arguments, drive_paths, encoding in CASES:
        case(work, name, arguments, drive_paths, encoding)
    again_and_replaced(work)
    if HAS_VERIFY:
        verify_faults(work)
    beyond_2_gib(work)
    two_drives(work)
    unavailable_commands(work)
    print("skipped on Windows: symbolic links (Wine shows a host link as its target), FIFOs and devices "
          "(none in a Windows folder), permissions and owners (only a read-only attribute), mount (no FUSE)",
          flush=True)
    shutil.rmtree(work, ignore_errors=True)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
