#!/usr/bin/env bash
# Runs the CryptEncrypt AES-128 benchmark and `openssl speed -evp aes-128-cbc` on 8192-byte
# blocks side by side, a few rounds each, and prints the best rate of each and their ratio.
# Usage: crypt_aes_vs_openssl.sh PATH/TO/bench_crypt_encrypt [ROUNDS]
set -euo pipefail

bench=${1:?usage: $0 PATH/TO/bench_crypt_encrypt [ROUNDS]}
rounds=${2:-3}

best_ours=0
best_openssl=0
for ((round = 1; round <= rounds; round++)); do
  # The CSV columns: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
  ours=$("$bench" --benchmark_format=csv 2>/dev/null | awk -F, '/^"BM_CryptEncryptAes128Cbc/ { print $6 }')
  theirs=$(openssl speed -mr -elapsed -seconds 3 -bytes 8192 -evp aes-128-cbc 2>/dev/null |
    awk -F: '/^\+F:/ { print $4 }')
  [[ -n "$ours" && -n "$theirs" ]] || { echo "a measurement failed" >&2; exit 1; }
  best_ours=$(awk -v a="$best_ours" -v b="$ours" 'BEGIN { print (b > a) ? b : a }')
  best_openssl=$(awk -v a="$best_openssl" -v b="$theirs" 'BEGIN { print (b > a) ? b : a }')
done

awk -v ours="$best_ours" -v theirs="$best_openssl" 'BEGIN {
  printf "CryptEncrypt AES-128-CBC, 8192-byte calls: %8.1f MB/s\n", ours / 1e6
  printf "openssl speed -evp aes-128-cbc, 8192:     %8.1f MB/s\n", theirs / 1e6
  printf "ratio: %.3f (wanted: at least 0.9)\n", ours / theirs
}'
