// The program's sound: the media sources on air and the sound sources (the
// room's microphones and line inputs) mixed in the page, taken as blocks of
// planar 32-bit floats for the encoder and NDI. The room hears the media
// alone: a microphone played back into the room it hears would howl. With
// nothing playing (or no audio context) the blocks are silence, so a stream
// always carries sound.
import { errorText } from "../shared/bridge";
import type { Timers } from "./frames";
import { MediaSound } from "./mediasound";
import { volunteerText } from "./messages";
import workletUrl from "./sound.worklet.ts?worker&url";

export const AUDIO_RATE = 48000;
export const AUDIO_CHANNELS = 2;
const BLOCK = 1024;
// How often the clips made ready are named to the core again.
const PREPARE_AGAIN_MS = 30_000;

export interface AudioBlock {
  rate: number;
  // One array a channel, all of one length.
  channels: Float32Array[];
  // Microseconds on the page's clock: when its sound happened in the room.
  timestampUs: number;
  // How far behind the room it was rendered (the core's sound sources'
  // cushion on a busy computer): a change of it moves the sound that much at once.
  lateUs?: number;
}

// A block as the core's raw audio commands take it: channel after channel,
// each sample a little-endian float.
export function planarBody(channels: Float32Array[]): Uint8Array {
  const n = channels[0]?.length ?? 0;
  const out = new Uint8Array(channels.length * n * 4);
  const view = new DataView(out.buffer);
  channels.forEach((ch, c) => {
    for (let i = 0; i < n; i++) view.setFloat32((c * n + i) * 4, ch[i], true);
  });
  return out;
}

export function audioHeaders(block: AudioBlock): Record<string, string> {
  return { "x-rate": String(block.rate), "x-channels": String(block.channels.length), "x-samples": String(block.channels[0]?.length ?? 0) };
}

type Listener = (b: AudioBlock) => void;

// The audio context's clock on the page's: the context counts the samples it
// renders at its sound card's rate, which parts from the computer's clock (a
// few hundred ppm is common: 300 ms over a ten-minute recording at 500).
// Readings of both clocks at one moment are fitted with a line over the last
// minute. On a busy computer the context renders in bursts, and a reading
// may lie far off the line: such readings are left out, and only a run of
// them on one side (the context stalled and lost the time) starts the fit
// afresh.
export class SoundClock {
  private points: { ctx: number; page: number }[] = [];
  private fit: { ctx: number; page: number; slope: number } | null = null;
  private last = -Infinity;
  private off = 0;
  private offSide = 0;
  // Since the last `told`: readings left out, fits started afresh, and the
  // farthest a kept reading lay from the line (ms).
  outliers = 0;
  restarts = 0;
  spread = 0;

  constructor(private readonly windowMs = 60_000, private readonly everyMs = 200, private readonly breakMs = 300, private readonly breakRun = 5) {}

  // Both clocks read together: context seconds, page milliseconds.
  note(ctxSec: number, pageMs: number): void {
    if (!Number.isFinite(ctxSec) || !Number.isFinite(pageMs)) return;
    if (pageMs - this.last < this.everyMs) return;
    this.last = pageMs;
    if (this.fit) {
      const r = pageMs - this.pageMs(ctxSec);
      if (Math.abs(r) > this.breakMs) {
        const side = Math.sign(r);
        this.off = side === this.offSide ? this.off + 1 : 1;
        this.offSide = side;
        this.outliers++;
        if (this.off < this.breakRun) return;
        this.points = [];
        this.restarts++;
      } else {
        this.spread = Math.max(this.spread, Math.abs(r));
      }
    }
    this.off = 0;
    this.points.push({ ctx: ctxSec * 1000, page: pageMs });
    while (this.points.length > 2 && pageMs - this.points[0].page > this.windowMs) this.points.shift();
    this.refit();
  }

  // What the support log says of it; starts the counts again.
  told(): string {
    const t = `${this.ppm()} ppm from the page's (${this.points.length} readings, within ${Math.round(this.spread)} ms; ${this.outliers} left out, ${this.restarts} fresh starts)`;
    this.outliers = 0;
    this.restarts = 0;
    this.spread = 0;
    return t;
  }

