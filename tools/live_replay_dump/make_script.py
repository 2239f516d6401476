"""Writes a live-replay-dump script: references to every verse of bible.db
spoken every way (spelled, digits, colon, lists, ranges, bookless), followed
by the verse's own words, another verse's, shuffled words or nothing; the
corpus cases as given and shuffled; the bench finals as given and upper-cased.

  make_script.py BIBLE_DB SEED CORPUS_DIR FINALS > script.txt
"""
import json, random, sqlite3, sys, glob
random.seed(int(sys.argv[2]) if len(sys.argv) > 2 else 12)
db = sqlite3.connect(sys.argv[1])
books = dict(db.execute("select book_number, long_name from books"))
rows = list(db.execute("select book_number, chapter_number, verse_number, kjv_text, web_text from verses"))
ones = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split()
tens = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()
def sp(n):
    if n < 20: return ones[n]
    if n < 100: return tens[n // 10] + ("" if n % 10 == 0 else random.choice([" ", "-"]) + ones[n % 10])
    h = n // 100; r = n % 100
    s = ones[h] + " hundred"
    if r: s += random.choice([" and ", " "]) + sp(r)
    return s
def num(n):
    return str(n) if random.random() < 0.35 else sp(n)
def words(t):
    return (t or "").replace(";", "").split()
out = []
def emit(cmd, arg): out.append(f"{cmd}\t{arg}")
bychap = {}
for r in rows: bychap.setdefault((r[0], r[1]), []).append(r)
byverse = {}
for r in rows: byverse.setdefault((r[1], r[2]), []).append(r)
leads = ["", "turn with me to ", "as we read in ", "and in ", "look at ", "so this morning ", "the bible says in ", "Open your Bibles to "]
for k, r in enumerate(rows):
    b, c, v, kjv, web = r
    name = books[b]
    if random.random() < 0.1: name = name.lower()
    t = kjv if random.random() < 0.8 else web
    w = words(t)
    form = random.randrange(12)
    lead = random.choice(leads)
    if form == 0: s = f"{lead}{name} chapter {num(c)} verse {num(v)} {' '.join(w[:random.randint(0, 14)])}"
    elif form == 1: s = f"{lead}{name} {c}:{v} {' '.join(w[:10])}"
    elif form == 2:
        other = random.choice(byverse[(c, v)])
        s = f"{lead}{name} chapter {num(c)} verse {num(v)} {' '.join(words(other[3])[:random.randint(4, 16)])}"
    elif form == 3:
        ch = bychap[(b, c)]; other = random.choice(ch)
        s = f"{lead}{name} {num(c)} {num(v)} {' '.join(words(other[3])[:12])}"
    elif form == 4:
        vs = sorted(set([v] + [random.randint(1, max(1, len(bychap[(b, c)]))) for _ in range(random.randint(1, 4))]))
        sep = random.choice([", ", " and ", ", and "])
        items = [num(x) for x in vs]
        s = f"{lead}{name} {num(c)} verses {sep.join(items[:-1])}{' and ' if len(items) > 1 else ''}{items[-1]} {' '.join(w[:random.randint(0, 8)])}"
    elif form == 5:
        e = v + random.randint(1, 5)
        s = f"{lead}{name} {c}:{v}-{e}, {e + random.randint(2, 6)} {' '.join(w[:6])}"
    elif form == 6: s = f"verse {num(v)} and {num(v + 1)} {' '.join(w[:8])}"
    elif form == 7: s = f"chapter {num(c)} verse {num(v)} {' '.join(w[:14])}"
    elif form == 8:
        ws = w[:]; random.shuffle(ws)
        s = f"{lead}{name} {num(c)} verse {num(v)} {' '.join(ws[:12])}"
    elif form == 9: s = f"{' '.join(w[:8])} {name} {num(c)} verse {num(v)} through {num(v + random.randint(1, 4))} of the same chapter"
    elif form == 10: s = f"verses {num(v)} to the end of chapter {num(c)} in {name}"
    else: s = f"{lead}{name} {num(c)} {' '.join(w[:6])}"
    if random.random() < 0.08: s = s.upper()
    elif random.random() < 0.15: s = s.lower()
    emit("f" if random.random() < 0.9 else "s", s.strip())
    emit("a", str(random.choice([0, 100, 400, 1500, 6000, 6000])))
    if k % 3000 == 1500: emit("tr", random.choice(["WEB", "KJV"]))
    if k % 5000 == 2500: emit("fm", str(random.choice([0, 1, 2])))
for f in glob.glob(sys.argv[3] + "/*.jsonl"):
    for line in open(f):
        try: d = json.loads(line)
        except Exception: continue
        parts = [d.get("lead", ""), d.get("ref", ""), d.get("tail", "")]
        emit("f", " ".join(p for p in parts if p).strip())
        emit("a", "6000")
        emit("s", " ".join(p for p in parts if p).strip())
        emit("a", "700")
        ws = " ".join(parts).split(); random.shuffle(ws)
        emit("f", " ".join(ws)); emit("a", "6000")
for line in open(sys.argv[4]):
    if line.startswith("#"): continue
    t = line.split("\t")[0]
    emit("f", t); emit("a", "6000"); emit("f", t.upper()); emit("a", "100")
print("\n".join(out))
