// The Studio tab's writing side in a real browser against the core's
// stand-in: the cloud writer drafting a week of devotionals, sermon notes and
// a devotional saved as PDF and page picture with the saved file's place
// shown, a failed export worded, and Naveport linked with a trimmed key, the
// social posts and the week published with their progress, then unlinked.
// Each section is photographed at 1280×720 and 1920×1080 into SHOTS_DIR.
//
// Environment: as for browser_kit.mjs.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { calls, launch, openPage, settle, sheetFits, shoot, text } from "./browser_kit.mjs";

let session;
before(async () => {
  session = await launch();
});
after(async () => {
  await session?.close();
});

const fits = (page, size) => sheetFits("broadcast", page, size);
const release = (page, cmd) => page.evaluate((c) => window.__release(c), cmd);
const says = (page, testid, expected) =>
  page.waitForFunction(([id, want]) => document.querySelector(`[data-testid=${id}]`)?.textContent === want, [testid, expected], { timeout: 5000 })
    .catch(async () => assert.equal(await text(page, `[data-testid=${testid}]`), expected));

// The section photographed from its top, with the tab scrolled to it.
async function shootSection(page, testid, name) {
  await page.locator(`[data-testid=${testid}]`).evaluate((e) => e.scrollIntoView({ block: "start" }));
  await shoot(page, name, async (p, size) => {
    await p.locator(`[data-testid=${testid}]`).evaluate((e) => e.scrollIntoView({ block: "start" }));
    await fits(p, size);
  });
}

const SESSIONS = [{ id: "s1", title: "Sunday morning: grace that teaches", started_at: "2026-12-13T10:00:00Z" }];
const TRANSCRIPT = "Grace teaches us to say no to ungodliness and to live upright lives in this present age, looking for the blessed hope.";
const WEEK = [
  "## Monday — Grace that teaches",
  "**Morning**\nGrace is not only pardon; it is a teacher. Read Titus 2:11-12.\n\nPrayer: Lord, teach me to say no to what harms me.",
  "## Tuesday — Saying no",
  "Every yes to God holds a no.\n- Name one habit to leave\n- Ask a friend to pray with you",
  "## Wednesday — Upright lives",
  "Upright is not stiff: it is standing straight before God.",
  "## Thursday — The present age",
  "We live now, not later. Grace works in this week's ordinary hours.",
  "## Friday — The blessed hope",
  "Hope looks forward and changes today.",
].join("\n\n");

// The page opened afresh: drafts an earlier scene left are cleared first.
async function openStudio(cfg) {
  const { page, errors } = await openPage(session, session.base, "", cfg);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForSelector("[data-role]");
  await page.locator("[data-testid=open-broadcast]").click();
  await page.locator("[data-testid=broadcast-tab-studio]").click();
  await settle(page);
  return { page, errors };
}

