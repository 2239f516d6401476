#!/bin/sh
# The benchmark's own Python: piper-tts (the ljspeech voice of the spoken
# passages, numpy with it) and faster-whisper with CTranslate2's converter
# (transformers and torch), the peer of bench_whisper_peer. PyPI serves the
# benchmark only; the program never loads any of it.
#   bench/accuracy/bench_venv.sh [DIR]   (default build-bench/bench-venv)
set -eu
dir=${1:-build-bench/bench-venv}
[ -x "$dir/bin/python" ] || python3 -m venv "$dir"
"$dir/bin/pip" install -q piper-tts faster-whisper transformers torch
echo "$dir/bin/python"
