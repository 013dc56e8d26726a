#!/usr/bin/env bash
# Checks the packages that cpack makes, as a user would meet them.
#
#   scripts/check_packages.sh BUILD_DIR [WINDOWS_BUILD_DIR]
#
# BUILD_DIR is a configured and built Linux tree: its .deb is installed with
# dpkg -i (so this needs root and a machine where no vorlak package is
# installed), the installed /usr/bin/vorlak is run in a fresh directory and
# must make the empty library and print the banner, man must find the page,
# and the package is removed again. The .tar.gz must hold the binary and the
# manual page. WINDOWS_BUILD_DIR, when given, is the cross build: its .zip
# must hold vorlak.exe and README.md.
set -euo pipefail
build=$(cd "$1" && pwd)
windows_build=${2:+$(cd "$2" && pwd)}

fail() { echo "check_packages: $*" >&2; exit 1; }

(cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
deb=$(ls "$build"/vorlak_*.deb)
tgz=$(ls "$build"/vorlak-*.tar.gz)

listing=$(tar tzf "$tgz")
grep -q '/bin/vorlak$' <<<"$listing" || fail "$tgz has no bin/vorlak"
grep -q '/share/man/man1/vorlak\.1$' <<<"$listing" ||
  fail "$tgz has no share/man/man1/vorlak.1"

if dpkg -s vorlak >/dev/null 2>&1; then
  fail "a vorlak package is installed already; not touching it"
fi
work=$(mktemp -d)
cleanup() {
  dpkg -r vorlak >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "$deb" >/dev/null
[[ -x /usr/bin/vorlak ]] || fail "dpkg -i did not install /usr/bin/vorlak"
(cd "$work" && /usr/bin/vorlak LIST >stdout) || fail "/usr/bin/vorlak LIST failed"
printf 'VORLAK by Verstad.\r\n\r\nNum  ' | cmp -s - <(head -c 27 "$work/stdout") ||
  fail "/usr/bin/vorlak printed no banner and listing"
head -c 2850 /dev/zero | cmp -s - "$work/resource.002" ||
  fail "/usr/bin/vorlak did not make the empty library"
[[ "$(man -w vorlak)" == /usr/share/man/man1/vorlak.1* ]] ||
  fail "man does not find the installed page"
dpkg -r vorlak >/dev/null
[[ ! -e /usr/bin/vorlak ]] || fail "dpkg -r left /usr/bin/vorlak"
echo "check_packages: $(basename "$deb") installs, runs and is removed; $(basename "$tgz") is complete"

if [[ -n "$windows_build" ]]; then
  (cd "$windows_build" && cpack >/dev/null)
  zip=$(ls "$windows_build"/vorlak-*-win64.zip)
  listing=$(cd "$work" && cmake -E tar tf "$zip")
  grep -q '/vorlak\.exe$' <<<"$listing" || fail "$zip has no vorlak.exe"
  grep -q '/README\.md$' <<<"$listing" || fail "$zip has no README.md"
  echo "check_packages: $(basename "$zip") holds vorlak.exe and README.md"
fi
