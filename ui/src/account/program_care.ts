// The account and the program itself, on the operator's page: the start's
// checks (a forced update, what is new, an update offered, the church of a
// new account, now and then the rating card), the account's notices, and
// the Settings sections for updates and for help and feedback.
import type { Account } from "./account";
import { AccountNotices } from "./account_notices";
import type { Bridge } from "../shared/bridge";
import { button, el } from "../shared/dom";
import { needsOnboarding, OnboardingDialog } from "./onboarding";
import { ProgramUpdates } from "./program_updates";
import { Support, type SupportOptions } from "./support";

export interface CareHost {
  say(text: string, isError?: boolean): void;
}

export class ProgramCare {
  readonly updates: ProgramUpdates;
  readonly notices: AccountNotices;
  readonly onboarding: OnboardingDialog;
  readonly support: Support;

  constructor(private readonly bridge: Bridge, private readonly account: Account, host: CareHost, support: SupportOptions = {}) {
    this.updates = new ProgramUpdates(bridge, { say: (t, e) => host.say(t, e), autoCheck: () => this.autoCheck() });
    this.notices = new AccountNotices(bridge, account);
    this.onboarding = new OnboardingDialog(bridge, account);
    this.support = new Support(bridge, account, support);
  }

  // The screens of their own, above the page (the forced update on top).
  roots(): HTMLElement[] {
    return [this.support.card, this.onboarding.root, this.updates.whatsNew, this.updates.gate];
  }

  isOpen(): boolean {
    return this.updates.isOpen() || this.onboarding.isOpen() || this.support.isOpen();
  }

  escape(): void {
    if (this.updates.isOpen()) return this.updates.escape();
    if (this.onboarding.isOpen()) return this.onboarding.later();
    this.support.escape();
  }

  async start(): Promise<void> {
    await Promise.all([this.updates.start(), this.support.start(), this.notices.start()]);
    await this.updates.startChecks();
    // The rating card waits while anything else asks.
    await this.support.maybeAsk(this.isOpen());
  }

  async stop(): Promise<void> {
    await Promise.all([this.updates.stop(), this.support.stop()]);
  }

  private async autoCheck(): Promise<boolean> {
    try {
      const s = await this.bridge.invoke<{ auto_update_check?: boolean }>("settings_get");
      return !s || s.auto_update_check !== false;
    } catch {
      return true;
    }
  }

  // Below the Account section: its notices, and the church set up later.
  accountExtras(): HTMLElement {
    const box = el("div", { class: "settings-section" }, this.notices.alerts("account-notices"));
    const setUp = button("Set up your church…", "primary", () => this.onboarding.open(), "onboarding-open");
    const line = el("p", { class: "settings-help" }, "This account has no church yet: set it up to put its name and logo on exports.");
    const draw = () => {
      const need = needsOnboarding(this.account.state);
      setUp.hidden = !need;
      line.hidden = !need;
    };
    this.account.watch(draw);
    draw();
    box.append(line, el("div", { class: "settings-actions" }, setUp));
    return box;
  }

  // Settings, Updates.
  async updatesSection(): Promise<HTMLElement> {
    const auto = el("input", { type: "checkbox", attrs: { "data-testid": "auto-update-check" } });
    auto.checked = await this.autoCheck();
    const note = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "updates-note" } });
    auto.addEventListener("change", async () => {
      try {
        await this.bridge.invoke("settings_update", { updates: { auto_update_check: auto.checked } });
        note.textContent = auto.checked ? "Vantora looks for updates each time it starts." : "Vantora no longer looks for updates by itself; press Check now now and then.";
      } catch (e) {
        note.textContent = `Not saved: ${String(e)}`;
      }
    });
    const offer = el("div", { class: "update-offer", attrs: { "data-testid": "updates-offer" } });
    const draw = () => {
      const o = this.updates.offered;
      offer.textContent = o.available ? `Vantora ${o.version} is available: press Install and restart in the status bar, or here.` : "No update is waiting.";
      install.hidden = !o.available;
    };
    const install = button("Install and restart", "primary", () => void this.updates.install(), "updates-install");
    const check = button("Check now", "quiet", async () => {
      note.textContent = "Looking for an update…";
      const o = await this.updates.check(true);
      note.textContent = o.available ? `Vantora ${o.version} is available.` : "Vantora is up to date.";
    }, "updates-check");
    const restart = button("Restart Vantora", "quiet", () => void this.updates.restart(), "updates-restart");
    restart.title = "Closes Vantora and opens it again. Not while you are live.";
    this.updates.watch(draw);
    draw();
    return el(
      "div",
      { class: "settings-section", attrs: { "data-testid": "updates-section" } },
      el("h3", {}, "Updates"),
      el("label", { class: "settings-row check" }, auto, " Look for updates when Vantora starts"),
      offer,
      note,
      el("div", { class: "settings-actions" }, install, check, restart),
    );
  }
}
