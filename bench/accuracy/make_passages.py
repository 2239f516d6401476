#!/usr/bin/env python3
"""Speaks the spoken-passage corpus into WAV clips for bench_accuracy's audio
mode: every passage by every voice, each also in a room (reverb and pink
noise at about 20 dB signal to noise).

    make_passages.py [--corpus FILE] [--out DIR] [--voices slt,kal,kdl,espeak]
                     [--jobs N] [--only ID]

The lead-in, the reference and the text after it are spoken one at a time,
trimmed of the synthesiser's own silence and joined with short pauses, so the
moment the reference ends is known to the sample. Each clip is 48 kHz mono
16-bit (the capture path converts it as it would a microphone's), with
LEAD_SILENCE_S of quiet before the first word (the preacher starts speaking
soon after Start) and TAIL_SILENCE_S after the last (the quiet that ends the
utterance). OUT/manifest.jsonl has one line a clip:
    {"id", "category", "voice", "room", "wav", "ref_end_s", "speech_end_s",
     "duration_s", "words", "expect"}
Clips already made from the same text are kept (a key beside each clip), so
a second run only speaks what changed.
"""
import argparse
import array
import concurrent.futures
import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile
import wave

RATE = 16000            # what the parts are joined at
OUT_RATE = 48000        # what the clip plays at
LEAD_SILENCE_S = 0.5
TAIL_SILENCE_S = 2.5
GAP_BEFORE_REF_S = 0.12
GAP_AFTER_REF_S = 0.30
SNR_DB = 20.0
SILENCE_LEVEL = 300     # of 32767: below this a sample is the synthesiser's quiet

# Voice key -> how to speak a text file into a WAV file.
VOICES = {
    "slt": ["text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)"],
    "kal": ["text2wave", "-eval", "(voice_kal_diphone)"],
    "kdl": ["text2wave", "-eval", "(voice_ked_diphone)"],
    "espeak": None,
    # Speakers the benchmark never plays: flite's, for adapting the model to
    # the hall on voices it is then not measured on.
    "awb": ["flite", "-voice", "awb", "-f"],
    "rms": ["flite", "-voice", "rms", "-f"],
}
VERSION = "1"  # bumped when the way clips are made changes


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")[-400:]))
    return r


def speak(voice, text, tmp):
    """The text spoken by the voice, as 16 kHz mono samples."""
    raw = os.path.join(tmp, "part.wav")
    if voice == "espeak":
        run(["espeak-ng", "-s", "165", "-w", raw, text])
    else:
        txt = os.path.join(tmp, "part.txt")
        with open(txt, "w") as f:
            f.write(text)
        run(VOICES[voice] + [txt, "-o", raw])
    conv = os.path.join(tmp, "part16.wav")
    run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", conv])
    return read_samples(conv)


def read_samples(path):
    with wave.open(path, "rb") as w:
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return data


def write_samples(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = array.array("h", samples)
        if sys.byteorder == "big":
            data.byteswap()
        w.writeframes(data.tobytes())


def trim(samples):
    first = next((i for i, v in enumerate(samples) if abs(v) > SILENCE_LEVEL), None)
    if first is None:
        return array.array("h")
    last = next(i for i in range(len(samples) - 1, -1, -1) if abs(samples[i]) > SILENCE_LEVEL)
    return samples[first:last + 1]


def quiet(seconds):
    return array.array("h", bytes(2 * int(round(seconds * RATE))))


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(v * v for v in samples) / len(samples))


def in_room(clip, speech, tmp):
    """The clip as heard in a hall: reverb, then pink noise SNR_DB below the
    level of the speech (the clip's samples without its quiet)."""
    dry = os.path.join(tmp, "room-dry.wav")
    write_samples(dry, clip, RATE)
    wet = os.path.join(tmp, "room-wet.wav")
    run(["sox", dry, wet, "reverb", "50", "50", "80", "gain", "-n", "-3"])
    wet_samples = read_samples(wet)[:len(clip)]
    level = rms(trim(wet_samples)) or rms(speech)
    noise = os.path.join(tmp, "room-noise.wav")
    run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", noise, "synth",
         "%.3f" % (len(wet_samples) / RATE), "pinknoise", "vol", "0.3"])
    noise_samples = read_samples(noise)
    gain = level / (10 ** (SNR_DB / 20.0)) / max(rms(noise_samples), 1.0)
    return array.array("h", (max(-32768, min(32767, int(s + gain * n)))
                             for s, n in zip(wet_samples, noise_samples)))


