// The command bridge's transport in WebView2: gives the page interface (interface.js, which
// runs next) its send function over the engine's web-message channel. Runs in every document
// before the page's own scripts. The program learns the calling window from the web view the
// message came through and the calling document from the channel it came through (each frame
// has its own); the origin sent along can only narrow what the engine names.
(() => {
  "use strict";
  const own = Object.prototype.hasOwnProperty;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || own.call(window, "__nimbrelPost")) {
    return;
  }
  // Kept before the page's own scripts run, so a page replacing them changes nothing here.
  const post = webview.postMessage.bind(webview);
  const addListener = webview.addEventListener.bind(webview);
  const stringify = JSON.stringify;
  const mapGet = Function.prototype.call.bind(Map.prototype.get);
  const mapSet = Function.prototype.call.bind(Map.prototype.set);
  const mapDelete = Function.prototype.call.bind(Map.prototype.delete);
  const origin = self.origin; // "null" in a sandboxed frame, which the program then refuses
  const pending = new Map();
  let nextCall = 1;

  addListener("message", (message) => {
    const data = message.data;
    if (data === null || typeof data !== "object") {
      return;
    }
    if (typeof data.id === "number") {
      const call = mapGet(pending, data.id);
      if (call) {
        mapDelete(pending, data.id);
        (data.ok ? call.resolve : call.reject)(data.value);
      }
      return;
    }
    // An event, for the handlers this document's origin registered.
    if (typeof data.event === "string" && data.origin === origin &&
        own.call(window, "__nimbrelDeliver")) {
      window.__nimbrelDeliver(data.event, stringify(data.payload), stringify(data.handlers));
    }
  });

  function send(request) {
    return new Promise((resolve, reject) => {
      if (typeof request !== "string") {
        reject("the command bridge could not be reached: expected one request text");
        return;
      }
      const id = nextCall++;
      mapSet(pending, id, { resolve, reject });
      post({ id, origin, request });
    });
  }
  Object.defineProperty(window, "__nimbrelPost", { value: send, configurable: true });

  // Pages reach the program only through the interface: the engine's channel is taken out of
  // their reach, so no script of theirs can post a message of its own making.
  try {
    delete window.chrome.webview;
  } catch (ignored) {}
  if (window.chrome && window.chrome.webview) {
    try {
      Object.defineProperty(window.chrome, "webview", { value: undefined });
    } catch (ignored) {}
  }
})();