  // Starts afresh (a context that stopped running).
  reset(): void {
    this.points = [];
    this.fit = null;
    this.last = -Infinity;
    this.off = 0;
  }

  // The context's time (s) of a moment on the page's clock (ms); none before
  // the first reading.
  ctxSec(pageMs: number): number {
    const f = this.fit;
    if (!f) return NaN;
    return (f.ctx + (pageMs - f.page) / f.slope) / 1000;
  }

  // The page's milliseconds a millisecond of the context's.
  slope(): number {
    return this.fit?.slope ?? 1;
  }

  // The page's time (ms) of a moment on the context's clock (s); none before
  // the first reading.
  pageMs(ctxSec: number): number {
    const f = this.fit;
    if (!f) return NaN;
    return f.page + (ctxSec * 1000 - f.ctx) * f.slope;
  }

  // How far the context's rate is from the page's, in parts per million
  // (positive: the context counts faster).
  ppm(): number {
    return this.fit ? Math.round((1 / this.fit.slope - 1) * 1e6) : 0;
  }

  private refit(): void {
    const pts = this.points;
    const n = pts.length;
    let mc = 0;
    let mp = 0;
    for (const p of pts) {
      mc += p.ctx / n;
      mp += p.page / n;
    }
    let cc = 0;
    let cp = 0;
    for (const p of pts) {
      cc += (p.ctx - mc) ** 2;
      cp += (p.ctx - mc) * (p.page - mp);
    }
    // Over a few seconds the readings' jitter says more than the rates do.
    const span = n > 1 ? pts[n - 1].page - pts[0].page : 0;
    const slope = span >= 10_000 && cc > 0 ? Math.min(1.01, Math.max(0.99, cp / cc)) : 1;
    this.fit = { ctx: mc, page: mp, slope };
  }
}

// Peak of a block of samples in dB below full scale; -Infinity for silence.
export function peakDb(samples: Float32Array): number {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
  return peak > 0 ? 20 * Math.log10(peak) : -Infinity;
}

// A level as a meter shows it: 0 at -60 dB or below, 1 at full scale.
export function meterFraction(db: number): number {
  return Number.isFinite(db) ? Math.max(0, Math.min(1, (db + 60) / 60)) : 0;
}

// The peak an analyser saw over its last window.
export function analyserPeakDb(a: AnalyserNode, scratch: Float32Array): number {
  a.getFloatTimeDomainData(scratch);
  return peakDb(scratch);
}

export class ProgramAudio {
  private readonly listeners = new Set<Listener>();
  private readonly mediaListeners = new Set<Listener>();
  private ctx: AudioContext | null = null;
  // The media sources alone, and the program: media and sound sources.
  private media: GainNode | null = null;
  private bus: GainNode | null = null;
  private meter: AnalyserNode | null = null;
  private monitorGain: GainNode | null = null;
  private readonly scratch = new Float32Array(2048);
  private readonly attached = new WeakSet<HTMLMediaElement>();
  private readonly taken = new WeakSet<HTMLMediaElement>();
  private readonly waiting = new WeakSet<HTMLMediaElement>();
  private handle: unknown = null;
  // Whether a media source's sound has joined; told as it does (the level
  // meters run from then on).
  mediaSeen = false;
  onMedia: (() => void) | null = null;
  // How far behind the room the program's sound is rendered, in ms (the
  // cushion of the sound sources the core records, on a busy computer): a
  // recording's end waits for its last moments.
  soundBehindMs(): number {
    return this.lateMs;
  }
  private lateMs = 0;
  private worklet: Promise<boolean> = Promise.resolve(false);
  // The taps, held: a node only the audio graph holds may be collected with
  // its handler, and the recording's sound stopped a few seconds in.
  private readonly taps: AudioNode[] = [];
  private sent = 0;
  private started = 0;
  private readonly clock = new SoundClock();
  private toldClock = -Infinity;

  constructor(
    private readonly timers: Timers,
    private readonly now: () => number = () => performance.now(),
    // The core, for a clip's sound decoded there.
    private readonly invoke: ((cmd: string, args: Record<string, unknown>) => Promise<unknown>) | null = null,
  ) {}

