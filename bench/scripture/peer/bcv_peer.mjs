// The npm reference parser as a benchmark peer, driven one line at a time:
//   "time" -> parses every item of the list once; answers "<ns> <found>"
//             (nanoseconds of the pass, items with a passage found)
//   "osis" -> answers a JSON array: each item's OSIS text ("" for none)
// Usage: node bcv_peer.mjs <folder holding node_modules> <references.tsv>
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";

const [dir, listPath] = process.argv.slice(2);
const base = pathToFileURL(`${dir}/node_modules/bible-passage-reference-parser/esm/`).href;
const { bcv_parser } = await import(`${base}bcv_parser.js`);
const lang = await import(`${base}lang/en.js`);
const bcv = new bcv_parser(lang);

const texts = readFileSync(listPath, "utf8")
  .split("\n")
  .filter((line) => line && !line.startsWith("#"))
  .map((line) => line.slice(line.indexOf("\t") + 1));

for await (const line of createInterface({ input: process.stdin })) {
  if (line === "time") {
    let found = 0;
    const t0 = process.hrtime.bigint();
    for (const t of texts) if (bcv.parse(t).osis() !== "") found++;
    const ns = process.hrtime.bigint() - t0;
    process.stdout.write(`${ns} ${found}\n`);
  } else if (line === "osis") {
    process.stdout.write(JSON.stringify(texts.map((t) => bcv.parse(t).osis())) + "\n");
  } else {
    process.stdout.write("unknown request\n");
  }
}
