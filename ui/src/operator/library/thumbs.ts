// Thumbnails of the library's pictures: made here from the file's bytes as
// the core reads them (`library_read_head`), kept by the core as a small
// JPEG (`library_save_thumb`), and read back for the list.
import type { Bridge } from "../../shared/bridge";

export const THUMB_WIDTH = 240;
// Pictures larger than this are not read whole for a thumbnail.
const MAX_PICTURE_BYTES = 16 * 1024 * 1024;

// The answer of a raw command, whatever form the bridge gives it.
export function answerBytes(v: unknown): Uint8Array | null {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Array.isArray(v) && v.every((b) => Number.isInteger(b) && b >= 0 && b < 256)) return Uint8Array.from(v as number[]);
  return null;
}

// The thumbnail's size for a picture of w × h: THUMB_WIDTH wide at most,
// its shape kept, never larger than the picture.
export function thumbSize(w: number, h: number): [number, number] {
  if (!(w > 0 && h > 0)) return [0, 0];
  const k = Math.min(1, THUMB_WIDTH / w);
  return [Math.max(1, Math.round(w * k)), Math.max(1, Math.round(h * k))];
}

// Makes and keeps a picture's thumbnail; its path, or null when this page
// cannot draw the picture (the entry keeps no thumbnail then).
export async function makePictureThumb(bridge: Bridge, id: string, path: string): Promise<string | null> {
  if (typeof createImageBitmap !== "function" || typeof document === "undefined") return null;
  const bytes = answerBytes(await bridge.invoke<unknown>("library_read_head", { path, maxBytes: MAX_PICTURE_BYTES }));
  if (!bytes || bytes.length === 0) return null;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]));
  } catch {
    return null;
  }
  const [w, h] = thumbSize(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx || w === 0) return null;
  ctx.drawImage(bitmap, 0, 0, w, h);
  bitmap.close?.();
  const jpeg = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/jpeg", 0.8));
  if (!jpeg) return null;
  const data = Array.from(new Uint8Array(await jpeg.arrayBuffer()));
  const saved = await bridge.invoke<string>("library_save_thumb", { id, data });
  return typeof saved === "string" ? saved : null;
}
