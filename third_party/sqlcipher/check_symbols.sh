#!/usr/bin/env bash
# Fails when any of the given binaries exports a sqlite3_ symbol dynamically.
# The first binary must contain the library (checked with plain nm), so the
# check cannot pass by accident.
set -euo pipefail
probe="$1"
if [ -z "$(nm "$probe" | grep ' sqlite3_libversion$' || true)" ]; then
  echo "$probe does not contain SQLCipher; the check would prove nothing" >&2
  exit 1
fi
status=0
for bin in "$@"; do
  exported="$(nm -D --defined-only "$bin" 2>/dev/null | grep -E ' (sqlite3|sqlcipher)_' || true)"
  if [ -n "$exported" ]; then
    echo "$bin exports SQLite symbols:" >&2
    echo "$exported" | head -20 >&2
    status=1
  fi
done
exit $status
