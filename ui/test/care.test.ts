import { beforeEach, describe, expect, it } from "vitest";
import { Account } from "../src/account/account";
import { blockNoticeText, clockText, offsetText, readBlockNotice } from "../src/account/account_notices";
import { onboardData } from "../src/account/onboarding";
import { ProgramCare } from "../src/account/program_care";
import { progressLine, updateFailureText } from "../src/account/program_updates";
import { feedbackFailureText, shouldAskForRating, sizeText } from "../src/account/support";
import { MockBridge, settle } from "./mock_bridge";

let bridge: MockBridge;
let host: HTMLElement;
let said: { text: string; error: boolean }[];

const NEW_ACCOUNT = { loggedIn: true, user: { id: "u1", name: "Ruth Ade", email: "ruth@grace.example", church: null, onboarded: false } };
const SET_UP = { loggedIn: true, user: { id: "u1", name: "Ruth Ade", email: "ruth@grace.example", church: { name: "Grace Chapel" }, onboarded: true } };
const NO_UPDATE = { available: false, version: "", notes: null };
const NOT_FORCED = { forceUpdate: false, maintenance: false, latestVersion: "", minVersion: "", releaseNotes: null };

// The rating card's calm-moment timers, run by the test.
let timers: { ms: number; f: () => void; cancelled: boolean }[];
let displayLive: boolean;

