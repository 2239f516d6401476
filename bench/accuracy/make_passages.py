#!/usr/bin/env python3
"""Speaks the spoken-passage corpus into WAV clips for bench_accuracy's audio
mode: every passage by every voice, clean, in a room and in a hall.

    make_passages.py --out DIR [--corpus FILE] [--voices slt,kal,kdl,espeak,piper]
                     [--rooms dry,room,hall] [--jobs N] [--only ID-or-CATEGORY]
                     [--sample N] [--librivox] [--check-ends N] [--pause-after S]

Each passage is spoken as people speak it: the lead-in, the reference and the
words after it are one text in one call of the synthesiser, so the voice runs
from one into the next with its own rhythm and no pause we put there. The end
of the reference in that clip is found by speaking the lead-in and the
reference alone with the same voice and settings and laying that prefix over
the start of the whole clip (dynamic time warping of their spectra, open at
the end): where the prefix's last frame lands is `ref_end_s`. The prefix's own
length is kept beside it (`ref_end_prefix_s`); --check-ends N prints how far
the two are apart over N passages a voice (spoken alone, the prefix ends as a
sentence does and the voice times the whole sentence anew: up to 0.4 s either
way, so the length alone will not do).

Rooms:
  dry   the voice as synthesised;
  room  reverb, then pink noise 20 dB under the speech;
  hall  a longer reverb, pink noise 10 dB under the speech, and babble: three
        other passages spoken by other voices of the corpus, reversed or
        started part-way, in the same reverb, together at the noise's level.

Each clip is 48 kHz mono 16-bit (the capture path converts it as it would a
microphone's), with LEAD_SILENCE_S of quiet before the first word and
TAIL_SILENCE_S after the last. OUT/manifest.jsonl has one line a clip:
    {"id", "category", "voice", "room", "wav", "ref_end_s", "ref_end_prefix_s",
     "speech_end_s", "duration_s", "words", "expect"}
Clips already made from the same text and settings are kept (a key beside
each clip), so a second run only speaks what changed. --sample N makes every
Nth passage only; --librivox adds the LibriVox recordings of Debian's
pocketsphinx-testdata as the voice "librivox" (real read speech, no
reference), in the same rooms. --pause-after S (dry clips only) adds beside
each clip the passage as a preacher says it who stops after the reference:
the lead-in and the reference as one sentence, S seconds of quiet, then the
words after it as the next; its manifest line has "pause_after_s" and its
`ref_end_s` is where the first sentence's speech ends.

Needs numpy; piper needs piper-tts (bench/accuracy/bench_venv.sh makes a
virtual environment with both) and its voice, fetched once into
~/.cache/vantora-bench/piper.
"""
import argparse
import array
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import urllib.request
import wave

try:
    import numpy as np
except ImportError:  # speaking alone needs none; the rooms and the ends do
    np = None

RATE = 16000            # what clips are made at
OUT_RATE = 48000        # what the clip plays at
LEAD_SILENCE_S = 0.5
TAIL_SILENCE_S = 2.5
SILENCE_LEVEL = 300     # of 32767: below this a sample is the synthesiser's quiet
ROOM_SNR_DB = 20.0
HALL_SNR_DB = 10.0
HALL_BABBLE_VOICES = 3
ROOMS = ("dry", "room", "hall")

LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
PIPER_VOICE = "en_US-ljspeech-medium"
PIPER_URL = "https://huggingface.co/rhasspy/piper-voices/resolve/main/en/en_US/ljspeech/medium/"
PIPER_CACHE = os.path.join(os.path.expanduser("~"), ".cache", "vantora-bench", "piper")

# Voice key -> how to speak a text file into a WAV file.
VOICES = {
    "slt": ["text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)"],
    "kal": ["text2wave", "-eval", "(voice_kal_diphone)"],
    "kdl": ["text2wave", "-eval", "(voice_ked_diphone)"],
    "espeak": None,
    "piper": None,
    # Real read speech (Debian's pocketsphinx-testdata), not synthesised.
    "librivox": None,
    # Speakers the benchmark never plays: flite's, for adapting the model to
    # the hall on voices it is then not measured on.
    "awb": ["flite", "-voice", "awb", "-f"],
    "rms": ["flite", "-voice", "rms", "-f"],
}
CORPUS_VOICES = ["slt", "kal", "kdl", "espeak", "piper"]
VERSION = "2"  # bumped when the way clips are made changes


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")[-400:]))
    return r


def piper_command():
    """piper beside this Python (the benchmark's virtual environment) or on the path."""
    here = os.path.join(os.path.dirname(sys.executable), "piper")
    return here if os.path.exists(here) else "piper"


