#!/usr/bin/env bash
# Runs the stream-chain benchmark a few times and sums up each chain's ratio of the sum of its
# stages' times to its own time: every run's ratio, the lowest, and whether it reaches the bound.
# Usage: stream_chains.sh PATH/TO/bench_stream_chains [RUNS] [SIZE]
set -euo pipefail

bench=${1:?usage: $0 PATH/TO/bench_stream_chains [RUNS] [SIZE]}
runs=${2:-3}
size=${3:-256M}

enc=()
dec=()
for ((run = 1; run <= runs; run++)); do
  # Exit status 3 means a chain missed the bound; the summary below reports it.
  status=0
  output=$("$bench" --size "$size") || status=$?
  [[ $status -eq 0 || $status -eq 3 ]] || { echo "run $run failed (status $status)" >&2; exit 1; }
  echo "=== run $run"
  echo "$output"
  # The first ratio line is the encoding chain's, the second the decoding chain's.
  mapfile -t ratios < <(awk '/^  ratio sum of stages/ { sub(/.*chain: /, ""); print $1 }' <<<"$output")
  [[ ${#ratios[@]} -eq 2 ]] || { echo "run $run printed no ratios" >&2; exit 1; }
  enc+=("${ratios[0]}")
  dec+=("${ratios[1]}")
done

summary() {
  local name=$1
  shift
  awk -v name="$name" -v list="$*" 'BEGIN {
    n = split(list, r, " "); low = r[1]
    for (i = 2; i <= n; i++) if (r[i] + 0 < low + 0) low = r[i]
    printf "%s chain: ratios %s; lowest %.3f: %s (bound 0.85)\n", name, list, low, (low >= 0.85) ? "PASS" : "FAIL"
    exit (low >= 0.85) ? 0 : 1
  }'
}

echo "=== summary of $runs runs at $size"
ok=0
summary encoding "${enc[@]}" || ok=1
summary decoding "${dec[@]}" || ok=1
exit $ok
