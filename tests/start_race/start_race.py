#!/usr/bin/env python3
"""The Start races of a fresh install, played on the real program again and again.

Run on two cores, after `make build`:  taskset -c 2,3 tests/start_race/start_race.py [--runs 20] [--only first|words]

Each run starts the program (build/app/main/vantora) on a fresh home folder
under a private X server with a window manager, beside a PulseAudio server of
its own whose null sink "Room" is the sound a volunteer tests with; the cloud
is a closed port on loopback and no account is signed in. Start is pressed
with Alt+L through the keyboard, as an operator does, and the program's page
console tells what the panel says, what was heard and which verses came.

"first": Start 2 s, 15 s or 30 s after the operator page came up, while the
program's own speed test may still be under way. Every run must listen on
this computer ("Listening to … · On this computer"), never fail with "Can't
reach the Vantora server".

"words": a sermon spoken by Festival plays into the room's sink, whose monitor
is the microphone; Start is pressed 0.1 to 0.4 s after the preacher's first
word (odd runs) or 0.1 to 0.4 s before it (even runs). Every run must keep the
first words ("Good morning church": the greeting's first word and "church"
heard before "joy"), never say it runs behind, and detect Romans 8:28, said
mid-sermon, no more than CAUGHT_UP_S later after its reference than the
median of the three newest runs whose Start came 5 s ahead of the sermon
(the engine caught up with live speech). Those runs come three first, then
one every five runs, so that both meet the machine's load of the moment;
one that ran behind fails and is left out of the median. A run with Start well ahead must not run behind
either: it is the program's fault, not the race's, and is counted.

"--engine whisper": the same races with a Whisper model in the fresh home's
models folder as the program's download leaves it ("speech-en-1.bin" and its
record; --whisper base.en, the program's first offer, at q8_0, or tiny.en,
its offer where base.en was too slow, at f16; the whisper hub tests and
benchmarks convert them into $VANTORA_HUB_CACHE/converted). The start-up
speed test judges it; a words run whose engine did not listen with it fails
and says why. Without it the shipped pocketsphinx engine listens, as on a
fresh install.

Needs Xvfb, openbox, xdotool, pulseaudio and pulseaudio-utils, festival with
festvox-us-slt-hts and sox (scripts/debian-packages.txt). Prints one line a
run and the figures; exit 0 when every run passed.
"""
import argparse
import array
import datetime
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Whole sentences as a preacher says them, the references run into their lead-ins.
OPENING = "Good morning church. It is a joy to see you all here this morning."
BEFORE_ROMANS = (OPENING + " Please turn with me to John chapter three verse sixteen. For God so loved the world, "
                 "that he gave his only begotten son. And then open with me to Romans chapter eight verse twenty eight.")
SERMON = BEFORE_ROMANS + " And we know that all things work together for good to them that love God."
# How much later than a Start well ahead of the sermon a verse may come
# once the engine caught up with live speech.
CAUGHT_UP_S = 0.3
# Runs with Start well ahead: a few first, then one every AHEAD_EVERY runs;
# each run is held to the newest AHEAD_FIRST of them.
AHEAD_FIRST = 3
AHEAD_EVERY = 5
FIRST_PRESS_S = [2, 15, 30]
# The program's catalogue of hub models: label, pinned revision, quantisation.
HUB_MODELS = {"base.en": ("Whisper base (English)", "911407f4214e0e1d82085af863093ec0b66f9cd6", "q8_0"),
              "tiny.en": ("Whisper tiny (English)", "87c7102498dcde7456f24cfd30239ca606ed9063", "f16")}
QUIET_S = 2.0  # before the first word of the clip


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def hub_cache():
    """Where the whisper hub tests keep the checkpoints and what they convert them into."""
    if os.environ.get("VANTORA_HUB_CACHE"):
        return os.environ["VANTORA_HUB_CACHE"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "vantora-tests", "hub")


