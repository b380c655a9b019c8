#!/usr/bin/env bash
# Installs what the build needs (Debian packages) and builds Release into build/
# (the "release" preset). AVALANCHE_JOBS bounds the build jobs.
# Usage: scripts/setup.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

packages=(
  cmake ninja-build g++ pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libboost-dev
  qt6-base-dev qt6-svg-dev qt6-translations-l10n libgl-dev fonts-liberation2 fonts-dejavu-core
  xvfb xauth locales
  git help2man dpkg-dev file desktop-file-utils lintian bash-completion
  slurm-wlm munge jq
  g++-mingw-w64-x86-64-posix wine wine64 nsis
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locale tests run the programs under a comma locale.
if ! locale -a | grep -qix 'ru_RU\.utf-\?8'; then
  "${sudo[@]}" sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ru_RU\.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen >/dev/null
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset release -DAVALANCHE_WERROR="$werror" "$@" >/dev/null
cmake --build --preset release --parallel "${AVALANCHE_JOBS:-$(nproc)}"
