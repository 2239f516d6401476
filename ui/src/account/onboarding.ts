// A new account's church: the form after the first sign-in (the church's
// name, country, branch and logo, with the person's name and role), sent
// with `auth_onboard`; Later leaves it for Settings, Account.
import type { Account, AccountState } from "./account";
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export const ONBOARD_FIELDS = [
  ["fullName", "Your name", true],
  ["titleRole", "Your role", true],
  ["churchName", "Church name", true],
  ["abbreviation", "Short name", false],
  ["branchName", "Branch", false],
  ["churchEmail", "Church email", true],
  ["country", "Country", true],
  ["phone", "Phone", false],
] as const;
export type OnboardKey = (typeof ONBOARD_FIELDS)[number][0];

const ROLES = "Pastor, media team lead, volunteer…";
const MAX_FIELD = 200;
const LOGO_EXTENSIONS = ["png", "jpg", "jpeg", "webp"];

// A signed-in account that has no church yet and was not set up elsewhere.
export function needsOnboarding(s: AccountState): boolean {
  const u = s.user as (AccountState["user"] & { onboarded?: boolean }) | null | undefined;
  return s.loggedIn && !!u && !u.church && u.onboarded !== true;
}

// The form's values as `auth_onboard` takes them: texts trimmed, the
// optional ones left out when empty; or the first thing missing, in words.
export function onboardData(values: Record<OnboardKey, string>, logoPath: string | null): { data: Record<string, string> } | { missing: string } {
  const data: Record<string, string> = {};
  for (const [key, label, required] of ONBOARD_FIELDS) {
    const v = (values[key] ?? "").trim().slice(0, MAX_FIELD);
    if (required && !v) return { missing: `${label} is needed.` };
    if (v) data[key] = v;
  }
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(data.churchEmail)) return { missing: "The church email does not look like an address (name@example.org)." };
  if (logoPath) data.logoPath = logoPath;
  return { data };
}