def make_clip(p, voice, room, out_dir):
    name = "%s-%s%s" % (p["id"], voice, "-room" if room else "")
    wav = os.path.join(out_dir, name + ".wav")
    key = hashlib.sha256(json.dumps([VERSION, voice, room, p["lead"], p["ref"], p["tail"]]).encode()).hexdigest()
    meta_path = wav + ".json"
    if os.path.exists(wav) and os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
        if meta.get("key") == key:
            return meta
    with tempfile.TemporaryDirectory(prefix="passage-") as tmp:
        clip = quiet(LEAD_SILENCE_S)
        speech = array.array("h")
        ref_end = None
        if p["lead"]:
            part = trim(speak(voice, p["lead"], tmp))
            clip += part
            speech += part
            clip += quiet(GAP_BEFORE_REF_S)
        if p["ref"]:
            part = trim(speak(voice, p["ref"], tmp))
            clip += part
            speech += part
            ref_end = len(clip) / RATE
            clip += quiet(GAP_AFTER_REF_S)
        if p["tail"]:
            part = trim(speak(voice, p["tail"], tmp))
            clip += part
            speech += part
        speech_end = len(clip) / RATE
        clip += quiet(TAIL_SILENCE_S)
        if room:
            clip = in_room(clip, speech, tmp)
        dry = os.path.join(tmp, "dry.wav")
        write_samples(dry, clip, RATE)
        tmp_wav = wav + ".tmp.wav"
        run(["sox", dry, "-r", str(OUT_RATE), "-c", "1", "-b", "16", "-e", "signed-integer", tmp_wav])
        os.replace(tmp_wav, wav)
    words = " ".join(x for x in (p["lead"], p["ref"], p["tail"]) if x)
    meta = {"key": key, "id": p["id"], "category": p["category"], "voice": voice, "room": room, "wav": wav,
            "ref_end_s": ref_end, "speech_end_s": speech_end, "duration_s": len(clip) / RATE,
            "words": words, "expect": p["expect"]}
    with open(meta_path + ".tmp", "w") as f:
        json.dump(meta, f)
    os.replace(meta_path + ".tmp", meta_path)
    return meta


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "tests", "corpus", "spoken_passages.jsonl"))
    ap.add_argument("--out", required=True)
    ap.add_argument("--voices", default="slt,kal,kdl")
    ap.add_argument("--rooms", default="dry,room", help="dry, room or both")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    voices = [v for v in a.voices.split(",") if v]
    for v in voices:
        if v not in VOICES:
            sys.exit("unknown voice %s (known: %s)" % (v, ", ".join(VOICES)))
    names = ["dry", "room"] if a.rooms == "both" else [r for r in a.rooms.split(",") if r]
    for r in names:
        if r not in ("dry", "room"):
            sys.exit("--rooms is dry, room or both (not %s)" % r)
    rooms = [r == "room" for r in names]
    passages = []
    with open(a.corpus) as f:
        for n, line in enumerate(f, 1):
            if line.strip():
                p = json.loads(line)
                for field in ("id", "category", "lead", "ref", "tail", "expect"):
                    if field not in p:
                        sys.exit("%s:%d: no \"%s\"" % (a.corpus, n, field))
                if not a.only or p["id"] == a.only or p["category"] == a.only:
                    passages.append(p)
    os.makedirs(a.out, exist_ok=True)
    jobs = [(p, v, r) for v in voices for r in rooms for p in passages]
    metas = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = [pool.submit(make_clip, p, v, r, a.out) for p, v, r in jobs]
        for fut in futures:
            m = fut.result()
            m.pop("key", None)
            metas.append(m)
    tmp = os.path.join(a.out, "manifest.jsonl.tmp")
    with open(tmp, "w") as f:
        for m in metas:
            f.write(json.dumps(m) + "\n")
    os.replace(tmp, os.path.join(a.out, "manifest.jsonl"))
    print("%d clips in %s" % (len(metas), a.out))


if __name__ == "__main__":
    main()