  subscribe(f: Listener): () => void {
    this.listeners.add(f);
    this.ensure();
    return () => {
      this.listeners.delete(f);
    };
  }

  // The media sources' sound without the room's microphones, for the room.
  subscribeMedia(f: Listener): () => void {
    this.mediaListeners.add(f);
    this.ensure();
    return () => {
      this.mediaListeners.delete(f);
    };
  }

  // The audio context and the program's bus, for a sound source to join.
  context(): AudioContext | null {
    this.ensure();
    return this.ctx;
  }
  // Where the core's sound sources join.
  input(): AudioNode | null {
    this.ensure();
    return this.bus;
  }
  // Where a sound source the page records itself joins: held back as far as
  // the core's are heard behind the room, so they meet as they did there.
  pageInput(): AudioNode | null {
    this.ensure();
    return this.pageIn;
  }
  private pageIn: GainNode | null = null;

  // The context's frame at a moment on the page's clock (ms); null before
  // the clocks were read together.
  contextFrameAt(pageMs: number): number | null {
    const sec = this.clock.ctxSec(pageMs);
    return this.ctx && Number.isFinite(sec) ? sec * this.ctx.sampleRate : null;
  }

  // Whether the program's sound runs on the audio thread (an audio worklet);
  // settles once that is known.
  worklets(): Promise<boolean> {
    this.ensure();
    return this.worklet;
  }

  // The operator hears the program through this computer's speakers or headphones.
  setMonitor(on: boolean): boolean {
    this.ensure();
    if (!this.ctx || !this.bus) return false;
    if (!this.monitorGain) {
      this.monitorGain = this.ctx.createGain();
      this.bus.connect(this.monitorGain);
      this.monitorGain.connect(this.ctx.destination);
    }
    this.monitorGain.gain.value = on ? 1 : 0;
    void this.ctx.resume().catch(() => {});
    return true;
  }

  // The program's peak just now, in dB below full scale.
  levelDb(): number {
    return this.meter ? analyserPeakDb(this.meter, this.scratch) : -Infinity;
  }

  // The mix as a media stream, for the page's recorder; none without a
  // running audio context.
  stream(): MediaStream | null {
    this.ensure();
    if (!this.ctx || !this.bus || typeof this.ctx.createMediaStreamDestination !== "function") return null;
    if (!this.out) {
      this.out = this.ctx.createMediaStreamDestination();
      this.bus.connect(this.out);
    }
    return this.out.stream;
  }

  private out: MediaStreamAudioDestinationNode | null = null;

  // A media source's sound joins the mix once; the mix starts for it, so a
  // clip put on air before the first recording or stream is heard in it.
  // With the clip's file, the core decodes its sound and it is played where
  // the clip's picture is; the player's own sound is taken only where that
  // cannot be (no audio worklet, or the core cannot read the sound), and
  // `onProblem` says so in a sentence for the operator.
  attach(media: HTMLMediaElement, clip?: { path?: string; onProblem?: (text: string) => void }): void {
    this.ensure();
    if (!this.ctx || !this.media || this.attached.has(media)) return;
    this.attached.add(media);
    const path = clip?.path;
    if (!path || !this.invoke) return this.takeElement(media);
    void this.worklet.then((on) => (on ? this.decode(media, path, clip?.onProblem) : this.takeElement(media)));
  }

  // The clips the operator may put on air (the media sources): the core
  // keeps their first seconds decoded, so a clip has its sound from the
  // moment it goes on air. Said again now and then: the core lets go of
  // clips a page no longer names (a page that went away).
  prepareClips(paths: string[]): void {
    const invoke = this.invoke;
    if (!invoke) return;
    const list = [...new Set(paths.filter((p) => typeof p === "string" && p))];
    const same = list.length === this.prepared.length && list.every((p, i) => p === this.prepared[i]);
    this.prepared = list;
    const send = () => void invoke("media_sound_prepare", { paths: this.prepared }).catch(() => {});
    if (!same || list.length > 0) send();
    if (this.preparing === null && list.length > 0) {
      const again = () => {
        this.preparing = this.prepared.length > 0 ? this.timers.set(() => (send(), again()), PREPARE_AGAIN_MS) : null;
      };
      again();
    }
  }

