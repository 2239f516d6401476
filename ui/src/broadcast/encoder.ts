// The program encoded in the page for the stream: H.264 with its avcC
// record and length-prefixed units, AAC with its AudioSpecificConfig. Each
// piece goes to the core's `stream_send` with its kind and times in x-
// headers; the configurations go first, and again after every
// `stream_start`, before the next key frame.
import { errorText, type Bridge } from "../shared/bridge";
import { AUDIO_CHANNELS, AUDIO_RATE, type AudioBlock } from "./programaudio";

export type ChunkKind = "vcfg" | "v" | "acfg" | "a";

export interface Piece {
  kind: ChunkKind;
  bytes: Uint8Array;
  timestampUs: number;
  key: boolean;
}

export function pieceHeaders(p: Piece): Record<string, string> {
  const h: Record<string, string> = { "x-kind": p.kind, "x-ts": String(Math.floor(p.timestampUs / 1000)), "x-tsu": String(Math.max(0, Math.round(p.timestampUs))) };
  if (p.key) h["x-key"] = "1";
  return h;
}

const KIND_CODE: Record<ChunkKind, number> = { vcfg: 0, v: 1, acfg: 2, a: 3 };

// The pieces as the core reads a batch: kind, key, time in µs (u64) and
// length (u32), big-endian, each followed by its bytes.
export function chunkBatch(pieces: Piece[]): Uint8Array {
  let size = 0;
  for (const p of pieces) size += 14 + p.bytes.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const p of pieces) {
    out[at] = KIND_CODE[p.kind];
    out[at + 1] = p.key ? 1 : 0;
    view.setBigUint64(at + 2, BigInt(Math.max(0, Math.round(p.timestampUs))));
    view.setUint32(at + 10, p.bytes.length);
    out.set(p.bytes, at + 14);
    at += 14 + p.bytes.length;
  }
  return out;
}

export const VIDEO_CODEC = "avc1.42001f";
// Baseline at level 3.1 holds 1280×720 at 30 a second and no more: a larger
// picture asks for level 4.0, which an encoder that checks the level would
// otherwise refuse (and a recording at 1080p never starts).
export function videoCodecFor(width: number, height: number): string {
  const macroblocks = Math.ceil(width / 16) * Math.ceil(height / 16);
  return macroblocks > 3600 ? "avc1.420028" : VIDEO_CODEC;
}
// The rate the stream and the recordings state and keep.
export const ENCODE_FPS = 30;
export const AUDIO_CODEC = "mp4a.40.2";
const KEY_EVERY_FRAMES = 60;
// The sound's frames handed to the encoder at a time (341 ms at 48 kHz).
// Each encode costs the page's thread about the same however long: at 85 ms
// a time, a two-core computer's sound encoder ran at half real time while
// the page drew and took the pictures, minutes behind after ten of them.
export const SOUND_BATCH_FRAMES = 16384;

// Pieces in the order the core must see them: nothing of video before its
// configuration, and after a new configuration nothing until a key frame.
export class PieceOrder {
  private vcfg: Uint8Array | null = null;
  private acfg: Uint8Array | null = null;
  private vcfgSent = false;
  private acfgSent = false;
  private needKey = true;

  constructor(private readonly send: (p: Piece) => void) {}

  // A destination started: both configurations again, then a key frame.
  restart(): void {
    this.vcfgSent = false;
    this.acfgSent = false;
    this.needKey = true;
  }

  wantsKey(): boolean {
    return this.needKey;
  }

  video(bytes: Uint8Array, key: boolean, timestampUs: number, config: Uint8Array | null): void {
    if (config) {
      this.vcfg = config.slice();
      this.vcfgSent = false;
    }
    if (!this.vcfg) return;
    if (this.needKey && !key) return;
    if (!this.vcfgSent) {
      this.send({ kind: "vcfg", bytes: this.vcfg, timestampUs, key: false });
      this.vcfgSent = true;
    }
    this.needKey = false;
    this.send({ kind: "v", bytes, timestampUs, key });
  }

