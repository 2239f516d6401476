import { beforeEach, describe, expect, it } from "vitest";
import type { Desk } from "../src/broadcast/desk";
import {
  addDays,
  devotionsOf,
  DRAFTS_KEY,
  longDate,
  nextMonday,
  pageDevotionText,
  plainDevotionText,
  splitWeek,
  StudioWriting,
  weekProblem,
  weekText,
  withoutSecret,
  type DayDraft,
  type WritingSource,
} from "../src/studio/studio_write";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit } from "./page_kit";

// Sunday 13 December 2026, mid-morning: the week after starts on the 14th.
const SUNDAY = new Date(2026, 11, 13, 10, 30).getTime();

describe("devotion text for Naveport", () => {
  const cases: [string, string, string][] = [
    ["bold, italic and code marks go", "**Grace** is *free* and `given`, __not earned__", "Grace is free and given, not earned"],
    ["bold italic together", "***Rest*** in him", "Rest in him"],
    ["heading marks go, closing ones too", "## Monday's word ##\nText", "Monday's word\nText"],
    ["a heading needs its space: a hashtag stays", "#Grace #Sunday", "#Grace #Sunday"],
    ["dash, star and plus items become bullets", "- pray\n* read\n  + rest", "• pray\n• read\n• rest"],
    ["a bullet already there stays one bullet", "• give thanks", "• give thanks"],
    ["marks inside an item go too", "- **Pray** for *one* friend", "• Pray for one friend"],
    ["numbered items keep their numbers", "1. Read Psalm 23\n2) Pray", "1. Read Psalm 23\n2) Pray"],
    ["three line breaks become two", "one\n\n\ntwo", "one\n\ntwo"],
    ["six become two as well", "one\n\n\n\n\n\ntwo", "one\n\ntwo"],
    ["lines of spaces count as empty", "one\n  \n \t\ntwo", "one\n\ntwo"],
    ["Windows line ends", "one\r\n\r\n\r\ntwo\r\n- three", "one\n\ntwo\n• three"],
    ["two breaks stay two, one stays one", "a\nb\n\nc", "a\nb\n\nc"],
    ["a lone star between spaces is arithmetic", "2 * 3 = 6", "2 * 3 = 6"],
    ["underscores inside words stay", "see file_name_here", "see file_name_here"],
    ["a rule line goes, its breaks are cut", "a\n\n---\n\nb", "a\n\nb"],
    ["a quotation mark goes", "> Be still, and know", "Be still, and know"],
    ["a link keeps its words and address", "[Read more](https://grace.example/d)", "Read more (https://grace.example/d)"],
    ["stray double stars go", "so ** loved", "so  loved"],
    ["empty text stays empty", "", ""],
    ["space around the whole goes", "\n\n  Amen  \n\n", "Amen"],
  ];
  it.each(cases)("%s", (_name, input, out) => expect(plainDevotionText(input)).toBe(out));

  it("for the page picture keeps the marks the card titles come from, and cleans lists and breaks", () => {
    expect(pageDevotionText("**Morning**\n- pray\n\n\n\nPrayer: Lord, teach us")).toBe("**Morning**\n• pray\n\nPrayer: Lord, teach us");
  });
});