  private prepared: string[] = [];
  private preparing: unknown = null;

  // The clip's sound decoded by the core, placed by the clip's position.
  // The element stays muted: the room, the monitor and the recording all
  // hear the decoded sound.
  private decode(media: HTMLMediaElement, path: string, onProblem?: (text: string) => void): void {
    const ctx = this.ctx;
    const into = this.media;
    const invoke = this.invoke;
    if (!ctx || !into || !invoke) return;
    let node: AudioWorkletNode;
    try {
      node = new AudioWorkletNode(ctx, "vantora-media-sound", { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [AUDIO_CHANNELS] });
    } catch {
      return this.takeElement(media);
    }
    node.connect(into);
    this.taps.push(node);
    media.muted = true;
    const name = path.replace(/^.*[\\/]/, "").slice(0, 80);
    const sound = new MediaSound(media, path, {
      invoke,
      timers: this.timers,
      now: this.now,
      contextFrame: (page) => {
        const sec = this.clock.ctxSec(page);
        return Number.isNaN(sec) ? null : sec * ctx.sampleRate;
      },
      pagePerContext: () => this.clock.slope(),
      post: (m, transfer) => {
        node.port.postMessage(m, transfer ?? []);
        // A clip taken off the program: its node leaves the mix, and is let go.
        if (m === "stop") this.letGo(node);
      },
      log: (t) => console.log(t),
    });
    node.port.onmessage = (e: MessageEvent<{ jumps?: number; jumped?: number; missing?: number }>) => {
      const { jumps = 0, jumped = 0, missing = 0 } = e.data ?? {};
      const ms = (frames: number) => Math.round((frames / ctx.sampleRate) * 1000);
      console.log(`vantora: broadcast sound of ${name} jumped ${jumps} time${jumps === 1 ? "" : "s"} (${ms(jumped)} ms in all) and lacked ${ms(missing)} ms of its decoded sound`);
    };
    sound.onEnd = (end) => {
      this.letGo(node);
      if ("noSound" in end) {
        console.log(`vantora: broadcast sound: ${name} has no sound of its own`);
        return;
      }
      console.log(`vantora: broadcast sound could not decode the sound of ${name} (${errorText(end.failed)}); the player's own sound is taken`);
      onProblem?.(`${volunteerText(end.failed)} Its picture plays on; its sound now comes from the player and may drift from the picture.`);
      this.takeElement(media);
    };
    sound.start();
    this.mediaSeen = true;
    this.onMedia?.();
    console.log(`vantora: broadcast sound decodes a media source's sound (${media.paused ? "paused" : "playing"} at ${media.currentTime.toFixed(1)} s)`);
    this.watchMediaSound(media);
  }

  private letGo(node: AudioNode): void {
    node.disconnect();
    const i = this.taps.indexOf(node);
    if (i >= 0) this.taps.splice(i, 1);
  }

  // The player's own sound, through the element's source node.
  private takeElement(media: HTMLMediaElement): void {
    if (!this.ctx || !this.media || this.taken.has(media)) return;
    // The web view's player hands over an element's sound reliably only to
    // a running mix and once the element knows what it plays (taken before,
    // it often stayed silent): until then it waits.
    if (media.readyState < 1 || this.ctx.state !== "running") {
      if (!this.waiting.has(media)) {
        this.waiting.add(media);
        const ctx = this.ctx;
        const again = () => {
          if (media.readyState < 1 || ctx.state !== "running") return;
          media.removeEventListener("loadedmetadata", again);
          ctx.removeEventListener("statechange", again);
          this.waiting.delete(media);
          this.takeElement(media);
        };
        media.addEventListener("loadedmetadata", again);
        ctx.addEventListener("statechange", again);
      }
      return;
    }
    try {
      this.ctx.createMediaElementSource(media).connect(this.media);
      media.muted = false;
      this.taken.add(media);
      // A seek where it stands starts the player's sound afresh through the
      // branch just made for the mix (without it, now and then none came).
      if (!media.paused) media.currentTime = media.currentTime;
      this.mediaSeen = true;
      this.onMedia?.();
      // For the support log: the web view's player now and then hands over
      // no sound at all, and a recording without it is found only later.
      console.log(`vantora: broadcast sound takes a media source's sound (${media.paused ? "paused" : "playing"} at ${media.currentTime.toFixed(1)} s)`);
      this.watchMediaSound(media);
    } catch {
      // Already taken by another context: it stays out of the mix.
    }
  }

