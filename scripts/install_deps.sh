#!/bin/sh
# Installs the Debian packages that building or testing vorlak needs, and
# only those that are missing: with everything present it changes nothing and
# needs no root. Missing packages are installed with apt-get, through sudo
# when not run as root.
#
#   scripts/install_deps.sh build   the compiler, CMake and Ninja
#   scripts/install_deps.sh test    those, and what the whole test suite needs
#   scripts/install_deps.sh ... PACKAGE...   more packages besides (CI's)
set -eu

build="cmake ninja-build g++"
# GoogleTest for the unit and end-to-end tests, Python and strace for the
# fault-injection driver (setpriv is in util-linux), groff and mandoc for the
# manual page checks.
test="$build libgtest-dev python3 strace util-linux groff-base mandoc"

case ${1-} in
build) wanted=$build ;;
test) wanted=$test ;;
*)
  echo "usage: scripts/install_deps.sh build|test [PACKAGE...]" >&2
  exit 2
  ;;
esac
shift
wanted="$wanted $*"

missing=
for package in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $package"
done
if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1; then
  as_root=sudo
else
  echo "install_deps: missing packages:$missing; run this as root or install sudo" >&2
  exit 1
fi
echo "install_deps: installing$missing"
# The package lists of a fresh machine are empty, so they are fetched first.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086 # one word per package
$as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
