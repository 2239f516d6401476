import { describe, expect, it } from "vitest";
import { TranscriptColumn } from "../src/operator/transcript";

// jsdom lays nothing out: the column's box is given a height and each line
// 20 px, so scrolling behaves as in the window.
function laidOut(): TranscriptColumn {
  const t = new TranscriptColumn();
  const s = t.scroll;
  let top = 0;
  const height = () => 20 * s.querySelectorAll(".transcript-line").length;
  Object.defineProperty(s, "clientHeight", { get: () => 100 });
  Object.defineProperty(s, "scrollHeight", { get: () => Math.max(100, height()) });
  Object.defineProperty(s, "scrollTop", {
    get: () => top,
    set: (v: number) => {
      top = Math.max(0, Math.min(v, Math.max(100, height()) - 100));
    },
  });
  return t;
}

const say = (t: TranscriptColumn, n: number, from = 0) => {
  for (let i = from; i < from + n; i++) t.add({ text: `line ${i}`, isFinal: true } as never);
};

describe("the transcript column", () => {
  it("follows the newest words, stays where the operator scrolled up to, and follows again at the end", () => {
    const t = laidOut();
    say(t, 12);
    expect(t.scroll.scrollTop).toBe(140);
    expect(t.newest.hidden).toBe(true);

    t.scroll.scrollTop = 40;
    t.scroll.dispatchEvent(new Event("scroll"));
    say(t, 3, 12);
    expect(t.scroll.scrollTop).toBe(40);
    expect(t.following()).toBe(false);
    expect(t.newest.hidden).toBe(false);

    // Scrolled back down by hand: the column follows again.
    t.scroll.scrollTop = 10_000;
    t.scroll.dispatchEvent(new Event("scroll"));
    expect(t.newest.hidden).toBe(true);
    say(t, 2, 15);
    expect(t.scroll.scrollTop).toBe(20 * 17 - 100);

    // The button brings the operator back too.
    t.scroll.scrollTop = 0;
    t.scroll.dispatchEvent(new Event("scroll"));
    say(t, 1, 17);
    t.newest.click();
    expect(t.following()).toBe(true);
    expect(t.scroll.scrollTop).toBe(20 * 18 - 100);
  });

  it("keeps the line being read in place while the oldest lines are let go", () => {
    const t = laidOut();
    say(t, 200);
    // offsetHeight is 0 in jsdom; each removed line is 20 px in the window.
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", { configurable: true, get: () => 20 });
    try {
      t.scroll.scrollTop = 1000;
      t.scroll.dispatchEvent(new Event("scroll"));
      say(t, 5, 200);
      expect(t.scroll.scrollTop).toBe(1000 - 5 * 20);
      expect(t.scroll.querySelectorAll(".transcript-line")[0].textContent).toBe("line 5");
    } finally {
      delete (HTMLElement.prototype as unknown as Record<string, unknown>).offsetHeight;
    }
  });
});
