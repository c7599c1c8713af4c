#!/usr/bin/env bash
# Runs the host road (host_road) against a fresh identity stand-in: makes the
# test certificates and trusts their CA alone, starts the stand-in, puts a copy
# of the road program beside a dispatch table signed with the development key
# (its PR address names the stand-in under /pv) and runs it. The stand-in and
# the scratch folder go on exit.
#   run_road.sh <host_road> <libZELLib.so> <python3> signed|unsigned
#   (signed: the build verifies tables with the development key)
set -euo pipefail
road=$1 library=$2 python=$3 signing=$4
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")
source_root=$(dirname "$tests")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelroad-XXXXXX")
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

"$tests/support/make_certificates.sh" "$scratch/pki"
mkdir -p "$scratch/no-certificates" "$scratch/standin" "$scratch/bin"
export SSL_CERT_FILE="$scratch/pki/ca.pem" SSL_CERT_DIR="$scratch/no-certificates"
unset https_proxy HTTPS_PROXY http_proxy HTTP_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

"$python" "$tests/support/identity_standin.py" --dir "$scratch/standin" \
  --cert "$scratch/pki/trusted.pem" --key "$scratch/pki/trusted.key" > "$scratch/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 600); do
  [ -s "$scratch/standin/port" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$scratch/standin.log" >&2; exit 1; }
  sleep 0.1
done
port=$(cat "$scratch/standin/port")

cp "$road" "$scratch/bin/host_road"
"$source_root/examples/sign_dispatch_table.sh" "$tests/fixtures/dispatch_dev_private.pem" \
  "https://127.0.0.1:$port/pv" "https://127.0.0.1:$port/gm" "$scratch/bin/dispatchtable.xml"
"$scratch/bin/host_road" "$library" "$scratch/standin" "$signing"
