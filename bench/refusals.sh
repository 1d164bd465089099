#!/usr/bin/env bash
# Peak memory of two runs that end in a refusal, on files made to cost the
# most before it (GNU time's maximum resident set size):
#   - zelk on a pedigree.dat whose last line holds 200 MB of NUL bytes after
#     "999 0 0 0 A ", without a line feed: condition 59 (a value longer than
#     2049 characters);
#   - kesta on a pass.dat with NSIRE = Q (default 46340, the largest it
#     takes) and one trait, and a zelk.coef of one diagonal coefficient per
#     sire, 2.0 for every sire but the last, 0.5: "PROGRAM QUIT" after the
#     diagonal test, with the whole diagonal of the A-inverse read first.
# The files are sparse or small; nothing else is needed.
#   usage: bench/refusals.sh [BUILD_DIR] [Q]      (default: build, 46340)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
q=${2:-46340}
for exe in zelk kesta; do
  [ -x "$build/$exe" ] || { echo "refusals.sh: $build/$exe not built" >&2; exit 2; }
done
[ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1 ||
  { echo "refusals.sh: GNU time (/usr/bin/time) is needed for the peak memory" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/refusals-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$q" <<'EOF'
import os, struct, sys
work, q = sys.argv[1], int(sys.argv[2])
os.makedirs(work + "/zelk"); os.makedirs(work + "/kesta")
with open(work + "/zelk/pedigree.dat", "wb") as f:
    f.write(b"101 0 0 0 A 1990\n999 0 0 0 A ")
    f.truncate(f.tell() + (200 << 20))
def rec(data):
    return struct.pack("<I", len(data)) + data + struct.pack("<I", len(data))
with open(work + "/kesta/pass.dat", "wb") as f:
    f.write(rec(struct.pack("<i", 1)) + rec(struct.pack("<i", q)) + rec(struct.pack("<i", 0)))
    f.write(rec(b"TRAIT1  "))
    f.write(rec(struct.pack("<%dd" % q, *([1.0] * q))))
    f.write(rec(struct.pack("<2d3i", 0.75, 1.0, 1, 50 * q, 1)))
with open(work + "/kesta/zelk.coef", "w") as f:
    for k in range(1, q + 1):
        f.write("%5d%5d%10.6f\n" % (k, k, 2.0 if k < q else 0.5))
EOF

run() {
  local name=$1 dir=$2
  (cd "$dir" && /usr/bin/time -f "%x %M %e" -o time.txt "$build/$name" >listing.txt 2>err.txt </dev/null || true)
  read -r status rss wall < <(tail -n 1 "$dir/time.txt")
  printf '%-6s status %3s  peak %8.1f MB  %6.2f s  %s\n' "$name" "$status" "$(echo "$rss / 1024" | bc -l)" "$wall" \
    "$(cat "$dir/err.txt" "$dir/listing.txt" | tail -n 1)"
}
echo "zelk, a 200 MB line in pedigree.dat; kesta, NSIRE = $q refused on the diagonal ($build)"
run zelk "$work/zelk"
run kesta "$work/kesta"
