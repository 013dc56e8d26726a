#!/bin/sh
# Starts or stops the Wine session that the Wine tests share.
#
#   wine_session.sh start WINESERVER WINE...   (WINEPREFIX must be set)
#   wine_session.sh stop WINESERVER WINE...
#
# WINE... is the command that starts a Wine program, in one or more words
# (such as setarch x86_64 -R /usr/bin/wine).
#
# start makes the prefix ready and leaves a persistent wineserver running for
# it, so that each later run of vorlak.exe takes a fraction of a second; the
# background Wine processes it starts get /dev/null, never the caller's
# output, so they hold no pipe of CTest's open. stop ends that server and
# every Wine process of the prefix, and nothing else.
set -eu
action=$1
wineserver=$2
shift 2
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEDEBUG=-all
# No Mono or Gecko installer: vorlak.exe needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

log="$WINEPREFIX.log"
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # A server left over from an interrupted run would refuse -p; this
    # prefix is the tests' own, so it is simply ended first.
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    if ! "$wineserver" -p </dev/null >"$log" 2>&1 ||
       ! "$@" wineboot --init </dev/null >>"$log" 2>&1; then
      echo "Wine could not be started for $WINEPREFIX:" >&2
      cat "$log" >&2
      exit 1
    fi
    echo "wineserver running for $WINEPREFIX"
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver stopped for $WINEPREFIX"
    ;;
  *)
    echo "usage: $0 start|stop WINESERVER WINE..." >&2
    exit 2
    ;;
esac
