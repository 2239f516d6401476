#!/usr/bin/env python3
"""Adapts the pocketsphinx acoustic model to a hall: speech of our own, spoken
by two synthetic voices, each clean and in the room the accuracy benchmark
uses (bench/accuracy/make_passages.py's in_room), then sphinxtrain's bw
collects the statistics and mllr_solve (a global MLLR transform) or
map_adapt (MAP of the means) turns them into an adaptation.

    adapt_model.py --manifest MANIFEST --bible-db DB
                   --corpus SPOKEN_PASSAGES --work DIR
                   [--sentences N] [--rooms clean,room] [--jobs N]
                   [--mllr FILE] [--map DIR]

The sentences are verses of the shipped World English Bible and reference
announcements made from lead-ins of our own, book names, chapter and verse
numbers. None is a passage of the spoken corpus: a verse or reference the
corpus names is left out, and so is any sentence sharing four words in a
row with it. The acoustic model, the dictionary and the words the decoder adds
to it (book names) are the pocketsphinx manifest's. The same sentences,
voices and rooms are made on every run; what is already spoken is kept in
WORK.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "accuracy"))
sys.path.insert(0, HERE)
import make_passages  # noqa: E402  (the benchmark's voices and room)
import sendump_mixw  # noqa: E402

SPHINXTRAIN = "/usr/lib/sphinxtrain"
# The two voices the adaptation hears; the benchmark's other voices stay unseen.
VOICES = ("slt", "kal")
SEED = 20261219
VERSION = "1"  # bumped when the way utterances are made changes
LEAD_QUIET_S = 0.3
TAIL_QUIET_S = 0.6

# Ways a reading is announced; none of them is a lead-in of the spoken corpus.
LEAD_INS = [
    "Let us turn together to", "Our reading this evening comes from", "Find your place in",
    "The lesson for this morning is taken from", "Follow along with me as I read from",
    "Hear the word of the Lord as it is written in", "We continue our study in", "Keep your finger in",
    "Our second reading is from", "Let me read to you from", "Before we pray, turn over to",
    "The memory verse for this week is", "Our call to worship comes from", "Listen to what is written in",
    "Tonight we will spend our time in", "The children learned this week from", "I invite you to open to",
    "Please stand for the reading of", "If you have your Bible, go to", "The sermon text is found in",
    "We will come back later to", "Write this one down,", "Our responsive reading is",
    "Notice the words of", "Last week we stopped at",
]
AFTER_REF = [
    "", "", "", "Let us read it together.", "If you have found it, say amen.",
    "We will read the whole chapter.", "I will wait while you find it.", "It is on the screen as well.",
]
ORDINALS = {"1": "first", "2": "second", "3": "third"}
ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
        "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def number_words(n):
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    rest = n % 100
    return ONES[n // 100] + " hundred" + ("" if rest == 0 else " and " + number_words(rest))


def spoken_book(name):
    """How a preacher says a book's canonical name."""
    if name == "Psalms":
        return "Psalm"
    if name == "Revelation of John":
        return "Revelation"
    first, _, rest = name.partition(" ")
    return "%s %s" % (ORDINALS[first], rest) if first in ORDINALS else name


def words_of(text):
    return re.findall(r"[a-z]+(?:'[a-z]+)?", text.lower().replace("\u2019", "'"))


def corpus_exclusions(corpus_path):
    """The verses the spoken corpus names (book, chapter, verse), its spoken
    references, and every run of four words in it."""
    verses, refs, grams = set(), set(), set()
    with open(corpus_path) as f:
        for line in f:
            if not line.strip():
                continue
            p = json.loads(line)
            refs.add(" ".join(words_of(p["ref"])))
            w = words_of(" ".join((p["lead"], p["ref"], p["tail"])))
            grams.update(tuple(w[i:i + 4]) for i in range(len(w) - 3))
            for label in p["expect"]:
                m = re.match(r"^(.+) (\d+)(?::(\d+)(?:-(\d+))?)?$", label)
                if not m:
                    continue
                first = int(m.group(3) or 1)
                last = int(m.group(4) or (m.group(3) or 999))
                verses.update((m.group(1), int(m.group(2)), v) for v in range(first, last + 1))
    return verses, refs, grams


def load_dictionary(paths):
    words = set()
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.split()
                if parts:
                    words.add(re.sub(r"\(\d+\)$", "", parts[0]))
    return words


