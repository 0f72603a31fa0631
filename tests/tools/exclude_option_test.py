#!/usr/bin/env python3
"""build --exclude and layout --exclude leave out what rsync --exclude leaves out.

    exclude_option_test.py [ExcludeOption.test_...]

rsync is the oracle: for each set of patterns, the files and folders on the disc (from the
registration the build saves, and from the layout file) are exactly those `rsync --exclude` copies,
and the summary counts the entries it left out. Run by CTest; see tool_test_support.py.
"""

import json
import os
import shutil
import subprocess
import unittest

from tool_test_support import fresh_folder, vekudfs

FILES = [
    "a.bak", "keep.txt", "tmp", "file1.dat", "file10.dat", "name with blank.txt", "caf\u00e9.txt",
    "docs/a.txt", "docs/guides/b.txt", "docs/guides/c.bak", "docs/tmp/x.txt",
    "build/out.o", "src/build/x.c", "src/main.c", ".git/config", ".git/objects/ab/cdef",
    "cache/one", "deep/er/still/notes", "notes",
]
CASES = [
    ["*.bak"],
    [".git"],
    ["tmp/"],  # the folder docs/tmp, not the file tmp
    ["/build"],  # the top folder only, not src/build
    ["build/"],
    ["guides/*.txt"],
    ["docs/*.txt"],  # "*" stops at "/": docs/guides/b.txt stays
    ["docs/**.txt"],
    ["file?.dat", "[c]ache"],
    ["**/notes"],
    ["/**/notes"],
    ["d**.txt"],
    ["caf\u00e9*", "name with *"],
    ["*"],
    ["nothing-matches-this"],
]


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def rsync_kept(source, patterns):
    """What rsync copies of source: paths below it, folders with a trailing "/"."""
    args = ["rsync", "-r", "--dry-run", "--out-format=%n"]
    for p in patterns:
        args += ["--exclude", p]
    dest = source + ".rsync-dest"
    out = subprocess.run(args + [source + "/", dest + "/"], check=True, capture_output=True).stdout
    kept = set()
    for line in os.fsdecode(out).splitlines():
        if line and line != "./":
            kept.add(line)
    return kept


def disc_paths(out):
    """Files and folders the registration lists, as rsync names them."""
    paths = set()
    groups = []
    with open(os.path.join(out, "udfs.map"), "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").splitlines()
    for line in lines:
        words = line.split(" ")
        if words[0] == "group":
            groups.append(unescape(words[1]))
        elif words[0] == "file":
            paths.add(os.path.relpath(os.path.join(groups[-1], unescape(words[1])), groups[1]))
    for folder in groups[2:]:
        paths.add(os.path.relpath(folder, groups[1]) + "/")
    return paths


def unescape(text):
    data = bytearray()
    raw = os.fsencode(text)
    i = 0
    while i < len(raw):
        if raw[i:i + 1] == b"%":
            data.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            data.append(raw[i])
            i += 1
    return os.fsdecode(bytes(data))


def layout_paths(layout):
    elements = {e["id"]: e for e in layout["elements"]}
    paths = set()

    def walk(element, prefix):
        for child in element.get("children", []):
            e = elements[child]
            path = prefix + e["name"]
            if e["kind"] == "directory":
                paths.add(path + "/")
                walk(e, path + "/")
            else:
                paths.add(path)

    walk(elements[1], "")
    return paths


def top_most(left_out):
    """The entries left out whose folder was not left out itself: what the summary counts."""
    return {p for p in left_out if not any(p != q and p.startswith(q) for q in left_out if q.endswith("/"))}


class ExcludeOption(unittest.TestCase):
    def setUp(self):
        if shutil.which("rsync") is None:
            self.skipTest("rsync is not installed (scripts/install-deps.sh installs it)")
        self.work = fresh_folder("exclude", self._testMethodName)
        self.src = os.path.join(self.work, "src")
        for name in FILES:
            write(os.path.join(self.src, name), name.encode())
        os.makedirs(os.path.join(self.src, "empty folder"))

    def test_leaves_out_what_rsync_leaves_out(self):
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        everything = rsync_kept(self.src, [])
        for patterns in CASES:
            with self.subTest(patterns=patterns):
                options = [a for p in patterns for a in ("--exclude", p)]
                kept = rsync_kept(self.src, patterns)
                left_out = top_most(everything - kept)
                files = len([p for p in left_out if not p.endswith("/")])
                folders = len(left_out) - files
                expected = "Left out:      %d %s and %d %s (--exclude)\n" % (
                    files, "file" if files == 1 else "files", folders, "folder" if folders == 1 else "folders")

                result = vekudfs("build", self.src, "-o", out, "--quiet", *options)
                self.assertEqual(result.status, 0, str(result))
                self.assertIn(expected, result.stdout)
                self.assertEqual(disc_paths(out), kept)
                verified = vekudfs("verify", out)
                self.assertEqual(verified.status, 0, str(verified))

                result = vekudfs("layout", self.src, *options)
                self.assertEqual(result.status, 0, str(result))
                self.assertIn(expected, result.stderr)
                self.assertEqual(layout_paths(json.loads(result.stdout)), kept)

    def test_without_exclude_nothing_is_said(self):
        result = vekudfs("build", self.src, "--quiet")
        self.assertEqual(result.status, 0, str(result))
        self.assertNotIn("Left out:", result.stdout)
        self.assertNotIn("Left out:", vekudfs("layout", self.src).stderr)

    def test_an_excluded_folder_is_not_read(self):
        # Entries the disc could not take (a name of 300 bytes) are no concern once left out.
        write(os.path.join(self.src, "junk", "n" * 250 + ".long", "x"))
        self.assertEqual(vekudfs("build", self.src, "--quiet").status, 1)
        result = vekudfs("build", self.src, "--quiet", "--exclude", "/junk/")
        self.assertEqual(result.status, 0, str(result))
        self.assertIn("Left out:      0 files and 1 folder (--exclude)", result.stdout)

    def test_wrong_patterns_and_a_layout_file_are_wrong_usage(self):
        layout = os.path.join(self.work, "disc.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        for args in (["build", self.src, "--exclude", ""], ["build", self.src, "--exclude", "/"],
                     ["layout", self.src, "--exclude", "a[b"], ["build", "--layout", layout, "--exclude", "*.bak"]):
            with self.subTest(args=args[-2:]):
                result = vekudfs(*args)
                self.assertEqual(result.status, 2, str(result))
                self.assertIn("--exclude", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek", "udfs.map")))


if __name__ == "__main__":
    unittest.main()
