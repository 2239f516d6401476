// The one way pages reach the core: commands, events and addresses of the
// program's own schemes. Everything else in the front end goes through a
// `Bridge`, so tests hand the pages a recording one.

export interface CoreEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => Promise<void>;

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, callback: (e: CoreEvent<T>) => void): Promise<Unlisten>;
  schemeUrl(path: string): string;
  // A raw body with its x- headers; a raw answer comes back as bytes.
  invokeRaw<T = unknown>(cmd: string, body: ArrayBuffer | ArrayBufferView, headers: Record<string, string>): Promise<T>;
  // An address of another of the program's schemes (capframe, capau, mediastream).
  schemeAddress(scheme: string, path: string): string;
}

// What the framework puts into every page of the app origin.
interface InjectedChannel {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  listen(event: string, cb: (e: CoreEvent) => void): Promise<Unlisten>;
  schemeUrl(scheme: string, path: string): string;
}

export const APP_SCHEME = "vantora";

declare global {
  interface Window {
    __VANTORA__?: InjectedChannel;
  }
}

// The core rejects with a string or with an error record; pages show text,
// in words a volunteer reads, never the kind the core puts in front.
export function errorText(e: unknown): string {
  return withoutErrorKind(rawErrorText(e));
}

// The core refused what it was given, in a sentence of its own (a search
// too long, a name with a NUL): said as it stands, not as a failure.
export function isRefusal(e: unknown): boolean {
  return /^invalid input: \S/.test(rawErrorText(e));
}

function rawErrorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

// What each kind of failure means, said before the core's words where they
// are not a sentence of their own.
const ERROR_KINDS: Record<string, string> = {
  "database error": "the stored data could not be used",
  "network error": "the connection failed",
  "authentication error": "the sign-in was refused",
  "configuration error": "Vantora is not set up for this",
  "io error": "a file could not be read or written",
};

// "invalid input: That is not a YouTube video." says the sentence alone;
// "not found: /pics/easter" says what was not found; the other kinds say
// what failed, then the core's words.
export function withoutErrorKind(text: string): string {
  const m = /^(database error|not found|invalid input|network error|authentication error|configuration error|io error): ?([\s\S]*)$/.exec(text);
  if (!m) return text;
  const [, kind, rest] = m;
  if (!rest.trim()) return kind === "not found" ? "it was not found" : ERROR_KINDS[kind] ?? "that was refused";
  if (kind === "invalid input") return rest;
  if (kind === "not found") return /^[A-Z]|^no |\bnot\b/.test(rest) ? rest : `${rest} was not found`;
  return `${ERROR_KINDS[kind]}: ${rest}`;
}

class InjectedBridge implements Bridge {
  constructor(private readonly channel: InjectedChannel) {}
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.channel.invoke(cmd, args ?? {}) as Promise<T>;
  }
  listen<T>(event: string, callback: (e: CoreEvent<T>) => void): Promise<Unlisten> {
    return this.channel.listen(event, callback as (e: CoreEvent) => void);
  }
  schemeUrl(path: string): string {
    return this.channel.schemeUrl(APP_SCHEME, path);
  }
  invokeRaw<T>(cmd: string, body: ArrayBuffer | ArrayBufferView, headers: Record<string, string>): Promise<T> {
    return this.channel.invoke(cmd, body, { headers }) as Promise<T>;
  }
  schemeAddress(scheme: string, path: string): string {
    return this.channel.schemeUrl(scheme, path);
  }
}

// A page opened outside the program (a plain browser) has no channel: every
// command fails with a clear message instead of the page breaking.
class MissingBridge implements Bridge {
  invoke<T>(cmd: string): Promise<T> {
    return Promise.reject(`the core cannot be reached from this page (${cmd})`);
  }
  listen(): Promise<Unlisten> {
    return Promise.resolve(async () => {});
  }
  schemeUrl(path: string): string {
    return this.schemeAddress(APP_SCHEME, path);
  }
  invokeRaw<T>(cmd: string): Promise<T> {
    return this.invoke<T>(cmd);
  }
  schemeAddress(scheme: string, path: string): string {
    return `${scheme}://localhost/${path.replace(/^\//, "")}`;
  }
}

export function pageBridge(w: Window = window): Bridge {
  return w.__VANTORA__ ? new InjectedBridge(w.__VANTORA__) : new MissingBridge();
}
