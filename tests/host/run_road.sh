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
source "$tests/support/standin_session.sh" "$python" zelroad
mkdir -p "$scratch/bin"

cp "$road" "$scratch/bin/host_road"
"$source_root/examples/sign_dispatch_table.sh" "$tests/fixtures/dispatch_dev_private.pem" \
  "https://127.0.0.1:$port/pv" "https://127.0.0.1:$port/gm" "$scratch/bin/dispatchtable.xml"
"$scratch/bin/host_road" "$library" "$scratch/standin" "$signing"
