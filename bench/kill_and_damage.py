#!/usr/bin/env python3
"""Kills the core with SIGKILL at random moments while it writes into each of
the church's stores, then damages each file, and reports what a volunteer
would meet at the next start.

    bench/kill_and_damage.py [--build build] [--kills 60] [--seed 1] [--only notes,songs] [--keep]

The core is the program's own (vantora-invoke: the real set-up, commands and
SQLCipher stores, with no window), each run in a data folder and a home of
its own under a temporary folder, its web remote on loopback.

Kills: each store gets `--kills` runs writing one thing after another (a
setting, a transcript line, a song, a deck, a service, a collection, a note,
a Bible); each write whose answer came back is remembered, and the run's
process group is killed -9 at a random moment. After every kill the file is
checked whole (SQLite's integrity check on a copy, or read as JSON) and no
file may have been set aside; after the last one a fresh start reads the
store back through the program's own commands: an answered write that is
not there is lost.

Damage: each file is damaged the ways files are met damaged (cut in half,
first page overwritten, bytes that are not a database; for settings.json a
byte that is not UTF-8 and a value of the wrong type) and the program
started over it. The damaged bytes must still be there (set aside beside a
fresh file, or for user-songs.db left in place), the operator told (a
file_notices_list entry naming the file), and the store must take a write
again (user-songs.db: the shipped hymns still list).

Prints one line per store and per file and a summary; exits 1 when an
answered write was lost, a kill damaged a file, or a damaged file was not
kept and said. Every process it starts and every folder it makes are gone
when it ends, however it ends (Ctrl-C and SIGTERM included), unless --keep.
"""

import argparse
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

LIVE = set()  # runs whose process group may still be there
LIVE_LOCK = threading.Lock()


