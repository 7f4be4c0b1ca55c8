// Readable descriptions of rendered views for the page tests: each element
// of a card, sheet or panel as one line of text.
export function describeIn(page, selector) {
  return page.evaluate((sel) => {
    const squash = (t) => t.replace(/\s+/g, " ").trim();
    const line = (el) => {
      const c = el.classList;
      if (c.contains("row")) {
        const box = el.querySelector("input[type=checkbox]");
        const sw = box ? " [" + (box.checked ? "x" : " ") + "]" + (box.disabled ? "!" : "") : "";
        const x = el.querySelector("button.x") ? " ×" : "";
        const badge = el.querySelector(".badge");
        const label = [...el.children].filter((e) => !e.matches(".switch, .x")).map((e) => squash(e.textContent)).filter(Boolean);
        return "row: " + label.join(" | ") + sw + x + (badge && badge.title ? " (" + badge.title + ")" : "");
      }
      const buttons = () => [...el.querySelectorAll("button")].map((b) => (b.classList.contains("on") ? "*" : "") + squash(b.textContent) + (b.disabled ? "!" : ""));
      if (c.contains("seg") || c.contains("actions") || c.contains("picker")) {
        const rest = [...el.querySelectorAll("p")].map((p) => squash(p.textContent));
        return el.className + ": " + buttons().concat(rest).join(" | ");
      }
      if (c.contains("input")) {
        const i = el.querySelector("input");
        return "input: #" + i.id + " «" + i.placeholder + "»" + (buttons().length ? " " + buttons().join(" | ") : "");
      }
      if (c.contains("option") || c.contains("sheet")) return el.className + ": " + squash(el.textContent);
      return (el.tagName === "P" || el.tagName === "SPAN" || el.tagName === "DIV" ? el.className || el.tagName.toLowerCase() : el.tagName.toLowerCase()) + ": " + squash(el.textContent);
    };
    return [...document.querySelectorAll(sel)].map((box) => [...box.children].map(line));
  }, selector);
}
