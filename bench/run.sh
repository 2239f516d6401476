#!/usr/bin/env bash
# Builds the benchmarks (make bench), runs every one of them in turn and
# prints one table of their figures; each program's own output goes to
# <out>/<program>.log beside its results in <out>/<program>.json.
# Usage: bench/run.sh [OUT_DIR]   (default: a fresh temporary folder)
# BUILD_DIR is the Makefile's (default build; the benchmarks are in
# $BUILD_DIR-bench); BENCH_FILTER (a regular expression) limits the programs
# run by name.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
build="$build_dir-bench"
out="${1:-$(mktemp -d "${TMPDIR:-/tmp}/vantora-bench.XXXXXX")}"
mkdir -p "$out"

make -C "$root" --no-print-directory bench BUILD_DIR="$build_dir" >/dev/null

# Every benchmark program the build defines (not a stale file of an older
# build); the start-up peer is a window, not a benchmark.
mapfile -t programs < <(cmake --build "$build" --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' |
  grep -vx bench_minimal_webkit_window | sort | while read -r t; do find "$build/bench" -maxdepth 2 -type f -name "$t"; done)
results=()
plain=()
for p in "${programs[@]}"; do
  name="$(basename "$p")"
  if [ -n "${BENCH_FILTER:-}" ] && ! [[ "$name" =~ $BENCH_FILTER ]]; then continue; fi
  echo "bench/run.sh: $name" >&2
  # A program not linked with Google Benchmark (the accuracy score) takes
  # no benchmark flags; its summary lines go under the table.
  if ! grep -qa libbenchmark "$p"; then
    (cd "$build" && "$p" >"$out/$name.log" 2>&1) ||
      echo "bench/run.sh: $name ended with status $? (see $out/$name.log)" >&2
    plain+=("$name")
    continue
  fi
  # A failing program still gives its rows (an error row at worst).
  (cd "$build" && "$p" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1) ||
    echo "bench/run.sh: $name ended with status $? (see $out/$name.log)" >&2
  results+=("$out/$name.json")
done

echo
echo "Benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
python3 "$here/table.py" "${results[@]}"
for name in "${plain[@]}"; do
  echo
  echo "$name:"
  grep -E '^(all |target )' "$out/$name.log" || tail -n 3 "$out/$name.log"
done
echo
echo "Logs and JSON results: $out"