def sentences(bible_db, corpus_path, known_words, count):
    """COUNT sentences, half verses and half announcements, the same every run."""
    excluded, corpus_refs, corpus_grams = corpus_exclusions(corpus_path)
    rng = random.Random(SEED)
    db = sqlite3.connect("file:%s?mode=ro" % bible_db, uri=True)
    books = dict(db.execute("SELECT book_number, long_name FROM books"))
    rows = db.execute("SELECT book_number, chapter_number, verse_number, web_text FROM verses "
                      "ORDER BY book_number, chapter_number, verse_number").fetchall()
    db.close()
    rng.shuffle(rows)

    def usable(text):
        w = words_of(text)
        return (w and all(x in known_words for x in w) and
                not any(tuple(w[i:i + 4]) in corpus_grams for i in range(len(w) - 3)))

    out = []
    verse_goal = count // 2
    for book, chapter, verse, text in rows:
        if len(out) >= verse_goal:
            break
        text = re.sub(r"\s+", " ", text or "").strip()
        n = len(words_of(text))
        if (books[book], chapter, verse) in excluded or not 6 <= n <= 22 or re.search(r"\d", text):
            continue
        if usable(text):
            out.append(text)
    tries = 0
    while len(out) < count and tries < 100 * count:
        tries += 1
        book, chapter, verse, _ = rows[rng.randrange(len(rows))]
        if (books[book], chapter, verse) in excluded:
            continue
        name = spoken_book(books[book])
        form = rng.randrange(4)
        if form == 0:
            ref = "%s chapter %s verse %s" % (name, number_words(chapter), number_words(verse))
        elif form == 1:
            ref = "%s %s %s" % (name, number_words(chapter), number_words(verse))
        elif form == 2:
            ref = "%s chapter %s verses %s through %s" % (name, number_words(chapter), number_words(verse),
                                                          number_words(verse + 1 + rng.randrange(6)))
        else:
            ref = "%s chapter %s" % (name, number_words(chapter))
        if " ".join(words_of(ref)) in corpus_refs:
            continue
        text = "%s %s. %s" % (rng.choice(LEAD_INS), ref, rng.choice(AFTER_REF))
        if usable(text):
            out.append(text.strip())
    return out


def make_utterance(job):
    """Speaks one sentence with one voice, clean and in the room, as 16 kHz
    WAV files; kept when already made from the same text."""
    uid, text, voice, rooms, wav_dir = job
    key = hashlib.sha256(json.dumps([VERSION, make_passages.VERSION, voice, text]).encode()).hexdigest()
    names = ["%s-%s%s" % (uid, voice, "-room" if room else "") for room in rooms]
    stamp = os.path.join(wav_dir, "%s-%s.key" % (uid, voice))
    if os.path.exists(stamp) and open(stamp).read() == key and all(
            os.path.exists(os.path.join(wav_dir, n + ".wav")) for n in names):
        return names
    with tempfile.TemporaryDirectory(prefix="adapt-") as tmp:
        speech = make_passages.trim(make_passages.speak(voice, text, tmp))
        clip = make_passages.quiet(LEAD_QUIET_S) + speech + make_passages.quiet(TAIL_QUIET_S)
        for name, room in zip(names, rooms):
            samples = make_passages.in_room(clip, speech, tmp) if room else clip
            make_passages.write_samples(os.path.join(wav_dir, name + ".wav"), samples, make_passages.RATE)
    with open(stamp, "w") as f:
        f.write(key)
    return names


def run(cmd, log):
    with open(log, "w") as out:
        r = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        with open(log) as f:
            tail = f.read()[-1500:]
        sys.exit("%s failed (%d):\n%s" % (os.path.basename(cmd[0]), r.returncode, tail))


