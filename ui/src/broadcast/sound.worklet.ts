// The program's sound on the audio thread (an audio worklet): the core's
// samples played into the mix and the mix taken for the encoder. Done on the
// page's own thread, a moment of it being busy left silence in the mix and
// whole blocks missing from the recording.
import { BlockGatherer, CoreFeed } from "./corefeed";

// What the worklet's scope gives; not in the DOM's types.
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
// The context's frame of the render under way (the worklet scope's clock).
declare const currentFrame: number | undefined;
declare function registerProcessor(name: string, ctor: new (options?: unknown) => AudioWorkletProcessor): void;

// Takes interleaved stereo Float32Array buffers on its port; plays them.
class CoreFeedProcessor extends AudioWorkletProcessor {
  private readonly feed = new CoreFeed();
  private dry = 0;
  private stopped = false;

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent) => {
      if (e.data instanceof ArrayBuffer) this.feed.push(new Float32Array(e.data));
      else if (e.data === "stop") this.stopped = true;
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0];
    if (out && out.length > 0) this.feed.fill(out[0], out[1] ?? new Float32Array(out[0].length));
    if (this.feed.dry !== this.dry) {
      this.dry = this.feed.dry;
      this.port.postMessage({ dry: this.dry });
    }
    return !this.stopped;
  }
}

// Posts the mix that reaches it as blocks: { channels: [left, right], frame },
// `frame` the context's frame of the block's first sample.
class TapProcessor extends AudioWorkletProcessor {
  private readonly gather: BlockGatherer;
  private stopped = false;

  constructor(options?: unknown) {
    super();
    const size = (options as { processorOptions?: { block?: number } } | undefined)?.processorOptions?.block ?? 1024;
    this.gather = new BlockGatherer(size, (channels, frame) =>
      this.port.postMessage({ channels, frame }, [channels[0].buffer, channels[1].buffer]),
    );
    this.port.onmessage = (e: MessageEvent) => {
      if (e.data === "stop") this.stopped = true;
    };
  }

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0] ?? [];
    // An input with nothing connected has no channels: a render of silence.
    this.gather.add(input[0], input[1], input[0]?.length ?? 128, typeof currentFrame === "number" ? currentFrame : undefined);
    return !this.stopped;
  }
}

registerProcessor("vantora-core-feed", CoreFeedProcessor);
registerProcessor("vantora-tap", TapProcessor);
