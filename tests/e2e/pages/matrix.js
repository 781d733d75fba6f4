// Calls every kind of command through the bridge and reports the answers, from whatever page
// and frame it runs in. Query: frame=<url> embeds that page in an iframe; sandboxed=1 adds a
// sandboxed iframe running this script with an opaque origin.
"use strict";
(() => {
  const commands = [
    ["cap_nhat_xem", {}], ["dau_may", {}], ["khoi_dong_lai", {}], ["luu_may", { nut: "n", token: "t" }],
    ["may_chay_song", {}], ["ten_may", {}], ["xem_may", {}],
    ["Xem_may", {}], ["dau_may_thanh_phan", {}],
    ["plugin:app|name", {}], ["plugin:event|listen", { event: "may-chay-doi", handler: 1 }],
    ["plugin:shell|open", { path: "https://example.org/" }], ["plugin:updater|check", {}],
    ["plugin:deep-link|get_current", {}], ["plugin:tray|new", {}], ["plugin:window|close", {}],
  ];
  async function forged() {
    // A page cannot speak for another origin: the engine writes the Origin header.
    const service = new URLSearchParams(location.search).get("service") || "";
    try {
      const response = await fetch("nimbrel-ipc://localhost/", {
        method: "POST",
        headers: { Origin: service },
        body: JSON.stringify({ cmd: "xem_may", args: {}, origin: service, window: "main" }),
      });
      return { ok: response.ok, text: await response.text() };
    } catch (error) {
      return { ok: false, text: String(error) };
    }
  }
  async function run() {
    const role = window.top === window ? "top" : "frame";
    const results = window.nimbrel ? await window.probe.calls(commands) : "no interface";
    await window.probe.report({ role, origin: String(location.origin), href: location.href, results, forged: await forged() });
  }
  function start() {
    const query = new URLSearchParams(location.search);
    if (query.get("frame")) {
      const frame = document.createElement("iframe");
      frame.src = query.get("frame");
      document.body.appendChild(frame);
    }
    if (query.get("sandboxed")) {
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = "<script>window.__reportUrl = " + JSON.stringify(location.origin + "/report") + ";<\/script>" +
        "<script src=" + JSON.stringify(location.origin + "/probe.js") + "><\/script>" +
        "<script src=" + JSON.stringify(location.origin + "/matrix.js") + "><\/script>";
      document.body.appendChild(frame);
    }
    run();
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
