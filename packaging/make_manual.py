#!/usr/bin/env python3
"""Writes the manual page of avalanche-cli with help2man from its --help.

Usage: make_manual.py AVALANCHE_CLI HELP2MAN INCLUDE OUTPUT

CLI11 pads an option and its value type to the description column and runs
the description into them after a single space when they fill the column to
one short of it ("  --threads INT in [1 - 1024] Counting threads"); help2man
needs two spaces or a line break to tell them apart, and would run such an
option into the paragraph of the one before. Such a description is moved to
a line of its own, indented as CLI11 indents a description that follows a
longer option. help2man reads that help, and the version without the source
revision (the page's footer has no room for it), through a stand-in program
of the same name. INCLUDE holds the sections help2man adds (its --include).
"""
import collections
import os
import re
import stat
import subprocess
import sys
import tempfile

OPTION_LINE = re.compile(r"^ {1,10}-")
INDENTED_LINE = re.compile(r"^( {20,})\S")


def description_column(lines):
    """The column where CLI11 starts descriptions: the commonest indent of a
    line that follows an option line."""
    indents = collections.Counter()
    for line, following in zip(lines, lines[1:]):
        match = INDENTED_LINE.match(following)
        if OPTION_LINE.match(line) and match:
            indents[len(match.group(1))] += 1
    if not indents:
        raise SystemExit("make_manual.py: the help has no option with its description below it")
    return indents.most_common(1)[0][0]


def options_on_their_own_lines(help_text):
    """The help with every option's description after two spaces or on the
    line below, as help2man reads options."""
    lines = help_text.split("\n")
    column = description_column(lines)
    out = []
    for i, line in enumerate(lines):
        following = lines[i + 1] if i + 1 < len(lines) else ""
        run_into = (OPTION_LINE.match(line) and len(line) > column
                    and line[column - 1] == " " and line[column - 2] != " "
                    and line[column] != " " and not INDENTED_LINE.match(following))
        if run_into:
            out.append(line[:column - 1])
            out.append(" " * column + line[column:])
        else:
            out.append(line)
    return "\n".join(out)


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    program, help2man, include, output = sys.argv[1:]

    def printed(option):
        return subprocess.run([program, option], check=True, capture_output=True,
                              text=True).stdout

    help_text = options_on_their_own_lines(printed("--help"))
    version_text = re.sub(r" \(revision [^)]*\)", "", printed("--version"))
    with tempfile.TemporaryDirectory() as folder:
        texts = {}
        for option, text in (("help", help_text), ("version", version_text)):
            texts[option] = os.path.join(folder, option + ".txt")
            with open(texts[option], "w", encoding="utf-8") as out:
                out.write(text)
        stand_in = os.path.join(folder, os.path.basename(program))
        with open(stand_in, "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\n"
                      f"case $1 in --help) exec cat '{texts['help']}' ;; "
                      f"--version) exec cat '{texts['version']}' ;; esac\n"
                      "exit 2\n")
        os.chmod(stand_in, stat.S_IRWXU)
        subprocess.run([help2man, "--no-info", "--no-discard-stderr", "--include", include,
                        "--name", "measure how a block-cipher primitive spreads a one-bit change",
                        "--output", output, stand_in], check=True)


if __name__ == "__main__":
    main()