  // Whether anything of the media sources comes in the 5 s after one is
  // taken: an analyser's window of 683 ms read every 500 ms misses no moment.
  private watchMediaSound(media: HTMLMediaElement): void {
    const ctx = this.ctx;
    const from = this.media;
    if (!ctx || !from) return;
    const a = ctx.createAnalyser();
    a.fftSize = 32768;
    from.connect(a);
    const scratch = new Float32Array(a.fftSize);
    let looks = 0;
    const look = () => {
      const heard = analyserPeakDb(a, scratch) > -Infinity;
      if (!heard && ++looks < 10) {
        this.timers.set(look, 500);
        return;
      }
      from.disconnect(a);
      if (!heard && !media.paused) console.log("vantora: broadcast sound hears nothing of a playing media source in the 5 s after taking it");
    };
    this.timers.set(look, 500);
  }

  private ensure(): void {
    if (this.ctx || this.handle !== null) return;
    const Ctx = typeof AudioContext === "function" ? AudioContext : null;
    if (Ctx) {
      try {
        const ctx = new Ctx({ sampleRate: AUDIO_RATE });
        const media = ctx.createGain();
        const bus = ctx.createGain();
        const pageIn = ctx.createGain();
        media.connect(bus);
        pageIn.connect(bus);
        const mute = ctx.createGain();
        mute.gain.value = 0;
        mute.connect(ctx.destination);
        // A tap runs only while its output leads somewhere: into silence here.
        // On the audio thread each block reaches the page however late the
        // page gets to it; a script processor the page is late for loses it.
        const tap = (from: AudioNode, to: Set<Listener>) => {
          const node = ctx.createScriptProcessor(BLOCK, AUDIO_CHANNELS, AUDIO_CHANNELS);
          from.connect(node);
          node.connect(mute);
          node.onaudioprocess = (e) => {
            if (to.size === 0) return;
            const channels = Array.from({ length: AUDIO_CHANNELS }, (_, c) => new Float32Array(e.inputBuffer.getChannelData(Math.min(c, e.inputBuffer.numberOfChannels - 1))));
            this.read(ctx);
            this.deliver(to, { rate: ctx.sampleRate, channels, timestampUs: this.pageUs(e.playbackTime) });
          };
          return node;
        };
        // The program's blocks are stamped with when their sound happened
        // in the room: as far before they were rendered as the mix is late.
        const threadTap = (from: AudioNode, to: Set<Listener>, late: boolean) => {
          const node = new AudioWorkletNode(ctx, "vantora-tap", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [AUDIO_CHANNELS], processorOptions: { block: BLOCK, late } });
          from.connect(node);
          node.connect(mute);
          node.port.onmessage = (e: MessageEvent<{ channels: Float32Array[]; frame: number; late?: number; recordedMs?: number | null }>) => {
            const behind = late && typeof e.data.late === "number" ? e.data.late : 0;
            if (late) this.lateMs = (behind * 1000) / ctx.sampleRate;
            if (to.size === 0) return;
            this.read(ctx);
            // The room's own time where the core's sound says it, exactly;
            // else the context's clock, as late as the mix is.
            const recorded = behind > 0 && typeof e.data.recordedMs === "number" ? e.data.recordedMs * 1000 : this.pageUs((e.data.frame - behind) / ctx.sampleRate);
            this.deliver(to, { rate: ctx.sampleRate, channels: e.data.channels, timestampUs: Math.round(recorded), lateUs: (behind * 1e6) / ctx.sampleRate });
          };
          return node;
        };
        const taps = (make: (from: AudioNode, to: Set<Listener>, late: boolean) => AudioNode) => {
          this.taps.push(make(bus, this.listeners, true), make(media, this.mediaListeners, false));
        };
        // The page's own sound goes by way of the late line once there is one.
        const holdBack = () => {
          const line = new AudioWorkletNode(ctx, "vantora-late", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [AUDIO_CHANNELS] });
          line.connect(bus);
          for (const n of [media, pageIn]) {
            n.disconnect(bus);
            n.connect(line);
          }
          this.taps.push(line);
        };
        if (ctx.audioWorklet && typeof AudioWorkletNode === "function") {
          const fallBack = () => (taps(tap), false);
          this.worklet = ctx.audioWorklet.addModule(workletUrl).then(() => {
            try {
              taps(threadTap);
            } catch {
              return fallBack();
            }
            try {
              holdBack();
            } catch {
              console.log("vantora: broadcast sound cannot hold the page's own sound back to meet the core's");
            }
            return true;
          }, fallBack);
          void this.worklet.then((on) => console.log(`vantora: broadcast sound runs ${on ? "on the audio thread" : "on the page"}`));
        } else {
          taps(tap);
        }
        const meter = ctx.createAnalyser();
        meter.fftSize = 2048;
        bus.connect(meter);
        void ctx.resume().catch(() => {});
        // For the support log: the program's sound stops while it does not run.
        ctx.addEventListener("statechange", () => {
          console.log(`vantora: broadcast sound context is ${ctx.state}`);
          if (ctx.state !== "running") this.clock.reset();
        });
        // Made before the operator touched the page (a clip kept on air from
        // the last run), it waits for their first key or click to run: until
        // then the meters stay still and the room hears nothing.
        if (ctx.state === "suspended" && typeof document !== "undefined") {
          const gestures = ["keydown", "pointerdown"];
          const wake = () => {
            if (ctx.state === "suspended") void ctx.resume().catch(() => {});
          };
          for (const g of gestures) document.addEventListener(g, wake, true);
          ctx.addEventListener("statechange", () => {
            if (ctx.state !== "running") return;
            for (const g of gestures) document.removeEventListener(g, wake, true);
          });
        }
        this.ctx = ctx;
        this.media = media;
        this.bus = bus;
        this.pageIn = pageIn;
        this.meter = meter;
      } catch {
        this.ctx = null;
      }
    }
    // Silence by the clock until the context runs (it may wait for a gesture).
    this.started = this.now();
    this.sent = 0;
    const beat = () => {
      this.handle = this.timers.set(() => {
        if (!this.ctx || this.ctx.state !== "running") {
          const due = Math.floor(((this.now() - this.started) / 1000) * AUDIO_RATE / BLOCK);
          for (; this.sent < due; this.sent++) {
            const block = { rate: AUDIO_RATE, channels: [new Float32Array(BLOCK), new Float32Array(BLOCK)], timestampUs: Math.round(this.started * 1000 + (this.sent * BLOCK * 1e6) / AUDIO_RATE) };
            this.deliver(this.listeners, block);
            this.deliver(this.mediaListeners, block);
          }
        } else {
          // Only the time it does not run is filled: a context that stops
          // after running a while must not bring all that time as silence at
          // once, which put the sound that followed seconds after its picture.
          this.started = this.now();
          this.sent = 0;
          this.read(this.ctx);
        }
        beat();
      }, 20);
    };
    beat();
  }

  // Both clocks read together, while the context runs; once a minute the
  // support log says how far they part.
  private read(ctx: AudioContext): void {
    if (ctx.state !== "running") return;
    const page = this.now();
    this.clock.note(ctx.currentTime, page);
    if (page - this.toldClock < 60_000) return;
    this.toldClock = page;
    console.log(`vantora: broadcast sound clock runs ${this.clock.told()}`);
  }

  private pageUs(ctxSec: number): number {
    const ms = this.clock.pageMs(ctxSec);
    return Math.round((Number.isNaN(ms) ? this.now() : ms) * 1000);
  }

  private deliver(to: Set<Listener>, b: AudioBlock): void {
    for (const f of to) f(b);
  }
}
