// A phone's H.264, fetched from the core's `capau` scheme and decoded by
// the page. Each answer holds the chunks since the last fetch: a 32-bit
// big-endian length, a flag byte (bit 0 key frame, bit 1 decoder
// configuration), the bytes.
import type { Bridge } from "../shared/bridge";
import type { Picture, Timers } from "./frames";
import { touchMediaElement } from "./encoder";

export interface FeedChunk {
  key: boolean;
  config: boolean;
  data: Uint8Array;
}

// The chunks of one answer; a cut-off last chunk is dropped, not guessed at.
export function parseFeed(body: Uint8Array): FeedChunk[] {
  const out: FeedChunk[] = [];
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  let at = 0;
  while (at + 5 <= body.byteLength) {
    const n = view.getUint32(at);
    const flags = body[at + 4];
    if (at + 5 + n > body.byteLength) break;
    out.push({ key: (flags & 1) !== 0, config: (flags & 2) !== 0, data: body.subarray(at + 5, at + 5 + n) });
    at += 5 + n;
  }
  return out;
}

// An avcC record starts with version 1; anything else is taken as Annex B
// parameter sets, sent in front of each key frame.
export function isAvcC(config: Uint8Array): boolean {
  return config.length >= 7 && config[0] === 1;
}

// "avc1.PPCCLL" from an avcC record's profile, constraints and level.
export function avcCodecString(avcC: Uint8Array): string {
  const hex = (b: number) => b.toString(16).padStart(2, "0");
  return `avc1.${hex(avcC[1])}${hex(avcC[2])}${hex(avcC[3])}`;
}

const same = (a: Uint8Array | null, b: Uint8Array) => !!a && a.length === b.length && a.every((v, i) => v === b[i]);

export class PhoneFeed {
  picture: Picture | null = null;
  private decoder: VideoDecoder | null = null;
  private config: Uint8Array | null = null;
  private annexB: Uint8Array | null = null;
  private waitingForKey = true;
  private ts = 0;
  private handle: unknown = null;
  private stopped = false;

  constructor(
    private readonly bridge: Bridge,
    readonly sourceId: string,
    private readonly timers: Timers,
    private readonly onPicture: () => void = () => {},
  ) {}

  static supported(): boolean {
    return typeof VideoDecoder === "function";
  }

  start(): void {
    this.stopped = false;
    void this.poll();
  }

  stop(): void {
    this.stopped = true;
    this.timers.clear(this.handle);
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
    this.decoder = null;
    this.picture?.close?.();
    this.picture = null;
  }

  private async poll(): Promise<void> {
    try {
      const r = await fetch(this.bridge.schemeAddress("capau", encodeURIComponent(this.sourceId)), { cache: "no-store" });
      if (r.status === 200) this.take(parseFeed(new Uint8Array(await r.arrayBuffer())));
    } catch {
      // The next fetch tries again.
    }
    if (!this.stopped) this.handle = this.timers.set(() => void this.poll(), 33);
  }

  take(chunks: FeedChunk[]): void {
    for (const c of chunks) {
      if (c.config) {
        this.configure(c.data);
        continue;
      }
      if (!this.decoder || this.decoder.state !== "configured") continue;
      if (this.waitingForKey && !c.key) continue;
      this.waitingForKey = false;
      const data = c.key && this.annexB ? concat(this.annexB, c.data) : c.data;
      this.ts += 33_333;
      try {
        this.decoder.decode(new EncodedVideoChunk({ type: c.key ? "key" : "delta", timestamp: this.ts, data }));
      } catch {
        this.waitingForKey = true;
      }
    }
  }

  private configure(config: Uint8Array): void {
    if (same(this.config, config) && this.decoder?.state === "configured") return;
    this.config = config.slice();
    if (!this.decoder || this.decoder.state === "closed") {
      touchMediaElement();  // the media engine up before the first decoder, as for the encoders
      this.decoder = new VideoDecoder({
        output: (frame) => {
          this.picture?.close?.();
          this.picture = Object.assign(frame, { width: frame.displayWidth, height: frame.displayHeight }) as unknown as Picture;
          this.onPicture();
        },
        error: () => (this.waitingForKey = true),
      });
    }
    const avc = isAvcC(config);
    this.annexB = avc ? null : this.config;
    this.decoder.configure(avc ? { codec: avcCodecString(config), description: this.config, optimizeForLatency: true } : { codec: "avc1.42E01F", optimizeForLatency: true });
    this.waitingForKey = true;
  }
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}
