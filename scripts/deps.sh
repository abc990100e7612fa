#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. With --fuzz, also the
# compiler of the fuzzing build and its fuzzer and sanitizer runtimes (docs/fuzzing.md; scripts/test.sh
# checks that build compiles).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libbz2-dev qt6-base-dev libminizip-dev libicu-dev fonts-wqy-microhei
          fonts-liberation libsqlite3-dev ccache)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "usage: scripts/deps.sh [--fuzz]" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
