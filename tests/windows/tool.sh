#!/usr/bin/env bash
# kvarchiv.exe under Wine, in the build tree's Wine prefix (its "MY" store is the one changed):
#   tool.sh WINDOWS_TOOL WINE [LINUX_TOOL]
# The help and version, --store refused, keygen and PKCS #12 import into the MY store, a signed
# and encrypted round trip with both decoders, and with the Linux build's tool a file with a
# UTF-8 name packed on one system and extracted on the other under the same name.
set -euo pipefail

exe=${1:?usage: tool.sh WINDOWS_TOOL WINE [LINUX_TOOL]}
wine=${2:?usage: tool.sh WINDOWS_TOOL WINE [LINUX_TOOL]}
linux=${3:-}
: "${WINEPREFIX:?the tests run in the build tree's Wine prefix, never the user's}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kvtoolXXXXXX")
tag="kvtest-$$-$RANDOM"
made=()
cleanup() {
  local name
  for name in "${made[@]}"; do "$wine" "$exe" delete "$name" --yes >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

win() { "$wine" "$exe" "$@"; }
fail() {
  echo "tool.sh: $*" >&2
  exit 1
}
# Runs the Windows tool and checks its exit status.
expect() {
  local want=$1
  shift
  local got=0
  win "$@" >"$work/out" 2>"$work/err" || got=$?
  # Text written to the console streams ends its lines with CR LF on Windows.
  sed -i 's/\r$//' "$work/out" "$work/err"
  if [ "$got" != "$want" ]; then
    cat "$work/out" "$work/err" >&2
    fail "kvarchiv $* gave exit status $got, not $want"
  fi
}

echo "== help, version, --store"
expect 0 --version
grep -qx 'kvarchiv 0.1.0' "$work/out" || fail "--version printed $(cat "$work/out")"
expect 0 --help
grep -q '^Commands:' "$work/out" || fail "--help shows no commands"
expect 2 --store "$work/store" certs
grep -q 'Linux only' "$work/err" || fail "--store was refused without saying why: $(cat "$work/err")"

echo "== keygen and PKCS #12 import into the MY store"
sender="$tag-sender"
expect 0 keygen "$sender" --bits 2048
made+=("$sender")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/recipient.key" -out "$work/recipient.crt" \
  -subj "/CN=$tag-recipient" -days 2 2>/dev/null
printf 'pfx-%s' "$$" >"$work/password"
openssl pkcs12 -export -in "$work/recipient.crt" -inkey "$work/recipient.key" -out "$work/recipient.pfx" \
  -passout "file:$work/password"
recipient="$tag-recipient"
expect 0 import "$work/recipient.pfx" --name "$recipient" --passphrase-file "$work/password"
made+=("$recipient")
expect 0 certs
grep -q "^$sender	.*key=yes" "$work/out" || fail "keygen's entry is not listed with its key"
grep -q "^$recipient	.*key=yes" "$work/out" || fail "the imported entry is not listed with its key"

echo "== signed and encrypted round trip"
mkdir -p "$work/in/docs"
printf 'report\r\nline two\n' >"$work/in/docs/report.txt"
head -c 70000 /dev/urandom >"$work/in/docs/data.bin"
cd "$work"
expect 0 pack both.kva in --sign "$sender" --encrypt "$sender" --to recipient.crt --compress
for decoder in engine stream; do
  mkdir "out-$decoder"
  if [ "$decoder" = stream ]; then expect 0 extract both.kva -C "out-$decoder" --stream
  else expect 0 extract both.kva -C "out-$decoder"; fi
  grep -q 'decrypted, verified' "$work/out" || fail "$decoder: $(cat "$work/out")"
  for f in docs/report.txt docs/data.bin; do
    cmp -s "in/$f" "out-$decoder/in/$f" || fail "$decoder: in/$f came back different"
  done
done

# An archive on standard output passes unchanged (binary, not text, mode).
win pack - in --sign "$sender" --encrypt "$sender" --compress >piped.kva 2>/dev/null || fail "pack - failed"
mkdir out-piped
expect 0 extract piped.kva -C out-piped
cmp -s in/docs/data.bin out-piped/in/docs/data.bin || fail "the archive written to standard output came back different"

# Standard input has no path on Windows: both decoders read it from a private copy.
mkdir out-stdin-engine out-stdin-stream
win extract - -C out-stdin-engine <both.kva >/dev/null || fail "extract - (engine) from standard input failed"
cat both.kva | win extract - -C out-stdin-stream --stream >/dev/null || fail "extract - --stream from a pipe failed"
for f in docs/report.txt docs/data.bin; do
  cmp -s "in/$f" "out-stdin-engine/in/$f" || fail "engine from standard input: in/$f came back different"
  cmp -s "in/$f" "out-stdin-stream/in/$f" || fail "stream from a pipe: in/$f came back different"
done

if [ -z "$linux" ]; then exit 0; fi
if [ ! -x "$linux" ]; then fail "no Linux build of the tool at $linux (make build first)"; fi

echo "== a UTF-8 name, from Linux to Windows and back"
export KVARCHIV_STORE="$work/linux-store"
utf8_name=$'na\xc3\xafve \xe2\x82\xac \xd0\x96.txt'
mkdir -p "$work/names"
printf 'written on one system, read on the other\n' >"$work/names/$utf8_name"
"$linux" keygen linux-sender </dev/null >/dev/null
"$linux" export linux-sender -o "$work/linux-sender.pem"
expect 0 import linux-sender.pem --name "$tag-linux-sender"
made+=("$tag-linux-sender")
expect 0 export "$recipient" -o recipient-from-windows.pem
"$linux" pack from-linux.kva "names/$utf8_name" --sign linux-sender --encrypt linux-sender --to recipient-from-windows.pem
mkdir out-from-linux
expect 0 extract from-linux.kva -C out-from-linux
cmp -s "names/$utf8_name" "out-from-linux/$utf8_name" || fail "Windows did not extract the file under its UTF-8 name: $(ls out-from-linux)"

expect 0 export "$sender" -o windows-sender.pem
"$linux" import windows-sender.pem --name windows-sender >/dev/null
openssl x509 -in linux-sender.pem -noout >/dev/null
"$linux" keygen linux-recipient </dev/null >/dev/null
"$linux" export linux-recipient -o linux-recipient.pem
expect 0 pack from-windows.kva "names/$utf8_name" --sign "$sender" --encrypt "$sender" --to linux-recipient.pem
mkdir out-from-windows
"$linux" extract from-windows.kva -C out-from-windows | grep -q 'decrypted, verified' ||
  fail "Linux did not decrypt and verify the Windows archive"
cmp -s "names/$utf8_name" "out-from-windows/$utf8_name" || fail "Linux did not extract the file under its UTF-8 name: $(ls out-from-windows)"

echo "== delete"
for name in "${made[@]}"; do expect 0 delete "$name" --yes; done
made=()
expect 0 certs
if grep -q "^$tag-" "$work/out"; then fail "deleted entries are still listed: $(grep "^$tag-" "$work/out")"; fi
echo "tool.sh: all passed"
