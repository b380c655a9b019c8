#!/usr/bin/env python3
"""Writes the bash completion of avalanche-cli from what its --help lists.

Usage: make_completion.py AVALANCHE_CLI OUTPUT

Every option the help lists is offered. An option followed by a value type
takes a value: --primitive completes the primitive names its help line
lists, the decimal separator offers . and ,, options of a path type (FILE,
PATH, TEXT) complete file names and numbers complete nothing. A value type
of neither kind stops the build, so that a new option is sorted in here.
"""
import re
import shlex
import subprocess
import sys

OPTION_LINE = re.compile(r"^  (?:-\w,)?(--[\w-]+)(?: (\S+))?")

# Options whose values the script completes in a case of their own.
OWN_COMPLETION = ("--primitive", "--decimal-separator")
PATH_TYPES = ("FILE", "PATH", "TEXT")
NUMBER_TYPES = ("INT", "NUM", "N|A-B", "K/N")


TEMPLATE = r"""# bash completion for avalanche-cli, made from its --help at build time.
_avalanche_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --primitive)
      # Any case, as the program accepts; the parentheses come back escaped.
      local name names=(@NAMES@) typed=${cur//[\\\'\"]/}
      for name in "${names[@]}"; do
        [[ ${name,,} == "${typed,,}"* ]] && COMPREPLY+=("$(printf %q "$name")")
      done
      return ;;
    --decimal-separator)
      COMPREPLY=($(compgen -W '. ,' -- "$cur"))
      return ;;
@VALUE_CASES@  esac
  COMPREPLY=($(compgen -W '@OPTIONS@' -- "$cur"))
}
complete -F _avalanche_cli avalanche-cli
"""


def options_from_help(help_text):
    """(name, value type or None) for every option line of the help."""
    found = []
    for line in help_text.splitlines():
        match = OPTION_LINE.match(line)
        if match:
            value = match.group(2)
            found.append((match.group(1), re.split(r"[=:]", value)[0] if value else None))
    return found


def primitive_names(help_text):
    """The names listed on --primitive's help line, before "(any case)"."""
    lines = help_text.splitlines()
    for i, line in enumerate(lines):
        if OPTION_LINE.match(line) and "--primitive" in line.split()[0]:
            text = " ".join(lines[i:i + 2])
            listed = re.search(r"((?:[\w()]+, )+[\w()]+) \(any case\)", text)
            if listed:
                return listed.group(1).split(", ")
    raise SystemExit("make_completion.py: no primitive names in the help of --primitive")


def completion_script(help_text):
    options = options_from_help(help_text)
    if not options:
        raise SystemExit("make_completion.py: the help lists no options")
    names = primitive_names(help_text)
    valued = [(o, v) for o, v in options if v is not None and o not in OWN_COMPLETION]
    unknown = [f"{o} {v}" for o, v in valued if v not in PATH_TYPES + NUMBER_TYPES]
    if unknown:
        raise SystemExit("make_completion.py: values of unknown type, neither a path nor a "
                         "number: " + ", ".join(unknown))
    file_options = [o for o, v in valued if v in PATH_TYPES]
    other_values = [o for o, v in valued if v in NUMBER_TYPES]
    quoted = " ".join(shlex.quote(n) for n in names)
    cases = [(file_options, """      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;"""), (other_values, "      return ;;")]
    value_cases = "".join(f"    {'|'.join(o)})\n{body}\n" for o, body in cases if o)
    return (TEMPLATE.replace("@NAMES@", quoted).replace("@VALUE_CASES@", value_cases)
            .replace("@OPTIONS@", " ".join(o for o, _ in options)))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    help_text = subprocess.run([sys.argv[1], "--help"], check=True, capture_output=True,
                               text=True).stdout
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write(completion_script(help_text))


if __name__ == "__main__":
    main()
