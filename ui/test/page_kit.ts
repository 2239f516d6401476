// Finding and working the controls of a page mounted in a fresh host.
import { settle } from "./mock_bridge";

export function freshHost(): HTMLElement {
  document.body.innerHTML = "";
  const host = document.createElement("div");
  document.body.append(host);
  return host;
}

export function kit(root: () => ParentNode) {
  const q = <T extends Element = HTMLElement>(sel: string) => root().querySelector(sel) as T;
  const all = (sel: string) => Array.from(root().querySelectorAll<HTMLElement>(sel));
  return {
    q,
    all,
    // The nth match is clicked, and what it started is let finish.
    async click(sel: string, nth = 0): Promise<void> {
      all(sel)[nth].click();
      await settle();
      await settle();
    },
    async type(sel: string, value: string): Promise<void> {
      const e = q<HTMLInputElement>(sel);
      e.value = value;
      e.dispatchEvent(new Event("input"));
      await settle();
    },
    async tick(sel: string): Promise<void> {
      const c = q<HTMLInputElement>(sel);
      c.checked = !c.checked;
      c.dispatchEvent(new Event("change"));
      await settle();
    },
  };
}

// The page put in the host and opened as the toolbar opens it.
export async function opened<P extends { root: HTMLElement; open(): Promise<void> }>(host: HTMLElement, page: P): Promise<P> {
  host.append(page.root);
  await page.open();
  await settle();
  return page;
}
