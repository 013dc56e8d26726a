#!/usr/bin/env bash
# Whole-process timings of vorlak, each against the floor that a run doing
# the same work could reach, with hyperfine (Debian package hyperfine). Every
# comparison times the floor and each given binary in one hyperfine run and
# prints the median of each as a ratio to the floor's median. A benchmark,
# not a test: it judges nothing and fails only when a command does.
#
#   bench/whole_runs.sh [-r RUNS] [-c COMPARISON]... VORLAK...
#
# VORLAK is a built binary (build/vorlak, build-static/vorlak, ...); all of
# them are timed in the same run. -r sets hyperfine's runs per command
# (default 300), -c picks comparisons by name (default: all).
#
# Comparisons (one function each, named compare_NAME, listed in COMPARISONS):
#   list   LIST on a full library (150 entries) against head -c 2850
#          resource.002, reading the index and no more. Goal: at most 1.0
#          with the default build, lower with the static one.
#   del    DEL of slot 1 of a full library against a durable copy of the
#          same file (dd conv=fsync): the rebuild reads and writes the
#          library once, flushes it and renames it into place. Goal: at most
#          1.5.
#   add    an appending ADD of a new picture, against a durable append of
#          the same picture (dd oflag=append conv=notrunc,fsync): into a
#          library of 100 entries, whose new record (slot 101) lies within
#          one 512-byte sector and is written in place (goal: at most 1.5),
#          and into a library of 107 entries, whose new record (slot 108)
#          crosses a sector boundary, so that the library is rebuilt aside
#          and renamed into place (goal: at most 4).
#
# The runs happen in a fresh folder under VORLAK_BENCH_DIR (default: TMPDIR,
# else /tmp); put it on the disk whose flushes you mean to measure (a tmpfs
# flushes nothing).
set -euo pipefail

COMPARISONS=(list del add)

runs=300
chosen=()
while getopts 'r:c:' option; do
  case $option in
  r) runs=$OPTARG ;;
  c) chosen+=("$OPTARG") ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# == 0)); then
  echo "usage: bench/whole_runs.sh [-r RUNS] [-c COMPARISON]... VORLAK..." >&2
  exit 2
fi
command -v hyperfine >/dev/null ||
  { echo "whole_runs.sh: needs hyperfine (package hyperfine)" >&2; exit 1; }
# The binaries by absolute path, and by the names given, which label them.
binaries=()
labels=()
for binary in "$@"; do
  [[ -x $binary ]] || { echo "whole_runs.sh: $binary is not a program" >&2; exit 1; }
  [[ $binary != *,* ]] || { echo "whole_runs.sh: no commas in $binary, please" >&2; exit 1; }
  binaries+=("$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")")
  labels+=("$binary")
done
((${#chosen[@]})) || chosen=("${COMPARISONS[@]}")

work=$(mktemp -d "${VORLAK_BENCH_DIR:-${TMPDIR:-/tmp}}/vorlak-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "folder: $work ($(stat -f -c %T "$work"))"

# make_library DIR COUNT: a library of COUNT pictures of random bytes in
# DIR, added by the first binary.
make_library() {
  local dir=$1 count=$2 i name
  mkdir -p "$dir"
  for ((i = 1; i <= count; i++)); do
    printf -v name 'P%03d.DAT' "$i"
    head -c 11138 /dev/urandom >"$dir/$name"
    (cd "$dir" && "${binaries[0]}" ADD "$name" >/dev/null)
    rm "$dir/$name"
  done
}

# make_full_library DIR: a library of 150 pictures in DIR.
make_full_library() {
  local dir=$1
  make_library "$dir" 150
  # The last slot must be taken: a 151st picture finds no free entry.
  head -c 11138 /dev/urandom >"$dir/EXTRA.DAT"
  local said
  said=$(cd "$dir" && "${binaries[0]}" ADD EXTRA.DAT)
  [[ $said == *'No available index'* ]] ||
    { echo "whole_runs.sh: the library in $dir is not full" >&2; exit 1; }
  rm "$dir/EXTRA.DAT"
}

# time_against_floor TITLE DIR PREPARE FLOOR COMMAND_OF_BINARY...: runs
# hyperfine in DIR on the floor command and on each binary with the given
# arguments, with PREPARE (a command, or empty for none) before every run,
# then prints each median and its ratio to the floor's.
time_against_floor() {
  local title=$1 dir=$2 prepare=$3 floor=$4
  shift 4
  # The names label the rows of a CSV file: no commas in them.
  local csv=$work/times.csv commands=(-n "${floor//,/ }" "$floor") i
  for i in "${!binaries[@]}"; do
    commands+=(-n "${labels[$i]} $*" "${binaries[$i]} $*")
  done
  local options=(-N --style basic --warmup 20 --runs "$runs")
  if [[ -n $prepare ]]; then
    options+=(--prepare "$prepare")
  fi
  (cd "$dir" && hyperfine "${options[@]}" --export-csv "$csv" "${commands[@]}")
  echo
  echo "$title: medians of $runs runs each, and their ratio to the first"
  # hyperfine's CSV: command,mean,stddev,median,user,system,min,max, seconds;
  # the first row after the header is the floor.
  awk -F, '
    NR == 1 { next }
    NR == 2 { floor = $4 }
    { printf "  %-40s %8.3f ms  %5.2fx\n", $1, $4 * 1000, $4 / floor }
  ' "$csv"
}

compare_list() {
  local dir=$work/list
  make_full_library "$dir"
  time_against_floor "LIST on a full library against head -c 2850 resource.002" \
    "$dir" "" "head -c 2850 resource.002" LIST
}

compare_del() {
  local dir=$work/del
  make_full_library "$dir"
  cp "$dir/resource.002" "$dir/full.002"
  # Every run starts from the full library; the copy of the floor lands on
  # a name of its own.
  time_against_floor "DEL of slot 1 of a full library against dd conv=fsync of it" \
    "$dir" "cp full.002 resource.002" \
    "dd if=resource.002 of=copy conv=fsync status=none" DEL P001
}

compare_add() {
  local count dir
  for count in 100 107; do
    dir=$work/add-$count
    make_library "$dir" "$count"
    cp "$dir/resource.002" "$dir/start.002"
    head -c 11138 /dev/urandom >"$dir/NEW.DAT"
    # Every run starts from the same library and adds the same picture.
    time_against_floor "ADD into slot $((count + 1)) of a library of $count entries against dd oflag=append conv=notrunc,fsync" \
      "$dir" "cp start.002 resource.002" \
      "dd if=NEW.DAT of=resource.002 oflag=append conv=notrunc,fsync status=none" \
      ADD NEW.DAT
  done
}

for name in "${chosen[@]}"; do
  if ! declare -F "compare_$name" >/dev/null; then
    echo "whole_runs.sh: no comparison named $name (have: ${COMPARISONS[*]})" >&2
    exit 2
  fi
  echo "=== $name"
  "compare_$name"
done
