#!/usr/bin/env python3
"""The checks tool_test_support.py makes of every run of the tool: a run that died of a signal or
on whose standard error a sanitizer reported anything fails the test, whatever its exit status,
also when the test expected the run to fail."""

import unittest

from tool_test_support import Result, ToolFault, check_sound

LEAK = b"""==1234==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x7f in operator new(unsigned long)
SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).
"""


class CheckSound(unittest.TestCase):
    def test_faults_fail_every_run(self):
        cases = [  # (what, status, standard error)
            ("a leak on an error path", 1, b"vekudfs: error: cannot use source folder \"x\"\n" + LEAK),
            ("a leak after a success", 0, LEAK),
            ("a bad access", 1, b"==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1\n"),
            ("undefined behaviour", 0, b"src/udf/tag.cpp:10:5: runtime error: shift exponent 32 is too large\n"),
            ("undefined behaviour, summed up", 2, b"SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior x.cpp:1\n"),
            ("a signal", -11, b""),
            ("a shell's signal status", 134, b""),
        ]
        for what, status, stderr in cases:
            with self.subTest(what):
                with self.assertRaises(ToolFault):
                    check_sound(Result(["build", "x"], status, b"", stderr))

    def test_ordinary_runs_pass(self):
        for status, stderr in [(0, b""), (1, b"vekudfs: error: the source file 'a' changed\n"),
                               (2, b"vekudfs: error: unknown option '--x'\nRun 'vekudfs --help' for the usage.\n")]:
            with self.subTest(status=status):
                result = check_sound(Result(["build"], status, None, stderr))
                self.assertEqual(result.status, status)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
