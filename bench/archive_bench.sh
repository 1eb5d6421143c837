#!/usr/bin/env bash
# Whole-process benchmark: the throughput table against the stages and the peers, the targets (one
# big file and many small ones on 1 and all cores), peak memory, N encoders in N threads; then the
# chart of the first two. Usage:
#   archive_bench.sh PATH/TO/bench_archive [--size MIB] [--big MIB] [--runs N] [--png FILE]
# --size: each kind of the table (32); --big: the big file of the targets (128); --runs: rounds of
# each comparison (3); --png: the chart (bench/throughput.png beside this script). Memory runs 16
# and 256 MiB, and 1024 when ARCHIVE_BENCH_FULL is set and the disk has room.
set -euo pipefail

bench=${1:?usage: $0 PATH/TO/bench_archive [--size MIB] [--big MIB] [--runs N] [--png FILE]}
shift
size=${ARCHIVE_BENCH_SIZE:-32}
big=128
runs=3
png=$(cd "$(dirname "$0")" && pwd)/throughput.png
while (($#)); do
  case $1 in
    --size) size=${2:?--size needs a number of MiB}; shift 2 ;;
    --big) big=${2:?--big needs a number of MiB}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --png) png=${2:?--png needs a file}; shift 2 ;;
    *) echo "archive_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

for tool in gpg gpgconf openssl gzip pigz gnuplot; do
  command -v "$tool" >/dev/null || { echo "archive_bench.sh: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done

tmp=${TMPDIR:-$(dirname "$(mktemp -u)")}
plots=$(mktemp -d "$tmp/kvbench-plot.XXXXXX")
trap 'rm -rf "$plots"' EXIT

# The 1 GiB memory run needs the source, the archive and the decoded copy: about 4 GiB free.
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
sizes=16,256
if [[ -n ${ARCHIVE_BENCH_FULL:-} ]] && ((free_kib > 4 * 1024 * 1024)); then sizes=16,256,1024; fi

start=$SECONDS
echo "== machine: $(nproc) cores, $(uname -r); the machine may be shared: ours and the peers run in turn"
echo "== throughput"
"$bench" throughput --size "$size" --runs "$runs" --plot "$plots/table.dat"
echo
echo "== targets ($((SECONDS - start)) s so far)"
"$bench" targets --size "$big" --runs "$runs" --plot "$plots/targets.dat"
echo
echo "== peak memory ($((SECONDS - start)) s so far)"
"$bench" memory --sizes "$sizes"
echo
echo "== thread scaling ($((SECONDS - start)) s so far)"
"$bench" scaling --size "$size" --runs 2
echo
gnuplot -e "table='$plots/table.dat'; targets='$plots/targets.dat'; png='$png'; size='$size'; big='$big'" \
  "$(dirname "$0")/throughput.gp"
echo "== chart: $png; $((SECONDS - start)) s in all"
