#!/usr/bin/env bash
# Sets everything up, builds, and starts the program's window (build/avalanche).
# Without a display it says so and how to run the command line instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window: run the command line instead, e.g. build/avalanche-cli --primitive \"SkipJack(Table)\" --blocks 100 --keys 1 --rounds 1 (build/avalanche-cli --help lists all options)"
  exit 0
fi
exec build/avalanche "$@"