describe("the studio's writing side", () => {
  it("the writer drafts the week, the notes and a day are saved as PDF and picture, a failed export is worded", async () => {
    const { page, errors } = await openStudio({
      answers: {
        transcription_get_sessions: SESSIONS,
        social_export_correct: { correctedText: TRANSCRIPT },
        studio_model_status: { loaded: false, loading: false },
        np_link_state: { linked: false },
        studio_generate: { content: `Here is the week.\n\n${WEEK}`, type: "devotional", generatedAt: 1765620000000 },
        studio_export_pdf: { path: "/home/ruth/Documents/Grace-that-teaches.pdf", offline: true },
        studio_export_devotional_image: { path: "/home/ruth/.local/share/vantora/exports/Monday-Devotional---Grace-that-teaches.png", offline: false },
      },
      fail: { studio_export_devotional_pdf: { kind: "msg", message: "export server returned no pdf" } },
      emits: { studio_generate: [["studio_generate_progress", { type: "stage", stage: "generating" }]] },
      hold: ["studio_generate"],
    });
    assert.equal(await text(page, "[data-testid=writer-model]"), "Written by the cloud service (signed in): no writing model runs on this computer.");

    // The week drafted from the service while the page shows it waits.
    await page.locator("[data-testid=writer-target]").selectOption("week");
    await page.locator("[data-testid=writer-tone]").selectOption("warm");
    await page.locator("[data-testid=writer-generate]").click();
    await says(page, "writer-note", "The cloud service is writing…");
    assert.ok(await page.locator("[data-testid=writer-progress]").isVisible(), "the writer shows it is busy");
    assert.ok(await page.locator("[data-testid=writer-cancel]").isVisible(), "and can be stopped");
    await shootSection(page, "writer-section", "studio-writer-busy");
    const start = await page.locator("[data-testid=dev-start]").inputValue();
    const dates = await page.evaluate((s) => [0, 1, 2, 3, 4].map((i) => { const d = new Date(`${s}T00:00:00Z`); d.setUTCDate(d.getUTCDate() + i); return d.toISOString().slice(0, 10); }), start);
    assert.deepEqual((await calls(page, "studio_generate"))[0].args, { request: { type: "devotional", tone: "warm", devotionalDates: dates, sessionText: TRANSCRIPT, scriptures: [] } });
    assert.equal(await release(page, "studio_generate"), true);
    await says(page, "writer-note", "The week is in the Devotionals below: read each day and put right what needs it.");
    assert.equal(await page.locator("[data-testid=writer-progress]").isVisible(), false);

    // Monday as written, saved as the page picture; the PDF fails and says why.
    assert.equal(await page.locator("[data-testid=dev-title]").inputValue(), "Grace that teaches");
    await page.locator("[data-testid=dev-author]").fill("Pastor Ruth Ade");
    await page.locator("[data-testid=dev-image]").click();
    await says(page, "dev-note", "Saved: /home/ruth/.local/share/vantora/exports/Monday-Devotional---Grace-that-teaches.png");
    const data = (await calls(page, "studio_export_devotional_image"))[0].args.data;
    assert.equal(data.day, "Monday");
    assert.equal(data.title, "Grace that teaches");
    assert.equal(data.author, "Pastor Ruth Ade");
    assert.match(data.date, /^Monday, [A-Z][a-z]+ \d{1,2}, \d{4}$/);
    assert.ok(data.content.startsWith("**Morning**\nGrace is not only pardon"), data.content);
    await page.locator("[data-testid=dev-day-1]").click();
    assert.equal(await page.locator("[data-testid=dev-text]").inputValue(), "Every yes to God holds a no.\n- Name one habit to leave\n- Ask a friend to pray with you");
    await page.locator("[data-testid=dev-pdf]").click();
    await says(page, "dev-note", "The devotional PDF was not made: export server returned no pdf");
    assert.equal(await page.locator("[data-testid=dev-note]").evaluate((e) => getComputedStyle(e).color), "rgb(255, 138, 143)");
    assert.equal((await calls(page, "studio_export_devotional_pdf"))[0].args.data.content, "Every yes to God holds a no.\n• Name one habit to leave\n• Ask a friend to pray with you");
    await shootSection(page, "week-section", "studio-devotionals");

    // Sermon notes: a title is asked for, then the PDF's place is shown.
    await page.locator("[data-testid=sermon-body]").fill("# Grace that teaches\n## It appeared\n- to all people\n> For the grace of God has appeared\n\n## It trains us\n- to say no\n- to live upright lives");
    await page.locator("[data-testid=sermon-pdf]").click();
    await says(page, "sermon-note", "Give the notes a title first.");
    await page.locator("[data-testid=sermon-title]").fill("Grace that teaches");
    await page.locator("[data-testid=sermon-pdf]").click();
    await says(page, "sermon-note", "Saved: /home/ruth/Documents/Grace-that-teaches.pdf (made on this computer: the export server could not be reached or did not answer properly)");
    assert.deepEqual(Object.keys((await calls(page, "studio_export_pdf"))[0].args).sort(), ["markdownContent", "title"]);
    await shootSection(page, "sermon-section", "studio-notes");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("Naveport: linked with a trimmed key never shown, the social posts and the week published with their progress, unlinked", async () => {
    const KEY = "np_live_5b2e91c4d7a0f3";
    const POSTS = [
      { id: "key-takeaways", style: "key-takeaways", title: "Key Takeaways", content: "Grace is not only pardon; it is a teacher.", scriptures: ["Titus 2:11-12"], hashtags: ["#Grace"], attribution: "" },
      { id: "quote", style: "quote", title: "Quote", content: "“The grace that saves is the grace that teaches.”", scriptures: [], hashtags: [], attribution: "" },
      { id: "reflection", style: "reflection", title: "Reflection", content: "Where is grace teaching you to say no this week?", scriptures: [], hashtags: [], attribution: "" },
      { id: "verse", style: "verse", title: "Verse of the Week", content: "For the grace of God has appeared, bringing salvation to all people.", scriptures: ["Titus 2:11"], hashtags: ["#Titus2"], attribution: "" },
    ];
    const { page, errors } = await openStudio({
      answers: {
        transcription_get_sessions: SESSIONS,
        social_export_correct: { correctedText: TRANSCRIPT },
        social_export_generate: { offline: false, images: [], textPosts: POSTS },
        studio_model_status: { loaded: false, loading: false },
        np_publish_feed: { success: true },
        studio_publish_np: { success: true },
        np_link_clear: { success: true },
      },
      sequences: {
        np_link_state: [{ linked: false }, { linked: true, source: "manual", churchUuid: "c-1", keyPrefix: "np_live_" }, { linked: false }],
        np_link_set: [{ success: false, error: `Naveport refused the key ${KEY}` }, { success: true, churchName: "Grace Chapel", canPublishDevotions: true, canPostToFeed: true }],
      },
      hold: ["np_publish_feed"],
    });
    await page.locator("[data-testid=studio-read]").click();
    await page.locator("[data-testid=studio-text]").waitFor();
    await page.locator("[data-testid=studio-generate]").click();
    await page.locator("[data-testid=post-card] >> nth=3").waitFor();
    await says(page, "np-state", "Not linked to Naveport. (Signed out or offline, the link cannot be seen.)");

    // The key goes trimmed; a refusal that repeats it does not show it.
    await page.locator("[data-testid=np-key]").fill(`  ${KEY}  `);
    assert.equal(await page.locator("[data-testid=np-key]").getAttribute("type"), "password");
    await page.locator("[data-testid=np-link]").click();
    await says(page, "np-link-note", "Not linked: Naveport refused the key •••");
    await page.locator("[data-testid=np-link]").click();
    await says(page, "np-link-note", "Linked to Grace Chapel.");
    await says(page, "np-state", "Linked to Naveport with the church's key (np_live_…).");
    assert.deepEqual((await calls(page, "np_link_set")).map((c) => c.args), [{ apiKey: KEY }, { apiKey: KEY }]);
    assert.equal(await page.locator("[data-testid=np-key]").inputValue(), "");
    assert.equal((await page.evaluate(() => document.body.innerText)).includes(KEY), false, "the key shows nowhere on the page");
    assert.equal((await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes(KEY), false, "nor is it kept by the page");

    // The social posts one after another, the progress said while each waits.
    await page.locator("[data-testid=np-section]").hover();
    assert.equal(await text(page, "[data-testid=np-post-all]"), "Post all 4 social posts");
    await page.locator("[data-testid=np-post-all]").click();
    for (let i = 0; i < POSTS.length; i++) {
      await says(page, "np-note", `Posting ${i + 1} of 4: “${POSTS[i].title}”…`);
      if (i === 1) {
        assert.ok(await page.locator("[data-testid=np-progress]").isVisible(), "the progress shows");
        await shootSection(page, "np-section", "studio-naveport-posting");
      }
      assert.equal(await release(page, "np_publish_feed"), true);
    }
    await says(page, "np-note", "All 4 social posts are on the church's Naveport feed.");
    const sent = (await calls(page, "np_publish_feed")).map((c) => c.args.text);
    assert.equal(sent.length, 4);
    assert.ok(sent[0].startsWith("Grace is not only pardon; it is a teacher.") && sent[0].endsWith("#Grace"), sent[0]);

    // The week: each day's text cleaned, going out on the Monday plus its index.
    const days = ["**Grace** teaches", "- pray\n- read Titus 2", "Upright lives.\n\n\n\nAmen.", "## The present age", "Hope."];
    for (let i = 0; i < 5; i++) {
      await page.locator(`[data-testid=dev-day-${i}]`).click();
      await page.locator("[data-testid=dev-text]").fill(days[i]);
    }
    await page.locator("[data-testid=dev-start]").fill("2026-12-15");
    await page.locator("[data-testid=np-publish-week]").click();
    await says(page, "np-note", "The week starts on a Monday: Tuesday, December 15, 2026 is not one.");
    await page.locator("[data-testid=dev-start]").fill("2026-12-28");
    await page.locator("[data-testid=np-time]").selectOption("06:30");
    await page.locator("[data-testid=np-publish-week]").click();
    await says(page, "np-note", "The week is published: one devotion a day from Monday, December 28, 2026, each announced at 06:30.");
    assert.deepEqual((await calls(page, "studio_publish_np"))[0].args.params, {
      devotions: [
        { title: "Monday Devotional", text: "Grace teaches", day: "Monday", publish_at: "2026-12-28" },
        { title: "Tuesday Devotional", text: "• pray\n• read Titus 2", day: "Tuesday", publish_at: "2026-12-29" },
        { title: "Wednesday Devotional", text: "Upright lives.\n\nAmen.", day: "Wednesday", publish_at: "2026-12-30" },
        { title: "Thursday Devotional", text: "The present age", day: "Thursday", publish_at: "2026-12-31" },
        { title: "Friday Devotional", text: "Hope.", day: "Friday", publish_at: "2027-01-01" },
      ],
      notificationTime: "06:30",
      startDate: "2026-12-28",
    });
    await shootSection(page, "np-section", "studio-naveport");

    await page.locator("[data-testid=np-unlink]").click();
    await says(page, "np-link-note", "Unlinked: nothing more goes to Naveport until it is linked again.");
    await says(page, "np-state", "Not linked to Naveport. (Signed out or offline, the link cannot be seen.)");
    assert.equal(await page.locator("[data-testid=np-unlink]").isDisabled(), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