  audio(bytes: Uint8Array, timestampUs: number, config: Uint8Array | null): void {
    if (config) {
      this.acfg = config.slice();
      this.acfgSent = false;
    }
    if (!this.acfg) return;
    if (!this.acfgSent) {
      this.send({ kind: "acfg", bytes: this.acfg, timestampUs, key: false });
      this.acfgSent = true;
    }
    this.send({ kind: "a", bytes, timestampUs, key: false });
  }
}

function bytesOf(d: AllowSharedBufferSource | undefined): Uint8Array | null {
  if (!d) return null;
  if (d instanceof ArrayBuffer) return new Uint8Array(d.slice(0));
  const v = d as ArrayBufferView;
  return new Uint8Array(v.buffer.slice(v.byteOffset, v.byteOffset + v.byteLength));
}

// WebKitGTK's web process aborts at its first VideoEncoder unless GStreamer
// has started before; asking a media element what it plays starts it. Done
// as the page starts, well before any encoder.
let touched = false;
export function touchMediaElement(): void {
  if (touched || typeof document === "undefined") return;
  touched = true;
  const v = document.createElement("video");
  v.canPlayType('video/mp4; codecs="avc1.42001f, mp4a.40.2"');
  v.preload = "none";
  v.load();
}

export interface EncoderSupport {
  video: boolean;
  audio: boolean;
  why?: string;
}

export async function encoderSupport(width: number, height: number, kbps: number): Promise<EncoderSupport> {
  if (typeof VideoEncoder !== "function") return { video: false, audio: false, why: "this page cannot encode video (no VideoEncoder)" };
  touchMediaElement();
  const v = await VideoEncoder.isConfigSupported({ codec: videoCodecFor(width, height), width, height, bitrate: kbps * 1000, framerate: 30 }).catch(() => ({ supported: false }));
  const a = typeof AudioEncoder === "function"
    ? await AudioEncoder.isConfigSupported({ codec: AUDIO_CODEC, sampleRate: AUDIO_RATE, numberOfChannels: AUDIO_CHANNELS, bitrate: 128000 }).catch(() => ({ supported: false }))
    : { supported: false };
  return {
    video: !!v.supported,
    audio: !!a.supported,
    why: !v.supported ? "H.264 encoding is not available: install the GStreamer plugins (gstreamer1.0-plugins-ugly, -bad and -libav)" : !a.supported ? "AAC encoding is not available in this page" : undefined,
  };
}

export interface EncoderOptions {
  canvas: HTMLCanvasElement;
  // The canvas to take each frame from, when it is not always `canvas` (a
  // recording composed at its own size only while the sources need it).
  picture?: () => HTMLCanvasElement;
  width: number;
  height: number;
  videoKbps: number;
  now: () => number;
  onError: (text: string) => void;
  // Takes each piece as it comes, in order; unset: the stream
  // (`stream_send`, one piece at a time).
  take?: (p: Piece) => void;
}

// Some encoders (WebKitGTK's on GStreamer's x264) take the stream as one
// frame a second whatever it is told, and spend a second's bits on every
// frame: many times the asked rate. The rate that comes out is measured over
// a second of pictures, and the rate asked of the encoder is lowered until
// what comes out is near what the stream wants. It is never raised: a still
// picture also comes out far below the rate.
// WebKitGTK's encoder tells x264 the pictures come one a second (its raw
// caps say framerate 1/1, whatever the configuration's framerate), so x264
// spends the asked rate on every picture: asked for the operator's rate, a
// stream carried 15 to 20 times it. It is asked for a picture's share of
// the rate; the watch below corrects what is still off.
export function askedBitrate(targetBps: number): number {
  return Math.max(1000, Math.round(targetBps / ENCODE_FPS));
}

// Watches what the encoder gives against the operator's rate and answers a
// new rate to ask when it is off: at once (within a second) when it gives
// more than half again as much, and over three seconds when it is more than
// a tenth off either way. It asks at most twice the first rate asked, so a
// still picture, which needs little whatever is asked, does not drive the
// rate up for the next busy one.
export class RateWatch {
  private short = new Span();
  private long = new Span();
  private scale = 1;