def feat_args(hmm):
    """The model's own feature settings, as its feat.params gives them."""
    args = {}
    with open(os.path.join(hmm, "feat.params")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                args[parts[0]] = parts[1]
    return args


def prepare_model(hmm, work):
    """A model folder sphinxtrain can read: Debian's files, the text model
    definition, and the mixture weights made from the sendump, checked by
    making the sendump again from them."""
    model = os.path.join(work, "model")
    os.makedirs(model, exist_ok=True)
    for name in ("means", "variances", "transition_matrices", "feat.params", "noisedict"):
        shutil.copyfile(os.path.join(hmm, name), os.path.join(model, name))
    mdef = os.path.join(model, "mdef.txt")
    run(["pocketsphinx_mdef_convert", "-text", os.path.join(hmm, "mdef"), mdef], os.path.join(work, "mdef.log"))
    n_sen, n_feat, n_cw, shift, body = sendump_mixw.read_sendump(os.path.join(hmm, "sendump"))
    mixw = os.path.join(model, "mixture_weights")
    sendump_mixw.write_mixw(mixw, n_sen, n_feat, n_cw, sendump_mixw.mixture_weights(n_sen, n_feat, n_cw, shift, body))
    again = os.path.join(work, "sendump.again")
    run([os.path.join(SPHINXTRAIN, "mk_s2sendump"), "-pocketsphinx", "yes", "-mwfloor", "1e-20",
         "-moddeffn", mdef, "-mixwfn", mixw, "-sendumpfn", again], os.path.join(work, "mk_s2sendump.log"))
    with open(again, "rb") as a, open(os.path.join(hmm, "sendump"), "rb") as b:
        if a.read() != b.read():
            sys.exit("adapt_model: the mixture weights do not give the model's sendump back")
    os.remove(again)
    return model


def read_manifest(path):
    """The acoustic model folder, the dictionary and the added words."""
    hmm = dict_path = None
    words = []
    folder = os.path.dirname(os.path.abspath(path))
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "hmm":
                hmm = os.path.join(folder, value)
            elif key == "dict":
                dict_path = os.path.join(folder, value)
            elif key == "word":
                word, _, phones = value.partition(" ")
                words.append((word, phones.strip()))
    if not hmm or not dict_path:
        sys.exit("adapt_model: %s names no acoustic model or dictionary" % path)
    return hmm, dict_path, words


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--bible-db", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sentences", type=int, default=120)
    ap.add_argument("--rooms", default="clean,room")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--voices", default=",".join(VOICES), help="the voices the adaptation hears")
    ap.add_argument("--mllr", help="write the global MLLR transform here")
    ap.add_argument("--map", help="write a MAP-adapted model folder here")
    a = ap.parse_args()
    t0 = time.monotonic()
    work = os.path.abspath(a.work)
    wav_dir = os.path.join(work, "wav")
    os.makedirs(wav_dir, exist_ok=True)
    rooms = [r == "room" for r in a.rooms.split(",") if r]

    hmm, dict_path, extra_words = read_manifest(a.manifest)
    model = prepare_model(hmm, work)
    dictionary = os.path.join(work, "adapt.dict")
    with open(dictionary, "w") as out:
        with open(dict_path, encoding="utf-8", errors="replace") as f:
            out.write(f.read().rstrip("\n") + "\n")
        for word, phones in extra_words:
            out.write("%s %s\n" % (word, phones))
    texts = sentences(a.bible_db, a.corpus, load_dictionary([dictionary]), a.sentences)
    jobs = [("s%03d" % i, t, v, rooms, wav_dir) for i, t in enumerate(texts) for v in a.voices.split(",") if v]
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        made = list(pool.map(make_utterance, jobs))
    t_speech = time.monotonic()

    fileids = os.path.join(work, "adapt.fileids")
    transcripts = os.path.join(work, "adapt.transcription")
    with open(fileids, "w") as ids, open(transcripts, "w") as tr:
        for (uid, text, voice, _, _), names in zip(jobs, made):
            for name in names:
                ids.write(name + "\n")
                tr.write("<s> %s </s> (%s)\n" % (" ".join(words_of(text)), name))
    feat = feat_args(hmm)
    mfc_dir = os.path.join(work, "mfc")
    os.makedirs(mfc_dir, exist_ok=True)
    run(["sphinx_fe", "-argfile", os.path.join(hmm, "feat.params"), "-samprate", "16000", "-c", fileids,
         "-di", wav_dir, "-do", mfc_dir, "-ei", "wav", "-eo", "mfc", "-mswav", "yes"], os.path.join(work, "fe.log"))

    parts = max(1, a.jobs)
    accum = []
    procs = []
    for part in range(parts):
        d = os.path.join(work, "accum%d" % part)
        os.makedirs(d, exist_ok=True)
        accum.append(d)
        cmd = [os.path.join(SPHINXTRAIN, "bw"), "-hmmdir", model, "-moddeffn", os.path.join(model, "mdef.txt"),
               "-ts2cbfn", ".ptm.", "-feat", feat.get("-feat", "1s_c_d_dd"), "-svspec", feat["-svspec"],
               "-cmn", "current", "-agc", "none", "-dictfn", dictionary,
               "-fdictfn", os.path.join(model, "noisedict"), "-ctlfn", fileids, "-lsnfn", transcripts,
               "-cepdir", mfc_dir, "-accumdir", d, "-part", str(part + 1), "-npart", str(parts)]
        log = open(os.path.join(work, "bw%d.log" % part), "w")
        procs.append((subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), log))
    for p, log in procs:
        p.wait()
        log.close()
        if p.returncode != 0:
            with open(log.name) as f:
                sys.exit("bw failed:\n" + f.read()[-1500:])
    t_bw = time.monotonic()

    if a.mllr:
        tmp = a.mllr + ".tmp"
        run([os.path.join(SPHINXTRAIN, "mllr_solve"), "-meanfn", os.path.join(model, "means"),
             "-varfn", os.path.join(model, "variances"), "-outmllrfn", tmp, "-accumdir", ",".join(accum)],
            os.path.join(work, "mllr_solve.log"))
        os.replace(tmp, a.mllr)
    if a.map:
        os.makedirs(a.map, exist_ok=True)
        for name in ("mdef", "sendump", "variances", "transition_matrices", "feat.params", "noisedict"):
            shutil.copyfile(os.path.join(hmm, name), os.path.join(a.map, name))
        run([os.path.join(SPHINXTRAIN, "map_adapt"), "-moddeffn", os.path.join(model, "mdef.txt"),
             "-ts2cbfn", ".ptm.", "-meanfn", os.path.join(model, "means"),
             "-varfn", os.path.join(model, "variances"), "-mixwfn", os.path.join(model, "mixture_weights"),
             "-tmatfn", os.path.join(model, "transition_matrices"), "-accumdir", ",".join(accum)] +
            ["-mapmeanfn", os.path.join(a.map, "means")], os.path.join(work, "map_adapt.log"))
    t_end = time.monotonic()
    print("adapt_model: %d sentences, %d utterances; speech %.0f s, bw %.0f s, solve %.0f s" %
          (len(texts), sum(len(n) for n in made), t_speech - t0, t_bw - t_speech, t_end - t_bw))


if __name__ == "__main__":
    main()