def piper_voice():
    os.makedirs(PIPER_CACHE, exist_ok=True)
    model = os.path.join(PIPER_CACHE, PIPER_VOICE + ".onnx")
    for path in (model, model + ".json"):
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            part = path + ".part.%d" % os.getpid()
            urllib.request.urlretrieve(PIPER_URL + os.path.basename(path), part)
            os.replace(part, path)
    return model


def speak(voice, text, tmp):
    """The text spoken by the voice, as 16 kHz mono samples (array of int16)."""
    raw = os.path.join(tmp, "part.wav")
    txt = os.path.join(tmp, "part.txt")
    with open(txt, "w") as f:
        f.write(text)
    if voice == "espeak":
        run(["espeak-ng", "-s", "165", "-w", raw, "-f", txt])
    elif voice == "piper":
        # Durations without the random term, so the prefix and the whole
        # clip are timed alike; the voice itself keeps its usual noise.
        with open(txt, "rb") as f:
            run([piper_command(), "-m", piper_voice(), "-f", raw, "--noise-w-scale", "0"], stdin=f)
    else:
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
        if isinstance(samples, array.array) and samples.typecode == "h":
            data = array.array("h", samples)
        else:
            data = array.array("h", np.clip(np.asarray(samples, dtype=np.float64), -32768, 32767).astype(np.int16))
        if sys.byteorder == "big":
            data.byteswap()
        w.writeframes(data.tobytes())


def trim(samples):
    first = next((i for i, v in enumerate(samples) if abs(v) > SILENCE_LEVEL), None)
    if first is None:
        return array.array("h")
    last = next(i for i in range(len(samples) - 1, -1, -1) if abs(samples[i]) > SILENCE_LEVEL)
    return array.array("h", samples[first:last + 1])


def quiet(seconds):
    return array.array("h", bytes(2 * int(round(seconds * RATE))))


