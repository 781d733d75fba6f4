// The command bridge's transport in WebView2: gives the page interface (interface.js, which
// runs next) its send function over the engine's web-message channel. The program runs this
// function in every document before the page's own scripts, as `(function)(secret)`, with a
// secret of its own that it made for this run (posted_call.h: transport_script).
//
// It uses only what the runtime documents of `window.chrome.webview`: `postMessage` and the
// `message` event. It leaves the object in place; page scripts may reach it, so what keeps
// them from speaking for the document is what they cannot read:
// - the secret lives in this function's scope alone, never on an object a page can reach,
//   and every call carries it; the program takes no message without it;
// - the document's origin is read here, at the document's creation, and sent along; the
//   program admits a call only when it is the origin of the address the engine names for the
//   sending document, so a document with an opaque origin ("null": a sandboxed frame) is
//   refused even at a service address;
// - each document names itself with an identifier made here, and takes only the answers and
//   events addressed to it: a later document in the same frame never settles this one's calls.
(secret) => {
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
  const create = Object.create;
  const Promise = window.Promise;
  const mapGet = Function.prototype.call.bind(Map.prototype.get);
  const mapSet = Function.prototype.call.bind(Map.prototype.set);
  const mapDelete = Function.prototype.call.bind(Map.prototype.delete);
  const origin = self.origin; // "null" in a sandboxed frame, which the program then refuses
  const document = (() => {
    const words = crypto.getRandomValues(new Uint32Array(4));
    let text = "";
    for (let i = 0; i < words.length; i++) {
      text += (words[i] + 0x100000000).toString(16).slice(1);
    }
    return text;
  })();
  const pending = new Map();
  let nextCall = 1;
  let receiver = null;

  addListener("message", (message) => {
    const data = message.data;
    if (data === null || typeof data !== "object" || data.document !== document) {
      return; // another document's, or no answer of the program's
    }
    if (typeof data.id === "number") {
      const call = mapGet(pending, data.id);
      if (call) {
        mapDelete(pending, data.id);
        (data.ok === true ? call.resolve : call.reject)(data.value);
      }
      return;
    }
    if (typeof data.event === "string" && receiver) {
      receiver(data.event, stringify(data.payload), stringify(data.handlers));
    }
  });

  // The request text answers a promise; the interface's event receiver (given once, first)
  // is kept.
  function send(request) {
    if (typeof request === "function") {
      receiver = receiver || request;
      return undefined;
    }
    return new Promise((resolve, reject) => {
      if (typeof request !== "string") {
        reject("the command bridge could not be reached: expected one request text");
        return;
      }
      const id = nextCall++;
      mapSet(pending, id, { resolve, reject });
      // Written as text here: the runtime's own conversion of an object would look up
      // `toJSON` on prototypes the page can change, and hand the secret to a page's function.
      // An object without a prototype has nothing to look up.
      const call = create(null);
      call.secret = secret;
      call.document = document;
      call.origin = origin;
      call.id = id;
      call.request = request;
      post(stringify(call));
    });
  }
  // Bound, so that its text (which names no secret anyway) is not the page's to read.
  Object.defineProperty(window, "__nimbrelPost", { value: send.bind(null), configurable: true });
}