def wait_until(what, ok, timeout, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if ok():
            return
        time.sleep(step)
    raise RuntimeError(f"{what} within {timeout:.0f} s")


class Desk:
    """A private X server with openbox, and a PulseAudio server of our own."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = []
        read, write = os.pipe()
        x = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                              "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(x)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until("openbox took on the screen", lambda: b"_NET_SUPPORTING_WM_CHECK" in subprocess.run(
            ["xprop", "-root", "-display", self.display], capture_output=True).stdout, 30)

        runtime = os.path.join(folder, "sound-run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        sock = os.path.join(runtime, "native")
        self.sound_env = {"PULSE_SERVER": "unix:" + sock, "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
                          "PULSE_STATE_PATH": os.path.join(folder, "sound-state")}
        self.procs.append(subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
             "--high-priority=no", "--disallow-exit", "-L",
             "module-null-source source_name=pulpit description='Pulpit Microphone'",
             "-L", "module-null-sink sink_name=room rate=48000 sink_properties=device.description=Room",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + sock],
            env=dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime, **self.sound_env),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until("the sound server answered", lambda: self.pactl("info").returncode == 0, 20)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=dict(os.environ, **self.sound_env), capture_output=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Program:
    """The program on a fresh home folder, its page console read as it comes, each line with its time."""

    def __init__(self, args, desk, home):
        shutil.rmtree(home, ignore_errors=True)
        self.home = home
        for d in ("data", "config", "cache", "run"):
            os.makedirs(os.path.join(home, d), mode=0o700)
        if args.model:
            # A model downloaded before this start, not yet judged here.
            models = os.path.join(home, "data", "app.vantora.desktop", "models")
            os.makedirs(models, mode=0o700)
            shutil.copyfile(args.model, os.path.join(models, "speech-en-1.bin"))
            if args.model_record:
                with open(os.path.join(models, "speech-en-1.json"), "w") as f:
                    json.dump(args.model_record, f, indent=2)
        env = dict(os.environ, DISPLAY=desk.display, HOME=home, XDG_DATA_HOME=home + "/data",
                   XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/run",
                   VANTORA_WEBVIEW_CONSOLE="1", VANTORA_API_URL=f"http://127.0.0.1:{free_port()}",
                   **desk.sound_env)
        self.desk = desk
        self.lines = []
        self.lock = threading.Lock()
        self.started = time.time()
        self.proc = subprocess.Popen([args.program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, text=True, errors="replace", bufsize=1,
                                     start_new_session=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.time(), line.rstrip("\n")))

    def seen(self, pattern, since=0.0):
        """(time, line) of the first line after `since` matching `pattern`, or None."""
        with self.lock:
            for at, line in self.lines:
                if at >= since and re.search(pattern, line):
                    return at, line
        return None

    def wait(self, pattern, timeout, since=0.0):
        found = []
        wait_until(f"the program said /{pattern}/", lambda: found.append(self.seen(pattern, since)) or found[-1]
                   or self.proc.poll() is not None, timeout, 0.02)
        if not found[-1]:
            raise RuntimeError(f"the program ended before it said /{pattern}/")
        return found[-1]

    def press(self, keys):
        """Keys to the operator window, given the keyboard first; the time of the press."""
        found = self.desk.xdotool("search", "--onlyvisible", "--name", "^Vantora$")
        window = found.stdout.split()[:1]
        if not window:
            raise RuntimeError("no operator window")
        self.desk.xdotool("windowactivate", "--sync", window[0])
        at = time.time()
        if self.desk.xdotool("key", "--clearmodifiers", keys).returncode != 0:
            raise RuntimeError("xdotool could not press " + keys)
        return at

    def settle(self, pattern, quiet, timeout, since):
        """Waits for the first line matching `pattern` after `since`, then until none came for `quiet` s: an
        engine behind live speech says its first words late, and its last ones later still. Both within
        `timeout` s, or a RuntimeError that says which did not come."""
        deadline = time.time() + timeout
        self.wait(pattern, timeout, since)

        def calm():
            with self.lock:
                last = max(at for at, l in self.lines if at >= since and re.search(pattern, l))
            return time.time() - last >= quiet
        wait_until(f"the words settled ({quiet:.0f} s with no new /{pattern}/)", calm,
                   max(0.0, deadline - time.time()), 0.2)

    def heard(self):
        with self.lock:
            return " ".join(m.group(1) for _, l in self.lines if (m := re.search(r"vantora: heard “(.*)”", l)))

    def pressed_at(self):
        """The core's own time of the last Start, from its service log."""
        logs = os.path.join(self.home, "data", "app.vantora.desktop", "logs")
        last = None
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            if not name.startswith("service-"):
                continue
            with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if "Start requested" in line:
                        last = line
        if not last:
            return None
        try:
            stamp = last.split()[0].rstrip("Z")
            return datetime.datetime.fromisoformat(stamp).replace(tzinfo=datetime.timezone.utc).timestamp()
        except ValueError:
            return None

    def output(self, tail=40):
        with self.lock:
            return "\n".join(l for _, l in self.lines[-tail:])

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.reader.join(10)
        shutil.rmtree(self.home, ignore_errors=True)


def engine_before(program):
    """What the page said would listen on this computer, last before now."""
    with program.lock:
        said = [l for _, l in program.lines if "vantora: on-device engine " in l]
    return said[-1].split("vantora: on-device engine ", 1)[-1] if said else "unknown"


def ready(program):
    return program.wait(r"vantora: operator page ready", 120)[0]


def first_start(args, desk, work, i):
    """Item 1: Start 2, 15 or 30 s after the page came up; listens on this computer."""
    desk.pactl("set-default-source", "pulpit")
    after = FIRST_PRESS_S[i % len(FIRST_PRESS_S)]
    program = Program(args, desk, os.path.join(work, f"first-{i}"))
    try:
        up = ready(program)
        time.sleep(max(0.0, up + after - time.time()))
        pressed = program.press("alt+l")
        # A Start that failed says why beside "Not listening"; the panel's
        # other redraws before the press lands do not count.
        got = program.wait(r"listening panel says (Listening to|Not listening.* \| )|Can't reach the Vantora server",
                           120, pressed)
        ok = "Listening to" in got[1] and "· On this computer" in got[1]
        if ok and program.seen(r"Can't reach the Vantora server"):
            ok = False
        said = got[1].split("says ", 1)[-1] if "says " in got[1] else got[1]
        return ok, f"Start {pressed - up:5.1f} s after the page came up: {said[:110]}"
    finally:
        program.close()


def synthesise(work):
    """The sermon as the room hears it (48 kHz stereo, QUIET_S of quiet first), the time its Romans
    reference ends, and where its first word begins."""
    def spoken(text, name):
        with open(os.path.join(work, name + ".txt"), "w") as f:
            f.write(text)
        subprocess.run(["text2wave", f.name, "-o", os.path.join(work, name + "-voice.wav")], check=True,
                       capture_output=True)
        out = os.path.join(work, name + ".wav")
        subprocess.run(["sox", os.path.join(work, name + "-voice.wav"), "-r", "48000", "-c", "2", "-b", "16", out,
                        "pad", str(QUIET_S), "3"], check=True)
        return out

    clip = spoken(SERMON, "sermon")
    # Festival speaks a text sentence by sentence, so the sermon's first
    # sentences sound as they do alone: where they end is where the Romans
    # reference ends in the whole sermon.
    upto = spoken(BEFORE_ROMANS, "upto")
    romans_end = last_sound(upto)
    return clip, first_sound(clip), romans_end


def samples(clip):
    with wave.open(clip) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        data = array.array("h", w.readframes(w.getnframes()))
    return data, rate, channels


def first_sound(clip):
    data, rate, channels = samples(clip)
    for i, v in enumerate(data):
        if abs(v) > 600:
            return i // channels / rate
    return 0.0


def last_sound(clip):
    data, rate, channels = samples(clip)
    for i in range(len(data) - 1, -1, -1):
        if abs(data[i]) > 600:
            return i // channels / rate
    return 0.0


def words_run(args, desk, work, clip, onset, romans_end, name, offset):
    """Start `offset` s from the preacher's first word (negative: before it). Whether the first words were kept,
    how long after its reference Romans 8:28 came, and a line."""
    desk.pactl("set-default-source", "room.monitor")
    program = Program(args, desk, os.path.join(work, name))
    player, played, pressed = None, None, None
    try:
        up = ready(program)
        # The program was opened a while before the service: its start-up
        # speed test has told its verdict.
        tested = program.wait(r"vantora: speed test", 300)[1].split("vantora: speed test ", 1)[-1]
        time.sleep(2)
        engine = engine_before(program)
        if args.engine == "whisper" and not engine.startswith("whisper"):
            raise RuntimeError(f"Whisper did not listen after the speed test ({tested[:90]}): {engine[:90]}")
        first_word = time.time() + 0.5 + max(onset, -offset)
        play_at, press_at = first_word - onset, first_word + offset
        for at, what in sorted([(play_at, "play"), (press_at, "press")]):
            time.sleep(max(0.0, at - time.time()))
            if what == "play":
                player = subprocess.Popen(["paplay", "--latency-msec=20", "-d", "room", clip],
                                          env=dict(os.environ, **desk.sound_env))
                played = time.time()
                first_word = played + onset
            else:
                pressed = program.press("alt+l")
        listening = program.wait(r"listening panel says (Listening to|Not listening.* \| )", 60, pressed)
        if "Listening to" not in listening[1]:
            raise RuntimeError("did not listen: " + listening[1])
        romans = program.wait(r"vantora: detected Romans 8:28", 90, played)
        player.wait(60)
        # The first words come as a final once the engine reached them; then
        # the last words' quiet ends them. Two minutes is far more than any
        # run that kept up.
        program.settle(r"vantora: heard “", quiet=4.0, timeout=120, since=pressed)
        pressed = program.pressed_at()
        said = program.heard().lower()
        words = re.sub(r"[^a-z ]", " ", said).split()
        church = next((k for k, w in enumerate(words) if w.startswith("church")), None)
        joy = next((k for k, w in enumerate(words) if w == "joy"), None)
        # The greeting's first words before "church", and that before the next sentence's "joy".
        kept = church is not None and 1 <= church <= 3 and (joy is None or church < joy)
        delay = romans[0] - (played + romans_end)
        core = "" if pressed is None else f" (core {pressed - first_word:+.2f} s)"
        behind = program.seen(r"listening panel says .*running behind", up) is not None
        if behind:
            core += ", the panel said it ran behind"
        side = "after" if offset > 0 else "before"
        # What the machine gave the engine: its own speed test, and the load.
        speed = re.search(r"ran ([0-9.]+) times", tested)
        verdict = speed.group(1) + " times as fast as spoken" if speed else tested[:70]
        machine = f"{engine.split(':')[0]}, speed test {verdict}; load {os.getloadavg()[0]:.1f}"
        return kept, delay, behind, (f"Start {abs(offset):.2f} s {side} the first word{core}: Romans 8:28 {delay:.2f} s "
                                     f"after its reference, heard “{said[:48]}…” ({machine})")
    finally:
        if player and player.poll() is None:
            player.kill()
            player.wait()
        program.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "app", "main", "vantora"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--only", choices=["first", "words"])
    ap.add_argument("--engine", choices=["shipped", "whisper"], default="shipped")
    ap.add_argument("--whisper", choices=sorted(HUB_MODELS), default="base.en",
                    help="the hub's Whisper model for --engine whisper, as the program downloads it")
    ap.add_argument("--model", help="a ggml Whisper file for --engine whisper instead")
    args = ap.parse_args()
    args.model_record = None
    if args.engine == "whisper":
        if not args.model:
            # What the program's download of that model leaves beside the file.
            label, revision, quant = HUB_MODELS[args.whisper]
            args.model = os.path.join(hub_cache(), "converted", f"ggml-{args.whisper}-{quant}.bin")
            args.model_record = {"model": f"whisper-{args.whisper}", "label": label,
                                 "repo": f"openai/whisper-{args.whisper}", "revision": revision, "quant": quant,
                                 "source": "hub", "speed": None}
        if not os.path.isfile(args.model):
            ap.error(f"no Whisper model at {args.model}: the whisper hub tests and benchmarks convert it from "
                     "the hub; or name a ggml file with --model")
    else:
        args.model = None
    print(f"engine: {args.engine}" + (f" ({args.model})" if args.model else ""), flush=True)
    # Stopped by a signal, the servers and the program it started go too (a
    # shell's background job would otherwise ignore Ctrl+C).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="vantora-start-race-")
    desk = Desk(work)
    failures = 0
    try:
        if args.only in (None, "first"):
            passed = 0
            for i in range(args.runs):
                try:
                    ok, said = first_start(args, desk, work, i)
                except RuntimeError as e:
                    ok, said = False, str(e)
                passed += ok
                print(f"first Start {i + 1:2}: {'ok  ' if ok else 'FAIL'} {said}", flush=True)
            failures += args.runs - passed
            print(f"first Start: {passed} of {args.runs} listened on this computer", flush=True)
        if args.only in (None, "words"):
            clip, onset, romans_end = synthesise(work)
            print(f"the sermon: first word at {onset:.2f} s, Romans 8:28 said by {romans_end:.2f} s", flush=True)
            # The engine caught up: as late as runs whose Start came well
            # ahead, played among the others so that both meet the same load.
            ahead, ahead_failed = [], 0

            def ahead_run(n):
                try:
                    kept, delay, behind, said = words_run(args, desk, work, clip, onset, romans_end, f"ahead-{n}", -5.0)
                    ok = kept and not behind
                    # One that ran behind is no measure of caught up.
                    if not behind:
                        ahead.append(delay)
                except RuntimeError as e:
                    ok, said = False, str(e)
                print(f"Start 5 s ahead {n + 1}: {'ok  ' if ok else 'FAIL'} {said}", flush=True)
                return not ok

            for n in range(AHEAD_FIRST):
                ahead_failed += ahead_run(n)
            kept_n, delays, limits, passed = 0, [], [], 0
            for i in range(args.runs):
                if i and i % AHEAD_EVERY == 0:
                    ahead_failed += ahead_run(AHEAD_FIRST + i // AHEAD_EVERY - 1)
                lead = 0.1 + 0.3 * ((i * 7) % 10) / 9
                offset = lead if i % 2 else -lead
                try:
                    if not ahead:
                        raise RuntimeError("no run with Start well ahead kept up with the sermon to compare with")
                    limit = statistics.median(ahead[-AHEAD_FIRST:]) + CAUGHT_UP_S
                    kept, delay, behind, said = words_run(args, desk, work, clip, onset, romans_end, f"words-{i}",
                                                          offset)
                    kept_n += kept
                    delays.append(delay)
                    limits.append(limit)
                    ok = kept and not behind and delay <= limit
                    said += f" [allowed {limit:.2f} s]"
                except RuntimeError as e:
                    ok, said = False, str(e)
                passed += ok
                print(f"first words {i + 1:2}: {'ok  ' if ok else 'FAIL'} {said}", flush=True)
            failures += args.runs - passed + ahead_failed
            if delays:
                print(f"first words: {passed} of {args.runs} passed; first words kept in {kept_n}; Romans 8:28 after "
                      f"its reference: median {statistics.median(delays):.2f} s, {min(delays):.2f} to "
                      f"{max(delays):.2f} s (Start 5 s ahead: {', '.join(f'{d:.2f}' for d in ahead)} s, "
                      f"{ahead_failed} of them failed; allowed {min(limits):.2f} to {max(limits):.2f} s)", flush=True)
    finally:
        desk.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{failures} failed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
