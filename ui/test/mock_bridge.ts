// A bridge that records every command and lets a test play events in.
import type { Bridge, CoreEvent, Unlisten } from "../src/shared/bridge";
import { refusal } from "./command_keys";

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
  // A raw call's body and x- headers.
  body?: Uint8Array;
  headers?: Record<string, string>;
}

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export class MockBridge implements Bridge {
  calls: Call[] = [];
  private answers = new Map<string, Answer>();
  private failures = new Map<string, unknown>();
  private listeners = new Map<string, Set<(e: CoreEvent) => void>>();

  // Also ends an earlier `fail` of the command.
  answer(cmd: string, value: Answer): this {
    this.failures.delete(cmd);
    this.answers.set(cmd, value);
    return this;
  }

  fail(cmd: string, error: unknown): this {
    this.failures.set(cmd, error);
    return this;
  }

  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push({ cmd, args });
    // Arguments the real core would refuse fail the test, whatever it answers.
    const refused = refusal(cmd, args);
    if (refused) throw new Error(refused);
    if (this.failures.has(cmd)) return Promise.reject(this.failures.get(cmd));
    const a = this.answers.get(cmd);
    return Promise.resolve((typeof a === "function" ? (a as (x: unknown) => unknown)(args) : a ?? null) as T);
  }

  listen<T>(event: string, callback: (e: CoreEvent<T>) => void): Promise<Unlisten> {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const cb = callback as (e: CoreEvent) => void;
    set.add(cb);
    return Promise.resolve(async () => void set.delete(cb));
  }

  schemeUrl(path: string): string {
    return `vantora://localhost/${path}`;
  }

  invokeRaw<T>(cmd: string, body: ArrayBuffer | ArrayBufferView, headers: Record<string, string>): Promise<T> {
    const bytes = body instanceof ArrayBuffer ? new Uint8Array(body.slice(0)) : new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
    this.calls.push({ cmd, args: undefined, body: bytes, headers: { ...headers } });
    if (this.failures.has(cmd)) return Promise.reject(this.failures.get(cmd));
    const a = this.answers.get(cmd);
    return Promise.resolve((typeof a === "function" ? (a as (x: unknown) => unknown)(headers) : a ?? null) as T);
  }

  schemeAddress(scheme: string, path: string): string {
    return `${scheme}://localhost/${path}`;
  }

  emit(event: string, payload: unknown): void {
    for (const cb of this.listeners.get(event) ?? []) cb({ event, payload });
  }

  listening(event: string): boolean {
    return (this.listeners.get(event)?.size ?? 0) > 0;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

// Lets queued promise callbacks run.
export const settle = () => new Promise((r) => setTimeout(r, 0));
