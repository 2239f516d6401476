// The account: who is signed in, sign-in through the browser, sign-out. The
// toolbar's button says the state; the Settings page's Account section acts.
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export interface AccountUser {
  id?: string;
  email?: string;
  name?: string;
  church?: { name?: string } | null;
}

export interface AccountState {
  loggedIn: boolean;
  user?: AccountUser | null;
  offline?: boolean;
  unreached?: boolean;
}

interface SignInResult {
  success: boolean;
  user?: AccountUser;
  error?: string;
}

const MAX_TEXT = 200;
const cut = (v: unknown) => (typeof v === "string" ? v.slice(0, MAX_TEXT) : "");

export function readAccountState(v: unknown): AccountState {
  if (!v || typeof v !== "object") return { loggedIn: false };
  const s = v as Record<string, unknown>;
  const user = s.user && typeof s.user === "object" ? (s.user as AccountUser) : null;
  return { loggedIn: s.loggedIn === true, user, offline: s.offline === true, unreached: s.unreached === true };
}

// "Ruth Ade", else the address, else a plain word.
export function accountName(s: AccountState): string {
  return cut(s.user?.name) || cut(s.user?.email) || "Signed in";
}

// "Ruth Ade (ruth@grace.example)": the account a sign-in went into, so a
// sign-in into an unexpected account is seen at once.
export function accountWho(s: AccountState): string {
  const name = cut(s.user?.name);
  const email = cut(s.user?.email);
  if (name && email) return `${name} (${email})`;
  return name || email || "an account without a name";
}

export class Account {
  state: AccountState = { loggedIn: false };
  signingIn = false;
  // The last sign-in or sign-out failure, in words.
  problem = "";
  // Which account the last sign-in went into, until sign-out.
  signedInAs = "";
  readonly toolbarButton: HTMLButtonElement;
  private readonly watchers = new Set<() => void>();
  private unlisten: Unlisten | null = null;

  constructor(private readonly bridge: Bridge, private readonly openAccount: () => void) {
    this.toolbarButton = button("Sign in", "quiet small account-button", () => this.openAccount(), "account");
    this.draw();
  }

  async start(): Promise<void> {
    this.unlisten = await this.bridge.listen<unknown>("auth_state_changed", (e) => {
      const was = this.state.loggedIn;
      this.state = readAccountState(e.payload);
      if (this.state.loggedIn && !was) this.signedInAs = `Signed in as ${accountWho(this.state)}.`;
      if (!this.state.loggedIn) this.signedInAs = "";
      this.changed();
    });
    try {
      this.state = readAccountState(await this.bridge.invoke("auth_get_state"));
    } catch (e) {
      this.problem = `The account could not be read: ${errorText(e)}`;
    }
    this.changed();
  }

  async stop(): Promise<void> {
    await this.unlisten?.();
  }

  watch(f: () => void): void {
    this.watchers.add(f);
  }

  // The state read again (after onboarding, the church is in it).
  async refresh(): Promise<void> {
    try {
      this.state = readAccountState(await this.bridge.invoke("auth_get_state"));
    } catch (e) {
      this.problem = `The account could not be read: ${errorText(e)}`;
    }
    this.changed();
  }

  // The browser opens the sign-in page; the command answers once the page
  // has called back, or the wait is over.
  async signIn(): Promise<void> {
    if (this.signingIn) return;
    this.signingIn = true;
    this.problem = "";
    this.changed();
    try {
      const r = await this.bridge.invoke<SignInResult | null>("auth_login_google");
      if (!r || r.success !== true) {
        const why = cut(r?.error);
        this.problem = why ? `Not signed in: ${why}.` : "Not signed in: the browser did not finish signing in. Press Sign in to try again.";
      }
      this.state = readAccountState(await this.bridge.invoke("auth_get_state"));
      if (r?.success === true && this.state.loggedIn) this.signedInAs = `Signed in as ${accountWho(this.state)}.`;
    } catch (e) {
      this.problem = `Not signed in: ${errorText(e)}`;
    } finally {
      this.signingIn = false;
      this.changed();
    }
  }