describe("the week's dates", () => {
  it("adds days across a month, a year and a leap day", () => {
    const cases: [string, number, string][] = [["2026-12-14", 4, "2026-12-18"], ["2026-12-28", 4, "2027-01-01"], ["2028-02-28", 1, "2028-02-29"], ["2028-02-28", 2, "2028-03-01"], ["2027-03-29", 0, "2027-03-29"]];
    expect(cases.map(([d, n]) => addDays(d, n))).toEqual(cases.map(([, , out]) => out));
    expect(() => addDays("2026-02-30", 1)).toThrow();
  });

  it("writes the long date as the exports do", () => {
    expect([longDate("2026-12-14"), longDate("2027-01-01"), longDate("2026-13-01"), longDate("14/12/2026")]).toEqual(["Monday, December 14, 2026", "Friday, January 1, 2027", "", ""]);
  });

  it("offers the first Monday after today, a week on from a Monday", () => {
    const from = (d: number) => nextMonday(new Date(2026, 11, d, 23, 59).getTime());
    // Sunday 13th to Saturday 19th.
    expect([13, 14, 15, 16, 17, 18, 19].map(from)).toEqual(["2026-12-14", "2026-12-21", "2026-12-21", "2026-12-21", "2026-12-21", "2026-12-21", "2026-12-21"]);
  });

  const full: DayDraft[] = ["Mon", "Tue", "Wed", "Thu", "Fri"].map((d) => ({ title: "", text: `${d} text` }));

  it("says why a week cannot go out", () => {
    const cases: [string, DayDraft[], string | null][] = [
      ["", full, "Choose the Monday the week starts on."],
      ["2026-02-30", full, "Choose the Monday the week starts on."],
      ["2026-12-15", full, "The week starts on a Monday: Tuesday, December 15, 2026 is not one."],
      ["2026-12-14", full.map((d, i) => (i === 3 ? { title: "Only a title", text: "  **  " } : d)), "Thursday has no devotion yet: write it, or draft the week with the writer."],
      ["2026-12-14", full, null],
    ];
    expect(cases.map(([start, days]) => weekProblem(days, start))).toEqual(cases.map(([, , why]) => why));
  });

  it("makes Monday to Friday, each going out on the start plus its index, titled or named after the day", () => {
    const days: DayDraft[] = full.map((d, i) => (i === 1 ? { title: "**Grace** that teaches", text: "## Read\n- Titus 2\n\n\n\nPray." } : d));
    expect(devotionsOf(days, "2026-12-28")).toEqual([
      { title: "Monday Devotional", text: "Mon text", day: "Monday", publish_at: "2026-12-28" },
      { title: "Grace that teaches", text: "Read\n• Titus 2\n\nPray.", day: "Tuesday", publish_at: "2026-12-29" },
      { title: "Wednesday Devotional", text: "Wed text", day: "Wednesday", publish_at: "2026-12-30" },
      { title: "Thursday Devotional", text: "Thu text", day: "Thursday", publish_at: "2026-12-31" },
      { title: "Friday Devotional", text: "Fri text", day: "Friday", publish_at: "2027-01-01" },
    ]);
  });
});

describe("the writer's week", () => {
  it("finds the days however the writer heads them", () => {
    const heads: [string, string][] = [
      ["## Monday — Grace that teaches", "Grace that teaches"],
      ["**Monday: Grace that teaches**", "Grace that teaches"],
      ["Monday, December 14 — Grace that teaches", "Grace that teaches"],
      ["# MONDAY - Grace that teaches", "Grace that teaches"],
      ["Monday", ""],
      ["### Monday", ""],
    ];
    for (const [head, title] of heads) {
      expect(splitWeek(`${head}\nGrace is a teacher.\n\n## Friday\nRest.`)?.slice(0, 1), head).toEqual([{ title, text: "Grace is a teacher." }]);
    }
  });

  it("does not split at a sentence that begins with a weekday; names no day, gives nothing", () => {
    const week = splitWeek("## Monday\nMonday morning we begin again.\nMonday is hard.\n## Tuesday\nRest.");
    expect(week?.map((d) => d.text)).toEqual(["Monday morning we begin again.\nMonday is hard.", "Rest.", "", "", ""]);
    expect(splitWeek("Grace is a teacher.\n\nIt trains us.")).toBeNull();
  });

  it("reads back the week it wrote for the writer to rewrite", () => {
    const days: DayDraft[] = [
      { title: "Grace — that teaches", text: "Line one\n\n- a bullet" },
      { title: "", text: "Tuesday's text" },
      { title: "Mercy", text: "" },
      { title: "", text: "" },
      { title: "Rest", text: "Be still." },
    ];
    expect(splitWeek(weekText(days))).toEqual(days);
  });
});

