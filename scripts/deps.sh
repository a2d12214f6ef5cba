#!/usr/bin/env bash
# Makes sure the Debian packages a purpose needs are installed: installs the missing ones when run
# as root, otherwise names them and stops.
# Usage: scripts/deps.sh [build|test|clang]
#   build  what building itpost needs (scripts/demo): the compiler, CMake and the libraries
#   test   build, and what the tests need (scripts/check): GoogleTest, Google Benchmark, the
#          sqlite3 shell, a PostgreSQL server for the store's tests, dpkg-dev for the package test,
#          zsh for the completion test, chromium (headless) for the rejected entries page
#   clang  test, and clang for the build CI makes with it
set -euo pipefail
purpose=${1:-build}
packages=(g++ cmake make pkg-config libsqlite3-dev libpq-dev libcli11-dev nlohmann-json3-dev
          libfmt-dev libzip-dev libexpat1-dev libxlsxwriter-dev libssl-dev
          libxxhash-dev)
case "$purpose" in
  build) ;;
  test|clang)
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev sqlite3 postgresql-15
               postgresql-client-15 dpkg-dev binutils file zsh chromium)
    [ "$purpose" = clang ] && packages+=(clang)
    ;;
  *) echo "usage: scripts/deps.sh [build|test|clang]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "These Debian packages are missing; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