def speech_level(x):
    """RMS of the speech alone: the 20 ms frames within 30 dB of the loudest."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x) // 320
    if n == 0:
        return 0.0
    frames = x[:n * 320].reshape(n, 320)
    power = (frames ** 2).mean(axis=1)
    loud = power[power >= power.max() * 1e-3]
    return float(np.sqrt(loud.mean())) if len(loud) else 0.0


def pink_noise(n, seed):
    """Pink noise (power falling 3 dB an octave), unit RMS, the same for the same seed."""
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    pink = np.fft.irfft(spectrum / np.sqrt(f), n)
    return pink / max(np.sqrt((pink ** 2).mean()), 1e-9)


def reverb(x, args, tmp, name):
    dry = os.path.join(tmp, name + "-dry.wav")
    wet = os.path.join(tmp, name + "-wet.wav")
    # Headroom first: the reverb's tail adds to the peaks.
    write_samples(dry, np.asarray(x, dtype=np.float64) * 0.5, RATE)
    run(["sox", dry, wet, "reverb"] + args + ["gain", "-n", "-3"])
    return np.asarray(read_samples(wet), dtype=np.float64)[:len(x)]


def seed_of(*parts):
    return int(hashlib.sha256(json.dumps(parts).encode()).hexdigest()[:8], 16)


def in_room(clip, speech, tmp, seed=0):
    """The clip as heard in a room: reverb, then pink noise ROOM_SNR_DB below
    the level of the speech."""
    wet = reverb(clip, ["50", "50", "80"], tmp, "room")
    level = speech_level(wet) or speech_level(speech)
    noise = pink_noise(len(wet), seed) * level / (10 ** (ROOM_SNR_DB / 20.0))
    return array.array("h", np.clip(wet + noise, -32768, 32767).astype(np.int16))


def in_hall(clip, babble_clips, tmp, seed):
    """The clip in a hall: a longer reverb, pink noise HALL_SNR_DB under the
    speech, and the other people's speech (babble_clips) at the noise's level."""
    wet = reverb(clip, ["70", "50", "100", "0", "20"], tmp, "hall")
    level = speech_level(wet)
    rng = np.random.default_rng(seed)
    babble = np.zeros(len(wet))
    for k, other in enumerate(babble_clips):
        o = np.asarray(trim(other), dtype=np.float64)
        if len(o) == 0:
            continue
        if k % 2 == 0:
            o = o[::-1]  # reversed: speech's sound, no words to hear
        start = int(rng.integers(0, len(o)))
        # Looped from part-way in, so the talkers do not pause together.
        reps = int(np.ceil((len(babble) + start) / len(o))) + 1
        o = np.tile(o, reps)[start:start + len(babble)]
        babble += o / max(speech_level(o), 1.0)
    babble = reverb(babble / max(len(babble_clips), 1) * 3000, ["70", "50", "100", "0", "20"], tmp, "babble")
    noise_level = level / (10 ** (HALL_SNR_DB / 20.0))
    noise = pink_noise(len(wet), seed) * noise_level
    babble = babble / max(np.sqrt((babble ** 2).mean()), 1e-9) * noise_level
    return array.array("h", np.clip(wet + noise + babble, -32768, 32767).astype(np.int16))


# --- where the reference ends -------------------------------------------------

def spectra(x):
    """Log spectra of 25 ms frames every 10 ms, each frame's mean taken away."""
    x = np.asarray(x, dtype=np.float64)
    hop, win = 160, 400
    n = max(0, (len(x) - win) // hop + 1)
    if n == 0:
        return np.zeros((0, 40))
    idx = np.arange(win)[None, :] + hop * np.arange(n)[:, None]
    frames = x[idx] * np.hanning(win)
    power = np.abs(np.fft.rfft(frames, 512)) ** 2
    # Forty bands, wider as they go up, as hearing groups them.
    edges = np.unique(np.round(np.geomspace(2, 256, 41)).astype(int))
    bands = np.add.reduceat(power, edges[:-1], axis=1)
    logs = np.log(bands + 1e3)
    return logs - logs.mean(axis=1, keepdims=True)


def prefix_end(prefix, whole):
    """The sample in `whole` where `prefix` (spoken alone, its start trimmed
    alike) ends: dynamic time warping of the prefix over the start of the
    whole, open at the end. Steps (1,0), (1,1), (1,2) let the whole run at
    up to twice the prefix's pace and any slower."""
    a, b = spectra(prefix), spectra(whole)
    if len(a) == 0 or len(b) == 0:
        return None
    sq = (a ** 2).sum(axis=1)[:, None] + (b ** 2).sum(axis=1)[None, :] - 2 * a @ b.T
    cost = np.sqrt(np.maximum(sq, 0))
    inf = np.inf
    d = np.full(len(b), inf)
    d[0] = cost[0, 0]
    for i in range(1, len(a)):
        stay = d
        one = np.concatenate(([inf], d[:-1]))
        two = np.concatenate(([inf, inf], d[:-2]))
        best = np.minimum(np.minimum(stay, one), two)
        d = best + cost[i]
    # Per frame of the path's length: the prefix's frames plus those of the
    # whole it covered, so a longer stretch of the whole is not favoured.
    j = np.arange(len(b))
    score = d / (len(a) + j + 1)
    end = int(np.argmin(score))
    return (end * 160 + 400)


# --- clips ----------------------------------------------------------------------

def words_of(p):
    return " ".join(x for x in (p["lead"], p["ref"], p["tail"]) if x)


def clip_name(p, voice, room):
    return "%s-%s%s" % (p["id"], voice, "" if room == "dry" else "-" + room)


def babble_plan(p, voice, passages, voices):
    """The other passages and voices heard behind this one in the hall."""
    others = [v for v in voices if v != voice] or [voice]
    rng = np.random.default_rng(seed_of("babble", p["id"], voice))
    chosen = []
    pool = [q for q in passages if q["id"] != p["id"]]
    for k in range(HALL_BABBLE_VOICES):
        q = pool[int(rng.integers(0, len(pool)))]
        chosen.append((q, others[k % len(others)]))
    return chosen


def make_dry(p, voice, out_dir, pause=0.0):
    """The clean clip, its 16 kHz samples kept beside the 48 kHz one for the rooms;
    with a pause, the words after the reference said after that much quiet."""
    name = clip_name(p, voice, "dry") + ("-pause%g" % pause if pause else "")
    wav = os.path.join(out_dir, name + ".wav")
    src = os.path.join(out_dir, ".src", name + ".wav")
    key_parts = [VERSION, voice, p["lead"], p["ref"], p["tail"]] + ([pause] if pause else [])
    key = hashlib.sha256(json.dumps(key_parts).encode()).hexdigest()
    meta_path = wav + ".json"
    if os.path.exists(wav) and os.path.exists(src) and os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
        if meta.get("key") == key:
            return meta
    os.makedirs(os.path.dirname(src), exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="passage-") as tmp:
        if pause and p["ref"] and p["tail"]:
            prefix = trim(speak(voice, " ".join(x for x in (p["lead"], p["ref"].rstrip(",")) if x), tmp))
            whole = prefix + quiet(pause) + trim(speak(voice, p["tail"], tmp))
        elif p.get("audio"):
            conv = os.path.join(tmp, "recorded16.wav")
            run(["sox", p["audio"], "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", conv])
            whole = trim(read_samples(conv))
        else:
            whole = trim(speak(voice, words_of(p), tmp))
        ref_end = ref_end_prefix = None
        if pause and p["ref"] and p["tail"]:
            ref_end = ref_end_prefix = LEAD_SILENCE_S + len(prefix) / RATE
        elif p["ref"]:
            prefix_text = " ".join(x for x in (p["lead"], p["ref"].rstrip(",")) if x)
            prefix = trim(speak(voice, prefix_text, tmp)) if p["tail"] else whole
            ref_end_prefix = LEAD_SILENCE_S + len(prefix) / RATE
            if p["tail"]:
                end = prefix_end(prefix, whole)
                ref_end = LEAD_SILENCE_S + (end if end is not None else len(prefix)) / RATE
            else:
                ref_end = ref_end_prefix
        clip = quiet(LEAD_SILENCE_S) + whole
        speech_end = len(clip) / RATE
        clip += quiet(TAIL_SILENCE_S)
        write_samples(src + ".tmp.%d.wav" % os.getpid(), clip, RATE)
        os.replace(src + ".tmp.%d.wav" % os.getpid(), src)
        out48(clip, wav, tmp)
    meta = {"key": key, "id": p["id"], "category": p["category"], "voice": voice, "room": "dry", "wav": wav,
            "ref_end_s": ref_end, "ref_end_prefix_s": ref_end_prefix, "speech_end_s": speech_end,
            "duration_s": len(clip) / RATE, "words": words_of(p), "expect": p["expect"]}
    if pause:
        meta["pause_after_s"] = pause
    write_meta(meta_path, meta)
    return meta


def out48(clip, wav, tmp):
    dry = os.path.join(tmp, "out16.wav")
    write_samples(dry, clip, RATE)
    tmp_wav = wav + ".tmp.%d.wav" % os.getpid()
    run(["sox", dry, "-r", str(OUT_RATE), "-c", "1", "-b", "16", "-e", "signed-integer", tmp_wav])
    os.replace(tmp_wav, wav)


def write_meta(path, meta):
    tmp = path + ".tmp.%d" % os.getpid()
    with open(tmp, "w") as f:
        json.dump(meta, f)
    os.replace(tmp, path)


def make_wet(p, voice, room, babble, out_dir):
    """The clip in a room or hall, made from the clean clips (its own and the babble's)."""
    dry_meta = make_dry(p, voice, out_dir)
    name = clip_name(p, voice, room)
    wav = os.path.join(out_dir, name + ".wav")
    keys = [dry_meta["key"]] + [make_dry(q, v, out_dir)["key"] for q, v in babble]
    key = hashlib.sha256(json.dumps([VERSION, room, keys]).encode()).hexdigest()
    meta_path = wav + ".json"
    if os.path.exists(wav) and os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
        if meta.get("key") == key:
            return meta
    src = os.path.join(out_dir, ".src", clip_name(p, voice, "dry") + ".wav")
    clip = read_samples(src)
    seed = seed_of(room, p["id"], voice)
    with tempfile.TemporaryDirectory(prefix="passage-") as tmp:
        if room == "room":
            wet = in_room(clip, trim(clip), tmp, seed)
        else:
            others = [read_samples(os.path.join(out_dir, ".src", clip_name(q, v, "dry") + ".wav")) for q, v in babble]
            wet = in_hall(clip, others, tmp, seed)
        out48(wet, wav, tmp)
    meta = dict(dry_meta, key=key, room=room, wav=wav)
    if room == "hall":
        meta["babble"] = ["%s-%s" % (q["id"], v) for q, v in babble]
    write_meta(meta_path, meta)
    return meta


def check_ends(metas, per_voice):
    """How far the prefix's own length is from where it lands in the whole."""
    by_voice = {}
    for m in metas:
        if m["room"] == "dry" and m["ref_end_s"] is not None and m["ref_end_prefix_s"] is not None:
            by_voice.setdefault(m["voice"], []).append(m)
    print("prefix length minus where the prefix lands in the whole clip (ms):")
    for v, ms in by_voice.items():
        diffs = np.array([(m["ref_end_prefix_s"] - m["ref_end_s"]) * 1000 for m in ms[:per_voice]
                          if m["speech_end_s"] > m["ref_end_s"] + 0.05])
        if len(diffs) == 0:
            continue
        print("  %-7s %3d clips: median %+5.0f, p10 %+5.0f, p90 %+5.0f, largest |%.0f|" % (
            v, len(diffs), np.median(diffs), np.percentile(diffs, 10), np.percentile(diffs, 90),
            np.abs(diffs).max()))


def librivox_passages():
    """The recordings and their transcription, as passages with no reference."""
    out = []
    with open(os.path.join(LIBRIVOX, "transcription")) as f:
        for line in f:
            line = line.strip()
            if not line.endswith(")"):
                continue
            text, name = line.rsplit("(", 1)
            words = text.replace("<s>", "").replace("</s>", "").strip()
            name = name.rstrip(")").strip()
            out.append({"id": "lv-" + name.rsplit("-", 1)[-1], "category": "librivox", "lead": words, "ref": "",
                        "tail": "", "expect": [], "audio": os.path.join(LIBRIVOX, name + ".wav")})
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "tests", "corpus", "spoken_passages.jsonl"))
    ap.add_argument("--out", required=True)
    ap.add_argument("--voices", default=",".join(CORPUS_VOICES))
    ap.add_argument("--rooms", default=",".join(ROOMS), help="a comma list of dry, room, hall")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", default="", help="a passage id or a category")
    ap.add_argument("--sample", type=int, default=1, help="every Nth passage only")
    ap.add_argument("--check-ends", type=int, default=0, metavar="N")
    ap.add_argument("--pause-after", type=float, default=0.0, metavar="S",
                    help="also each passage with S seconds of quiet after its reference (dry clips only)")
    ap.add_argument("--librivox", action="store_true",
                    help="also the LibriVox recordings of pocketsphinx-testdata, as the voice librivox")
    a = ap.parse_args()
    if np is None:
        sys.exit("make_passages.py needs numpy: run it with the benchmark's Python (bench/accuracy/bench_venv.sh)")
    voices = [v for v in a.voices.split(",") if v and v != "librivox"]
    for v in voices:
        if v not in VOICES:
            sys.exit("unknown voice %s (known: %s)" % (v, ", ".join(VOICES)))
    rooms = [r for r in a.rooms.split(",") if r]
    for r in rooms:
        if r not in ROOMS:
            sys.exit("--rooms is a comma list of %s (not %s)" % (", ".join(ROOMS), r))
    if a.pause_after < 0 or (a.pause_after and rooms != ["dry"]):
        sys.exit("--pause-after takes seconds of quiet, with --rooms dry")
    everything = []
    with open(a.corpus) as f:
        for n, line in enumerate(f, 1):
            if line.strip():
                p = json.loads(line)
                for field in ("id", "category", "lead", "ref", "tail", "expect"):
                    if field not in p:
                        sys.exit("%s:%d: no \"%s\"" % (a.corpus, n, field))
                everything.append(p)
    passages = [p for i, p in enumerate(everything)
                if (not a.only or p["id"] == a.only or p["category"] == a.only) and i % max(1, a.sample) == 0]
    recorded = librivox_passages() if a.librivox else []
    os.makedirs(a.out, exist_ok=True)
    if "piper" in voices:
        piper_voice()  # fetched once, before the workers start
    # The babble comes from the corpus's voices other than the speaker, the
    # same whichever voices this run makes.
    babble_voices = [v for v in CORPUS_VOICES if v in VOICES]
    plans = {(p["id"], v): babble_plan(p, v, everything, babble_voices) for p in passages for v in voices}
    for p in recorded:
        plans[(p["id"], "librivox")] = babble_plan(p, "librivox", everything, babble_voices)
    if "hall" in rooms and "piper" in babble_voices:
        piper_voice()
    metas = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        # The clean clips first: the rooms are made from them, and the hall
        # from other passages' too.
        needed = {(p["id"], v): p for p in passages for v in voices}
        needed.update({(p["id"], "librivox"): p for p in recorded})
        if "hall" in rooms:
            for key, plan in plans.items():
                for q, v in plan:
                    needed[(q["id"], v)] = q
        list(pool.map(make_dry, [p for p in needed.values()], [k[1] for k in needed], [a.out] * len(needed)))
        futures = []
        for v, ps in [(v, passages) for v in voices] + ([("librivox", recorded)] if recorded else []):
            for r in rooms:
                for p in ps:
                    if r == "dry":
                        futures.append(pool.submit(make_dry, p, v, a.out))
                        if a.pause_after and p["ref"] and p["tail"]:
                            futures.append(pool.submit(make_dry, p, v, a.out, a.pause_after))
                    else:
                        futures.append(pool.submit(make_wet, p, v, r, plans[(p["id"], v)], a.out))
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
    if a.check_ends:
        check_ends(metas, a.check_ends)


if __name__ == "__main__":
    main()