  async signOut(): Promise<void> {
    this.problem = "";
    try {
      await this.bridge.invoke("auth_logout");
      this.state = { loggedIn: false };
      this.signedInAs = "";
    } catch (e) {
      this.problem = `Not signed out: ${errorText(e)}`;
    }
    this.changed();
  }

  private changed(): void {
    if (this.state.loggedIn !== this.avatarFor) void this.readAvatar();
    this.draw();
    for (const f of this.watchers) f();
  }

  // The signed-in user's picture, read once a sign-in; only a picture's
  // data address is taken.
  private avatar: string | null = null;
  private avatarFor = false;
  private async readAvatar(): Promise<void> {
    this.avatarFor = this.state.loggedIn;
    this.avatar = null;
    if (!this.state.loggedIn) return;
    const url = await this.bridge.invoke<unknown>("auth_avatar_data_url").catch(() => null);
    if (!this.state.loggedIn || typeof url !== "string" || !url.startsWith("data:image/")) return;
    this.avatar = url;
    for (const f of this.watchers) f();
  }

  private draw(): void {
    const b = this.toolbarButton;
    b.textContent = this.state.loggedIn ? accountName(this.state) : this.signingIn ? "Signing in…" : "Sign in";
    b.classList.toggle("on", this.state.loggedIn);
    b.title = this.state.loggedIn ? `Signed in as ${accountWho(this.state)} (Settings, Account)` : "Sign in to your Vantora account for cloud transcription";
  }

  // The Account section of the Settings page.
  section(): HTMLElement {
    const box = el("div", { class: "settings-section", attrs: { "data-testid": "account-section" } });
    const draw = () => {
      clear(box);
      const s = this.state;
      box.append(el("h3", {}, "Account"));
      if (s.loggedIn) {
        const rows = el(
          "dl",
          { class: "account-facts" },
          el("dt", {}, "Name"),
          el("dd", { attrs: { "data-testid": "account-name" } }, accountName(s)),
          cut(s.user?.email) ? el("dt", {}, "Email") : null,
          cut(s.user?.email) ? el("dd", {}, cut(s.user?.email)) : null,
          cut(s.user?.church?.name) ? el("dt", {}, "Church") : null,
          cut(s.user?.church?.name) ? el("dd", {}, cut(s.user?.church?.name)) : null,
        );
        if (this.avatar) box.append(el("img", { class: "account-avatar", attrs: { src: this.avatar, alt: "", "data-testid": "account-avatar" } }));
        box.append(
          el("p", { class: "settings-help" }, s.offline ? "Signed in. The Vantora service cannot be reached just now; the account is as it was last read." : "Signed in: cloud transcription uses this account."),
          rows,
          el("div", { class: "settings-actions" }, button("Sign out", "quiet", () => void this.signOut(), "sign-out")),
        );
      } else {
        const go = button(this.signingIn ? "Waiting for the browser…" : "Sign in with the browser", "primary", () => void this.signIn(), "sign-in");
        go.disabled = this.signingIn;
        box.append(
          el("p", { class: "settings-help" }, "Not signed in. Cloud transcription needs a Vantora account; Bible lookup, the display and transcription on this computer work without one."),
          el("p", { class: "settings-help" }, this.signingIn ? "Finish signing in in the browser window that opened; Vantora continues by itself." : "Sign in opens your web browser at the Vantora sign-in page."),
          el("div", { class: "settings-actions" }, go),
        );
      }
      if (this.signedInAs && s.loggedIn) box.append(el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "account-signed-in-as" } }, this.signedInAs));
      if (this.problem) box.append(el("p", { class: "settings-problem", attrs: { role: "alert", "data-testid": "account-problem" } }, this.problem));
    };
    this.watch(draw);
    draw();
    return box;
  }
}
