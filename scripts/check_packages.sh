#!/usr/bin/env bash
# Checks the packages that cpack makes, as a user would meet them.
#
#   scripts/check_packages.sh BUILD_DIR...
#
# Each BUILD_DIR is a configured and built tree; cpack makes its packages
# afresh, and each is checked by its kind:
# - a .deb (the default Linux build) must pass lintian with no error or
#   warning, and is installed with dpkg -i (so this needs root and a machine
#   where no vorlak package is installed): the installed /usr/bin/vorlak is
#   run in a fresh directory and must make the empty library and print the
#   banner, man must find the page, and the package is removed again;
# - a .tar.gz (the VORLAK_STATIC build) must hold the binary, the compressed
#   manual page and the copyright file, and its binary must need no shared
#   library and run;
# - a .zip (the Windows build) must hold vorlak.exe, README.md and the
#   licence.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "check_packages: $*" >&2; exit 1; }

(($#)) || fail "usage: check_packages.sh BUILD_DIR..."

work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    dpkg -r vorlak >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Prints "VORLAK by Verstad." and the head of an empty listing, and makes the
# empty library, when run as LIST in a fresh directory.
check_runs() {
  local binary=$1 dir
  dir=$(mktemp -d -p "$work")
  (cd "$dir" && "$binary" LIST >stdout) || fail "$binary LIST failed"
  printf 'VORLAK by Verstad.\r\n\r\nNum  ' | cmp -s - <(head -c 27 "$dir/stdout") ||
    fail "$binary printed no banner and listing"
  head -c 2850 /dev/zero | cmp -s - "$dir/resource.002" ||
    fail "$binary did not make the empty library"
}

check_deb() {
  local deb=$1
  command -v lintian >/dev/null || fail "lintian is not installed (package lintian)"
  # Info tags (the hardening notes) are shown but do not fail.
  local report status=0
  report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  ((status == 0)) || fail "lintian reports errors or warnings on $(basename "$deb")"

  if dpkg -s vorlak >/dev/null 2>&1; then
    fail "a vorlak package is installed already; not touching it"
  fi
  installed=1
  dpkg -i "$deb" >/dev/null
  [[ -x /usr/bin/vorlak ]] || fail "dpkg -i did not install /usr/bin/vorlak"
  check_runs /usr/bin/vorlak
  [[ "$(man -w vorlak)" == /usr/share/man/man1/vorlak.1.gz ]] ||
    fail "man does not find the installed, compressed page"
  [[ -f /usr/share/doc/vorlak/copyright ]] ||
    fail "dpkg -i did not install /usr/share/doc/vorlak/copyright"
  dpkg -r vorlak >/dev/null
  installed=0
  [[ ! -e /usr/bin/vorlak ]] || fail "dpkg -r left /usr/bin/vorlak"
  echo "check_packages: $(basename "$deb") passes lintian, installs, runs and is removed"
}

check_tgz() {
  local tgz=$1 listing dir
  listing=$(tar tzf "$tgz")
  for member in /bin/vorlak /share/man/man1/vorlak.1.gz \
    /share/doc/vorlak/copyright /share/doc/vorlak/changelog.gz; do
    grep -q "${member//./\\.}\$" <<<"$listing" || fail "$tgz has no ${member#/}"
  done
  dir=$(mktemp -d -p "$work")
  tar xzf "$tgz" -C "$dir"
  local binary
  binary=$(find "$dir" -path '*/bin/vorlak' -type f)
  sh "$here/check_runtime_deps.sh" readelf "$binary" static >/dev/null ||
    fail "the vorlak in $(basename "$tgz") is not a static binary"
  check_runs "$binary"
  echo "check_packages: $(basename "$tgz") is complete and its static binary runs"
}

check_zip() {
  local zip=$1 listing
  listing=$(cd "$work" && cmake -E tar tf "$zip")
  for member in vorlak.exe README.md LICENSE.txt; do
    grep -q "/${member//./\\.}\$" <<<"$listing" || fail "$zip has no $member"
  done
  echo "check_packages: $(basename "$zip") holds vorlak.exe, README.md and LICENSE.txt"
}

for tree in "$@"; do
  build=$(cd "$tree" && pwd)
  rm -f "$build"/vorlak_*.deb "$build"/vorlak-*.tar.gz "$build"/vorlak-*.zip
  (cd "$build" && cpack >/dev/null)
  shopt -s nullglob
  packages=("$build"/vorlak_*.deb "$build"/vorlak-*.tar.gz "$build"/vorlak-*.zip)
  shopt -u nullglob
  ((${#packages[@]})) || fail "cpack made no package in $build"
  for package in "${packages[@]}"; do
    case $package in
    *.deb) check_deb "$package" ;;
    *.tar.gz) check_tgz "$package" ;;
    *.zip) check_zip "$package" ;;
    esac
  done
done
