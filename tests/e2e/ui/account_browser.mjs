// The account and the program itself in a real browser against the core's
// stand-in: a forced update with its progress, what is new, a new church's
// form with its logo, the rating card, the update offered in the status bar
// while it downloads, a blocked account and a wrong clock over the page, and
// Settings' Updates and Help and feedback. Each is photographed at 1280×720
// and 1920×1080 into SHOTS_DIR and checked to fit.
//
// Environment: as for browser_kit.mjs.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { calls, deliver, launch, noOverlap, openPage, png, settle, shoot, text } from "./browser_kit.mjs";

let session;
before(async () => {
  session = await launch();
});
after(async () => {
  await session?.close();
});

const SIGNED_IN = { loggedIn: true, offline: false, user: { id: "u1", name: "Ruth Ade", email: "ruth@grace.example", church: { id: "c1", name: "Grace Chapel" }, onboarded: true } };
const NEW_ACCOUNT = { loggedIn: true, offline: false, user: { id: "u1", name: "Ruth Ade", email: "ruth@grace.example", church: null, onboarded: false } };
const LOGO = `data:image/png;base64,${png(64, 64, [200, 150, 40]).toString("base64")}`;

// A box of its own inside the window at this size.
async function fitsWindow(page, selector, size) {
  const box = await page.locator(selector).boundingBox();
  const where = `${size.width}×${size.height} ${selector}`;
  assert.ok(box, `${where}: shown`);
  assert.ok(box.y >= 0 && box.y + box.height <= size.height + 0.5 && box.x >= 0 && box.x + box.width <= size.width + 0.5, `${where}: fits the window`);
}

// Nothing pushes the page wider than the window.
async function noSpill(page, size) {
  const spill = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(spill <= 0, `${size.width}×${size.height}: the page scrolls sideways by ${spill}px`);
}

// The notices take only their own height: the columns still reach the status bar.
async function columnsFill(page, size) {
  await noSpill(page, size);
  const gap = await page.evaluate(() => document.querySelector("footer.status").getBoundingClientRect().top - document.querySelector("main.columns").getBoundingClientRect().bottom);
  assert.ok(gap < 24, `${size.width}×${size.height}: ${gap}px of nothing between the columns and the status bar`);
}

const open = (cfg) => openPage(session, session.base, "", cfg);

