#!/usr/bin/env bash
# Builds the fuzz tree and runs every target for SECONDS (default 60) in parallel on the committed
# corpus and the regression inputs, copied to a working folder so the runs leave the tree as it was.
# Stops all targets on the first finding. Prints per target: executions, coverage, result.
#   fuzz/run_fuzzers.sh [SECONDS] [TARGET...]   every target when none is named;
#   FUZZ_BUILD=<dir> selects the build folder (default build-fuzz).
set -uo pipefail

seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV_FUZZ=ON -DKV_SANITIZE=address,undefined || exit 1
fi
cmake --build "$build" --target fuzzers || exit 1

work=$(mktemp -d -t kvfuzz-run.XXXXXX)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in "$root"/fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/corpus/"
  if [ -d "$root/tests/fixtures/fuzz/$t" ]; then cp "$root/tests/fixtures/fuzz/$t/"* "$work/$t/corpus/" 2>/dev/null; fi
  ( cd "$work/$t" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    exec "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" >"$work/$t/log" 2>&1 ) &
  pids[$t]=$!
done

# The first target that fails stops the others.
failed=0
for _ in "${targets[@]}"; do
  wait -n
  status=$?
  if [ $status -ne 0 ] && [ $failed -eq 0 ]; then
    failed=1
    for t in "${targets[@]}"; do kill "${pids[$t]}" 2>/dev/null; done
  fi
done
wait

printf '%-16s %14s %8s %8s  %s\n' target executions cov ft result
for t in "${targets[@]}"; do
  log="$work/$t/log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  artifact=$(ls "$work/$t/artifacts" 2>/dev/null | head -1)
  if [ -n "$artifact" ]; then
    result="FOUND $work/$t/artifacts/$artifact"
  elif grep -q 'Done [0-9]* runs' "$log"; then
    result=ok
  else
    result="stopped"
  fi
  printf '%-16s %14s %8s %8s  %s\n' "$t" "${execs:--}" "${cov:--}" "${ft:--}" "$result"
done

if [ $failed -ne 0 ]; then
  echo "A target found a fault; logs and inputs stay in $work"
  exit 1
fi
rm -rf "$work"
