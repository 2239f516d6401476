// The program's sound on the audio thread (an audio worklet): the core's
// samples played into the mix and the mix taken for the encoder. Done on the
// page's own thread, a moment of it being busy left silence in the mix and
// whole blocks missing from the recording.
import { BlockGatherer, CoreFeed, LateLine, Lateness, PRIME_FRAMES } from "./corefeed";
import { PlacedSound, type Placement } from "./mediafeed";

// What the worklet's scope gives; not in the DOM's types.
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
// The context's frame of the render under way (the worklet scope's clock).
declare const currentFrame: number | undefined;
declare function registerProcessor(name: string, ctor: new (options?: unknown) => AudioWorkletProcessor): void;

// All the processors of one context share this scope: the feeds say how
// late they play, the late line and the tap read it in the same render.
const lateness = new Lateness();
const frameNow = () => (typeof currentFrame === "number" ? currentFrame : undefined);

// Takes interleaved stereo Float32Array buffers on its port, or
// { data, at, ms } with the context's frame and the page's time at which
// the first was recorded; plays them.
class CoreFeedProcessor extends AudioWorkletProcessor {
  private readonly feed = new CoreFeed(lateness);
  private dry = 0;
  // Told at the first render too (the support log then says it runs).
  private cushion = -PRIME_FRAMES;
  private told = -Infinity;
  private stopped = false;

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent) => {
      const m = e.data as ArrayBuffer | { data?: unknown; at?: unknown; ms?: unknown } | string;
      if (m instanceof ArrayBuffer) this.feed.push(new Float32Array(m));
      else if (m === "stop") {
        this.stopped = true;
        this.feed.stop();
      } else if (typeof m === "object" && m && m.data instanceof ArrayBuffer)
        this.feed.push(new Float32Array(m.data), typeof m.at === "number" ? m.at : null, typeof m.ms === "number" ? m.ms : null);
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0];
    if (out && out.length > 0) this.feed.fill(out[0], out[1] ?? new Float32Array(out[0].length), frameNow());
    if (this.feed.dry !== this.dry) {
      this.dry = this.feed.dry;
      this.port.postMessage({ dry: this.dry });
    }
    // For the support log: how late it is heard, when that moves.
    const late = this.feed.lateFrames();
    if (late !== null && Math.abs(late - this.told) >= 2400) {
      this.told = late;
      this.port.postMessage({ lateMs: Math.round(late / 48) });
    }
    // For the support log: how far behind the room it plays, when that moves.
    const cushion = this.feed.priming();
    if (Math.abs(cushion - this.cushion) >= 2400) {
      this.cushion = cushion;
      this.port.postMessage({ cushionMs: Math.round(cushion / 48) });
    }
    return !this.stopped;
  }
}

// Posts the mix that reaches it as blocks: { channels: [left, right], frame, late, recordedMs },
// `frame` the context's frame of the block's first sample, `late` the
// frames it is behind the room and `recordedMs` when the room made it (page
// ms; where `late` is asked for: the program's mix, not the media sources'
// own sound that the room hears at once).
class TapProcessor extends AudioWorkletProcessor {
  private readonly gather: BlockGatherer;
  private readonly late: boolean;
  private stopped = false;

  constructor(options?: unknown) {
    super();
    const o = (options as { processorOptions?: { block?: number; late?: boolean } } | undefined)?.processorOptions;
    this.late = o?.late === true;
    this.gather = new BlockGatherer(o?.block ?? 1024, (channels, frame, late, recordedMs) =>
      this.port.postMessage({ channels, frame, late, recordedMs }, [channels[0].buffer, channels[1].buffer]),
    );
    this.port.onmessage = (e: MessageEvent) => {
      if (e.data === "stop") this.stopped = true;
    };
  }

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0] ?? [];
    // An input with nothing connected has no channels: a render of silence.
    const frame = frameNow();
    const late = this.late ? lateness.frames() : 0;
    this.gather.add(input[0], input[1], input[0]?.length ?? 128, frame, late, late > 0 && frame !== undefined ? lateness.recordedMs(frame) : null);
    return !this.stopped;
  }
}

// The page's own sound (clips, microphones the web view records) held back
// as far as the core's feeds play behind the room.
class LateProcessor extends AudioWorkletProcessor {
  private readonly line = new LateLine(lateness);

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const input = inputs[0] ?? [];
    const out = outputs[0];
    if (out && out.length > 0) this.line.process(input[0], input[1], out[0], out[1] ?? new Float32Array(out[0].length), out[0].length);
    return true;
  }
}

// A clip's decoded sound, played where the page places it (mediasound.ts's
// messages). Now and then it says how often it jumped or lacked sound.
class MediaSoundProcessor extends AudioWorkletProcessor {
  private readonly sound = new PlacedSound();
  private stopped = false;
  private renders = 0;
  private frame = 0;

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent) => {
      const m = e.data as { push?: { at: number; data: Float32Array }; place?: Placement | null } | string;
      if (m === "stop") this.stopped = true;
      else if (m === "clear") this.sound.clear();
      else if (typeof m === "object" && m?.push) this.sound.push(m.push.at, m.push.data);
      else if (typeof m === "object" && m && "place" in m) this.sound.place(m.place ?? null);
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0];
    const at = typeof currentFrame === "number" ? currentFrame : this.frame;
    if (out && out.length > 0) {
      this.sound.fill(out[0], out[1] ?? new Float32Array(out[0].length), at);
      this.frame = at + out[0].length;
    }
    // About every ten seconds, and within a second of lacking sound.
    if ((++this.renders % 3750 === 0 && this.sound.jumps) || (this.renders % 375 === 0 && this.sound.missing)) {
      this.port.postMessage({ jumps: this.sound.jumps, jumped: this.sound.jumped, missing: this.sound.missing });
      this.sound.jumps = 0;
      this.sound.jumped = 0;
      this.sound.missing = 0;
    }
    return !this.stopped;
  }
}

registerProcessor("vantora-core-feed", CoreFeedProcessor);
registerProcessor("vantora-media-sound", MediaSoundProcessor);
registerProcessor("vantora-tap", TapProcessor);
registerProcessor("vantora-late", LateProcessor);