async function mount(): Promise<ProgramCare> {
  const account = new Account(bridge, () => {});
  const after = (ms: number, f: () => void) => {
    const t = { ms, f, cancelled: false };
    timers.push(t);
    return () => void (t.cancelled = true);
  };
  const care = new ProgramCare(bridge, account, { say: (text, error = false) => said.push({ text, error }) }, { live: () => displayLive, after });
  host.append(care.updates.notice, care.notices.alerts("alerts"), ...care.roots());
  await account.start();
  await care.start();
  for (let i = 0; i < 4; i++) await settle();
  return care;
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const shown = (sel: string) => {
  const e = q(sel);
  return !!e && !e.hidden && !e.closest("[hidden]");
};
const click = async (sel: string) => {
  q<HTMLButtonElement>(sel).click();
  for (let i = 0; i < 4; i++) await settle();
};
const type = (sel: string, v: string) => {
  const e = q<HTMLInputElement>(sel);
  e.value = v;
  e.dispatchEvent(new Event("input"));
};

beforeEach(() => {
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
  said = [];
  timers = [];
  displayLive = false;
  bridge = new MockBridge()
    .answer("auth_get_state", SET_UP)
    .answer("settings_get", { auto_update_check: true, rate_prompt: {} })
    .answer("check_force_update", NOT_FORCED)
    .answer("app_update_check", NO_UPDATE)
    .answer("app_whats_new", null)
    .answer("check_system_time", { valid: true, offsetSeconds: 0, reached: true })
    .answer("account_block_notice", null);
});

describe("the start's checks", () => {
  it("shows a forced update as a screen of its own, with the download's progress, and nothing else", async () => {
    bridge.answer("check_force_update", { ...NOT_FORCED, forceUpdate: true, minVersion: "2.4.0", releaseNotes: "Sign-in works again." });
    bridge.answer("app_whats_new", { version: "2.2.1", notes: "Old notes" });
    bridge.answer("app_update_check", { available: true, version: "2.4.0", notes: null });
    let finish: (e: unknown) => void = () => {};
    bridge.answer("app_update_run", () => new Promise((_, reject) => (finish = reject)));
    const care = await mount();
    expect(shown("[data-testid=update-gate]")).toBe(true);
    expect(q("[data-testid=update-gate]").textContent).toContain("Install Vantora 2.4.0 or newer");
    expect(q("[data-testid=gate-notes]").textContent).toBe("Sign-in works again.");
    // What's new waits for a version that may run.
    expect(bridge.callsOf("app_whats_new")).toHaveLength(0);
    expect(care.isOpen()).toBe(true);
    care.escape();
    expect(shown("[data-testid=update-gate]")).toBe(true);

    await click("[data-testid=gate-install]");
    bridge.emit("app_update_progress", { downloaded: 4_500_000, total: 10_000_000, percent: 45 });
    expect(q("[data-testid=gate-progress]").textContent).toBe("Downloading the update: 45% (4.5 of 10.0 MB)");
    finish("update download failed: connection reset");
    for (let i = 0; i < 4; i++) await settle();
    expect(q("[data-testid=gate-progress]").textContent).toBe("The update could not be downloaded. Check the internet connection and press Install again.");
  });

  it("shows what is new once, and marks it seen when closed", async () => {
    bridge.answer("app_whats_new", { version: "2.3.0", notes: "Songs import from folders." });
    const care = await mount();
    expect(shown("[data-testid=whats-new]")).toBe(true);
    expect(q("[data-testid=whats-new-title]").textContent).toBe("What's new in Vantora 2.3.0");
    expect(q("[data-testid=whats-new-notes]").textContent).toBe("Songs import from folders.");
    care.escape();
    await settle();
    expect(shown("[data-testid=whats-new]")).toBe(false);
    expect(bridge.callsOf("app_whats_new_seen")).toHaveLength(1);
  });

  it("looks for an update only when the setting allows, and offers it quietly", async () => {
    bridge.answer("settings_get", { auto_update_check: false });
    await mount();
    expect(bridge.callsOf("app_update_check")).toHaveLength(0);
    expect(shown("[data-testid=update-notice]")).toBe(false);

    host.innerHTML = "";
    bridge.answer("settings_get", { auto_update_check: true }).answer("app_update_check", { available: true, version: "2.3.0", notes: "Faster lookup" });
    await mount();
    expect(shown("[data-testid=update-notice]")).toBe(true);
    expect(q("[data-testid=update-text]").textContent).toBe("Vantora 2.3.0 is available.");
    expect(shown("[data-testid=update-gate]")).toBe(false);
  });

  it("says why an update waits, and offers the restart once it is installed", async () => {
    bridge.answer("app_update_check", { available: true, version: "2.3.0", notes: null });
    bridge.fail("app_update_run", "held: The update is installed. It starts the next time you open Vantora: quit and reopen it when you are not live.");
    bridge.fail("app_restart", "Not while you are live. Stop the stream, recording, transcription and display first, then restart.");
    await mount();
    await click("[data-testid=update-install]");
    expect(q("[data-testid=update-text]").textContent).toBe("Vantora 2.3.0 is installed.");
    expect(q("[data-testid=update-text]").title).toBe("The update is installed. It starts the next time you open Vantora: quit and reopen it when you are not live.");
    expect(said[said.length - 1]).toEqual({ text: "The update is installed. It starts the next time you open Vantora: quit and reopen it when you are not live.", error: false });
    await click("[data-testid=update-restart]");
    expect(bridge.callsOf("app_restart")).toHaveLength(1);
    expect(said[said.length - 1]).toEqual({ text: "Not while you are live. Stop the stream, recording, transcription and display first, then restart.", error: true });
  });
});

describe("the church of a new account", () => {
  it("asks after the first sign-in and sends the form with the logo", async () => {
    bridge.answer("auth_get_state", NEW_ACCOUNT).answer("select_file", "/home/ruth/Pictures/logo.png").answer("read_file_data_url", "data:image/png;base64,iVBORw0KGgo=");
    bridge.answer("auth_onboard", () => {
      bridge.answer("auth_get_state", SET_UP);
      return { success: true, church: { name: "Grace Chapel" }, user: {} };
    });
    const care = await mount();
    expect(shown("[data-testid=onboarding]")).toBe(true);
    expect(q<HTMLInputElement>("[data-testid=onboarding-fullName]").value).toBe("Ruth Ade");
    expect(q<HTMLInputElement>("[data-testid=onboarding-churchEmail]").value).toBe("ruth@grace.example");

    await click("[data-testid=onboarding-send]");
    expect(q("[data-testid=onboarding-note]").textContent).toBe("Your role is needed.");
    expect(bridge.callsOf("auth_onboard")).toHaveLength(0);

    type("[data-testid=onboarding-titleRole]", "Media team lead");
    type("[data-testid=onboarding-churchName]", "  Grace Chapel ");
    type("[data-testid=onboarding-country]", "Ghana");
    await click("[data-testid=onboarding-logo-choose]");
    expect(q("[data-testid=onboarding-logo-name]").textContent).toBe("logo.png");
    expect(q("[data-testid=onboarding-logo] img")).not.toBeNull();
    await click("[data-testid=onboarding-send]");
    expect(bridge.callsOf("auth_onboard")[0].args).toEqual({
      data: { fullName: "Ruth Ade", titleRole: "Media team lead", churchName: "Grace Chapel", churchEmail: "ruth@grace.example", country: "Ghana", logoPath: "/home/ruth/Pictures/logo.png" },
    });
    expect(shown("[data-testid=onboarding]")).toBe(false);
    expect(care.isOpen()).toBe(false);
  });

  it("keeps the form and says so when the service refuses it; Later leaves it for Settings", async () => {
    bridge.answer("auth_get_state", NEW_ACCOUNT).answer("auth_onboard", { success: false });
    const care = await mount();
    type("[data-testid=onboarding-titleRole]", "Pastor");
    type("[data-testid=onboarding-churchName]", "Grace");
    type("[data-testid=onboarding-country]", "Kenya");
    await click("[data-testid=onboarding-send]");
    expect(shown("[data-testid=onboarding]")).toBe(true);
    expect(q("[data-testid=onboarding-note]").textContent).toContain("did not take the details");
    care.escape();
    expect(shown("[data-testid=onboarding]")).toBe(false);
    host.append(care.accountExtras());
    await click("[data-testid=onboarding-open]");
    expect(shown("[data-testid=onboarding]")).toBe(true);
  });

  it("reads the form as the core takes it", () => {
    const base = { fullName: "A", titleRole: "B", churchName: "C", abbreviation: " ", branchName: "", churchEmail: "c@d.org", country: "E", phone: " 0301 " };
    expect(onboardData(base, null)).toEqual({ data: { fullName: "A", titleRole: "B", churchName: "C", churchEmail: "c@d.org", country: "E", phone: "0301" } });
    expect(onboardData({ ...base, churchEmail: "no-at" }, null)).toEqual({ missing: "The church email does not look like an address (name@example.org)." });
    expect(onboardData({ ...base, country: "  " }, null)).toEqual({ missing: "Country is needed." });
  });
});

describe("the rating card", () => {
  const now = Date.UTC(2026, 5, 1);
  const day = 86_400_000;
  it.each([
    [{ sessions_completed: 2 }, false],
    [{ sessions_completed: 3 }, true],
    [{ sessions_completed: 9, opted_out: true }, false],
    [{ sessions_completed: 9, consecutive_dismissals: 3 }, false],
    [{ sessions_completed: 9, last_prompted_at: now - 13 * day }, false],
    [{ sessions_completed: 9, last_prompted_at: now - 15 * day }, true],
    [{ sessions_completed: 9, last_rated_at: now - 100 * day }, false],
    [{ sessions_completed: 9, last_rated_at: now - 130 * day }, true],
  ])("asks for %j: %s", (state, asks) => {
    expect(shouldAskForRating(state, now)).toBe(asks);
  });

  // The rating prompt's state as settings keep it, changed in place.
  const promptKept = (start: Record<string, unknown>) => {
    const prompt = { ...start };
    bridge.answer("settings_get", () => ({ auto_update_check: false, rate_prompt: prompt }));
    bridge.answer("settings_update", (a: unknown) => {
      Object.assign(prompt, (a as { updates: { rate_prompt?: object } }).updates.rate_prompt ?? {});
      return null;
    });
    return prompt;
  };

  // The quiet after a service: the timers due now run.
  const calmPasses = async () => {
    for (const t of timers.splice(0)) if (!t.cancelled) t.f();
    for (let i = 0; i < 8; i++) await settle();
  };

  it("asks a calm while after a service, never at its Stop or while anything is live, and saves the rating", async () => {
    const prompt = promptKept({ sessions_completed: 2 });
    bridge.answer("rating_save", { rating: 4 });
    await mount();
    expect(shown("[data-testid=rating-card]")).toBe(false);
    bridge.emit("transcription_status", "running");
    bridge.emit("transcription_status", "stopped");
    for (let i = 0; i < 8; i++) await settle();
    expect(prompt.sessions_completed).toBe(3);
    expect(shown("[data-testid=rating-card]")).toBe(false);
    expect(timers.map((t) => t.ms)).toEqual([15 * 60_000]);

    // Listening again before the quiet is over: the wait starts over after it.
    bridge.emit("transcription_status", "starting");
    bridge.emit("transcription_status", "running");
    await calmPasses();
    expect(shown("[data-testid=rating-card]")).toBe(false);
    bridge.emit("transcription_status", "stopped");
    for (let i = 0; i < 8; i++) await settle();
    // The display still up when the quiet is over: it waits again.
    displayLive = true;
    await calmPasses();
    expect(shown("[data-testid=rating-card]")).toBe(false);
    expect(timers.length).toBe(1);
    displayLive = false;
    await calmPasses();
    expect(shown("[data-testid=rating-card]")).toBe(true);
    expect(prompt.times_prompted).toBe(1);

    q("[data-testid=rating-card-star]").dispatchEvent(new KeyboardEvent("keydown", { key: "4", bubbles: true }));
    (q<HTMLTextAreaElement>("[data-testid=rating-card-review]")).value = " Works every Sunday ";
    await click("[data-testid=rating-card-save]");
    expect(bridge.callsOf("rating_save")[0].args).toEqual({ data: { rating: 4, review: "Works every Sunday", publish: false, displayName: null, churchName: null } });
    expect(shown("[data-testid=rating-card]")).toBe(false);
    expect(typeof prompt.last_rated_at).toBe("number");
  });

  it("gives way to a Start, without counting it as a no", async () => {
    const prompt = promptKept({ sessions_completed: 5 });
    await mount();
    expect(shown("[data-testid=rating-card]")).toBe(true);
    bridge.emit("transcription_status", "starting");
    for (let i = 0; i < 4; i++) await settle();
    expect(shown("[data-testid=rating-card]")).toBe(false);
    expect(prompt.consecutive_dismissals ?? 0).toBe(0);
  });
});

describe("help and feedback", () => {
  it("sends the feedback with the screenshot, the logs and the crash report, and words a refusal", async () => {
    bridge.answer("select_file", "/home/ruth/shot.png").answer("crash_latest_report", { path: "/x/crash-1.log", name: "crash-0001765000000000-panic.log", at: 1765000000000, bytes: 900 });
    bridge.answer("submit_feedback", { success: false, error: "Server error 502" });
    const care = await mount();
    host.append(care.support.section());
    for (let i = 0; i < 4; i++) await settle();
    await click("[data-testid=feedback-send]");
    expect(q("[data-testid=feedback-note]").textContent).toBe("Give the feedback a subject.");
    type("[data-testid=feedback-subject]", "Display froze");
    (q<HTMLTextAreaElement>("[data-testid=feedback-description]")).value = "During the second song.";
    q<HTMLInputElement>("[data-testid=feedback-logs]").checked = true;
    await click("[data-testid=feedback-attach]");
    expect(q("[data-testid=feedback-attachment-name]").textContent).toBe("shot.png");
    await click("[data-testid=feedback-send]");
    expect(bridge.callsOf("submit_feedback")[0].args).toEqual({
      data: { category: "bug", subject: "Display froze", description: "During the second song.", includeCrashReport: true, includeServiceLog: true, includeBroadcastLog: true, email: "ruth@grace.example", attachmentPath: "/home/ruth/shot.png" },
    });
    expect(q("[data-testid=feedback-note]").textContent).toBe("The Vantora service could not take the feedback just now (server error 502). Nothing is lost: press Send again later.");
    // What was written stays for the next try.
    expect(q<HTMLInputElement>("[data-testid=feedback-subject]").value).toBe("Display froze");
  });

  it("words the core's answers", () => {
    expect(feedbackFailureText("That screenshot is larger than 10 MB. Pick a smaller image, or leave it out.")).toBe("That screenshot is larger than 10 MB. Pick a smaller image, or leave it out.");
    expect(feedbackFailureText("rate limited")).toBe("The feedback was not sent: rate limited.");
    expect(sizeText(null)).toBe("nothing yet");
    expect(sizeText(3_400_000)).toBe("3.4 MB");
    expect(sizeText(820_400)).toBe("820 KB");
    expect(progressLine({ downloaded: 2_000_000, total: null, percent: null })).toBe("Downloading the update: 2.0 MB so far");
    expect(progressLine({ downloaded: 11_000_000, total: 10_000_000, percent: 110 })).toBe("Downloading the update: 100% (10.0 of 10.0 MB)");
    expect(updateFailureText("held: Save and close the overlay designer, then install the update.")).toEqual({ text: "Save and close the overlay designer, then install the update.", held: true });
    expect(updateFailureText("updater unavailable: no updater is configured").text).toBe("Vantora could not reach its update service. Check the internet connection and try again later.");
  });
});

describe("the account's notices", () => {
  it("says why a blocked account was signed out, and a wrong clock, over the page", async () => {
    bridge
      .answer("account_block_notice", { kind: "closed", reason: "abuse", told: "", message: "  Your church asked us to close it. ", since: "2026-03-12T10:00:00Z", appealTo: "help@vantora.example" })
      .answer("check_system_time", { valid: false, offsetSeconds: 420, reached: true });
    await mount();
    expect(q("[data-testid=block-notice]").textContent).toBe("Account closedYour Vantora account is closed since 12 March 2026, so Vantora signed out. Your church asked us to close it. To ask about it, write to help@vantora.example.");
    expect(q("[data-testid=clock-notice] .alert-text").textContent).toBe("This computer's clock is 7 minutes ahead of the right time. Signing in and cloud transcription need the right time: set the computer's date and time, then press Check again.");
    bridge.answer("check_system_time", { valid: true, offsetSeconds: 3, reached: true });
    await click("[data-testid=clock-check-again]");
    expect(q("[data-testid=clock-notice]")).toBeNull();
  });

  it("shows no clock notice when the service could not be asked", async () => {
    bridge.answer("check_system_time", { valid: true, offsetSeconds: 0, reached: false });
    await mount();
    expect(shown("[data-testid=alerts]")).toBe(false);
  });

  it("words the notice and the offset", () => {
    expect(blockNoticeText(readBlockNotice({ kind: "Closed", appealTo: "a@b.c" })!)).toBe("Your Vantora account is suspended, so Vantora signed out. To ask about it, write to a@b.c.");
    expect(readBlockNotice(null)).toBeNull();
    expect(offsetText(-91)).toBe("2 minutes behind");
    expect(offsetText(1)).toBe("1 second ahead of");
    expect(offsetText(-7_200)).toBe("2 hours behind");
    expect(offsetText(90_000)).toBe("1 day ahead of");
    expect(offsetText(-3_599)).toBe("1 hour behind");
    expect(offsetText(3_570)).toBe("1 hour ahead of");
    expect(offsetText(86_000)).toBe("1 day ahead of");
    expect(clockText({ valid: false, offsetSeconds: -3_600, reached: true })).toContain("1 hour behind");
  });
});
