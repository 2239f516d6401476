// What a service's items are on this page: the Library's things found by
// words of their names when an item is added, and each item put up the way
// its own pane puts it up, so the keys then step through it.
import { errorText, type Bridge } from "../shared/bridge";
import type { LookupResult } from "../shared/records";
import type { LibraryPage } from "./library/library";
import type { NotesPane } from "./library/notes";
import type { PresentationsPane } from "./library/presentations";
import type { SongsPage } from "./library/songs";
import type { Finder, PutUp } from "./plans";
import type { Service } from "./service";

export interface Panes {
  songs: SongsPage;
  presentations: PresentationsPane;
  notes: NotesPane;
  library: LibraryPage;
}

interface Named {
  id: string | number;
  source?: string;
  title?: string;
  name?: string;
}

const nameOf = (x: Named) => (x.title ?? x.name ?? "").trim();

// The first whose name holds every word, the shortest name first.
function best(rows: unknown, words: string): Named | null {
  const want = words.toLowerCase().split(/\s+/).filter(Boolean);
  const found = (Array.isArray(rows) ? (rows as Named[]) : [])
    .filter((r) => r && (typeof r.id === "string" || typeof r.id === "number") && nameOf(r))
    .filter((r) => want.every((w) => nameOf(r).toLowerCase().includes(w)))
    .sort((a, b) => nameOf(a).length - nameOf(b).length);
  return found[0] ?? null;
}

export function planFinder(bridge: Bridge): Finder {
  return async (kind, words) => {
    try {
      switch (kind) {
        case "song": {
          const hits = await bridge.invoke<Named[]>("songs_search", { query: words });
          const s = Array.isArray(hits) ? hits.find((h) => h && typeof h.id === "number" && nameOf(h)) : undefined;
          return s ? { label: nameOf(s), ref: `${s.source ?? "user"}:${s.id}` } : null;
        }
        case "presentation":
        case "note":
        case "media": {
          const cmd = { presentation: "presentations_list", note: "notes_list", media: "library_list" }[kind];
          const r = best(await bridge.invoke<unknown>(cmd), words);
          return r ? { label: nameOf(r), ref: String(r.id) } : null;
        }
      }
    } catch (e) {
      throw new Error(errorText(e));
    }
  };
}

export function planPutUp(service: Service, panes: Panes): PutUp {
  return async (item) => {
    switch (item.kind) {
      case "passage": {
        const found = await service.act<LookupResult>("scripture_lookup", { query: item.ref || item.label, translation: service.translation() });
        if (!found?.verse) {
          service.say(`${item.label} could not be read in ${service.translation()}.`, true);
          return false;
        }
        return service.show(found.verse, "operator");
      }
      case "song":
        if (await panes.songs.putUp(item.ref, item.label)) return true;
        break;
      case "presentation":
        if (item.ref && (await panes.presentations.putUp(item.ref))) return true;
        break;
      case "note":
        if (item.ref && (await panes.notes.putUp(item.ref))) return true;
        break;
      case "media": {
        const rows = await service.run<Named[]>("library_list");
        const it = Array.isArray(rows) ? rows.find((r) => String(r.id) === item.ref) : undefined;
        if (it) {
          await panes.library.showOnDisplay(it as never);
          return true;
        }
        break;
      }
    }
    service.say(item.ref ? `“${item.label}” could not be put up: it is no longer in the Library.` : `“${item.label}” is a part of the service with nothing to put up.`, !!item.ref);
    return false;
  };
}
