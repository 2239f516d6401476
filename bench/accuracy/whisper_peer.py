#!/usr/bin/env python3
"""faster-whisper as bench_whisper_peer's peer: loads one CTranslate2 model
and transcribes one 16 kHz WAV a line, so its turns can be interleaved with
the program's on the same clips.

    whisper_peer.py MODEL_DIR --compute-type int8|float32 --threads N

Each line on standard input is a WAV path; each answer is one JSON line:
    {"seconds": wall time of the transcription, "cpu_s": this process's
     processor time for it, "text": the words}
The decode is set as the program's one-shot run is: English, greedy (one
beam), no text carried from clip to clip, no voice detection in front, the
fall-back temperatures left at the library's own.

The model is the same hub checkpoint the program's file was made from,
converted by CTranslate2's own converter:
    ct2-transformers-converter --model openai/whisper-base.en --output_dir DIR
        --copy_files tokenizer.json preprocessor_config.json --quantization float16
"""
import argparse
import json
import sys
import time
import wave

import numpy as np
from faster_whisper import WhisperModel


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != 16000 or w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise ValueError("%s is not 16 kHz mono 16-bit" % path)
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.astype(np.float32) / 32768.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--compute-type", default="int8")
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()
    model = WhisperModel(a.model, device="cpu", compute_type=a.compute_type, cpu_threads=a.threads, num_workers=1)
    for line in sys.stdin:
        path = line.strip()
        if not path:
            continue
        try:
            audio = read_wav(path)
            t0, c0 = time.perf_counter(), time.process_time()
            segments, _ = model.transcribe(audio, language="en", beam_size=1, best_of=1,
                                           condition_on_previous_text=False, vad_filter=False,
                                           without_timestamps=False, word_timestamps=False)
            text = " ".join(s.text.strip() for s in segments)  # the segments are decoded as they are read
            answer = {"seconds": time.perf_counter() - t0, "cpu_s": time.process_time() - c0, "text": text}
        except Exception as e:  # the benchmark reports the clip, and goes on
            answer = {"error": str(e)}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
