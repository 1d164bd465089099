#!/usr/bin/env bash
# The kernels' speed under several compile targets and both compilers, in one
# table: each target gets a build of its own (bench/kernels_bench with the
# programs' flags, -march=TARGET in place of -march=native), runs the literal
# and fast forms on the same inputs, and shows per kernel the fast time, the
# speedup over the literal form and whether the bits are identical. A kernel
# whose speed depends on one compiler's tuning shows up as a low speedup in
# one row.
#
#   usage: bench/targets.sh [--reps R] [N] [TARGET ...]
#     N        order of the matrices (default 1500)
#     --reps R the fast forms' best of R runs (default 3); the literal forms
#              run once
#     TARGET   a -march value for g++, or "clang-native" (clang++ with
#              -march=native); default: native x86-64-v3 x86-64-v4 znver3
#              icelake-server sapphirerapids rocketlake clang-native
# The builds go to build-targets/TARGET (kept, so a second run only relinks).
# A target that this machine cannot run (its instructions are missing) is
# reported as such. Under the table: the speedups below the mark (3 times on
# targets with AVX-512, 2 times on AVX2-only ones), or "all above the mark".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

n=1500
reps=3
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    -*) echo "usage: bench/targets.sh [--reps R] [N] [TARGET ...]" >&2; exit 2 ;;
    *) if [[ $1 =~ ^[0-9]+$ ]]; then n=$1; else targets+=("$1"); fi; shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] ||
  targets=(native x86-64-v3 x86-64-v4 znver3 icelake-server sapphirerapids rocketlake clang-native)
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/targets-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Whether code for the target uses 512-bit vectors (the mark is 3 times with
# them, 2 times with AVX2 only).
wide() {
  local march=$1 cxx=g++
  [ "$march" = clang-native ] && { march=native; cxx=clang++; }
  echo | "$cxx" -march="$march" -dM -E -x c++ - 2>/dev/null | grep -q '__AVX512F__'
}

for t in "${targets[@]}"; do
  dir=$top/build-targets/$t
  cxx=g++ march=$t
  [ "$t" = clang-native ] && { cxx=clang++; march=native; }
  if ! command -v "$cxx" >/dev/null; then echo "$t: $cxx not installed" >"$work/$t.err"; continue; fi
  echo "targets.sh: building for $t ($cxx -march=$march) ..." >&2
  if ! { CXX=$cxx cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DNATIVE=OFF -DBUILD_TESTING=OFF \
           -DCMAKE_CXX_FLAGS="-march=$march" >/dev/null &&
         cmake --build "$dir" -j"$jobs" --target kernels_bench >/dev/null; } 2>"$work/$t.err"; then
    echo "$t: build failed (see below)" >>"$work/$t.err"
    continue
  fi
  echo "targets.sh: kernels at n = $n under $t ..." >&2
  if ! "$dir/bench/kernels_bench" --reps "$reps" "$n" >"$work/$t.out" 2>"$work/$t.err"; then
    echo "$t: kernels_bench failed on this machine (status $?)" >>"$work/$t.err"
    rm -f "$work/$t.out"
  fi
done

kernels=(EIGVEC CHOLPK INVRT PRODUCT1 PRODUCT2 SIRSOL)
echo "kernels at n = $n: fast seconds (best of $reps) / speedup over the literal form; '*' after a cell: bits differ"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
printf '%-16s' target
for k in "${kernels[@]}"; do printf ' %16s' "$k"; done
printf '\n'
low=()
for t in "${targets[@]}"; do
  printf '%-16s' "$t"
  if [ ! -s "$work/$t.out" ]; then
    printf ' %s\n' "$(tail -n 1 "$work/$t.err")"
    continue
  fi
  mark=2; wide "$t" && mark=3
  for k in "${kernels[@]}"; do
    read -r fast speed bits < <(awk -v k="$k" '$1 == k { print $4, $5, $6 }' "$work/$t.out")
    flag=""; [ "$bits" = identical ] || flag="*"
    printf ' %16s' "$(printf '%.3f / %.1fx%s' "$fast" "$speed" "$flag")"
    awk -v s="$speed" -v m="$mark" 'BEGIN { exit !(s < m) }' && low+=("$t $k ${speed}x (mark ${mark}x)")
  done
  printf '\n'
done
if [ ${#low[@]} -gt 0 ]; then
  printf 'below the mark: %s\n' "${low[@]}"
else
  echo "all above the mark (3x with AVX-512, 2x with AVX2 only)"
fi