  constructor(private readonly targetBps: number, private readonly firstAskBps = targetBps, private readonly window = 30, private readonly longWindow = 90) {}

  // A chunk out of the encoder; answers the bit rate to ask for now, or null.
  chunk(bytes: number, timestampUs: number): number | null {
    this.short.add(bytes, timestampUs);
    this.long.add(bytes, timestampUs);
    let ratio = NaN;
    if (this.short.chunks >= this.window) {
      const r = this.short.rate() / this.targetBps;
      this.short = new Span();
      if (r > 1.5) ratio = r;
    }
    if (Number.isNaN(ratio) && this.long.chunks >= this.longWindow) {
      const r = this.long.rate() / this.targetBps;
      this.long = new Span();
      if (r > 1.1 || (r > 0 && r < 0.9 && this.scale < MAX_RATE_SCALE)) ratio = r;
    }
    if (Number.isNaN(ratio)) return null;
    const scale = Math.min(MAX_RATE_SCALE, Math.max(1 / 64, this.scale / ratio));
    if (scale === this.scale) return null;
    this.scale = scale;
    // What came before the new rate says nothing of it.
    this.short = new Span();
    this.long = new Span();
    return Math.round(this.firstAskBps * this.scale);
  }
}

const MAX_RATE_SCALE = 2;

// Chunks out of the encoder and the time they span.
class Span {
  bytes = 0;
  chunks = 0;
  private first = -1;
  private last = 0;

  add(bytes: number, timestampUs: number): void {
    if (this.first < 0) this.first = timestampUs;
    this.bytes += bytes;
    this.last = timestampUs;
    this.chunks += 1;
  }

  // Bits a second; n chunks span n - 1 frame gaps, the last frame one more.
  rate(): number {
    if (this.chunks < 2) return 0;
    const span = ((this.last - this.first) / 1e6) * (this.chunks / (this.chunks - 1));
    return span > 0 ? (this.bytes * 8) / span : 0;
  }
}

// Keeps the pictures on the stated rate's grid: a picture drawn for a place
// already taken is left out, and the places a late picture skipped are
// filled with it again (up to `maxRepeat`; beyond that the recording holds
// the picture before), so a loaded machine still gives the rate the file
// states, with times one frame apart.
export class FramePacer {
  repeated = 0;
  dropped = 0;
  private last = -1;

  constructor(readonly fps: number, private readonly maxRepeat = 15) {}

  // The places to encode for a picture drawn `ms` after the start, oldest
  // first; the last is the picture's own.
  places(ms: number): number[] {
    const slot = Math.max(0, Math.floor((ms * this.fps) / 1000 + 1e-6));
    if (this.last >= 0 && slot <= this.last) {
      this.dropped += 1;
      return [];
    }
    const missed = this.last < 0 ? 0 : slot - this.last - 1;
    this.repeated += missed;
    this.last = slot;
    const out: number[] = [];
    for (let s = slot - Math.min(missed, this.maxRepeat); s <= slot; s++) out.push(s);
    return out;
  }

  // Places the encoder could not take (it was behind): the recording holds
  // the picture before.
  held(n: number): void {
    this.repeated += n;
  }

  timeUs(slot: number): number {
    return Math.round((slot * 1e6) / this.fps);
  }
}

// What a finish had to leave out: the encoders still held it when they were
// closed (each held sound piece is taken as a whole batch).
export interface FinishLoss {
  soundMs: number;
  pictures: number;
}

export interface FrameCounts {
  repeated: number;
  dropped: number;
}

// The pieces on their way to the core's `stream_send`, one at a time and in
// order. Stop drops whatever is still queued and keeps quiet about a send it
// cut short: after "Stop streaming" the core refuses every piece, and that is
// no news for the operator.
export class PieceSender {
  private pending: Promise<void> = Promise.resolve();
  private queue: Piece[] = [];
  private flying = false;
  private stopped = false;