describe("the writing side of the studio", () => {
  let bridge: MockBridge;
  let host: HTMLElement;
  let posts: { title: string; text: string }[];
  let transcript: string;

  const source: WritingSource = { sessionId: () => "s1", transcript: () => transcript, posts: () => posts };
  function mount(): StudioWriting {
    host = freshHost();
    const w = new StudioWriting({ bridge, now: () => SUNDAY } as unknown as Desk, source);
    host.append(...w.sections);
    return w;
  }
  const { q, all, click, type } = kit(() => host);
  const note = (id: string) => q(`[data-testid=${id}]`).textContent;
  const statusLines = () => [...all("[role=status]"), q("[data-testid=np-state]")].map((e) => e.textContent ?? "");

  beforeEach(() => {
    localStorage.clear();
    bridge = new MockBridge().answer("studio_model_status", { loaded: false, loading: false }).answer("np_link_state", { linked: false });
    posts = [];
    transcript = "";
  });

  it("links with the key trimmed, never shows or keeps the key, and unlinks", async () => {
    const w = mount();
    await w.shown();
    expect(note("np-state")).toMatch(/^Not linked to Naveport/);
    const KEY = "np_live_8f3a1c2d9e7b";
    bridge.answer("np_link_set", { success: false, error: `key ${KEY} is not a Naveport key` });
    await type("[data-testid=np-key]", `\t ${KEY}  `);
    expect(q<HTMLInputElement>("[data-testid=np-key]").type).toBe("password");
    await click("[data-testid=np-link]");
    expect(bridge.callsOf("np_link_set").map((c) => c.args)).toEqual([{ apiKey: KEY }]);
    expect(note("np-link-note")).toBe("Not linked: key ••• is not a Naveport key");
    // Refused, the key stays in its field to be put right.
    expect(q<HTMLInputElement>("[data-testid=np-key]").value).toBe(`\t ${KEY}  `);

    bridge.fail("np_link_set", `network error: could not send ${KEY}`);
    await click("[data-testid=np-link]");
    expect(note("np-link-note")).toBe("Not linked: the connection failed: could not send •••");

    bridge.answer("np_link_set", { success: true, churchName: "Grace Chapel", canPostToFeed: true, canPublishDevotions: false });
    bridge.answer("np_link_state", { linked: true, source: "manual", churchUuid: "c-1", keyPrefix: "np_live_" });
    await click("[data-testid=np-link]");
    expect(note("np-link-note")).toBe("Linked to Grace Chapel. This key may not publish devotions.");
    expect(note("np-state")).toBe("Linked to Naveport with the church's key (np_live_…).");
    expect(q<HTMLInputElement>("[data-testid=np-key]").value).toBe("");
    for (const s of statusLines()) expect(s).not.toContain(KEY);
    expect(JSON.stringify({ ...localStorage })).not.toContain(KEY);

    bridge.answer("np_link_clear", { success: true }).answer("np_link_state", { linked: false });
    await click("[data-testid=np-unlink]");
    expect(note("np-link-note")).toBe("Unlinked: nothing more goes to Naveport until it is linked again.");
    expect(bridge.callsOf("np_link_state")).toHaveLength(3);
    expect(q<HTMLButtonElement>("[data-testid=np-unlink]").disabled).toBe(true);
  });

  it("an empty key is not sent; a provisioned link and an unreadable state are worded", async () => {
    const w = mount();
    await type("[data-testid=np-key]", "   ");
    await click("[data-testid=np-link]");
    expect(bridge.callsOf("np_link_set")).toEqual([]);
    expect(note("np-link-note")).toBe("Paste the church's Naveport API key first.");
    bridge.answer("np_link_state", { linked: true, source: "provisioned", churchUuid: "c-1", keyPrefix: null });
    await w.shown();
    expect(note("np-state")).toBe("Linked to Naveport by the cloud service.");
    bridge.answer("np_link_state", { error: "Not found" });
    await w.shown();
    expect(note("np-state")).toBe("The link could not be checked: Not found");
  });

  it("publishes the week as the core takes it, and says why a week cannot go", async () => {
    const w = mount();
    bridge.answer("np_link_state", { linked: true, source: "manual", keyPrefix: "np_" });
    await w.shown();
    expect(q<HTMLInputElement>("[data-testid=dev-start]").value).toBe("2026-12-14");
    expect(q<HTMLSelectElement>("[data-testid=np-time]").value).toBe("06:00");
    await click("[data-testid=np-publish-week]");
    expect(note("np-note")).toBe("Monday has no devotion yet: write it, or draft the week with the writer.");
    const texts = ["**Grace** teaches", "- pray\n- read", "Rest.\n\n\n\nAmen", "Hope", "Joy"];
    for (let i = 0; i < 5; i++) {
      await click(`[data-testid=dev-day-${i}]`);
      if (i === 2) await type("[data-testid=dev-title]", "## Still waters");
      await type("[data-testid=dev-text]", texts[i]);
    }
    q<HTMLSelectElement>("[data-testid=np-time]").value = "07:30";
    bridge.answer("studio_publish_np", { success: false, error: "Naveport refused: devotions are turned off" });
    await click("[data-testid=np-publish-week]");
    expect(note("np-note")).toBe("Not published: Naveport refused: devotions are turned off");
    bridge.answer("studio_publish_np", { success: true });
    await click("[data-testid=np-publish-week]");
    const params = bridge.callsOf("studio_publish_np")[1].args!.params;
    expect(params).toEqual({
      devotions: [
        { title: "Monday Devotional", text: "Grace teaches", day: "Monday", publish_at: "2026-12-14" },
        { title: "Tuesday Devotional", text: "• pray\n• read", day: "Tuesday", publish_at: "2026-12-15" },
        { title: "Still waters", text: "Rest.\n\nAmen", day: "Wednesday", publish_at: "2026-12-16" },
        { title: "Thursday Devotional", text: "Hope", day: "Thursday", publish_at: "2026-12-17" },
        { title: "Friday Devotional", text: "Joy", day: "Friday", publish_at: "2026-12-18" },
      ],
      notificationTime: "07:30",
      startDate: "2026-12-14",
    });
    expect(note("np-note")).toBe("The week is published: one devotion a day from Monday, December 14, 2026, each announced at 07:30.");
    const start = q<HTMLInputElement>("[data-testid=dev-start]");
    start.value = "2026-12-16";
    start.dispatchEvent(new Event("change"));
    await click("[data-testid=np-publish-week]");
    expect(note("np-note")).toBe("The week starts on a Monday: Wednesday, December 16, 2026 is not one.");
    expect(bridge.callsOf("studio_publish_np")).toHaveLength(2);
  });

  it("posts to the feed: one post, the social posts one by one, stopping at a refusal; nothing while unlinked", async () => {
    posts = [{ title: "Key Takeaways", text: "Grace teaches.\n\n#Grace" }, { title: "Quote", text: "“Grace saves.”" }, { title: "Reflection", text: "Where?" }];
    const w = mount();
    await w.shown();
    await type("[data-testid=np-feed-text]", "Service at ten");
    await click("[data-testid=np-post]");
    expect(note("np-note")).toBe("Naveport is not linked: link it with the church's key first.");
    expect(bridge.callsOf("np_publish_feed")).toEqual([]);

    bridge.answer("np_link_state", { linked: true, source: "provisioned" });
    await w.shown();
    await type("[data-testid=np-feed-text]", "  Service at ten  ");
    bridge.answer("np_publish_feed", { success: true });
    await click("[data-testid=np-post]");
    expect(bridge.callsOf("np_publish_feed").map((c) => c.args)).toEqual([{ text: "Service at ten" }]);
    expect(note("np-note")).toBe("Posted to the church's Naveport feed.");

    q<HTMLSelectElement>("[data-testid=np-post-pick]").value = "1";
    await click("[data-testid=np-use-post]");
    expect(q<HTMLTextAreaElement>("[data-testid=np-feed-text]").value).toBe("“Grace saves.”");

    bridge.calls = [];
    const seen: string[] = [];
    bridge.answer("np_publish_feed", (a: Record<string, unknown> | undefined) => {
      seen.push(note("np-note")!);
      return a?.text === "Where?" ? { success: false, error: "Request failed" } : { success: true };
    });
    expect(q("[data-testid=np-post-all]").textContent).toBe("Post all 3 social posts");
    await click("[data-testid=np-post-all]");
    expect(bridge.callsOf("np_publish_feed").map((c) => c.args)).toEqual(posts.map((p) => ({ text: p.text })));
    expect(seen).toEqual(["Posting 1 of 3: “Key Takeaways”…", "Posting 2 of 3: “Quote”…", "Posting 3 of 3: “Reflection”…"]);
    expect(note("np-note")).toBe("2 of 3 posted; stopped at “Reflection”: Request failed");
    expect(q<HTMLProgressElement>("[data-testid=np-progress]").hidden).toBe(true);
  });

  it("saves the notes and a day as PDF and picture, the saved file's place shown, failures worded", async () => {
    mount();
    await click("[data-testid=sermon-pdf]");
    expect(note("sermon-note")).toBe("Give the notes a title first.");
    await type("[data-testid=sermon-title]", "  Grace that teaches ");
    await type("[data-testid=sermon-body]", "# Grace\n- it saves");
    bridge.answer("studio_export_pdf", { path: "/home/ruth/Grace-that-teaches.pdf", offline: true });
    await click("[data-testid=sermon-pdf]");
    expect(bridge.callsOf("studio_export_pdf")[0].args).toEqual({ title: "Grace that teaches", markdownContent: "# Grace\n- it saves" });
    expect(note("sermon-note")).toBe("Saved: /home/ruth/Grace-that-teaches.pdf (made on this computer: the export server could not be reached or did not answer properly)");
    await type("[data-testid=sermon-date]", "Sunday, December 13, 2026");
    bridge.answer("studio_export_pdf", { path: "", offline: false });
    await click("[data-testid=sermon-pdf]");
    expect(bridge.callsOf("studio_export_pdf")[1].args?.overrideDate).toBe("Sunday, December 13, 2026");
    expect(note("sermon-note")).toBe("The PDF was not saved: no file was chosen.");

    await click("[data-testid=dev-day-2]");
    await click("[data-testid=dev-image]");
    expect(note("dev-note")).toBe("Wednesday has no devotion yet: write it first.");
    await type("[data-testid=dev-title]", " Still waters ");
    await type("[data-testid=dev-text]", "**Morning**\n* be still\n\n\n\nPrayer: Lord");
    await type("[data-testid=dev-author]", "Pastor Ade");
    bridge.answer("studio_export_devotional_image", { path: "/data/exports/Wednesday-Devotional---Still-waters.png", offline: false });
    await click("[data-testid=dev-image]");
    expect(bridge.callsOf("studio_export_devotional_image")[0].args).toEqual({
      data: { day: "Wednesday", date: "Wednesday, December 16, 2026", title: "Still waters", author: "Pastor Ade", content: "**Morning**\n• be still\n\nPrayer: Lord" },
    });
    expect(note("dev-note")).toBe("Saved: /data/exports/Wednesday-Devotional---Still-waters.png");
    bridge.fail("studio_export_devotional_pdf", "pdf font: unknown table");
    await click("[data-testid=dev-pdf]");
    expect(note("dev-note")).toBe("The devotional PDF was not made: pdf font: unknown table");
    expect(q("[data-testid=dev-note]").classList.contains("error")).toBe(true);
    expect(q<HTMLButtonElement>("[data-testid=dev-pdf]").disabled).toBe(false);
  });

  it("keeps the drafts for the next time the page opens", async () => {
    mount();
    await type("[data-testid=sermon-title]", "Grace");
    await click("[data-testid=dev-day-4]");
    await type("[data-testid=dev-text]", "Friday's word");
    mount();
    expect(q<HTMLInputElement>("[data-testid=sermon-title]").value).toBe("Grace");
    await click("[data-testid=dev-day-4]");
    expect(q<HTMLTextAreaElement>("[data-testid=dev-text]").value).toBe("Friday's word");
    expect(q("[data-testid=dev-day-4]").classList.contains("filled")).toBe(true);
    localStorage.setItem(DRAFTS_KEY, "{not json");
    mount();
    expect(q<HTMLInputElement>("[data-testid=sermon-title]").value).toBe("");
  });

  describe("the writer", () => {
    it("shows that the cloud writes, and drafts the notes from the corrected transcript", async () => {
      transcript = "Grace teaches us all.";
      const w = mount();
      await w.shown();
      expect(note("writer-model")).toBe("Written by the cloud service (signed in): no writing model runs on this computer.");
      await type("[data-testid=sermon-body]", "my own start");
      bridge.answer("studio_generate", (a: Record<string, unknown> | undefined) => {
        bridge.emit("studio_generate_progress", { type: "stage", stage: "generating" });
        expect(note("writer-note")).toBe("The cloud service is writing…");
        return { content: "# Grace that teaches\n\n## It saves\n- from sin", type: (a?.request as { type: string }).type, generatedAt: 1 };
      });
      q<HTMLSelectElement>("[data-testid=writer-tone]").value = "warm";
      await click("[data-testid=writer-generate]");
      expect(bridge.callsOf("studio_generate")[0].args).toEqual({ request: { type: "sermon-notes", tone: "warm", sessionText: "Grace teaches us all.", scriptures: [] } });
      expect(bridge.callsOf("social_export_correct")).toEqual([]);
      expect(q<HTMLInputElement>("[data-testid=sermon-title]").value).toBe("Grace that teaches");
      expect(q<HTMLTextAreaElement>("[data-testid=sermon-body]").value).toBe("## It saves\n- from sin");
      await click("[data-testid=writer-undo]");
      expect([q<HTMLInputElement>("[data-testid=sermon-title]").value, q<HTMLTextAreaElement>("[data-testid=sermon-body]").value]).toEqual(["", "my own start"]);

      await click("[data-testid=writer-refine]");
      expect(note("writer-note")).toBe("Say how to change it first, e.g. “shorter” or “for young people”.");
      await type("[data-testid=writer-instruction]", " shorter ");
      bridge.answer("studio_refine", { content: "Short notes.", type: "refine", generatedAt: 2 });
      await click("[data-testid=writer-refine]");
      expect(bridge.callsOf("studio_refine")[0].args).toEqual({ request: { type: "sermon-notes", tone: "warm", currentContent: "my own start", instruction: "shorter" } });
      expect(q<HTMLTextAreaElement>("[data-testid=sermon-body]").value).toBe("Short notes.");
    });

    it("drafts the week with its five dates from the service's own transcript, split into the days", async () => {
      const w = mount();
      await w.shown();
      bridge.answer("social_export_correct", { correctedText: "Grace teaches." });
      bridge.answer("studio_generate", { content: "Here is your week.\n\n## Monday — Grace\nGrace teaches.\n\n## Tuesday — Mercy\nMercy waits.", type: "devotional", generatedAt: 3 });
      q<HTMLSelectElement>("[data-testid=writer-target]").value = "week";
      q("[data-testid=writer-target]").dispatchEvent(new Event("change"));
      await click("[data-testid=dev-day-4]");
      await type("[data-testid=dev-text]", "Friday kept");
      await click("[data-testid=writer-generate]");
      expect(bridge.callsOf("social_export_correct")[0].args).toEqual({ sessionId: "s1" });
      expect(bridge.callsOf("studio_generate")[0].args).toEqual({
        request: { type: "devotional", devotionalDates: ["2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18"], sessionText: "Grace teaches.", scriptures: [] },
      });
      expect(note("writer-note")).toBe("Written, but not for Wednesday, Thursday, Friday: those days kept what they had.");
      expect(q<HTMLTextAreaElement>("[data-testid=dev-text]").value).toBe("Friday kept");
      await click("[data-testid=dev-day-1]");
      expect([q<HTMLInputElement>("[data-testid=dev-title]").value, q<HTMLTextAreaElement>("[data-testid=dev-text]").value]).toEqual(["Mercy", "Mercy waits."]);
    });

    it("a cancelled writing asks the core to stop and drops the late answer; a failure is worded", async () => {
      transcript = "Grace.";
      const w = mount();
      await w.shown();
      let finish: (v: unknown) => void = () => {};
      bridge.answer("studio_generate", () => new Promise((r) => (finish = r)));
      bridge.answer("studio_cancel", false);
      await type("[data-testid=sermon-body]", "kept");
      await click("[data-testid=writer-generate]");
      expect(q("[data-testid=writer-cancel]").hidden).toBe(false);
      expect(q<HTMLButtonElement>("[data-testid=writer-generate]").disabled).toBe(true);
      await click("[data-testid=writer-cancel]");
      expect(bridge.callsOf("studio_cancel")).toHaveLength(1);
      expect(note("writer-note")).toBe("Stopped. Whatever the service still sends is not put in.");
      finish({ content: "late words", type: "sermon-notes", generatedAt: 4 });
      await settle();
      expect(q<HTMLTextAreaElement>("[data-testid=sermon-body]").value).toBe("kept");
      expect(q<HTMLButtonElement>("[data-testid=writer-generate]").disabled).toBe(false);

      bridge.fail("studio_generate", "network error: Server returned 502");
      await click("[data-testid=writer-generate]");
      expect(note("writer-note")).toBe("Nothing was written: the connection failed: Server returned 502");
      transcript = "";
      bridge.answer("social_export_correct", { correctedText: "  " });
      await click("[data-testid=writer-generate]");
      expect(note("writer-note")).toBe("This service has no transcript to write from.");
      expect(q<HTMLTextAreaElement>("[data-testid=sermon-body]").value).toBe("kept");
    });
  });
});

describe("secrets in messages", () => {
  it("hides every copy of the key as it was sent, trimmed", () => {
    expect(withoutSecret("bad key ab12 (ab12)", " ab12\n")).toBe("bad key ••• (•••)");
    expect(withoutSecret("no key here", "  ")).toBe("no key here");
  });
});
