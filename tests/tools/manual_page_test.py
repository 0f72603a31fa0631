#!/usr/bin/env python3
"""The manual page docs/vekudfs.1 says what `vekudfs ... --help` says today: the version, every
command with its usage line and summary, and each command's arguments and options with their
texts, no more and no fewer.

    manual_page_test.py

The help texts are read from the tool (VEKUDFS_TOOL); commands() is shared with the test of the
bash completion.
"""

import os
import re
import sys

from tool_test_support import vekudfs

MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "vekudfs.1")


class Option:
    """One argument or option of a help text: its names ("-o", "--output"), its value's name
    ("OUTDIR", or "" for a flag) and its text."""

    def __init__(self, names, value, text):
        self.names, self.value, self.text = names, value, text

    def term(self):
        return ", ".join(self.names) + (" " + self.value if self.value else "")


def parse_items(lines):
    """The items of a "Positionals:" or "Options:" block. CLI11 puts an item's text on its line,
    or on the next one when the item's column overflows ("--layout LAYOUT.json Excludes: ...")."""
    items = []
    i = 0
    while i < len(lines) and lines[i].strip():
        head = lines[i].strip()
        parts = re.split(r"\s{2,}", head, maxsplit=1)
        if len(parts) == 2:
            names_part, text = parts
        else:
            names_part, text = head, lines[i + 1].strip()
            i += 1
        names_part = re.split(r" (?:Excludes|Needs|REQUIRED)\b", names_part)[0]
        words = names_part.split(" ")
        names = words[0].split(",")
        value = words[1].split("=")[0] if len(words) > 1 else ""
        items.append(Option(names, value, text))
        i += 1
    return items


def help_of(*command):
    result = vekudfs(*command, "--help")
    if result.status != 0:
        raise SystemExit("vekudfs %s --help failed:\n%s" % (" ".join(command), result))
    return result.stdout


def block(text, title):
    lines = text.split("\n")
    return parse_items(lines[lines.index(title) + 1:]) if title in lines else []


def commands():
    """{command: (usage line, summary, [Option])}; the tool itself under ""."""
    top = help_of()
    found = {"": ("vekudfs", "", block(top, "Options:"))}
    for item in block(top, "Subcommands:"):
        name = item.names[0]
        text = help_of(name)
        usage = [line for line in text.split("\n") if line.startswith("Usage: ")][0][len("Usage: "):]
        found[name] = (usage, item.text, block(text, "Positionals:") + block(text, "Options:"))
    return found


def unroff(line):
    """A line of the page as man shows it, near enough: no font changes, "-" for "\\-"."""
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace("\\(lq", '"').replace("\\(rq", '"').strip()


def manual_sections(text):
    """{command: (summary, [(term, text)])} from the page: ".SS" starts a command, ".SH OPTIONS"
    holds the tool's own options, and each ".TP" an item whose next two lines are its term and
    its text."""
    sections = {}
    current = None
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            current = "" if line == ".SH OPTIONS" else None
            if current is not None:
                sections[current] = ("", [])
        elif line.startswith(".SS "):
            usage = line[4:].strip().strip('"')
            current = usage.split(" ")[1] if usage.startswith("vekudfs ") else None
            if current is not None:
                sections[current] = (unroff(lines[i + 1]), [], usage)
        elif line == ".TP" and current is not None:
            sections[current][1].append((unroff(lines[i + 1]), unroff(lines[i + 2])))
    return sections


def main():
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    problems = []
    version = vekudfs("--version").stdout.strip()
    if '"%s"' % version not in text.split("\n")[[l.startswith(".TH ") for l in text.split("\n")].index(True)]:
        problems.append("the .TH line does not name '%s'" % version)
    manual = manual_sections(text)
    for command, (usage, summary, options) in commands().items():
        shown = "vekudfs " + command if command else "vekudfs"
        if command not in manual:
            problems.append("no section for '%s' (.SS \"%s\")" % (shown, usage))
            continue
        section = manual[command]
        if command:
            if section[2] != usage:
                problems.append("'%s': the usage line is \"%s\", the page has \"%s\"" % (shown, usage, section[2]))
            if section[0] != summary:
                problems.append("'%s': the summary is \"%s\", the page has \"%s\"" % (shown, summary, section[0]))
        expected = [(o.term(), o.text) for o in options]
        for item in expected:
            if item not in section[1]:
                problems.append("'%s': the page lacks the item\n    .TP\n    %s\n    %s" % (shown, item[0], item[1]))
        for item in section[1]:
            if item not in expected:
                problems.append("'%s': the page has an item that --help does not: %s / %s" % (shown, item[0], item[1]))
    for command in manual:
        if command and command not in commands():
            problems.append("the page describes 'vekudfs %s', which the tool does not have" % command)
    for problem in problems:
        print("docs/vekudfs.1: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
