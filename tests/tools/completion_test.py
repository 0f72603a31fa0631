#!/usr/bin/env python3
"""The bash completion (tools/vekudfs/completion.bash) completes what `vekudfs ... --help` offers:
the commands, each command's options, the media names, and folders or files for the arguments.

    completion_test.py

It is sourced into bash, and its function run as bash runs it on a Tab.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from manual_page_test import commands

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "vekudfs", "completion.bash")


def complete(words, cwd):
    """What a Tab after words (the last one being completed) offers, as a sorted list."""
    program = 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vekudfs; ' \
              'printf "%s\\n" "${COMPREPLY[@]}"'
    proc = subprocess.run(["bash", "-c", program, "bash", SCRIPT, "vekudfs"] + list(words), cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    if proc.returncode != 0 or proc.stderr:
        raise SystemExit("the completion failed for %r: %s" % (words, proc.stderr))
    return sorted(line for line in proc.stdout.split("\n") if line)


def main():
    if shutil.which("bash") is None:
        print("bash is not installed")
        return 0
    problems = []
    work = tempfile.mkdtemp(prefix="vekudfs-completion-")
    try:
        os.makedirs(os.path.join(work, "movie", "_vek"))
        open(os.path.join(work, "movie.iso"), "w").close()
        known = commands()
        expected_commands = sorted(c for c in known if c)
        if complete([""], work) != expected_commands:
            problems.append("the commands: %s, --help lists %s" % (complete([""], work), expected_commands))
        for command, (_, _, options) in known.items():
            words = [command, "-"] if command else ["-"]
            expected = sorted(name for option in options for name in option.names if name.startswith("-"))
            offered = complete(words, work)
            if offered != expected:
                problems.append("'vekudfs %s -': offers %s, --help lists %s" % (command, offered, expected))
        cases = [
            (["bu"], ["build"]),
            (["build", "--media", "dvd+"], ["dvd+r", "dvd+r-dl"]),
            (["layout", "--media", "f"], ["fit"]),
            (["build", "mo"], ["movie"]),             # a source folder, not the image file
            (["export", "movie/_vek", "movie."], ["movie.iso"]),
            (["build", "movie", "-o", "mo"], ["movie"]),
            (["layout", "movie", "-o", "movie."], ["movie.iso"]),
            (["build", "--volume", ""], []),
        ]
        for words, expected in cases:
            offered = complete(words, work)
            if offered != expected:
                problems.append("'vekudfs %s': offers %s, expected %s" % (" ".join(words), offered, expected))
    finally:
        shutil.rmtree(work)
    for problem in problems:
        print("tools/vekudfs/completion.bash: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