  constructor(private readonly bridge: Bridge, private readonly onError: (text: string) => void) {}

  // The pieces that queue while one is on its way go together next
  // (`stream_send_batch`): one round trip a piece left a busy computer's
  // stream seconds behind.
  send(p: Piece): void {
    if (this.stopped) return;
    this.queue.push(p);
    if (this.flying) return;
    this.flying = true;
    this.pending = (async () => {
      while (!this.stopped && this.queue.length > 0) {
        const batch = this.queue.splice(0);
        try {
          if (batch.length === 1) await this.bridge.invokeRaw("stream_send", batch[0].bytes, pieceHeaders(batch[0]));
          else await this.bridge.invokeRaw("stream_send_batch", chunkBatch(batch), {});
        } catch (e) {
          if (!this.stopped) this.onError(errorText(e));
        }
      }
      this.queue = [];
      this.flying = false;
    })();
  }

  stop(): void {
    this.stopped = true;
  }

  // Settles once every piece queued so far has been sent or dropped.
  drained(): Promise<void> {
    return this.pending;
  }
}

// The sound's place in the recording follows the page's clock, as the
// pictures' does: each block's time (on the page's clock) says where it
// belongs, and the samples are counted against it. An AAC track has no gaps,
// its time is its count of samples, so a sound card's clock that runs fast
// or slow (500 ppm is 300 ms over ten minutes) is made good in the samples: a
// block comes out a sample or a few shorter or longer, stretched evenly
// (unheard, as a sound card's rate converter does); a jump (the context
// stalled or resumed) is filled with silence or cut at once.
export class SoundPlacer {
  // The first frame's place in the recording, in frames from its start.
  firstFrame = 0;
  // Frames placed so far (the next one's place is firstFrame + count), and
  // what was added and left out to follow the clock.
  count = 0;
  stretched = 0;
  cut = 0;
  filled = 0;
  private begun = false;
  // Placed exactly (cut or filled at once, however little off) until real
  // sound has been placed after a start in silence.
  private exact = false;
  private lateUs: number | undefined = undefined;

  // Off by less than this (ms) is left alone: the clock's readings jitter.
  static readonly LOOSE_MS = 2;
  // Off by more (ms) is made good at once.
  static readonly JUMP_MS = 250;
  // The same while the mix is late: its times are the room's own, and a
  // moment the room's sound waited, ran dry or skipped is made good at once.
  static readonly LATE_JUMP_MS = 30;
  // At most a frame in this many is added or left out.
  static readonly MOST_PER = 128;

