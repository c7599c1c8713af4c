#!/bin/sh
# Checks that a shared library defines exactly the given dynamic symbols.
#   check_exports.sh path/to/libZELLib.so NAME...
set -eu
library=$1
shift
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "expected exports:"
  echo "$expected"
  echo "actual exports:"
  echo "$actual"
  exit 1
fi
echo "exports: $*"
