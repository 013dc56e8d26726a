#!/usr/bin/env bash
# Whole-process timings of vorlak, each against the floor that a run doing
# the same work could reach, with hyperfine (Debian package hyperfine). Every
# comparison times the floor and each given binary in one hyperfine run and
# prints the median of each as a ratio to the floor's median. A benchmark,
# not a test: it judges nothing and fails only when a command does.
#
#   bench/whole_runs.sh [-r RUNS] [-c COMPARISON]... [-d FOLDER] VORLAK...
#
# VORLAK is a built binary (build/vorlak, build-static/vorlak, ...); all of
# them are timed in the same run. -r sets hyperfine's runs per command
# (default 300), -c picks comparisons by name (default: all), -d the folder
# that the runs happen in, on the file system to be measured (default:
# VORLAK_BENCH_DIR, else TMPDIR, else /tmp).
#
# Comparisons (one function each, named compare_NAME, listed in COMPARISONS):
#   list   LIST on a full library (150 entries) against head -c 2850
#          resource.002, reading the index and no more. Goal: at most 1.0
#          with the default build, lower with the static one.
#   del    DEL of slot 1 of a full library against a durable copy of the
#          same file (dd conv=fsync): the rebuild reads and writes the
#          library once, flushes it and renames it into place. Goal: at most
#          1.5.
#   add    an appending ADD of a new picture into libraries of 10, 75 and
#          149 entries, each against a durable append of the same picture
#          (dd oflag=append conv=notrunc,fsync) and against a durable copy
#          of that library (dd conv=fsync): the ADD copies the library
#          aside, appends the picture, writes the index, flushes the copy
#          and renames it into place. Goals: at most 1.0 of the durable
#          copy at 75 and 149 entries, at most 1.5 of the durable append at
#          10.
#   extract EXTRACT of an entry of a library of 10 entries against a
#          durable copy of the picture (dd conv=fsync): EXTRACT reads the
#          index and the entry, unpacks it, writes it aside, flushes it,
#          renames it over NAME.OUT and flushes the folder. Goal: at most
#          1.0.
#   folder each command in a folder of 100,000 other files and in an
#          empty one, against ls -f of the big folder: (big - empty) / ls.
#          A run lists a folder at most once, so each costs at most one
#          listing more there. Goal: at most 1.5 for every command: the
#          start-up that creates the library, LIST, DEL, an appending ADD.
#
# The runs happen in a fresh folder under FOLDER; put it on the disk whose
# flushes you mean to measure (a tmpfs flushes nothing).
set -euo pipefail

COMPARISONS=(list del add extract folder)

runs=300
chosen=()
base=${VORLAK_BENCH_DIR:-${TMPDIR:-/tmp}}
while getopts 'r:c:d:' option; do
  case $option in
  r) runs=$OPTARG ;;
  c) chosen+=("$OPTARG") ;;
  d) base=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# == 0)); then
  echo "usage: bench/whole_runs.sh [-r RUNS] [-c COMPARISON]... [-d FOLDER] VORLAK..." >&2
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

work=$(mktemp -d "$base/vorlak-bench-XXXXXX")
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

compare_extract() {
  local dir=$work/extract
  make_library "$dir" 10
  head -c 11138 /dev/urandom >"$dir/P.DAT"
  # Both write a file of the picture's size; EXTRACT's replaces the last
  # run's NAME.OUT, as the floor's copy does.
  time_against_floor "EXTRACT of an entry against dd conv=fsync of a picture" \
    "$dir" "" "dd if=P.DAT of=COPY.OUT conv=fsync status=none" EXTRACT P005
}

compare_add() {
  local count dir
  for count in 10 75 149; do
    dir=$work/add-$count
    make_library "$dir" "$count"
    cp "$dir/resource.002" "$dir/start.002"
    head -c 11138 /dev/urandom >"$dir/NEW.DAT"
    # Every run starts from the same library and adds the same picture.
    time_against_floor "ADD into slot $((count + 1)) of a library of $count entries against dd oflag=append conv=notrunc,fsync" \
      "$dir" "cp start.002 resource.002" \
      "dd if=NEW.DAT of=resource.002 oflag=append conv=notrunc,fsync status=none" \
      ADD NEW.DAT
    time_against_floor "ADD into slot $((count + 1)) of a library of $count entries against dd conv=fsync of it" \
      "$dir" "cp start.002 resource.002" \
      "dd if=resource.002 of=copy conv=fsync status=none" \
      ADD NEW.DAT
  done
}

compare_folder() {
  local big=$work/folder-big small=$work/folder-small count=100000 csv
  csv=$work/folder.csv
  mkdir -p "$big" "$small"
  # Names that match none of the program's own, in any case.
  (cd "$big" && seq -f 'other%06g.txt' 1 "$count" | xargs touch)
  make_library "$work/folder-lib" 20
  cp "$work/folder-lib/resource.002" "$work/start.002"
  head -c 11138 /dev/urandom >"$work/NEW.DAT"
  cp "$work/NEW.DAT" "$big/" && cp "$work/NEW.DAT" "$small/"
  local row name prepare args i
  for row in "start-up|rm|LIST" \
    "LIST|cp|LIST" "DEL|cp|DEL P001" "ADD|cp|ADD NEW.DAT"; do
    IFS='|' read -r name prepare args <<<"$row"
    case $prepare in
    cp)
      prepare="cp $work/start.002 $big/resource.002 && cp $work/start.002 $small/resource.002 && rm -f $big/resource.bak $small/resource.bak"
      ;;
    *) prepare="rm -f $big/resource.002 $small/resource.002" ;;
    esac
    for i in "${!binaries[@]}"; do
      # shellcheck disable=SC2086  # the arguments are words
      (cd "$work" && hyperfine -N --style basic --warmup 5 --runs "$runs" \
        --prepare "sh -c '$prepare'" --export-csv "$csv" \
        -n "ls -f of $count files" "ls -f $big" \
        -n "${labels[$i]} $name, empty folder" \
        "env -C $small ${binaries[$i]} $args" \
        -n "${labels[$i]} $name, $count files" \
        "env -C $big ${binaries[$i]} $args" >/dev/null)
      awk -F, -v what="${labels[$i]} $name" '
        NR == 2 { ls = $4 }
        NR == 3 { empty = $4 }
        NR == 4 { big = $4 }
        END {
          printf "  %-40s empty %7.3f ms, big %7.3f ms, ls -f %7.3f ms: %5.2fx\n",
            what, empty * 1000, big * 1000, ls * 1000, (big - empty) / ls
        }' "$csv"
    done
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
