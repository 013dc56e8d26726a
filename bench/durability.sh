#!/usr/bin/env bash
# What the safe update costs, as whole processes, in one run (not a test):
#   DEL of slot 1 of a full library (150 pictures) against a durable copy of
#   the same file (dd conv=fsync): the rebuild reads and writes the library
#   once, flushes it and renames it into place. Goal: at most 1.5 times.
#   LIST of the same library against reading its index (head -c 2850): the
#   lock costs LIST a few calls. Goal: no slower than before; give the
#   binary from before as the second argument to measure that too.
#
#   bench/durability.sh [VORLAK] [VORLAK_BEFORE]
#
# VORLAK defaults to build/vorlak. The runs happen in a fresh folder under
# VORLAK_BENCH_DIR (default: TMPDIR, else /tmp); put it on the disk whose
# flushes you mean to measure (a tmpfs flushes nothing). Needs hyperfine
# and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vorlak=$(realpath "${1:-$here/build/vorlak}")
before=${2:+$(realpath "$2")}
command -v hyperfine >/dev/null || {
  echo "hyperfine is missing (apt-get install hyperfine)" >&2
  exit 1
}

work=$(mktemp -d "${VORLAK_BENCH_DIR:-${TMPDIR:-/tmp}}/vorlak-durability-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "folder: $work ($(stat -f -c %T .))"

# 150 pictures of runs of random values, stored by the binary itself.
python3 - <<'EOF'
import random
for i in range(150):
    rng = random.Random(i)
    out = bytearray()
    while len(out) < 11138:
        out += bytes([rng.randrange(256)]) * rng.randrange(1, 6)
    with open("P%03d.PIC" % i, "wb") as f:
        f.write(out[:11138])
EOF
for i in $(seq -f %03g 0 149); do
  "$vorlak" ADD "P$i.PIC" >/dev/null
done
rm -f P*.PIC resource.bak
cp resource.002 full.002
echo "library: $(stat -c %s full.002) bytes, 150 entries"

runs=(--warmup 3 --min-runs 30 --style basic)
hyperfine "${runs[@]}" --export-json del.json \
  --prepare 'cp full.002 resource.002; rm -f resource.bak copy' \
  -n DEL "'$vorlak' DEL P000" \
  -n "durable copy" 'dd if=resource.002 of=copy conv=fsync status=none'
cp full.002 resource.002
rm -f resource.bak copy
list=(-n LIST "'$vorlak' LIST")
if [[ -n "$before" ]]; then
  list+=(-n "LIST before" "'$before' LIST")
fi
hyperfine "${runs[@]}" -N --export-json list.json \
  "${list[@]}" -n "head -c 2850" 'head -c 2850 resource.002'

python3 - <<'EOF'
import json
def means(path):
    return {r["command"]: r["mean"] for r in json.load(open(path))["results"]}
d, l = means("del.json"), means("list.json")
print()
print("DEL / durable copy:  %.2f  (goal: at most 1.5)" %
      (d["DEL"] / d["durable copy"]))
print("LIST / head -c 2850: %.2f" % (l["LIST"] / l["head -c 2850"]))
if "LIST before" in l:
    print("LIST / LIST before:  %.2f  (goal: at most 1)" %
          (l["LIST"] / l["LIST before"]))
EOF
