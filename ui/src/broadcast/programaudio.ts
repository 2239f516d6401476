// The program's sound: the media sources on air mixed in the page, taken
// as blocks of planar 32-bit floats for the encoder, the room and NDI. With
// nothing playing (or no audio context) the blocks are silence, so a stream
// always carries sound.
import type { Timers } from "./frames";

export const AUDIO_RATE = 48000;
export const AUDIO_CHANNELS = 2;
const BLOCK = 1024;

export interface AudioBlock {
  rate: number;
  // One array a channel, all of one length.
  channels: Float32Array[];
  // Microseconds on the page's clock.
  timestampUs: number;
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

export class ProgramAudio {
  private readonly listeners = new Set<Listener>();
  private ctx: AudioContext | null = null;
  private bus: GainNode | null = null;
  private readonly attached = new WeakSet<HTMLMediaElement>();
  private handle: unknown = null;
  private sent = 0;
  private started = 0;

  constructor(private readonly timers: Timers, private readonly now: () => number = () => performance.now()) {}

  subscribe(f: Listener): () => void {
    this.listeners.add(f);
    this.ensure();
    return () => {
      this.listeners.delete(f);
    };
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

  // A media source's sound joins the mix once.
  attach(media: HTMLMediaElement): void {
    if (!this.ctx || !this.bus || this.attached.has(media)) return;
    try {
      this.ctx.createMediaElementSource(media).connect(this.bus);
      media.muted = false;
      this.attached.add(media);
    } catch {
      // Already taken by another context: it stays out of the mix.
    }
  }

  private ensure(): void {
    if (this.ctx || this.handle !== null) return;
    const Ctx = typeof AudioContext === "function" ? AudioContext : null;
    if (Ctx) {
      try {
        const ctx = new Ctx({ sampleRate: AUDIO_RATE });
        const bus = ctx.createGain();
        const tap = ctx.createScriptProcessor(BLOCK, AUDIO_CHANNELS, AUDIO_CHANNELS);
        const mute = ctx.createGain();
        mute.gain.value = 0;
        bus.connect(tap);
        tap.connect(mute);
        mute.connect(ctx.destination);
        tap.onaudioprocess = (e) => {
          const channels = Array.from({ length: AUDIO_CHANNELS }, (_, c) => new Float32Array(e.inputBuffer.getChannelData(Math.min(c, e.inputBuffer.numberOfChannels - 1))));
          this.deliver({ rate: ctx.sampleRate, channels, timestampUs: Math.round(e.playbackTime * 1e6) });
        };
        void ctx.resume().catch(() => {});
        this.ctx = ctx;
        this.bus = bus;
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
            this.deliver({ rate: AUDIO_RATE, channels: [new Float32Array(BLOCK), new Float32Array(BLOCK)], timestampUs: Math.round((this.sent * BLOCK * 1e6) / AUDIO_RATE) });
          }
        }
        beat();
      }, 20);
    };
    beat();
  }

  private deliver(b: AudioBlock): void {
    for (const f of this.listeners) f(b);
  }
}