export class OnboardingDialog {
  readonly root = el("div", { class: "modal", attrs: { role: "dialog", "aria-modal": "true", "aria-label": "Set up your church", "data-testid": "onboarding" } });
  private readonly inputs = new Map<OnboardKey, HTMLInputElement>();
  private readonly note = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "onboarding-note" } });
  private readonly logoBox = el("div", { class: "church-logo", attrs: { "data-testid": "onboarding-logo" } });
  private logoPath: string | null = null;
  private sending = false;
  // Later, in this run: the form waits for Settings.
  private deferredFor = "";

  constructor(private readonly bridge: Bridge, private readonly account: Account) {
    this.root.hidden = true;
    account.watch(() => this.offer());
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  // After a sign-in into an account without a church.
  private offer(): void {
    const s = this.account.state;
    const id = typeof s.user?.id === "string" ? s.user.id : "";
    if (!needsOnboarding(s)) {
      this.root.hidden = true;
      return;
    }
    if (this.root.hidden && this.deferredFor !== id) this.open();
  }

  open(): void {
    const u = this.account.state.user;
    this.logoPath = null;
    this.build({ fullName: typeof u?.name === "string" ? u.name : "", churchEmail: typeof u?.email === "string" ? u.email : "" });
    this.root.hidden = false;
    console.log("vantora: onboarding asks for the church");
    this.inputs.get(this.inputs.get("fullName")!.value ? "titleRole" : "fullName")!.focus();
  }

  later(): void {
    this.deferredFor = typeof this.account.state.user?.id === "string" ? this.account.state.user.id : "";
    this.root.hidden = true;
  }

  private build(prefill: Partial<Record<OnboardKey, string>>): void {
    clear(this.root);
    this.inputs.clear();
    const form = el("form", { class: "modal-box onboarding-box" });
    const grid = el("div", { class: "settings-grid" });
    for (const [key, label, required] of ONBOARD_FIELDS) {
      const input = el("input", { type: key === "churchEmail" ? "email" : "text", class: "settings-input", attrs: { maxlength: String(MAX_FIELD), "data-testid": `onboarding-${key}`, "aria-label": label } });
      if (key === "titleRole") input.placeholder = ROLES;
      if (required) input.required = true;
      input.value = prefill[key] ?? "";
      this.inputs.set(key, input);
      grid.append(el("label", { class: "settings-row" }, el("span", { class: "settings-label" }, required ? label : `${label} (optional)`), input));
    }
    const send = button("Set up my church", "primary", () => void this.send(), "onboarding-send");
    send.type = "submit";
    const later = button("Later", "quiet", () => this.later(), "onboarding-later");
    later.title = "Set it up later in Settings, Account (Esc)";
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.send();
    });
    form.append(
      el("h2", {}, "Set up your church"),
      el("p", {}, "Vantora puts your church's name and logo on exports and shared pages. You can change these later in Settings, Church."),
      grid,
      el("div", { class: "settings-row church-logo-row" }, el("span", { class: "settings-label" }, "Logo (optional)"), this.logoBox),
      this.note,
      el("div", { class: "modal-actions" }, later, send),
    );
    this.root.append(form);
    void this.drawLogo();
  }

  private async drawLogo(): Promise<void> {
    const hadFocus = this.logoBox.contains(document.activeElement);
    clear(this.logoBox);
    const picture = el("span", { class: "church-logo-picture" });
    const choose = button(this.logoPath ? "Change…" : "Choose logo…", "quiet", () => void this.pickLogo(), "onboarding-logo-choose");
    const name = this.logoPath ? this.logoPath.split("/").pop()!.slice(0, 120) : "PNG, JPEG or WebP";
    this.logoBox.append(picture, el("span", { class: "settings-help", attrs: { "data-testid": "onboarding-logo-name" } }, name), choose);
    if (hadFocus) choose.focus();
    if (!this.logoPath) return;
    try {
      const url = await this.bridge.invoke<string | null>("read_file_data_url", { filePath: this.logoPath });
      if (typeof url === "string" && /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/=]+$/.test(url)) picture.append(el("img", { attrs: { src: url, alt: "The church's logo" } }));
    } catch {
      // The name stays shown; the picture is only a preview.
    }
  }

  private async pickLogo(): Promise<void> {
    try {
      const chosen = await this.bridge.invoke<string | null>("select_file", { extensions: LOGO_EXTENSIONS });
      if (typeof chosen === "string" && chosen) {
        this.logoPath = chosen;
        console.log(`vantora: onboarding logo ${chosen.split("/").pop()}`);
      }
    } catch (e) {
      this.say(`The logo could not be chosen: ${errorText(e)}`, true);
    }
    await this.drawLogo();
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("settings-problem", isError);
  }

  async send(): Promise<void> {
    if (this.sending) return;
    const values = Object.fromEntries(ONBOARD_FIELDS.map(([k]) => [k, this.inputs.get(k)?.value ?? ""])) as Record<OnboardKey, string>;
    const form = onboardData(values, this.logoPath);
    if ("missing" in form) return this.say(form.missing, true);
    this.sending = true;
    this.say("Setting up your church…");
    try {
      const r = await this.bridge.invoke<{ success?: boolean } | null>("auth_onboard", { data: form.data });
      if (!r || r.success !== true) {
        this.say("The Vantora service did not take the details just now. Check the internet connection and press Set up my church again.", true);
        return;
      }
      this.root.hidden = true;
      // Not asked again in this run while the account is read anew.
      this.deferredFor = typeof this.account.state.user?.id === "string" ? this.account.state.user.id : "";
      console.log(`vantora: church set up: ${form.data.churchName}`);
      await this.account.refresh();
    } catch (e) {
      this.say(`The church could not be set up: ${errorText(e)}`, true);
    } finally {
      this.sending = false;
    }
  }
}
