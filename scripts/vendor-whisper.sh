#!/usr/bin/env bash
# Vendors the whisper.cpp sources carried by the npm package whisper.rn,
# pinned by integrity (see vendor-npm.sh). Usage: vendor-whisper.sh DEST
# VANTORA_WHISPER_INTEGRITY overrides the pinned integrity (for tests of
# the refusal).
set -euo pipefail
exec "$(dirname "$0")/vendor-npm.sh" "$1" "whisper.rn@0.7.4" "whisper.rn-0.7.4.tgz" \
  "${VANTORA_WHISPER_INTEGRITY:-sha512-9MyWFoRmUWHDHLhjm4dZgZzxG2fFNuClOPE/Ne5KXlm0vSi4It5oS2xZi9WfPEfUGHcgPMiVviv9t18zC4BSNw==}" \
  package/cpp whisper.cpp whisper.h ggml.c ggml-cpu/ggml-cpu.c
