import { describe, expect, it } from "vitest";
import { keyAction, keyPlace, type KeyPlace } from "../src/shared/keys";
import { onAirView } from "../src/operator/onair";
import { verse } from "./fixtures";

const press = (key: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
  key,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("the service keys", () => {
  it.each([
    ["F5", "other", "live"],
    ["F5", "text", "live"],
    ["ArrowRight", "other", "next"],
    ["ArrowRight", "text", null],
    ["ArrowLeft", "select", null],
    ["PageDown", "text", "next"],
    ["PageUp", "text", "previous"],
    ["PageDown", "select", null],
    ["c", "other", "clear"],
    ["c", "text", null],
    ["B", "other", "black"],
    ["/", "other", "find"],
    ["/", "text", null],
    ["Escape", "text", "escape"],
    ["t", "other", "translation"],
    ["t", "text", null],
    ["s", "other", "second"],
    ["S", "select", null],
    ["x", "other", null],
  ] as [string, KeyPlace, string | null][])("%s in %s: %s", (key, place, action) => {
    expect(keyAction(press(key), place)).toBe(action);
  });

  it("modifiers keep the keys out of the way, except Ctrl+F", () => {
    expect(keyAction(press("f", { ctrlKey: true }), "text")).toBe("find");
    expect(keyAction(press("c", { ctrlKey: true }), "other")).toBeNull();
    expect(keyAction(press("c", { shiftKey: true }), "other")).toBeNull();
    expect(keyAction(press("F5", { altKey: true }), "other")).toBeNull();
  });

  it("a check box takes no typing; a field and a drop-down do", () => {
    const box = document.createElement("input");
    box.type = "checkbox";
    const field = document.createElement("input");
    const select = document.createElement("select");
    select.append(document.createElement("option"));
    expect([keyPlace(box), keyPlace(field), keyPlace(select.firstChild), keyPlace(document.body)]).toEqual(["other", "text", "select", "other"]);
  });
});

describe("what the live bar says", () => {
  it.each([
    [false, false, null, "Not live", "Nothing on the display"],
    [false, false, verse(), "Not live", "shows when you go live (F5)"],
    [true, false, null, "Live", "Nothing on the display"],
    [true, false, verse(), "On display", ""],
    [true, true, verse(), "Black", "the audience sees black (B brings it back)"],
    [false, true, verse(), "Not live", "shows when you go live (F5)"],
  ])("live %s, black %s, verse %j", (live, black, v, badge, note) => {
    const view = onAirView(live, black, v);
    expect([view.badge, view.note]).toEqual([badge, note]);
    expect(view.verse).toBe(v ? "John 3:16 KJV" : null);
  });
});
