#!/usr/bin/env bash
# Checks the manual page of avalanche-cli as it is installed: compressed as
# Debian compresses manual pages (gzip -9n), every long option of --help a
# tagged paragraph of its own, and the exit codes listed.
# Usage: manual_test.sh AVALANCHE_CLI MANUAL_GZ
set -uo pipefail
cli=$1 manual=$2
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The gzip header: deflate, no flags (so no file name), modification time 0,
# best compression.
header=$(od -An -tx1 -N9 "$manual" | tr -d ' \n')
[ "$header" = 1f8b08000000000002 ] || fail "$manual: gzip header $header, not that of gzip -9n"
page=$(gzip -dc "$manual") || {
  echo "FAIL $manual: not gzip"
  exit 1
}

# The line after each .TP is a paragraph's tag.
tags=$(awk 'previous == ".TP" { print } { previous = $0 }' <<<"$page")
options=$("$cli" --help | sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
  [ "$option" = --help ] && continue
  tag="\\fB${option//-/\\-}\\fR"
  # Through the environment: awk -v would read the backslashes as escapes.
  TAG=$tag awk 'index($0, ENVIRON["TAG"]) == 1 { found = 1 } END { exit !found }' <<<"$tags" ||
    fail "$option is not a tagged paragraph of its own"
done

exit_status=$(awk '/^\.SH/ { inside = ($0 == ".SH \"EXIT STATUS\"") } inside' <<<"$page")
for code in 0 1 2; do
  grep -qx "\\.B $code" <<<"$exit_status" || fail "EXIT STATUS does not list $code"
done

exit $((failures > 0))
