// Injected into a built-in page: reports the document as served and as laid out.
"use strict";
window.addEventListener("load", async () => {
  const style = (selector, names) => {
    const element = document.querySelector(selector);
    if (!element) {
      return null;
    }
    const computed = getComputedStyle(element);
    const out = {};
    for (const name of names) {
      out[name] = computed.getPropertyValue(name);
    }
    const box = element.getBoundingClientRect();
    out.box = { x: box.x, y: box.y, width: box.width, height: box.height };
    return out;
  };
  const served = await (await fetch(location.href)).text();
  const text = (selector) => (document.querySelector(selector) || {}).textContent || null;
  probe.report({
    path: location.pathname,
    served,
    title: document.title,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: { width: innerWidth, height: innerHeight },
    controls: document.querySelectorAll("script, a, button, input, select, textarea, form").length,
    hopChildren: Array.from((document.querySelector(".hop") || { children: [] }).children).map((e) => e.tagName.toLowerCase() + (e.className ? "." + e.className : "")),
    h1: text("h1"),
    p: text("p"),
    body: style("body", ["margin-top", "margin-right", "margin-bottom", "margin-left", "height", "display", "align-items", "justify-content", "font-family", "background-color", "color"]),
    hop: style(".hop", ["text-align", "max-width", "padding-left", "padding-right"]),
    cham: style(".cham", ["width", "height", "margin-bottom", "border-top-left-radius", "border-bottom-right-radius", "background-image"]),
    heading: style("h1", ["font-size", "margin-top", "margin-right", "margin-bottom", "margin-left"]),
    paragraph: style("p", ["font-size", "opacity", "line-height", "margin-top", "margin-right", "margin-bottom", "margin-left"]),
  });
});
