// The help pages, chosen by the address's `page` key. The window runs no
// commands; links between pages stay in it, the rest go to the browser.
import { clear, el } from "../shared/dom";

interface HelpTopic {
  title: string;
  paragraphs: string[];
}

const TOPICS: Record<string, HelpTopic> = {
  "getting-started": {
    title: "Getting started",
    paragraphs: [
      "Vantora listens to the preacher, writes down what is said and shows the Bible verses that are spoken.",
      "Choose a microphone and press Start listening. Verses that are recognised appear under Detected; press Show to put one on the display.",
      "Open the display with Go Live. Black hides everything at once; Clear takes the verse away.",
    ],
  },
  "guides/presentations": {
    title: "Presentations",
    paragraphs: [
      "Presentations are slide decks you build in the presentation editor. Each slide holds text; Save keeps the deck in your library.",
      "While the editor has unsaved changes, Vantora asks before it closes.",
    ],
  },
  "guides/notes": {
    title: "Sermon notes",
    paragraphs: [
      "Notes keep your sermon outline. Use # for headings, - for points and > for quotes.",
      "Export writes a note as a plain text file wherever you choose.",
    ],
  },
};

export class HelpPage {
  readonly root = el("div", { class: "side help" });

  constructor(host: HTMLElement, private readonly search: string, private readonly hash: string) {
    clear(host);
    host.append(this.root);
  }

  start(): void {
    const page = new URLSearchParams(this.search).get("page") ?? "getting-started";
    const nav = el("nav", { class: "panel" }, el("h2", {}, "Help"));
    for (const [key, topic] of Object.entries(TOPICS)) {
      nav.append(el("a", { class: key === page ? "current" : "", attrs: { href: `index.html?page=${key}` } }, topic.title));
    }
    const topic = TOPICS[page];
    const article = el("article", { class: "panel", attrs: { "data-testid": "help-article" } });
    if (topic) {
      article.append(el("h2", {}, topic.title), ...topic.paragraphs.map((p) => el("p", {}, p)));
    } else {
      article.append(el("h2", {}, "Not in this version"), el("p", { class: "muted" }, "This help page is not part of this version of Vantora. Pick a topic on the left."));
    }
    this.root.append(el("div", { class: "toolbar" }, el("h1", {}, "Vantora Help")), el("div", { class: "body" }, nav, article));
    if (this.hash) document.getElementById(this.hash.slice(1))?.scrollIntoView();
  }
}
