#!/usr/bin/env bash
# Runs the example host against a local identity stand-in started for the
# run: certificates made now and trusted through SSL_CERT_FILE alone, the
# service's answers scripted by demo_replies.py, a copy of the host beside a
# dispatch table signed with the development key, and a scratch HOME, so the
# user's own store and logs stay untouched. The stand-in, the scratch folder
# and the library's log lock sets for it go when it ends.
#   run_demo.sh <zel_demo> <libZELLib.so> <zel_demo_locks>
set -euo pipefail
demo=$1 library=$2 locks=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeldemo-XXXXXX")
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  # The library's log lock sets are keyed by files in the scratch HOME.
  "$locks" "$scratch" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "Making certificates for this run and starting the identity stand-in ..."
"$root/tests/support/make_certificates.sh" "$scratch/pki"
mkdir -p "$scratch/home" "$scratch/no-certificates" "$scratch/standin" "$scratch/bin"
python3 "$here/demo_replies.py" "$scratch/standin"
python3 "$root/tests/support/identity_standin.py" --dir "$scratch/standin" \
  --cert "$scratch/pki/trusted.pem" --key "$scratch/pki/trusted.key" > "$scratch/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 300); do
  [ -s "$scratch/standin/port" ] && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$scratch/standin/port" ]; then
  cat "$scratch/standin.log" >&2
  echo "The stand-in did not start." >&2
  exit 1
fi
port=$(cat "$scratch/standin/port")

# A host ships its dispatch table beside itself; this one names the stand-in
# and is signed with the development key, which a default build trusts.
cp "$demo" "$scratch/bin/zel_demo"
"$here/sign_dispatch_table.sh" "$root/tests/fixtures/dispatch_dev_private.pem" \
  "https://127.0.0.1:$port" "https://127.0.0.1:$port" "$scratch/bin/dispatchtable.xml"

status=0
env -u XDG_DATA_HOME -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
  HOME="$scratch/home" SSL_CERT_FILE="$scratch/pki/ca.pem" SSL_CERT_DIR="$scratch/no-certificates" \
  "$scratch/bin/zel_demo" "$library" "127.0.0.1:$port" || status=$?
echo
echo "The stand-in answered $(find "$scratch/standin/records" -name '*.raw' | wc -l) requests; it is stopped and the scratch HOME removed."
exit "$status"
