// The lower third the overlay designer lays out: its words and colour, kept
// in the pages' own storage (the designer writes it, the Broadcast page
// reads it), and drawn over the program picture as the designer's stage
// shows it.

export interface LowerThird {
  kind: "lower-third";
  title: string;
  subtitle: string;
  colour: string;
}

export const LOWER_THIRD_KEY = "vantora.designer.lowerThird";
export const MAX_LOWER_THIRD_TEXT = 120;
export const DEFAULT_LOWER_THIRD: LowerThird = { kind: "lower-third", title: "Pastor Jane Doe", subtitle: "Sunday Service", colour: "#3a6ff7" };

// An overlay file's text read back, or why it is not one of ours.
export function readOverlay(text: string): LowerThird | string {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return "That file is not an overlay: it is not JSON.";
  }
  const d = doc as Partial<LowerThird> | null;
  if (!d || typeof d !== "object" || d.kind !== "lower-third") return "That file holds no lower third this designer makes.";
  const colour = typeof d.colour === "string" && /^#[0-9a-f]{6}$/i.test(d.colour) ? d.colour : DEFAULT_LOWER_THIRD.colour;
  const text_ = (s: unknown) => (typeof s === "string" ? s.slice(0, MAX_LOWER_THIRD_TEXT) : "");
  return { kind: "lower-third", title: text_(d.title), subtitle: text_(d.subtitle), colour };
}

// The layout the designer kept, or null when there is none (or it is not
// readable).
export function keptLowerThird(store: Storage | null): LowerThird | null {
  try {
    const text = store?.getItem(LOWER_THIRD_KEY);
    if (!text) return null;
    const got = readOverlay(text);
    return typeof got === "string" ? null : got;
  } catch {
    return null;
  }
}

// Its band over a picture of w × h: bottom left, sized as on the
// designer's stage (title 28 px and subtitle 18 px on a 720-pixel-tall
// stage, scaled), cut to the picture's width.
export function drawLowerThird(ctx: CanvasRenderingContext2D, l: LowerThird, w: number, h: number): void {
  if (!l.title && !l.subtitle) return;
  const k = h / 720;
  const titleSize = Math.round(40 * k);
  const subSize = Math.round(26 * k);
  const padX = Math.round(24 * k);
  const padY = Math.round(14 * k);
  const gap = Math.round(6 * k);
  const x = Math.round(w * 0.06);
  const maxWidth = w - 2 * x - 2 * padX;
  ctx.save();
  ctx.font = `600 ${titleSize}px Inter, sans-serif`;
  const titleWidth = l.title ? Math.min(maxWidth, ctx.measureText(l.title).width) : 0;
  ctx.font = `400 ${subSize}px Inter, sans-serif`;
  const subWidth = l.subtitle ? Math.min(maxWidth, ctx.measureText(l.subtitle).width) : 0;
  const boxW = Math.max(titleWidth, subWidth) + 2 * padX;
  const boxH = padY * 2 + (l.title ? titleSize : 0) + (l.subtitle ? subSize : 0) + (l.title && l.subtitle ? gap : 0);
  const y = Math.round(h * 0.9) - boxH;
  ctx.fillStyle = l.colour;
  ctx.fillRect(x, y, boxW, boxH);
  ctx.fillStyle = "#ffffff";
  ctx.textBaseline = "top";
  let at = y + padY;
  if (l.title) {
    ctx.font = `600 ${titleSize}px Inter, sans-serif`;
    ctx.fillText(l.title, x + padX, at, maxWidth);
    at += titleSize + gap;
  }
  if (l.subtitle) {
    ctx.font = `400 ${subSize}px Inter, sans-serif`;
    ctx.globalAlpha = 0.85;
    ctx.fillText(l.subtitle, x + padX, at, maxWidth);
  }
  ctx.restore();
}
