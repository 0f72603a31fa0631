#!/usr/bin/env python3
"""Builds with a fixed time (--date, SOURCE_DATE_EPOCH): the same tree gives the same disc.

    reproducible_build_test.py [ReproducibleBuild.test_...]

Run by CTest; see tool_test_support.py for the environment it needs.
"""

import os
import re
import time
import unittest

from tool_test_support import fresh_folder, make_tree, read, vekudfs

EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC, 6553F100 in hexadecimal
LATER = 4102444800  # 2100-01-01 00:00:00 UTC


def registration_without_host_stamps(out):
    """udfs.map without what records the host's own files: udfs.bin's stamp and the output folder."""
    lines = read(os.path.join(out, "udfs.map")).decode("utf-8", "surrogateescape").splitlines()
    return [line for line in lines if not line.startswith(("image-file ", "group " + out))]


def trace_times(trace):
    """Every time stamp of the trace as (year, month, day, hour, minute, second, typeAndTimezone)."""
    text = read(trace).decode("utf-8", "surrogateescape")
    fields = r"year: (\d+)\s*month: (\d+)\s*day: (\d+)\s*hour: (\d+)\s*minute: (\d+)\s*second: (\d+)\s*" \
             r"centiseconds: \d+\s*hundredsOfMicroseconds: \d+\s*microseconds: \d+\s*typeAndTimezone: (\d+)"
    return [tuple(int(v) for v in m.groups()) for m in re.finditer(fields, text)]


class ReproducibleBuild(unittest.TestCase):
    def setUp(self):
        self.work = fresh_folder("reproducible", self._testMethodName)
        self.tree = make_tree("basic", os.path.join(self.work, "tree"))
        # One file from the future: the disc must not record it as later than the fixed time.
        os.utime(self.first_file(), (LATER, LATER))

    def first_file(self):
        for folder, _, files in sorted(os.walk(self.tree)):
            for name in sorted(files):
                return os.path.join(folder, name)
        raise AssertionError("the tree holds no file")

    def build(self, out, *options, env=None):
        os.makedirs(out, exist_ok=True)
        result = vekudfs("build", self.tree, "-o", out, "--quiet", "--trace", out + ".trace", *options, env=env)
        self.assertEqual(result.status, 0, str(result))
        return result

    def test_two_builds_seconds_apart_are_identical(self):
        cases = [
            ("SOURCE_DATE_EPOCH", (), {"SOURCE_DATE_EPOCH": str(EPOCH)}, "(SOURCE_DATE_EPOCH)"),
            ("--date", ("--date", str(EPOCH)), {}, "(--date)"),
            # --date wins over the environment.
            ("both", ("--date", str(EPOCH)), {"SOURCE_DATE_EPOCH": "12345"}, "(--date)"),
        ]
        for name, options, env, origin in cases:
            with self.subTest(name):
                first = os.path.join(self.work, name, "first")
                second = os.path.join(self.work, name, "second")
                result = self.build(first, *options, env=env)
                self.assertIn("Date:          2023-11-14 22:13:20 UTC %s\n" % origin, result.stdout)
                time.sleep(2.1)  # the clock's second and the volume set identifier move on
                self.build(second, *options, env=env)
                self.assertEqual(read(os.path.join(first, "udfs.bin")), read(os.path.join(second, "udfs.bin")))
                self.assertEqual(registration_without_host_stamps(first), registration_without_host_stamps(second))
                self.assertEqual(read(first + ".trace"), read(second + ".trace"))

    def test_a_trace_changes_nothing_of_the_disc(self):
        # With a trace the identifiers are made as they are written, without
        # one on a thread ahead of the writing: the discs are the same, here
        # for a folder of 300 files whose identifiers run over several blocks.
        tree = make_tree("wide", os.path.join(self.work, "wide"), "--count", 300)
        for source in (self.tree, tree):
            with self.subTest(os.path.basename(source)):
                traced = os.path.join(self.work, "out-" + os.path.basename(source), "traced")
                plain = os.path.join(self.work, "out-" + os.path.basename(source), "plain")
                os.makedirs(traced)
                os.makedirs(plain)
                for out, trace in ((traced, ("--trace", traced + ".trace")), (plain, ())):
                    result = vekudfs("build", source, "-o", out, "--quiet", "--date", str(EPOCH), *trace)
                    self.assertEqual(result.status, 0, str(result))
                self.assertGreater(os.path.getsize(traced + ".trace"), 0)
                self.assertEqual(read(os.path.join(traced, "udfs.bin")), read(os.path.join(plain, "udfs.bin")))

    def test_the_trace_shows_the_given_time_in_utc(self):
        out = os.path.join(self.work, "out")
        self.build(out, "--date", str(EPOCH), env={"TZ": "America/New_York"})
        trace = read(out + ".trace").decode("utf-8", "surrogateescape")
        self.assertIn("volSetIdent: 6553F100________", trace)
        stamps = trace_times(out + ".trace")
        self.assertTrue(stamps)
        # Type 1 with offset 0 (4096): every time in UTC, whatever the host's zone.
        self.assertEqual({s[6] for s in stamps}, {4096}, stamps)
        # No time later than the fixed one, and the recording times are exactly it.
        self.assertLessEqual(max(s[:6] for s in stamps), (2023, 11, 14, 22, 13, 20))
        self.assertIn((2023, 11, 14, 22, 13, 20, 4096), stamps)

    def test_without_a_fixed_time_the_clock_is_recorded(self):
        out = os.path.join(self.work, "out")
        before = time.time()
        result = self.build(out, env={"SOURCE_DATE_EPOCH": "", "TZ": "UTC"})
        self.assertNotIn("Date:", result.stdout)
        trace = read(out + ".trace").decode("utf-8", "surrogateescape")
        identifier = int(re.search(r"volSetIdent: ([0-9A-F]{8})________", trace).group(1), 16)
        self.assertGreaterEqual(identifier, int(before))
        # The file from the future keeps its time.
        self.assertIn(2100, [s[0] for s in trace_times(out + ".trace")])

    def test_a_wrong_time_is_refused(self):
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        for value in ("abc", "-1", "1.5", "4294967296", " 12"):
            with self.subTest(value):
                result = vekudfs("build", self.tree, "-o", out, "--quiet", env={"SOURCE_DATE_EPOCH": value})
                self.assertEqual(result.status, 1, str(result))
                self.assertIn("SOURCE_DATE_EPOCH is '%s'" % value, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "udfs.map")))
                result = vekudfs("build", self.tree, "-o", out, "--quiet", "--date", value)
                self.assertEqual(result.status, 2, str(result))
                self.assertIn("--date takes seconds since 1970", result.stderr)
        self.assertEqual(vekudfs("build", self.tree, "-o", out, "--quiet", "--date", "4294967295").status, 0)


if __name__ == "__main__":
    unittest.main()
