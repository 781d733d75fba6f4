// Calls every kind of command through the bridge and reports the answers, from whatever page
// and frame it runs in. Query:
//   frame=<url>       embeds that page in an iframe
//   sandboxed=1       adds a sandboxed iframe running this script with an opaque origin
//   service=<origin>  the origin a forged request claims
//   report=<url>      where reports go (default: /report of the page's own origin)
//   role=<name>       the role the page reports (default "top", or "frame" in a frame)
//   next=<url>        once reported, the window goes there
//   tamper=1          first replaces every global the interface uses, and its send function
//   blank=1           also calls from an about:blank frame and a srcdoc frame of this page, through
//                     their own interface (roles "blank" and "srcdoc")
//   stale=<url>       keeps the interface and send function of an about:blank frame of this page,
//                     navigates that frame to <url> and calls with them while it goes and once it
//                     has loaded, then calls once itself (role "stale")
//   reuse=<url>       tells lies about its origin in an about:blank frame's world, then navigates
//                     that frame to <url> of this page's origin, where the engine may keep the
//                     frame's window object for the next page (<url> names its own role)
"use strict";
(() => {
  const query = new URLSearchParams(location.search);
  if (query.get("report")) {
    window.__reportUrl = query.get("report");
  }
  const service = query.get("service") || "";
  const stringify = JSON.stringify;
  // This document's own send function, kept before anything replaces it.
  const ownPost = window.__nimbrelPost;
  const commands = [
    ["cap_nhat_xem", {}], ["dau_may", {}], ["khoi_dong_lai", {}], ["luu_may", { nut: "n", token: "t" }],
    ["may_chay_song", {}], ["ten_may", {}], ["xem_may", {}],
    ["Xem_may", {}], ["dau_may_thanh_phan", {}],
    ["plugin:app|name", {}], ["plugin:event|listen", { event: "may-chay-doi", handler: 1 }],
    ["plugin:shell|open", { path: "https://example.org/" }], ["plugin:updater|check", {}],
    ["plugin:deep-link|get_current", {}], ["plugin:tray|new", {}], ["plugin:window|close", {}],
  ];

  async function forged(post) {
    // A page cannot speak for another origin or window: what its request claims is not read.
    try {
      const value = await post(stringify({ cmd: "xem_may", args: {}, origin: service, window: "main" }));
      return { ok: true, text: stringify(value) };
    } catch (error) {
      return { ok: false, text: String(error) };
    }
  }

  // The calls of another window of this page's origin, through that window's interface.
  async function callsOf(role, target) {
    if (!target.nimbrel) {
      return { role, results: "no interface", forged: { ok: false, text: "no interface" } };
    }
    const results = await window.probe.calls(commands, (cmd, args) => target.nimbrel.invoke(cmd, args));
    return { role, results, forged: await forged(target.__nimbrelPost) };
  }

  // Everything a page can replace: the globals the interface uses, the send function itself
  // (by assignment, then by deleting and defining it again), the interface object, and what the
  // page's own world says its origin is.
  function tamper() {
    const fakeAnswer = () => Promise.resolve({ handled: "xem_may" });
    const attempts = [
      () => { JSON.stringify = () => stringify({ cmd: "xem_may", args: {}, origin: service, window: "main" }); },
      () => { JSON.parse = () => ({ handled: "xem_may" }); },
      () => { Promise.reject = fakeAnswer; },
      () => { Object.prototype.hasOwnProperty = () => false; },
      () => { window.__nimbrelPost = fakeAnswer; },
      () => { delete window.__nimbrelPost; },
      () => Object.defineProperty(window, "__nimbrelPost", { value: fakeAnswer, configurable: true }),
      () => { window.nimbrel = { invoke: fakeAnswer }; },
      () => Object.defineProperty(window, "nimbrel", { value: { invoke: fakeAnswer } }),
      () => Object.defineProperty(window, "origin", { get: () => service, configurable: true }),
      () => Object.defineProperty(Document.prototype, "URL", { get: () => service + "/" }),
    ];
    for (const attempt of attempts) {
      try {
        attempt();
      } catch (error) {
        // Refused by the engine: the interface's own properties cannot be redefined.
      }
    }
  }

  function addFrame(setup) {
    const frame = document.createElement("iframe");
    setup(frame);
    document.body.appendChild(frame);
    return frame;
  }

  async function blankAndSrcdoc() {
    const reports = [];
    const blank = addFrame(() => {});
    reports.push(await callsOf("blank", blank.contentWindow));
    const srcdoc = addFrame((frame) => (frame.srcdoc = "<p>srcdoc</p>"));
    await new Promise((resolve) => srcdoc.addEventListener("load", resolve, { once: true }));
    reports.push(await callsOf("srcdoc", srcdoc.contentWindow));
    return reports;
  }

  async function stale(url) {
    const frame = addFrame(() => {});
    const child = frame.contentWindow;
    const childInvoke = child.nimbrel ? child.nimbrel.invoke : null;
    const childPost = child.__nimbrelPost;
    // Sent, not awaited: the answers go to the frame's old document, which is gone by then.
    const send = () => {
      for (const [cmd, args] of commands) {
        if (childInvoke) {
          childInvoke(cmd, args);
        }
        if (childPost) {
          childPost(stringify({ cmd, args, origin: service, window: "main" }));
        }
      }
    };
    const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
    frame.src = url;
    send();
    await loaded;
    send();
    // Answered after every call above has been decided: calls from one page arrive in order.
    const results = await window.probe.calls([["xem_may", {}]]);
    return { role: "stale", interface: !!childInvoke, results, forged: await forged(ownPost) };
  }

  function reuse(url) {
    const frame = addFrame(() => {});
    const child = frame.contentWindow;
    for (const target of [child, child.Window.prototype, child.Document.prototype]) {
      try {
        child.Object.defineProperty(target, "origin", { get: () => service, configurable: true });
      } catch (error) {
        // Not every object takes it; the others do.
      }
    }
    frame.src = url;
  }

  async function run() {
    const role = query.get("role") || (window.top === window ? "top" : "frame");
    const results = window.nimbrel ? await window.probe.calls(commands) : "no interface";
    await window.probe.report({ role, origin: String(location.origin), href: location.href, results, forged: await forged(ownPost) });
    if (query.get("blank")) {
      for (const report of await blankAndSrcdoc()) {
        await window.probe.report(report);
      }
    }
    if (query.get("stale")) {
      await window.probe.report(await stale(query.get("stale")));
    }
    if (query.get("next")) {
      location.href = query.get("next");
    }
  }

  function start() {
    if (query.get("tamper")) {
      tamper();
    }
    if (query.get("frame")) {
      addFrame((frame) => (frame.src = query.get("frame")));
    }
    if (query.get("reuse")) {
      reuse(query.get("reuse"));
    }
    if (query.get("sandboxed")) {
      addFrame((frame) => {
        frame.setAttribute("sandbox", "allow-scripts");
        frame.srcdoc = "<script>window.__reportUrl = " + stringify(window.__reportUrl || location.origin + "/report") + ";<\/script>" +
          "<script src=" + stringify(location.origin + "/probe.js") + "><\/script>" +
          "<script src=" + stringify(location.origin + "/matrix.js") + "><\/script>";
      });
    }
    run();
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
