// The library's collections (renamed, or removed with their entries kept)
// and its media folder, where Vantora keeps the copies it makes.
import { errorText, type Bridge } from "../../shared/bridge";
import { button, el } from "../../shared/dom";
import { confirmButton, formRow, put, textInput } from "../../shared/sheet";

type Say = (text: string, isError?: boolean) => void;

const MAX_COLLECTION = 80;

export async function collectionNames(bridge: Bridge): Promise<string[]> {
  const got = await bridge.invoke<{ name: string }[]>("library_collections_list");
  return (Array.isArray(got) ? got : []).map((c) => c?.name).filter((n): n is string => typeof n === "string" && n.trim() !== "");
}

export class LibraryFolders {
  constructor(private readonly bridge: Bridge, private readonly say: Say, private readonly changed: () => Promise<void>) {}

  // Draws both into `into`, read afresh.
  async draw(into: HTMLElement): Promise<void> {
    let names: string[] = [];
    let unread = "";
    try {
      names = await collectionNames(this.bridge);
    } catch (e) {
      unread = `The collections could not be read: ${errorText(e)}`;
    }
    let folder = "";
    try {
      folder = String((await this.bridge.invoke<string>("library_media_folder")) ?? "");
    } catch (e) {
      folder = "";
      unread ||= `The media folder could not be found: ${errorText(e)}`;
    }
    const rows = el("div", { class: "library-collections", attrs: { "data-testid": "library-collections" } });
    if (names.length === 0 && !unread) rows.append(el("p", { class: "settings-help" }, "No collections yet: an entry's Collection field makes one."));
    for (const name of names) {
      const field = textInput("library-collection-name", MAX_COLLECTION, "A name");
      field.value = name;
      field.setAttribute("aria-label", `New name for ${name}`);
      const rename = button("Rename", "quiet small", () => void this.rename(name, field.value, into), "library-collection-rename");
      field.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          rename.click();
        }
      });
      rows.append(el("div", { class: "settings-inline", attrs: { "data-testid": "library-collection-row" } }, field, rename,
        confirmButton("Remove", "Remove it?", () => void this.remove(name, into), "library-collection-remove")));
    }
    into.replaceChildren();
    put(into,
      el("h3", {}, "Collections"),
      unread ? el("p", { class: "settings-problem" }, unread) : null,
      rows,
      el("h3", {}, "Media folder"),
      formRow("Folder", el("span", { class: "library-folder", attrs: { "data-testid": "library-media-folder" } }, folder || "Not known"),
        "Copies Vantora keeps of your files (Copy into the media folder) go here."),
      el("div", { class: "settings-actions" },
        button("Change…", "quiet", () => void this.changeFolder(into), "library-folder-change"),
        button("Use the default folder", "quiet", () => void this.setFolder(null, into), "library-folder-default")),
    );
  }

  private async rename(from: string, typed: string, into: HTMLElement): Promise<void> {
    const to = typed.trim().slice(0, MAX_COLLECTION);
    if (!to) return this.say("A collection needs a name.", true);
    if (to === from) return this.say(`It is called “${from}” already.`);
    try {
      await this.bridge.invoke("library_collection_rename", { from, to });
    } catch (e) {
      return this.say(`Not renamed: ${errorText(e)}`, true);
    }
    await this.changed();
    await this.draw(into);
    this.say(`“${from}” is called “${to}” now; its entries went with it.`);
  }

  private async remove(name: string, into: HTMLElement): Promise<void> {
    try {
      await this.bridge.invoke("library_collection_remove", { name });
    } catch (e) {
      return this.say(`Not removed: ${errorText(e)}`, true);
    }
    await this.changed();
    await this.draw(into);
    this.say(`The collection “${name}” is gone; its entries stay in the library.`);
  }

  private async changeFolder(into: HTMLElement): Promise<void> {
    let picked: string | null;
    try {
      picked = await this.bridge.invoke<string | null>("select_folder");
    } catch (e) {
      return this.say(errorText(e), true);
    }
    if (typeof picked !== "string" || !picked) return this.say("No folder chosen: the media folder stays where it was.");
    await this.setFolder(picked, into);
  }

  private async setFolder(path: string | null, into: HTMLElement): Promise<void> {
    let now: string;
    try {
      now = String(await this.bridge.invoke<string>("library_set_media_folder", { path }));
    } catch (e) {
      return this.say(`The media folder was not changed: ${errorText(e)}`, true);
    }
    await this.draw(into);
    this.say(`New copies go to ${now}.`);
  }
}
