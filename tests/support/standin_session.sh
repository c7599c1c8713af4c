# Sourced by the test scripts that run a host program against the identity
# stand-in: makes a scratch folder with the test certificates, trusts their
# CA alone, clears the proxy settings and starts identity_standin.py with its
# folder in $scratch/standin; sets scratch and port. The stand-in and the
# scratch folder go when the script exits.
#   source standin_session.sh <python3> <scratch name prefix>
standin_python=$1
standin_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/$2-XXXXXX")
standin_pid=""
standin_cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap standin_cleanup EXIT

"$standin_support/make_certificates.sh" "$scratch/pki"
mkdir -p "$scratch/no-certificates" "$scratch/standin"
export SSL_CERT_FILE="$scratch/pki/ca.pem" SSL_CERT_DIR="$scratch/no-certificates"
unset https_proxy HTTPS_PROXY http_proxy HTTP_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

"$standin_python" "$standin_support/identity_standin.py" --dir "$scratch/standin" \
  --cert "$scratch/pki/trusted.pem" --key "$scratch/pki/trusted.key" > "$scratch/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 600); do
  [ -s "$scratch/standin/port" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$scratch/standin.log" >&2; exit 1; }
  sleep 0.1
done
port=$(cat "$scratch/standin/port")
