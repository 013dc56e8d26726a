#!/bin/sh
# Checks which shared libraries a Linux binary loads at run time, from the
# NEEDED entries and the interpreter in its ELF headers.
#
#   scripts/check_runtime_deps.sh READELF BINARY libc|static
#
# libc: the binary may need the C library and the loader, nothing else (no
# libstdc++, libm or libgcc_s). static: it has no dynamic section and no
# interpreter at all. Prints every library that breaks the rule and exits 1.
set -eu
readelf=$1
binary=$2
mode=$3

fail() {
  echo "check_runtime_deps: $binary $*" >&2
  exit 1
}

[ -f "$binary" ] || fail "does not exist"
headers=$("$readelf" -l -W "$binary") || fail "is not an ELF file"
dynamic=$("$readelf" -d -W "$binary") || fail "is not an ELF file"
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
listed=$(printf '%s\n' "$needed" | tr '\n' ' ' | sed 's/ $//')

case $mode in
static)
  [ -z "$needed" ] || fail "needs $listed"
  if printf '%s\n' "$headers" | grep -q 'INTERP'; then
    fail "has a program interpreter"
  fi
  echo "check_runtime_deps: $binary needs no shared library"
  ;;
libc)
  [ -n "$needed" ] || fail "needs no shared library at all; expected the C library"
  status=0
  for library in $needed; do
    case $library in
    libc.so.* | ld-linux*.so.* | ld64.so.* | ld.so.*) ;;
    *)
      echo "check_runtime_deps: $binary needs $library" >&2
      status=1
      ;;
    esac
  done
  [ "$status" -eq 0 ] || exit 1
  echo "check_runtime_deps: $binary needs $listed"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
