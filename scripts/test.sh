#!/usr/bin/env bash
# Runs every test through CTest. Tests that need a display get a private Xvfb.
set -euo pipefail
build="${1:-build}"
jobs="${JOBS:-$(nproc)}"
cd "$build"
exec ctest --output-on-failure -j "$jobs"
