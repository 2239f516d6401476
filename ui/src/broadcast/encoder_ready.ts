// The web view's encoders made ready before they are needed. Its first
// answer to "can this page encode H.264 at this size?" sets up the media
// engine and builds an encoder to find out: on a busy two-core computer
// that took longer than a volunteer waits, after Start streaming was
// pressed, with nothing said. So the answer is asked for as soon as the
// Broadcast page opens and kept for the run; Start waits only when it has
// not come yet, and then says why, and gives up with a sentence.
import type { EncoderFactory, EncoderOptions, EncoderSupport, StreamEncoder } from "./encoder";
import type { Timers } from "./frames";
import type { Bridge } from "../shared/bridge";

// Quiet this long after the press, then the sentence that it is on its way.
export const ENCODER_BUSY_SAY_MS = 3000;
// The most a press waits for the encoders' answer.
export const ENCODER_READY_MOST_MS = 90_000;

// The same factory, its answers kept per picture size (the codec follows the
// size; the bit rate never changed an answer). An answer that failed is asked
// again next time.
export class KeptSupport implements EncoderFactory {
  private readonly answers = new Map<string, Promise<EncoderSupport>>();

  constructor(private readonly inner: EncoderFactory) {}

  support(width: number, height: number, kbps: number): Promise<EncoderSupport> {
    const key = `${width}x${height}`;
    const kept = this.answers.get(key);
    if (kept) return kept;
    const since = Date.now();
    const asked = Promise.resolve()
      .then(() => this.inner.support(width, height, kbps))
      .then((a) => {
        // For the support log: how long the web view took to answer.
        console.log(`vantora: broadcast video encoder at ${width}×${height} ${a.video ? "ready" : "not available"}, answered in ${Date.now() - since} ms`);
        return a;
      })
      .catch((e: unknown) => {
        this.answers.delete(key);
        throw e;
      });
    this.answers.set(key, asked);
    return asked;
  }

  make(bridge: Bridge, o: EncoderOptions): StreamEncoder {
    return this.inner.make(bridge, o);
  }
}

// The encoders' answer for a press: as soon as it comes, with `busy` said
// if it takes a while; null once `ENCODER_READY_MOST_MS` passed without it.
// A failed ask comes back as an answer that names why.
export function encodersReady(ask: Promise<EncoderSupport>, timers: Timers, busy: () => void): Promise<EncoderSupport | null> {
  return new Promise((resolve) => {
    let done = false;
    const end = (v: EncoderSupport | null) => {
      if (done) return;
      done = true;
      timers.clear(sayTimer);
      timers.clear(limitTimer);
      resolve(v);
    };
    const sayTimer = timers.set(() => {
      if (!done) busy();
    }, ENCODER_BUSY_SAY_MS);
    const limitTimer = timers.set(() => end(null), ENCODER_READY_MOST_MS);
    ask.then(end, () => end({ video: false, audio: false, why: "the web view could not tell whether it can encode video" }));
  });
}