class Run:
    """One vantora-invoke over a data folder, fed line by line, in a process
    group of its own so that a kill takes everything it started."""

    def __init__(self, invoke, data, env):
        self.proc = subprocess.Popen(
            [str(invoke), "--app-data", str(data)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True, bufsize=1, env=env, start_new_session=True)
        with LIVE_LOCK:
            LIVE.add(self)
        self.answers = {}
        self.events = []
        self.killed = False
        self.last_error = None
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                j = json.loads(line)
            except ValueError:
                continue
            if not isinstance(j, dict):
                continue
            # A session line answers with the session's own word.
            key = f"session:{j['session']}" if "session" in j else str(j.get("id")) if "cmd" in j else None
            with self.cond:
                if key:
                    self.answers[key] = j
                elif "event" in j:
                    self.events.append(j)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def alive(self):
        # poll() says "running" while another thread waits for the process.
        return not self.killed and self.proc.poll() is None

    def send(self, obj):
        try:
            self.proc.stdin.write(json.dumps(obj) + "\n")
            self.proc.stdin.flush()
            return True
        except (BrokenPipeError, ValueError, OSError):
            return False

    def call(self, cmd, args=None, timeout=60.0):
        ident = f"q{time.monotonic_ns()}"
        line = {"cmd": cmd, "id": ident, "timeout_ms": int(timeout * 1000)}
        if args is not None:
            line["args"] = args
        if not self.send(line):
            return None
        return self.wait(ident, timeout)

    def ok(self, cmd, args=None, timeout=60.0):
        """True when answered ok, False when refused (the error kept), None
        when no answer came (the process was killed)."""
        a = self.call(cmd, args, timeout)
        if a is None:
            return None
        if not a.get("ok"):
            self.last_error = f"{cmd}: {a.get('error')}"
            return False
        return True

    def value(self, cmd, args=None, timeout=60.0):
        """The answer's value when it is ok, else None."""
        a = self.call(cmd, args, timeout)
        if not a or not a.get("ok"):
            return None
        v = a.get("value")
        if isinstance(v, str):
            try:
                return json.loads(v)
            except ValueError:
                return v
        return v

    def wait(self, ident, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while ident not in self.answers and self.alive():
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(min(left, 0.5))
            return self.answers.get(ident)

    def kill(self):
        self.killed = True
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.proc.wait()
        self.reader.join(timeout=10)
        with LIVE_LOCK:
            LIVE.discard(self)

    def end(self):
        """Ends the script the orderly way (end of its input), killed after 60 s."""
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
        # Whatever it left in its group goes too.
        self.kill()


def kill_everything():
    with LIVE_LOCK:
        runs = list(LIVE)
    for r in runs:
        r.kill()


# ---- the stores: one write, and what reads them back ----------------------

def numbered(items, key, word):
    """The n of every "<word> n" among the items' `key`."""
    out = set()
    for it in items or []:
        text = str((it or {}).get(key, ""))
        parts = text.split()
        if len(parts) == 2 and parts[0] == word and parts[1].isdigit():
            out.add(int(parts[1]))
    return out


class Settings:
    label, file = "settings", "settings.json"

    def write(self, run, n):
        return run.ok("settings_update", {"updates": {"church_profile": {"church_name": f"Church {n}"}}})

    def present(self, run, acked):
        settings = run.value("settings_get")
        if not isinstance(settings, dict):
            return set()
        name = str(settings.get("church_profile", {}).get("church_name", ""))
        last = int(name.split()[-1]) if name.startswith("Church ") and name.split()[-1].isdigit() else -1
        # Each write replaces the one before: kept are all up to the stored one.
        return {n for n in acked if n <= last}


class History:
    label, file = "history", "transcriptions.db"

    def begin(self, run):
        run.send({"session": "start", "sttMode": "enhanced"})
        a = run.wait("session:start", 60)
        return bool(a and a.get("ok"))

    def write(self, run, n):
        # A final line as a preacher says it; taken once detection has handled
        # it (its segment is saved before), which the ping after it shows.
        run.send({"transcript": {"text": f"line {n} and now turn with me to the letter to the Romans", "isFinal": True}})
        return run.ok("ping")

    def present(self, run, acked):
        found = set()
        for s in run.value("transcription_get_sessions", {"limit": 100000, "offset": 0}) or []:
            d = run.value("transcription_get_session", {"id": s["id"]}) or {}
            for seg in d.get("segments", []) or []:
                words = str(seg.get("text", "")).split()
                if len(words) > 1 and words[0] == "line" and words[1].isdigit():
                    found.add(int(words[1]))
        return found & set(acked)

    def open_sessions(self, run):
        return sum(1 for s in run.value("transcription_get_sessions", {"limit": 100000, "offset": 0}) or []
                   if s.get("ended_at") is None)


class Songs:
    label, file = "songs", "user-songs.db"

    def write(self, run, n):
        return run.ok("songs_upsert", {"song": {"title": f"Song {n}", "lyrics": f"Verse {n}\nAmazing love how can it be"}})

    def present(self, run, acked):
        songs = [s for s in run.value("songs_list", {"limit": 1000000}) or [] if s.get("source") == "user"]
        return numbered(songs, "title", "Song") & set(acked)

    def usable(self, run):
        """The shipped hymns list even when the user's file is damaged."""
        songs = run.value("songs_list", {"limit": 1000000}) or []
        return any(s.get("source") != "user" for s in songs)


class Presentations:
    label, file = "presentations", "user-songs.db"

    def write(self, run, n):
        deck = {"slides": [{"id": f"s{n}", "elements": [{"type": "text", "text": f"Welcome to week {n}"}]}]}
        return run.ok("presentation_save", {"presentation": {"id": f"deck-{n}", "name": f"Deck {n}", "thumb": None, "deck": deck}})

    def present(self, run, acked):
        return numbered(run.value("presentations_list"), "name", "Deck") & set(acked)


class ServicePlans:
    label, file = "service plans", "user-songs.db"

    def write(self, run, n):
        plan = {"uuid": f"local-{n:08x}", "service_date": "2026-12-27", "title": f"Service {n}",
                "items": [{"kind": "song", "title": "Amazing Grace"}]}
        return run.ok("local_service_plan_save", {"plan": plan})

    def present(self, run, acked):
        plans = [p.get("plan") or {} for p in run.value("local_service_plans_list") or []]
        return numbered(plans, "title", "Service") & set(acked)


class Collections:
    label, file = "library collections", "user-songs.db"

    def write(self, run, n):
        return run.ok("library_collection_save", {"name": f"Collection {n}", "position": n})

    def present(self, run, acked):
        return numbered(run.value("library_collections_list"), "name", "Collection") & set(acked)


class Notes:
    label, file = "notes", "notes.db"

    def write(self, run, n):
        return run.ok("notes_save", {"id": None, "title": f"Note {n}", "content": f"Point {n}: grace is a gift",
                                     "displayTitle": None})

    def present(self, run, acked):
        return numbered(run.value("notes_list"), "title", "Note") & set(acked)


def letters(n):
    """n as capital letters: 1 A, 26 Z, 27 AA."""
    out = ""
    while n > 0:
        n, r = divmod(n - 1, 26)
        out = chr(65 + r) + out
    return out


class Bibles:
    label, file = "imported Bibles", "imported-bibles.db"
    sources = None  # the folder of the files imported, set at start

    def source(self, n):
        path = self.sources / f"bible-{n}.json"
        if not path.exists():
            verses = [{"book": "John", "chapter": 3, "verse": v, "text": f"Verse {v} of the Bible numbered {n}"}
                      for v in range(1, 31)]
            path.write_text(json.dumps({"name": f"Bible {n}", "abbreviation": "K" + letters(n), "verses": verses}))
        return str(path)

    def write(self, run, n):
        return run.ok("bible_import_commit", {"path": self.source(n),
                                         "opts": {"attestationAccepted": True, "acknowledgedCopyright": False}})

    def present(self, run, acked):
        return numbered(run.value("bible_import_list"), "fullName", "Bible") & set(acked)


STORES = [Settings(), History(), Songs(), Presentations(), ServicePlans(), Collections(), Notes(), Bibles()]


# ---- checks on the files themselves ---------------------------------------

SET_ASIDE = (".corrupt-", ".damaged-")


def set_aside_files(data):
    return sorted(p.name for p in data.iterdir() if any(s in p.name for s in SET_ASIDE))


def file_whole(path, scratch):
    """None when whole (or absent), else why not. A database is checked on a
    copy with its journal, so the check changes nothing the next run meets."""
    if not path.exists():
        return None
    if path.suffix == ".json":
        try:
            json.loads(path.read_bytes().decode("utf-8"))
            return None
        except (ValueError, UnicodeDecodeError) as e:
            return f"not JSON: {e}"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    copy = scratch / path.name
    for side in ("", "-wal"):
        if Path(str(path) + side).exists():
            shutil.copyfile(str(path) + side, str(copy) + side)
    try:
        c = sqlite3.connect(str(copy))
        try:
            got = c.execute("PRAGMA integrity_check").fetchone()[0]
        finally:
            c.close()
        return None if got == "ok" else got
    except sqlite3.DatabaseError as e:
        return str(e)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def kill_runs(invoke, env, store, kills, rng, work):
    data = work / f"kill-{store.label.replace(' ', '-')}"
    data.mkdir(parents=True)
    acked, damaged, n, runs = [], [], 0, 0
    for _ in range(kills):
        run = Run(invoke, data, env)
        if not run.call("ping", timeout=120) or (hasattr(store, "begin") and not store.begin(run)):
            run.kill()
            damaged.append("the program did not start over the file the last kill left")
            continue
        runs += 1
        # The kill falls at a random moment once writes are being answered
        # (the first one may wait for what a start loads lazily).
        killer = threading.Timer(rng.uniform(0.0, 1.5), run.kill)
        while run.alive():
            n += 1
            got = store.write(run, n)
            if got:
                acked.append(n)
            elif got is False and not run.killed:
                # Refused in words: not a kill's doing.
                damaged.append(f"write {n} refused: {run.last_error}")
                break
            elif got is not True:
                break
            if not killer.is_alive() and not killer.finished.is_set():
                killer.start()
        killer.cancel()
        run.kill()
        why = file_whole(data / store.file, work / "scratch")
        if why:
            damaged.append(why)
    check = Run(invoke, data, env)
    check.call("ping", timeout=120)
    present = store.present(check, acked)
    left_open = store.open_sessions(check) if hasattr(store, "open_sessions") else 0
    said = check.value("file_notices_list") or []
    check.end()
    if said:
        damaged.append("the next start found a damaged file: " + "; ".join(x.get("text", "") for x in said))
    if set_aside_files(data):
        damaged.append("set aside after a kill: " + ", ".join(set_aside_files(data)))
    return {"runs": runs, "answered": len(acked), "lost": len(set(acked) - present), "damaged": damaged,
            "left_open": left_open}


# ---- damage ----------------------------------------------------------------

def cut_in_half(b):
    return b[: len(b) // 2]


def first_page_overwritten(b):
    return b"Z" * 100 + b[100:]


def not_a_database(b):
    return random.Random(len(b)).randbytes(max(len(b), 8192))


def byte_not_utf8(b):
    # A letter of the church's name written in another encoding.
    return b.replace(b"Church ", b"Church \xe9", 1)


def wrong_type(b):
    j = json.loads(b)
    j["display_theme"] = []
    return json.dumps(j, indent=2).encode()


DB_DAMAGE = [("cut in half", cut_in_half), ("first page overwritten", first_page_overwritten),
             ("not a database", not_a_database)]
JSON_DAMAGE = [("cut in half", cut_in_half), ("a byte that is not UTF-8", byte_not_utf8),
               ("a value of the wrong type", wrong_type), ("not JSON at all", not_a_database)]


def damage_runs(invoke, env, store, work):
    out = []
    for label, spoil in (JSON_DAMAGE if store.file.endswith(".json") else DB_DAMAGE):
        data = work / f"damage-{store.file}-{label.replace(' ', '-')}"
        data.mkdir(parents=True)
        run = Run(invoke, data, env)
        run.call("ping", timeout=120)
        if hasattr(store, "begin"):
            store.begin(run)
        for n in range(1, 30):
            store.write(run, n)
        run.end()
        path = data / store.file
        for side in ("-wal", "-shm"):
            if Path(str(path) + side).exists():
                # What the journal holds goes into the file first, as a clean exit leaves it.
                c = sqlite3.connect(str(path))
                c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
                c.close()
        for side in ("-wal", "-shm"):
            Path(str(path) + side).unlink(missing_ok=True)
        spoiled = spoil(path.read_bytes())
        path.write_bytes(spoiled)

        run = Run(invoke, data, env)
        run.call("ping", timeout=120)
        # The program meets the file as a volunteer's first action would.
        if hasattr(store, "begin"):
            store.begin(run)
        wrote = store.write(run, 1000)
        usable = store.usable(run) if hasattr(store, "usable") else (wrote and 1000 in store.present(run, [1000]))
        notices = run.value("file_notices_list") or []
        run.end()
        said = [x for x in notices if x.get("file") == store.file]
        kept = [p for p in data.iterdir() if p.name.startswith(store.file + ".") and p.read_bytes() == spoiled]
        where = kept[0].name if kept else (f"{store.file} in place" if path.exists() and path.read_bytes() == spoiled else None)
        out.append({"damage": label, "said": bool(said), "kept": where is not None, "where": where or "nowhere",
                    "usable": bool(usable), "text": said[0].get("text", "") if said else ""})
    return out


def home_env(work):
    home = work / "home"
    for sub in ("config", "cache", "data", "run"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    os.chmod(home / "run", 0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"), "XDG_CACHE_HOME": str(home / "cache"),
                "XDG_DATA_HOME": str(home / "data"), "XDG_RUNTIME_DIR": str(home / "run"),
                # The web remote listens on loopback, on a port the system picks.
                "VANTORA_REMOTE_LOOPBACK": "1"})
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--kills", type=int, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--only", default="", help="labels of the stores to run, comma-separated (default: all)")
    ap.add_argument("--no-damage", action="store_true", help="kills only")
    ap.add_argument("--keep", action="store_true", help="leave the data folders for a look")
    args = ap.parse_args()
    invoke = Path(args.build) / "tools" / "vantora_invoke" / "vantora-invoke"
    if not invoke.exists():
        sys.exit(f"no {invoke}: build first")
    invoke = invoke.resolve()
    stores = [s for s in STORES if not args.only or s.label in args.only.split(",")]
    if not stores:
        sys.exit("no store named " + args.only + "; the stores: " + ", ".join(s.label for s in STORES))

    # A stop from outside ends it the way its own end does.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda s, f: sys.exit(128 + s))
    rng = random.Random(args.seed)
    work = Path(tempfile.mkdtemp(prefix="vantora-kill-"))
    env = home_env(work)
    Bibles.sources = work / "bible-sources"
    Bibles.sources.mkdir()
    totals = {"kills": 0, "answered": 0, "lost": 0, "damaged": 0, "damage_runs": 0, "kept_and_said": 0, "usable": 0}
    started = time.monotonic()
    try:
        for store in stores:
            k = kill_runs(invoke, env, store, args.kills, rng, work)
            totals["kills"] += k["runs"]
            totals["answered"] += k["answered"]
            totals["lost"] += k["lost"]
            totals["damaged"] += len(k["damaged"])
            extra = f", sessions left open after the next start {k['left_open']}" if store.file == "transcriptions.db" else ""
            print(f"{store.label} ({store.file}): {k['runs']} kills, {k['answered']} answered writes, lost {k['lost']}, "
                  f"damaged by a kill {len(k['damaged'])}{extra}", flush=True)
            for why in k["damaged"][:5]:
                print(f"    {why}", flush=True)
        seen = set()
        for store in ([] if args.no_damage else stores):
            if store.file in seen:
                continue
            seen.add(store.file)
            for r in damage_runs(invoke, env, store, work):
                totals["damage_runs"] += 1
                totals["kept_and_said"] += r["said"] and r["kept"]
                totals["usable"] += r["usable"]
                print(f"{store.file} {r['damage']}: {'said' if r['said'] else 'NOT SAID'}, "
                      f"{'kept as ' + r['where'] if r['kept'] else 'NOT KEPT'}, "
                      f"{'the store works again' if r['usable'] else 'the store does NOT work'}"
                      + (f" — “{r['text']}”" if r["text"] else ""), flush=True)
    finally:
        kill_everything()
        if args.keep:
            print(f"data folders kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    share = 100.0 * totals["kept_and_said"] / totals["damage_runs"] if totals["damage_runs"] else 100.0
    print(f"summary: {totals['kills']} kills into {len(stores)} stores, answered writes {totals['answered']}, "
          f"lost {totals['lost']}, files damaged by a kill {totals['damaged']}; damaged files kept and said "
          f"{share:.0f} % ({totals['kept_and_said']} of {totals['damage_runs']}), the store working again after "
          f"{totals['usable']} of {totals['damage_runs']}; {time.monotonic() - started:.0f} s")
    return 0 if totals["lost"] == 0 and totals["damaged"] == 0 and share == 100.0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        kill_everything()
        sys.exit(130)
