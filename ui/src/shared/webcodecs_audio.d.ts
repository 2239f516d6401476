// The audio half of WebCodecs, which TypeScript's DOM library leaves out.
interface EncodedAudioChunk {
  readonly type: "key" | "delta";
  readonly timestamp: number;
  readonly byteLength: number;
  copyTo(destination: AllowSharedBufferSource): void;
}
interface AudioEncoderConfig {
  codec: string;
  sampleRate: number;
  numberOfChannels: number;
  bitrate?: number;
}
interface EncodedAudioChunkMetadata {
  decoderConfig?: { codec: string; sampleRate: number; numberOfChannels: number; description?: AllowSharedBufferSource };
}
interface AudioEncoder {
  readonly state: "unconfigured" | "configured" | "closed";
  configure(config: AudioEncoderConfig): void;
  encode(data: AudioData): void;
  readonly encodeQueueSize: number;
  flush(): Promise<void>;
  close(): void;
}
declare var AudioEncoder: {
  prototype: AudioEncoder;
  new (init: { output: (chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata) => void; error: (e: DOMException) => void }): AudioEncoder;
  isConfigSupported(config: AudioEncoderConfig): Promise<{ supported?: boolean }>;
};
interface AudioData {
  close(): void;
}
declare var AudioData: {
  prototype: AudioData;
  new (init: { format: "f32-planar" | "f32"; sampleRate: number; numberOfFrames: number; numberOfChannels: number; timestamp: number; data: AllowSharedBufferSource }): AudioData;
};
