#!/usr/bin/env bash
# Installs the build into a fresh prefix, as `cmake --install` does for a
# user, and runs what was installed: --version, one short run and a heatmap,
# which needs the picture module where the installed avalanche-cli looks.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

cli=$prefix/bin/avalanche-cli
version=$("$cli" --version)
[[ $version == "avalanche-cli "*" (revision "*")"$'\n'"instruction set: "* ]] ||
  { echo "FAIL --version: $version"; exit 1; }
report=$("$cli" --primitive RC5 --blocks 10 --keys 2)
[[ $report == *"T4 - "* ]] || { echo "FAIL short run: $report"; exit 1; }
if [ -e "$build/avalanche-plot.so" ]; then
  # The module in the program's own library folder, none among the programs.
  [ -s "$prefix/lib/avalanche/avalanche-plot.so" ] || { echo "FAIL not installed: lib/avalanche/avalanche-plot.so"; exit 1; }
  [ ! -e "$prefix/bin/avalanche-plot.so" ] || { echo "FAIL installed: bin/avalanche-plot.so"; exit 1; }
  "$cli" --primitive RC5 --blocks 10 --keys 2 --heatmap "$prefix/h.png" >/dev/null
  [ "$(head -c 4 "$prefix/h.png" | tail -c 3)" = PNG ] || { echo "FAIL --heatmap: no PNG"; exit 1; }
fi
# A plugin built as its README says, from the installed header and example.
examples=$prefix/share/doc/avalanche/examples/primitives
cc -O2 -shared -fPIC -I"$prefix/include" "$examples/weak_xor.c" -o "$prefix/weak_xor.so"
plugin=$("$cli" --primitive-lib "$prefix/weak_xor.so" --blocks 10)
[[ $plugin == *"T1 - 1"* ]] || { echo "FAIL plugin from the installed header: $plugin"; exit 1; }
completion=share/bash-completion/completions/avalanche-cli
[ -s "$prefix/$completion" ] || { echo "FAIL not installed: $completion"; exit 1; }
if [ -e "$build/avalanche" ]; then
  for file in bin/avalanche share/applications/avalanche.desktop \
    share/icons/hicolor/scalable/apps/avalanche.svg share/man/man1/avalanche.1.gz; do
    [ -s "$prefix/$file" ] || { echo "FAIL not installed: $file"; exit 1; }
  done
  # Without a display the window names the command line installed beside it.
  message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/avalanche" 2>&1 || true)
  [[ $message == *"run $cli instead"* ]] || { echo "FAIL window without display: $message"; exit 1; }
fi
if [ -e "$build/packaging/avalanche-cli.1" ]; then
  man=$prefix/share/man/man1/avalanche-cli.1.gz
  gzip -dc "$man" | grep -qF -- '\-\-threads' || { echo "FAIL manual page without the options: $man"; exit 1; }
fi
for file in share/doc/avalanche/copyright share/doc/avalanche/changelog.gz; do
  [ -s "$prefix/$file" ] || { echo "FAIL not installed: $file"; exit 1; }
done
echo "installed and ran: ${version%%$'\n'*}"
