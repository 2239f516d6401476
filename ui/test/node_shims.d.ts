// The little of Node the tests read files with (the front end has no
// Node type package: only its tests run there).
declare module "node:fs" {
  export function readdirSync(path: string): string[];
  export function readFileSync(path: string, encoding: "utf8"): string;
}
declare module "node:path" {
  export function join(...parts: string[]): string;
}
declare const process: { env: Record<string, string | undefined> };
declare module "node:zlib" {
  export function deflateRawSync(data: Uint8Array): Uint8Array;
}
