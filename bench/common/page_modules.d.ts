// The front end's module forms that its bundler resolves (see
// page_bundle.mjs), for the benchmark pages' type check, which runs without
// the bundler's own types.
declare module "*?worker&url" {
  const url: string;
  export default url;
}
