// Small element builder. Text goes in as text nodes only: nothing received
// from the core is ever parsed as markup.

type Child = Node | string | null | undefined | false;

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: { class?: string; title?: string; type?: string; attrs?: Record<string, string> } = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (props.class) e.className = props.class;
  if (props.title) e.title = props.title;
  if (props.type) e.setAttribute("type", props.type);
  for (const [k, v] of Object.entries(props.attrs ?? {})) e.setAttribute(k, v);
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    e.append(typeof c === "string" ? document.createTextNode(c) : c);
  }
  return e;
}

export function clear(e: Element): void {
  while (e.firstChild) e.removeChild(e.firstChild);
}

export function button(label: string, cls: string, onClick: () => void, testid?: string): HTMLButtonElement {
  const b = el("button", { class: cls, type: "button", attrs: testid ? { "data-testid": testid } : {} }, label);
  b.addEventListener("click", onClick);
  return b;
}
