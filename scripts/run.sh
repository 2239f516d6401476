#!/usr/bin/env bash
# Starts the program from the build tree.
set -euo pipefail
build="${1:-build}"
exe="$build/app/main/vantora"
if [ ! -x "$exe" ]; then
  echo "run: $exe was not built" >&2
  exit 1
fi
export GDK_BACKEND=x11
exec "$exe"
