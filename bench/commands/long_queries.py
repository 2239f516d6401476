#!/usr/bin/env python3
"""How long the search and parse commands take on very long texts, on the
real core (vantora-invoke), and whether the core answers other commands
meanwhile.

Each text is what a volunteer might paste by mistake into a search box: a
whole sermon's words (48,000), "a" typed 50,000 times, a megabyte of words.
For every command and text the answer's time is measured from the line's
write to its answer; a command still running at --cap seconds is stopped
(the core with it) and reported as "> cap".

With --meanwhile (a vantora-invoke that knows "nowait"), each long command is
sent without waiting and a quick command follows at once; the quick one's
time is how long the program stays unanswered.

  bench/commands/long_queries.py --invoke build/tools/vantora_invoke/vantora-invoke [--cap 60] [--meanwhile]
"""
import argparse
import json
import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

PSALM = (
    "The Lord is my shepherd I shall not want He maketh me to lie down in green pastures he leadeth me "
    "beside the still waters He restoreth my soul he leadeth me in the paths of righteousness for his name's "
    "sake Yea though I walk through the valley of the shadow of death I will fear no evil for thou art with me "
    "thy rod and thy staff they comfort me"
).split()


def words(n):
    return " ".join(PSALM[i % len(PSALM)] for i in range(n))


def megabyte():
    text = words(230_000)
    return text[: 1 << 20]


TEXTS = {
    "48,000 words": words(48_000),
    '50,000 x "a"': " ".join(["a"] * 50_000),
    "1 MB of words": megabyte(),
    # The longest searches taken (1000 characters), in the shapes that cost most.
    '500 x "a" (at the bound)': " ".join(["a"] * 500)[:1000],
    "1,000 characters of words (at the bound)": words(400)[:1000],
}

COMMANDS = {
    "songs_search": lambda q: {"query": q},
    "transcription_search": lambda q: {"query": q},
    "transcription_search_sessions": lambda q: {"query": q},
    "bible_search_text": lambda q: {"query": q, "translation": "KJV"},
    "scripture_search": lambda q: {"query": q},
    "song_read_pasted": lambda q: {"text": q},
}

QUICK = {"cmd": "bible_get_translations", "args": {}}


class Core:
    def __init__(self, invoke):
        self.folder = tempfile.mkdtemp(prefix="long-queries-")
        self.proc = subprocess.Popen(
            ["taskset", "-c", os.environ.get("LONG_QUERIES_CPUS", "2-11"), invoke, "--app-data", self.folder],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.proc.stdout, selectors.EVENT_READ)
        self.buf = b""
        self.next_id = 0
        # A service with words in the history, so the history searches read rows.
        self.send({"session": "start", "sttMode": "cloud"})
        self.send({"transcript": {"text": "The Lord is my shepherd I shall not want", "final": True}})
        self.send({"session": "end"})
        for _ in range(2):
            if self.wait_line(lambda j: "session" in j, 60) is None:
                raise SystemExit("vantora-invoke did not start a history session")

    def send(self, line):
        self.proc.stdin.write((json.dumps(line) + "\n").encode())
        self.proc.stdin.flush()

    def wait_line(self, want, timeout):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buf:
                raw, self.buf = self.buf.split(b"\n", 1)
                j = json.loads(raw)
                if want(j):
                    return j
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            if not self.sel.select(left):
                return None
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                return None
            self.buf += chunk

    def call(self, cmd, args, cap, nowait=False):
        self.next_id += 1
        i = self.next_id
        line = {"cmd": cmd, "args": args, "id": i, "timeout_ms": int(cap * 1000) + 1000}
        if nowait:
            line["nowait"] = True
        start = time.monotonic()
        self.send(line)
        return i, start

    def answer(self, i, start, cap):
        j = self.wait_line(lambda j: j.get("id") == i, cap)
        return (time.monotonic() - start, j)

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def said(j):
    if j is None:
        return "no answer"
    if j.get("ok"):
        v = j.get("value")
        return f"answered ({len(v)} items)" if isinstance(v, list) else "answered"
    e = j.get("error")
    return "refused: " + (e if isinstance(e, str) else json.dumps(e))[:110]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--invoke", required=True)
    ap.add_argument("--cap", type=float, default=60)
    ap.add_argument("--meanwhile", action="store_true")
    ap.add_argument("--only", default="", help="commands to run, separated by commas")
    a = ap.parse_args()
    only = [c for c in a.only.split(",") if c]
    core = Core(a.invoke)
    print(f"| command | text | answer | {'quick command meanwhile | ' if a.meanwhile else ''}what it said |")
    print(f"|---|---|---|{'---|' if a.meanwhile else ''}---|")
    for cmd, make in COMMANDS.items():
        if only and cmd not in only:
            continue
        for name, text in TEXTS.items():
            i, start = core.call(cmd, make(text), a.cap, nowait=a.meanwhile)
            quick = ""
            if a.meanwhile:
                qi, qstart = core.call(QUICK["cmd"], QUICK["args"], a.cap)
                qt, qj = core.answer(qi, qstart, a.cap)
                quick = f"{qt * 1000:.1f} ms | " if qj else f"> {a.cap:.0f} s | "
                core.send({"await": True})
            t, j = core.answer(i, start, a.cap)
            if j is None:
                print(f"| {cmd} | {name} | > {a.cap:.0f} s | {quick}still running; stopped |", flush=True)
                core.kill()
                core = Core(a.invoke)
                continue
            print(f"| {cmd} | {name} | {t * 1000:.1f} ms | {quick}{said(j)} |", flush=True)
    core.close()


if __name__ == "__main__":
    sys.exit(main())