describe("the account and the program itself", () => {
  it("a forced update fills the screen and shows its download", async () => {
    const { page, errors } = await open({
            answers: {
        auth_get_state: SIGNED_IN,
        check_force_update: { forceUpdate: true, maintenance: false, latestVersion: "2.4.0", minVersion: "2.4.0", releaseNotes: "Sign-in works again for every church.\nVerses show faster." },
        app_update_check: { available: true, version: "2.4.0", notes: null },
      },
      hold: ["app_update_run"],
    });
    await page.waitForSelector("[data-testid=update-gate]:not([hidden])");
    await shoot(page, "account-forced-update", (p, size) => fitsWindow(p, "[data-testid=update-gate] .modal-box", size));
    await page.keyboard.press("Enter");
    await settle(page);
    await deliver(page, "app_update_progress", { downloaded: 27_400_000, total: 61_000_000, percent: 45 });
    assert.equal(await text(page, "[data-testid=gate-progress]"), "Downloading the update: 45% (27.4 of 61.0 MB)");
    await shoot(page, "account-forced-update-progress");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("what is new shows after an update and is marked seen", async () => {
    const { page, errors } = await open({ answers: { auth_get_state: SIGNED_IN,  app_whats_new: { version: "2.3.0", notes: "• Songs import from a whole folder.\n• The display finds its screen again after a projector is unplugged.\n• Feedback can carry a screenshot." } } });
    await page.waitForSelector("[data-testid=whats-new]:not([hidden])");
    await shoot(page, "account-whats-new", (p, size) => fitsWindow(p, "[data-testid=whats-new] .modal-box", size));
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal((await calls(page, "app_whats_new_seen")).length, 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a new church sets itself up with its logo", async () => {
    const { page, errors } = await open({ answers: { auth_get_state: NEW_ACCOUNT,  select_file: "/home/ruth/Pictures/grace-logo.png", read_file_data_url: LOGO, auth_onboard: { success: true, church: { name: "Grace Chapel" }, user: {} } } });
    await page.waitForSelector("[data-testid=onboarding]:not([hidden])");
    await page.keyboard.type("Media team lead");
    await page.locator("[data-testid=onboarding-churchName]").fill("Grace Chapel");
    await page.locator("[data-testid=onboarding-branchName]").fill("Accra Central");
    await page.locator("[data-testid=onboarding-country]").fill("Ghana");
    await page.locator("[data-testid=onboarding-logo-choose]").click();
    await page.waitForSelector("[data-testid=onboarding-logo] img");
    await shoot(page, "account-onboarding", (p, size) => fitsWindow(p, "[data-testid=onboarding] .modal-box", size));
    await page.locator("[data-testid=onboarding-send]").click();
    await settle(page);
    const [sent] = await calls(page, "auth_onboard");
    assert.equal(sent.args.data.logoPath, "/home/ruth/Pictures/grace-logo.png");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the rating card asks after a few services", async () => {
    const { page, errors } = await open({ answers: { auth_get_state: SIGNED_IN,  settings_get: { auto_update_check: false, rate_prompt: { sessions_completed: 4 } } } });
    await page.waitForSelector("[data-testid=rating-card]:not([hidden])");
    await page.keyboard.press("4");
    await shoot(page, "account-rating-card", (p, size) => fitsWindow(p, "[data-testid=rating-card] .modal-box", size));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("an update downloads from the status bar, and the notices are said over the page", async () => {
    const { page, errors } = await open({
            answers: {
        auth_get_state: { loggedIn: false, offline: false },
        app_update_check: { available: true, version: "2.3.0", notes: "Faster lookup." },
        account_block_notice: { kind: "suspended", reason: "billing", told: "", message: "The church's subscription has ended.", since: "2026-03-12T10:00:00Z", appealTo: "help@vantora.example" },
        check_system_time: { valid: false, offsetSeconds: -3720, reached: true },
      },
      hold: ["app_update_run"],
    });
    await page.waitForSelector("[data-testid=update-notice]:not([hidden])");
    await page.waitForSelector("[data-testid=clock-notice]");
    await shoot(page, "account-notices", columnsFill);
    await page.locator("[data-testid=update-install]").click();
    await settle(page);
    await deliver(page, "app_update_progress", { downloaded: 12_000_000, total: 48_000_000, percent: 25 });
    assert.equal(await text(page, "[data-testid=update-text]"), "Downloading the update: 25% (12.0 of 48.0 MB)");
    await shoot(page, "account-update-progress", async (p, size) => {
      await noSpill(p, size);
      await noOverlap(p, ["[data-testid=update-notice]", ".status .tools"], `${size.width}×${size.height}`);
    });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("Settings has Updates and Help and feedback", async () => {
    const { page, errors } = await open({
            answers: {
        auth_get_state: SIGNED_IN,
        app_update_check: { available: true, version: "2.3.0", notes: null },
        crash_latest_report: { path: "/home/ruth/.local/share/app.vantora.desktop/crashes/crash-1765400000000-panic.log", name: "crash-1765400000000-panic.log", at: 1765400000000, bytes: 8200 },
        diag_service_log_size: 3_400_000,
        diag_broadcast_log_size: 820_000,
        rating_mine: { rating: { rating: 5, review: "Every Sunday, without a hitch." } },
        account_block_notice: { kind: "closed", reason: "request", told: "", message: null, since: null, appealTo: "help@vantora.example" },
      },
    });
    await page.locator("[data-testid=open-settings]").click();
    await page.locator("[data-testid=settings-tab-updates]").click();
    await page.waitForSelector("[data-testid=updates-section]");
    await shoot(page, "account-settings-updates", noSpill);
    await page.locator("[data-testid=settings-tab-support]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=crash-newest]")?.textContent !== "…");
    await shoot(page, "account-settings-feedback");
    await page.locator("[data-testid=diagnostics-part]").evaluate((e) => e.scrollIntoView({ block: "start" }));
    await shoot(page, "account-settings-diagnostics");
    await page.locator("[data-testid=settings-tab-account]").click();
    await page.waitForSelector("[data-testid=account-notices] [data-testid=block-notice]");
    await shoot(page, "account-settings-account");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
