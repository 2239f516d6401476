#!/usr/bin/env python3
"""Writes bench/scripture/references.tsv: the reference list the parser
benchmark times against the npm parser.

One item a line, "<kind>\t<text>". Kind "typed" is what people type into a
search box (full names of every book, the usual abbreviations with and without
a dot, ranges, chapter ranges, lists); kind "spoken" is what a transcript gives
(numbers in words, "chapter ... verse ...", "through"). Verses are real KJV
verse numbers (the counts come from app/scripture/chapter_counts.cpp), picked
with a fixed seed so the list only changes when this script does.

Usage: bench/scripture/make_references.py > bench/scripture/references.tsv
"""
import pathlib
import random
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
COUNTS = HERE.parent.parent / "app" / "scripture" / "chapter_counts.cpp"

# Full name, then the abbreviations people commonly type.
BOOKS = [
    ("Genesis", ["Gen", "Gn"]), ("Exodus", ["Exod", "Ex"]), ("Leviticus", ["Lev", "Lv"]),
    ("Numbers", ["Num", "Nm"]), ("Deuteronomy", ["Deut", "Dt"]), ("Joshua", ["Josh", "Jos"]),
    ("Judges", ["Judg", "Jdg"]), ("Ruth", ["Ruth", "Rth"]), ("1 Samuel", ["1 Sam", "1Sa", "I Sam"]),
    ("2 Samuel", ["2 Sam", "2Sa", "II Sam"]), ("1 Kings", ["1 Kgs", "1Ki", "I Kings"]),
    ("2 Kings", ["2 Kgs", "2Ki", "II Kings"]), ("1 Chronicles", ["1 Chr", "1Ch", "1 Chron"]),
    ("2 Chronicles", ["2 Chr", "2Ch", "2 Chron"]), ("Ezra", ["Ezr"]), ("Nehemiah", ["Neh", "Ne"]),
    ("Esther", ["Esth", "Est"]), ("Job", ["Jb"]), ("Psalms", ["Ps", "Psa", "Psalm"]),
    ("Proverbs", ["Prov", "Prv", "Pr"]), ("Ecclesiastes", ["Eccl", "Ecc"]),
    ("Song of Solomon", ["Song", "SOS", "Song of Songs"]), ("Isaiah", ["Isa", "Is"]),
    ("Jeremiah", ["Jer", "Jr"]), ("Lamentations", ["Lam"]), ("Ezekiel", ["Ezek", "Ezk"]),
    ("Daniel", ["Dan", "Dn"]), ("Hosea", ["Hos"]), ("Joel", ["Joel", "Jl"]), ("Amos", ["Amos", "Am"]),
    ("Obadiah", ["Obad", "Ob"]), ("Jonah", ["Jon", "Jnh"]), ("Micah", ["Mic", "Mc"]),
    ("Nahum", ["Nah"]), ("Habakkuk", ["Hab", "Hb"]), ("Zephaniah", ["Zeph", "Zep"]),
    ("Haggai", ["Hag", "Hg"]), ("Zechariah", ["Zech", "Zec"]), ("Malachi", ["Mal"]),
    ("Matthew", ["Matt", "Mt"]), ("Mark", ["Mk", "Mrk"]), ("Luke", ["Lk", "Luk"]), ("John", ["Jn", "Jhn"]),
    ("Acts", ["Acts", "Ac"]), ("Romans", ["Rom", "Rm"]), ("1 Corinthians", ["1 Cor", "1Co", "I Cor"]),
    ("2 Corinthians", ["2 Cor", "2Co", "II Cor"]), ("Galatians", ["Gal"]), ("Ephesians", ["Eph"]),
    ("Philippians", ["Phil", "Php"]), ("Colossians", ["Col"]), ("1 Thessalonians", ["1 Thess", "1Th"]),
    ("2 Thessalonians", ["2 Thess", "2Th"]), ("1 Timothy", ["1 Tim", "1Ti"]), ("2 Timothy", ["2 Tim", "2Ti"]),
    ("Titus", ["Tit"]), ("Philemon", ["Phlm", "Philem"]), ("Hebrews", ["Heb"]), ("James", ["Jas", "Jm"]),
    ("1 Peter", ["1 Pet", "1Pt"]), ("2 Peter", ["2 Pet", "2Pt"]), ("1 John", ["1 Jn", "1Jn"]),
    ("2 John", ["2 Jn"]), ("3 John", ["3 Jn"]), ("Jude", ["Jud"]), ("Revelation", ["Rev", "Rv"]),
]

