#!/usr/bin/env bash
# Archives of every mode written by one build and read by the other, both ways:
#   interop.sh LINUX_PROGRAM [WINDOWS_PROGRAM WINE]
# Without a Windows program, the Linux build reads its own archives (the same checks, one system).
# Keys are made here with openssl: an originator and a recipient, as PKCS #12 for the stand-in's
# store and as DER certificate and PKCS #1 key for CryptoAPI.
set -euo pipefail

linux=${1:?usage: interop.sh LINUX_PROGRAM [WINDOWS_PROGRAM WINE]}
windows=${2:-}
wine=${3:-}
if [ ! -x "$linux" ]; then
  echo "interop: no Linux build of the program at $linux (make build first)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvinteropXXXXXX")
trap 'rm -rf "$work"' EXIT
keys=$work/keys
mkdir "$keys"
printf 'interop-%s' "$$" >"$keys/password"

for who in originator recipient; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/$who.key" -out "$keys/$who.crt" \
    -subj "/CN=kv-interop-$who" -days 2 2>/dev/null
  openssl pkcs12 -export -in "$keys/$who.crt" -inkey "$keys/$who.key" -out "$keys/$who.pfx" \
    -passout "file:$keys/password"
  openssl x509 -in "$keys/$who.crt" -outform der -out "$keys/$who.der"
  openssl rsa -in "$keys/$who.key" -traditional -outform der -out "$keys/$who.rsa.der" 2>/dev/null
done

# Each run of the Linux side gets a store folder of its own, so the check sees the recipient only.
run_linux() {
  local store
  store=$(mktemp -d "$work/storeXXXXXX")
  KVARCHIV_STORE=$store "$linux" "$@"
}
run_windows() {
  "$wine" "$windows" "$@"
}

if [ -z "$windows" ]; then
  run_linux pack "$work/linux" "$keys"
  run_linux check "$work/linux" "$keys"
  exit 0
fi

# Both directions run whatever the first gives; the test fails when either does.
status=0
echo "== written on Linux, read on Windows"
run_linux pack "$work/from-linux" "$keys" || status=1
run_windows check "$work/from-linux" "$keys" || status=1
echo "== written on Windows, read on Linux"
run_windows pack "$work/from-windows" "$keys" || status=1
run_linux check "$work/from-windows" "$keys" || status=1
exit $status
