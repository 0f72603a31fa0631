#!/usr/bin/env python3
"""The README's command reference shows what `vekudfs ... --help` prints today, word for word."""

import os
import sys

from tool_test_support import vekudfs

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def as_block(text):
    """Help text as the README shows it: indented by four blanks, blank lines left empty."""
    return "\n".join("    " + line if line.strip() else "" for line in text.rstrip("\n").split("\n"))


def main():
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    stale = []
    for command in ([], ["build"], ["layout"], ["export"], ["verify"], ["mount"], ["unmount"]):
        result = vekudfs(*command, "--help")
        if result.status != 0:
            print(result)
            return 1
        heading = "    vekudfs %s--help\n\n" % "".join(c + " " for c in command)
        if heading + as_block(result.stdout) + "\n" not in readme:
            stale.append(" ".join(["vekudfs"] + command + ["--help"]))
    for command in stale:
        print("README.md does not show the current output of '%s'; paste it under '### Command reference'"
              % command)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
