#!/usr/bin/env bash
# Runs host_exit_in_flight a number of times against one slow identity stand-in
# (whose answers never come while a host lives), each run with a HOME of its own, and fails
# when any run did not exit with 0.
#   run_exit_in_flight.sh <host_exit_in_flight> <libZELLib.so> <python3> [runs]
set -euo pipefail
program=$1 library=$2 python=$3 runs=${4:-30}
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")
source "$tests/support/standin_session.sh" "$python" zelexit
# Held: no answer comes while a host lives, so every request is still open when it leaves.
echo '{"generation": 1, "replies": [], "default": {"status": 200, "body": "7b7d", "held": true}}' \
  > "$scratch/standin/script.json"

failed=0
for run in $(seq "$runs"); do
  home="$scratch/home-$run"
  mkdir "$home"
  status=0
  HOME="$home" "$program" "$library" "$port" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run $run: exit status $status" >&2
    failed=$((failed + 1))
  fi
  "$program" --clean "$home" || true
done
echo "$((runs - failed)) of $runs runs exited with 0"
[ "$failed" -eq 0 ]