  // The block as it goes into the recording (null: all of it before the
  // start, or cut); `atSec` its first sample's time from the recording's start.
  block(b: AudioBlock, atSec: number): AudioBlock | null {
    const n = b.channels[0]?.length ?? 0;
    if (n === 0 || !Number.isFinite(atSec)) return n === 0 ? null : this.take(b);
    const want = atSec * b.rate;
    const moved = this.lateUs !== undefined && b.lateUs !== undefined && Math.abs(b.lateUs - this.lateUs) * b.rate >= 1e6;
    this.lateUs = b.lateUs;
    if (!this.begun) {
      if (want + n <= 0) {
        // The program's sound rendered behind the room reaches the start
        // only that much later: the sound begins with silence at once (a
        // recording declares its tracks with its first pictures), and what
        // happened from the start on follows in its place.
        if (!(b.lateUs && b.lateUs > 0)) return null;
        this.begun = true;
        this.exact = true;
        this.firstFrame = 0;
        return this.take({ ...b, channels: b.channels.map(() => new Float32Array(n)) });
      }
      const skip = Math.max(0, Math.round(-want));
      this.begun = true;
      this.firstFrame = Math.max(0, Math.round(want));
      return this.take(skip > 0 ? { ...b, channels: b.channels.map((c) => c.slice(skip)) } : b);
    }
    // Frames the count is ahead of the clock (negative: behind).
    const ahead = this.firstFrame + this.count - want;
    const loose = (SoundPlacer.LOOSE_MS * b.rate) / 1000;
    // How late the mix is moved (its page's sound heard again or skipped in
    // the monitor), or the start waited in silence: made good at once.
    const jump = this.exact || moved ? loose : (((b.lateUs ?? 0) > 0 ? SoundPlacer.LATE_JUMP_MS : SoundPlacer.JUMP_MS) * b.rate) / 1000;
    if (this.exact && ahead < n) this.exact = false;
    if (ahead > jump) {
      // More sound than time: this block's place is already taken.
      const keep = Math.max(0, n - Math.round(ahead));
      this.cut += n - keep;
      if (keep === 0) return null;
      return this.take({ ...b, channels: b.channels.map((c) => c.slice(n - keep)) });
    }
    if (-ahead > jump) {
      const gap = Math.round(-ahead);
      this.filled += gap;
      return this.take({ ...b, channels: b.channels.map((c) => { const out = new Float32Array(gap + n); out.set(c, gap); return out; }) });
    }
    if (Math.abs(ahead) <= loose) return this.take(b);
    const most = Math.max(1, Math.floor(n / SoundPlacer.MOST_PER));
    const by = Math.min(most, Math.ceil((Math.abs(ahead) - loose) / 64));
    const m = ahead > 0 ? n - by : n + by;
    this.stretched += by;
    return this.take({ ...b, channels: b.channels.map((c) => stretch(c, m)) });
  }

  private take(b: AudioBlock): AudioBlock {
    this.begun = true;
    this.count += b.channels[0]?.length ?? 0;
    return b;
  }
}

// `from` read evenly into `m` samples, its first and last kept.
export function stretch(from: Float32Array, m: number): Float32Array {
  const n = from.length;
  const out = new Float32Array(m);
  if (n === 0 || m === 0) return out;
  if (m === 1 || n === 1) return out.fill(from[0]);
  const step = (n - 1) / (m - 1);
  for (let j = 0; j < m; j++) {
    const x = j * step;
    const i = Math.min(n - 2, Math.floor(x));
    const f = x - i;
    out[j] = from[i] * (1 - f) + from[i + 1] * f;
  }
  return out;
}

// Where the encoders' pieces are timed from: the moment they were made.
export const STARTS_AT_US = 0;

// The running encoders. Frames are taken from the canvas as it is drawn;
// sound from the program's blocks. Both are timed from STARTS_AT_US.
export class ProgramEncoder {
  readonly order: PieceOrder;
  private video: VideoEncoder | null = null;
  private videoConfig: VideoEncoderConfig | null = null;
  private rate: RateWatch | null = null;
  private readonly pacer = new FramePacer(ENCODE_FPS);
  private audio: AudioEncoder | null = null;
  private frames = 0;
  private samples = 0;
  private held: AudioBlock[] = [];
  private heldFrames = 0;
  private soundBegun = false;
  private readonly place = new SoundPlacer();
  private readonly t0: number;
  private readonly sender: PieceSender;

  constructor(bridge: Bridge, private readonly o: EncoderOptions) {
    this.t0 = o.now();
    this.sender = new PieceSender(bridge, o.onError);
    this.order = new PieceOrder((p) => (o.take ? o.take(p) : this.sender.send(p)));
  }

