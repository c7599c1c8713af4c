#!/usr/bin/env bash
# Runs the example host against a local identity stand-in started for the
# run: certificates made now and trusted through SSL_CERT_FILE alone, the
# service's answers scripted by demo_replies.py, a copy of the host and the
# library beside a dispatch table signed with the development key, and a
# scratch HOME. The host never runs as root: a root process logs into the
# home of whoever sits at the console, so a root caller runs it as nobody.
# The caller's own store and logs are checked to be as they were. The
# stand-in, the scratch folder and the library's log lock sets for it go
# when it ends.
#   run_demo.sh <zel_demo> <libZELLib.so> <zel_demo_locks>
set -euo pipefail
demo=$1 library=$2 locks=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# As root, the host runs as nobody: its folders are made for that user and
# what it needs is copied where that user can read it.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi

# Under /tmp when nobody runs the host, so it can reach the scratch folder.
scratch_parent=${TMPDIR:-/tmp}
[ ${#as_user[@]} -gt 0 ] && scratch_parent=/tmp
scratch=$(mktemp -d "$scratch_parent/zeldemo-XXXXXX")
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  # The library's log lock sets are keyed by files in the scratch HOME and
  # belong to the user the host ran as.
  [ -x "$scratch/bin/zel_demo_locks" ] && "${as_user[@]}" "$scratch/bin/zel_demo_locks" "$scratch/home" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The caller's own store and logs, where the library would put them for it
# (for root also those of the console user), each with its size, time and
# inode, or "absent".
own_files() {
  local home=$HOME
  local data=${XDG_DATA_HOME:-$HOME/.local/share}
  printf '%s\n' "$home/Library/Logs/Silvo.log" "$home/Library/Logs/zumilib.log" \
    "$data/Vexil/ZUMI/vks.db"
  if [ "$(id -u)" -eq 0 ] && command -v loginctl > /dev/null; then
    local session user console_home
    session=$(loginctl show-seat seat0 -p ActiveSession --value 2>/dev/null) || session=""
    user=""
    [ -n "$session" ] && user=$(loginctl show-session "$session" -p User --value 2>/dev/null || true)
    console_home=""
    [ -n "$user" ] && console_home=$(getent passwd "$user" | cut -d: -f6)
    if [ -n "$console_home" ]; then
      printf '%s\n' "$console_home/Library/Logs/Silvo.log" "$console_home/Library/Logs/zumilib.log" \
        "$console_home/.local/share/Vexil/ZUMI/vks.db"
    fi
  fi
}
fingerprint() {
  local file
  while IFS= read -r file; do
    stat -c '%n %s %y %i' "$file" 2>/dev/null || echo "$file absent"
  done < <(own_files)
}
before=$(fingerprint)

echo "Making certificates for this run and starting the identity stand-in ..."
"$root/tests/support/make_certificates.sh" "$scratch/pki"
mkdir -p "$scratch/home" "$scratch/no-certificates" "$scratch/standin" "$scratch/bin"
cp "$scratch/pki/ca.pem" "$scratch/bin/ca.pem"
if [ ${#as_user[@]} -gt 0 ]; then
  chmod 711 "$scratch"
  chmod 755 "$scratch/bin" "$scratch/no-certificates"
  chown nobody: "$scratch/home"
fi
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
cp "$library" "$scratch/bin/libZELLib.so"
cp "$locks" "$scratch/bin/zel_demo_locks"
"$here/sign_dispatch_table.sh" "$root/tests/fixtures/dispatch_dev_private.pem" \
  "https://127.0.0.1:$port" "https://127.0.0.1:$port" "$scratch/bin/dispatchtable.xml"

chmod 644 "$scratch/bin/ca.pem" "$scratch/bin/dispatchtable.xml"

if [ ${#as_user[@]} -gt 0 ]; then
  echo "Running the host as nobody (a root host would log into the console user's home),"
else
  echo "Running the host as $(id -un),"
fi
echo "with HOME=$scratch/home: the library's store and logs go there."
status=0
env -u XDG_DATA_HOME -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
  HOME="$scratch/home" SSL_CERT_FILE="$scratch/bin/ca.pem" SSL_CERT_DIR="$scratch/no-certificates" \
  "${as_user[@]}" "$scratch/bin/zel_demo" "$scratch/bin/libZELLib.so" "127.0.0.1:$port" || status=$?
echo
echo "The stand-in answered $(find "$scratch/standin/records" -name '*.raw' | wc -l) requests; it is stopped and the scratch HOME removed."
if [ "$(fingerprint)" != "$before" ]; then
  echo "Your own store or logs changed during the run:" >&2
  diff <(echo "$before") <(fingerprint) >&2 || true
  exit 1
fi
echo "Your own store and logs are as they were."
exit "$status"