# How a speaker names the numbered books and a few others.
SPOKEN_ORDINALS = {"1": "first", "2": "second", "3": "third"}
SPOKEN_NAMES = {"Psalms": "psalm", "Song of Solomon": "song of solomon", "Revelation": "revelation"}

ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
        "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def words(n, rng):
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    rest = n % 100
    head = "one hundred" if n < 200 else ONES[n // 100] + " hundred"
    if rest == 0:
        return head
    # "one hundred and nineteen" and "one hundred nineteen" are both heard.
    return head + (" and " if rng.random() < 0.4 else " ") + words(rest, rng)


def verse_counts():
    text = COUNTS.read_text()
    books = {}
    for m in re.finditer(r"constexpr uint8_t B(\d+)\[\] = \{([^}]*)\}", text):
        books[int(m.group(1))] = [int(x) for x in m.group(2).split(",")]
    return [books[i] for i in range(1, 67)]


def main():
    rng = random.Random(25)
    counts = verse_counts()
    typed, spoken = [], []

    def pick(chapters):
        c = rng.randrange(len(chapters)) + 1
        return c, rng.randrange(chapters[c - 1]) + 1

    for (name, abbrevs), chapters in zip(BOOKS, counts):
        single = len(chapters) == 1

        def cv(c, v):
            return f"{v}" if single and rng.random() < 0.5 else f"{c}:{v}"

        c, v = pick(chapters)
        typed.append(f"{name} {cv(c, v)}")
        typed.append(f"{name.lower()} {cv(*pick(chapters))}")
        c, v = pick(chapters)
        end = min(chapters[c - 1], v + rng.randrange(1, 6))
        if end > v:
            typed.append(f"{name} {c}:{v}-{end}")
        for a in abbrevs:
            typed.append(f"{a} {cv(*pick(chapters))}")
            if not a[-1].isdigit() and a not in ("Ruth", "Joel", "Amos", "Acts") and " " not in a[-4:]:
                typed.append(f"{a}. {cv(*pick(chapters))}")
        a = abbrevs[0]
        c, v = pick(chapters)
        end = min(chapters[c - 1], v + rng.randrange(2, 9))
        if end > v:
            typed.append(f"{a} {c}:{v}\u2013{end}")  # an en dash, as word processors type it
        if not single:
            typed.append(f"{name} {rng.randrange(len(chapters)) + 1}")
        c, v = pick(chapters)
        listed = sorted({v} | {rng.randrange(chapters[c - 1]) + 1 for _ in range(2)})
        if len(listed) > 1:
            typed.append(f"{a} {c}:" + ", ".join(str(n) for n in listed))
        if len(chapters) >= 2:
            c = rng.randrange(len(chapters) - 1) + 1
            v = rng.randrange(chapters[c - 1]) + 1
            w = rng.randrange(chapters[c]) + 1
            typed.append(f"{name} {c}:{v}-{c + 1}:{w}")
            c2, v2 = pick(chapters)
            if (c2, v2) != (c, v):
                typed.append(f"{a} {c}:{v}; {c2}:{v2}")

        say = name
        if name[0].isdigit():
            say = SPOKEN_ORDINALS[name[0]] + name[1:]
        say = SPOKEN_NAMES.get(name, say).lower()
        c, v = pick(chapters)
        if single:
            spoken.append(f"{say} verse {words(v, rng)}")
        else:
            spoken.append(f"{say} chapter {words(c, rng)} verse {words(v, rng)}")
            c, v = pick(chapters)
            spoken.append(f"{say} {words(c, rng)} {words(v, rng)}")
            spoken.append(f"turn with me to {say} chapter {words(rng.randrange(len(chapters)) + 1, rng)}")
        c, v = pick(chapters)
        end = min(chapters[c - 1], v + rng.randrange(1, 5))
        if end > v and not single:
            spoken.append(f"{say} {words(c, rng)} verses {words(v, rng)} through {words(end, rng)}")
            spoken.append(f"let's read {say} {c} verse {v} to {end}")

    out = sys.stdout
    out.write("# Generated by bench/scripture/make_references.py; regenerate instead of editing.\n")
    for t in typed:
        out.write(f"typed\t{t}\n")
    for s in spoken:
        out.write(f"spoken\t{s}\n")
    print(f"{len(typed)} typed, {len(spoken)} spoken", file=sys.stderr)


if __name__ == "__main__":
    main()