  start(withAudio: boolean): void {
    touchMediaElement();
    // For the support log (and a measurement of where the sound lands): the
    // page's time the pieces' times count from.
    console.log(`vantora: broadcast encoders count from ${Math.round(this.t0)} ms on the page's clock`);
    this.video = new VideoEncoder({
      output: (chunk, meta) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        this.order.video(data, chunk.type === "key", chunk.timestamp, bytesOf(meta?.decoderConfig?.description));
        const ask = this.rate?.chunk(data.byteLength, chunk.timestamp);
        if (ask && this.video?.state === "configured" && this.videoConfig) {
          this.videoConfig = { ...this.videoConfig, bitrate: ask };
          this.video.configure(this.videoConfig);
          this.frames = 0;  // a key frame next, under the new rate
        }
      },
      error: (e) => this.o.onError(`video encoder: ${e.message}`),
    });
    this.rate = new RateWatch(this.o.videoKbps * 1000, askedBitrate(this.o.videoKbps * 1000));
    this.videoConfig = { codec: videoCodecFor(this.o.width, this.o.height), width: this.o.width, height: this.o.height, bitrate: askedBitrate(this.o.videoKbps * 1000), framerate: ENCODE_FPS, latencyMode: "realtime", avc: { format: "avc" } } as VideoEncoderConfig;
    this.video.configure(this.videoConfig);
    if (withAudio && typeof AudioEncoder === "function") {
      this.audio = new AudioEncoder({
        output: (chunk, meta) => {
          const data = new Uint8Array(chunk.byteLength);
          chunk.copyTo(data);
          this.order.audio(data, chunk.timestamp, bytesOf(meta?.decoderConfig?.description));
        },
        error: (e) => this.o.onError(`audio encoder: ${e.message}`),
      });
      this.audio.configure({ codec: AUDIO_CODEC, sampleRate: AUDIO_RATE, numberOfChannels: AUDIO_CHANNELS, bitrate: 128000 });
    }
  }

  // After a stream_start: configurations again, and a key frame soon.
  restart(): void {
    this.order.restart();
  }

  frame(): void {
    const v = this.video;
    if (!v || v.state !== "configured") return;
    const canvas = this.o.picture?.() ?? this.o.canvas;
    const places = this.pacer.places(this.o.now() - this.t0);
    if (places.length === 0) return;
    // The places skipped before this one were counted by the pacer already.
    if (v.encodeQueueSize > 4) return this.pacer.held(1);
    // The canvas is read once; a place a late picture skipped takes the
    // same picture again, not another copy of the canvas. A picture of
    // another size than the configuration's (the program's own, for a 1080p
    // recording) is scaled by the web view's encoder, and its size may
    // change from one picture to the next (checked on WebKitGTK 2.50).
    const picture = new VideoFrame(canvas, { timestamp: this.pacer.timeUs(places[places.length - 1]) });
    try {
      for (const slot of places) {
        const frame = slot === places[places.length - 1] ? picture : new VideoFrame(picture, { timestamp: this.pacer.timeUs(slot) });
        const key = this.frames % KEY_EVERY_FRAMES === 0 || this.order.wantsKey();
        try {
          v.encode(frame, { keyFrame: key });
        } finally {
          if (frame !== picture) frame.close();
        }
        this.frames = key ? 1 : this.frames + 1;
      }
    } finally {
      picture.close();
    }
  }

  counts(): FrameCounts {
    return { repeated: this.pacer.repeated, dropped: this.pacer.dropped };
  }

  sound(b: AudioBlock): void {
    const a = this.audio;
    if (!a || a.state !== "configured") return;
    const placed = this.place.block(b, (b.timestampUs - this.t0 * 1000) / 1e6);
    if (!placed) return;
    if (!this.soundBegun) this.samples = this.place.firstFrame;
    this.held.push(placed);
    this.heldFrames += placed.channels[0]?.length ?? 0;
    // The first block alone, so that the sound's configuration comes as soon
    // as it can: a recording declares its tracks when its first pictures are
    // written, and a sound configuration later than that is a file without sound.
    if (this.heldFrames >= SOUND_BATCH_FRAMES || !this.soundBegun) this.encodeHeld();
  }

  // The sound is encoded a few blocks at a time: each encode costs the
  // page's thread about the same however short, and a busy computer left the
  // encoder seconds behind at one block a time.
  private encodeHeld(): void {
    const a = this.audio;
    const blocks = this.held.splice(0);
    const n = this.heldFrames;
    this.heldFrames = 0;
    if (!a || a.state !== "configured" || n === 0) return;
    const channels = blocks[0].channels.length;
    const data = new Float32Array(n * channels);
    let at = 0;
    for (const blk of blocks) {
      blk.channels.forEach((ch, i) => data.set(ch, i * n + at));
      at += blk.channels[0]?.length ?? 0;
    }
    const rate = blocks[0].rate;
    const timestamp = Math.round((this.samples * 1e6) / rate);
    this.samples += n;
    this.soundBegun = true;
    const ad = new AudioData({ format: "f32-planar", sampleRate: rate, numberOfFrames: n, numberOfChannels: channels, timestamp, data });
    try {
      a.encode(ad);
    } finally {
      ad.close();
    }
  }


  // What the encoders still hold comes out first: a recording keeps its last
  // words however far behind a busy computer left the sound's encoder (two
  // minutes and more on a loaded one). It waits as long as they keep giving,
  // at most `mostMs`, and gives up after `idleMs` without progress; what they
  // still held then is answered, lost.
  async finish(idleMs = 10_000, mostMs = 300_000): Promise<FinishLoss> {
    this.encodeHeld();
    const v = this.video;
    const a = this.audio;
    console.log(`vantora: broadcast encoders held ${a?.encodeQueueSize ?? 0} sound and ${v?.encodeQueueSize ?? 0} picture pieces at the end`);
    const p = this.place;
    if (a) console.log(`vantora: broadcast sound kept to the page's clock: began at ${Math.round((p.firstFrame * 1000) / AUDIO_RATE)} ms, ${p.stretched} frames stretched, ${p.cut} cut, ${p.filled} filled`);
    const held = [v, a].filter((e): e is VideoEncoder | AudioEncoder => !!e && e.state === "configured").map((e) => Promise.resolve().then(() => e.flush()).catch(() => {}));
    let flushed = false;
    void Promise.all(held).then(() => (flushed = true));
    const left = () => (a?.state === "configured" ? a.encodeQueueSize : 0) + (v?.state === "configured" ? v.encodeQueueSize : 0);
    const start = Date.now();
    let last = left();
    let moved = start;
    await Promise.resolve();
    while (!flushed) {
      await new Promise<void>((r) => setTimeout(r, 250));
      if (flushed) break;
      const now = Date.now();
      const n = left();
      if (n < last) moved = now;
      last = n;
      if (now - moved >= idleMs || now - start >= mostMs) break;
    }
    const loss: FinishLoss = {
      soundMs: flushed || a?.state !== "configured" ? 0 : Math.round((a.encodeQueueSize * SOUND_BATCH_FRAMES * 1000) / AUDIO_RATE),
      pictures: flushed || v?.state !== "configured" ? 0 : v.encodeQueueSize,
    };
    if (loss.soundMs || loss.pictures) console.log(`vantora: broadcast encoders gave up with ${loss.soundMs} ms of sound and ${loss.pictures} pictures still held`);
    for (const e of [v, a]) if (e && e.state !== "closed") e.close();
    this.video = null;
    this.audio = null;
    return loss;
  }

  // What is still queued is dropped first, so nothing more reaches the core.
  stop(): void {
    this.sender.stop();
    for (const e of [this.video, this.audio]) if (e && e.state !== "closed") e.close();
    this.video = null;
    this.audio = null;
  }
}

// What streaming needs of the encoders; tests stand in for WebCodecs.
export interface StreamEncoder {
  start(withAudio: boolean): void;
  restart(): void;
  frame(): void;
  sound(b: AudioBlock): void;
  stop(): void;
  // What the encoders hold comes out, then they stop (a recording's end);
  // answers what could not come out.
  finish?(): Promise<FinishLoss | void>;
  // Pictures repeated and left out to keep the rate, so far.
  counts?(): FrameCounts;
}

export interface EncoderFactory {
  support(width: number, height: number, kbps: number): Promise<EncoderSupport>;
  make(bridge: Bridge, o: EncoderOptions): StreamEncoder;
}

export const webCodecs: EncoderFactory = {
  support: encoderSupport,
  make: (bridge, o) => new ProgramEncoder(bridge, o),
};
