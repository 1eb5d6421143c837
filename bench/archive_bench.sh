#!/usr/bin/env bash
# Whole-process benchmark: the throughput table against the stages and the peers, then peak memory,
# then N encoders in N threads. Usage: archive_bench.sh PATH/TO/bench_archive [--size MIB]
# (--size applies to the table; memory runs 16, 256 and 1024 MiB when the disk has room).
set -euo pipefail

bench=${1:?usage: $0 PATH/TO/bench_archive [--size MIB]}
shift
size=${ARCHIVE_BENCH_SIZE:-256}
if [[ ${1:-} == --size ]]; then size=${2:?--size needs a number of MiB}; fi

for tool in gpg gpgconf openssl gzip; do
  command -v "$tool" >/dev/null || { echo "archive_bench.sh: $tool is missing" >&2; exit 1; }
done

# The 1 GiB memory run needs the source, the archive and the decoded copy: about 4 GiB free.
tmp=${TMPDIR:-$(dirname "$(mktemp -u)")}
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
sizes=16,256
if ((free_kib > 4 * 1024 * 1024)); then sizes=16,256,1024; fi

echo "== machine: $(nproc) cores, $(uname -r); the machine may be shared: figures are best of 3"
echo "== throughput"
"$bench" throughput --size "$size"
echo
echo "== peak memory"
"$bench" memory --sizes "$sizes"
echo
echo "== thread scaling"
"$bench" scaling --size $((size < 64 ? size : 64))
