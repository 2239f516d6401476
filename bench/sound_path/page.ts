// The benchmark's page: the Broadcast page's own sound path for the seconds
// the core asks. A loopback source added through the Sound sources section
// (the core records it; the page takes its samples every 20 ms), mixed by
// the program's sound, encoded to AAC by the program's encoder and every
// chunk sent to the core (`bench_sent`). `bench_mark` brackets the turn,
// where the core reads the clock and the processor time.
import { pageBridge } from "../../ui/src/shared/bridge";
import { ProgramEncoder } from "../../ui/src/broadcast/encoder";
import { realTimers } from "../../ui/src/broadcast/frames";
import { ProgramAudio } from "../../ui/src/broadcast/programaudio";
import { SoundSection } from "../../ui/src/broadcast/sound";
import type { Desk } from "../../ui/src/broadcast/desk";

interface Turn {
  done?: boolean;
  wait?: boolean;
  seconds?: number;
}

const bridge = pageBridge();
const fail = (text: string) => void bridge.invoke("bench_failed", { text }).catch(() => {});
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// One mix and one section for the page's life, as on the Broadcast page.
const audio = new ProgramAudio(realTimers);
const section = new SoundSection({ bridge, audio, timers: realTimers, now: () => Date.now() } as unknown as Desk);
const rowsOf = (s: SoundSection) => (s as unknown as { rows: unknown[]; remove(r: unknown): void });

async function runTurn(seconds: number): Promise<void> {
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 720;
  let error = "";
  let chunks = 0;
  const enc = new ProgramEncoder(bridge, {
    canvas, width: 1280, height: 720, videoKbps: 4500, now: () => performance.now(), onError: (t) => (error ||= t),
    take: (p) => {
      if (p.kind !== "a" && p.kind !== "acfg") return;
      chunks++;
      void bridge.invokeRaw("bench_sent", p.bytes, { "x-kind": p.kind }).catch((e) => (error ||= String(e)));
    },
  });
  await bridge.invoke("bench_mark", { at: "start" });
  await section.add({ index: 0, name: "Monitor of Bench Desk", isDefault: false, id: "desk.monitor", monitor: true });
  // The path measured is the Broadcast page's: the mix and the core's samples on the audio thread.
  if (!(await audio.worklets())) throw new Error("the program's sound ran on the page, not on the audio thread");
  enc.start(true);
  const off = audio.subscribe((b) => enc.sound(b));
  await sleep(seconds * 1000);
  off();
  enc.stop();
  for (const r of [...rowsOf(section).rows]) rowsOf(section).remove(r);
  await bridge.invoke("bench_mark", { at: "end", chunks });
  if (error) throw new Error(error);
}

async function main(): Promise<void> {
  for (;;) {
    const t = await bridge.invoke<Turn>("bench_next");
    if (t.wait) {
      await sleep(25);
      continue;
    }
    if (t.done || !t.seconds) {
      await bridge.invoke("bench_bye");
      return;
    }
    await runTurn(t.seconds);
  }
}

main().catch((e) => fail(e instanceof Error ? e.message : String(e)));
