// The page scripts under Node: the page interface (interface.js, as the program injects it) and
// WebView2's transport (transport.js), run in a fresh script realm per document with a
// stand-in of the runtime's `window.chrome.webview` written from the SDK's documented contract:
// `postMessage(object)` hands the host the object converted to JSON text, and the host's
// `PostWebMessageAsJson` reaches the document's `message` listeners as a MessageEvent whose
// `data` is that JSON parsed (in the document's realm).
//
// node page_scripts_test.mjs <interface.js as injected> <transport.js>
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";
import vm from "node:vm";

const [interfacePath, transportPath] = process.argv.slice(-2);
const interfaceScript = readFileSync(interfacePath, "utf8");
const transportFunction = readFileSync(transportPath, "utf8");
const secret = "9f3c0d5e7a1b2c4d6e8f00112233445566778899aabbccddeeff001122334455";

// As posted_call.cpp's transport_script() composes it.
const transportScript = (text) => "(" + transportFunction + "\n)(" + JSON.stringify(text) + ");";

// The runtime's object for one document. Its conversion to JSON is the language's (toJSON
// methods on the page's prototypes included), never a function the page put in its place.
// What it records is kept in private fields: the host's side is out of the page's reach.
class StandInWebView {
  #realm;
  #toJson;
  #posted = []; // what the host received, as JSON text
  #listeners = [];
  constructor(realm) {
    this.#realm = realm;
    this.#toJson = realm.run("JSON.stringify");
  }
  postMessage(message) {
    this.#posted.push(this.#toJson(message));
  }
  addEventListener(type, listener) {
    if (type === "message") {
      this.#listeners.push(listener);
    }
  }
  removeEventListener(type, listener) {
    this.#listeners = this.#listeners.filter((kept) => kept !== listener);
  }
  // The host's PostWebMessageAsJson.
  hostPosts(json) {
    const data = this.#realm.run("(text) => JSON.parse(text)")(json);
    for (const listener of [...this.#listeners]) {
      listener.call(this, { data, source: this });
    }
  }
  // The calls the host received, read as the program reads them (a string holding the call).
  calls() {
    return this.#posted.map((text) => {
      const outer = JSON.parse(text);
      assert.equal(typeof outer, "string", "a call is posted as one text");
      return JSON.parse(outer);
    });
  }
}

// One document: its own realm, its origin, the runtime's object when `webview` is true, and
// the program's scripts run before the page's own.
function loadDocument({ origin = "https://nimbrel.example", webview = true, scripts } = {}) {
  const context = vm.createContext({ crypto: webcrypto, console });
  const realm = { run: (code) => vm.runInContext(code, context) };
  realm.run("globalThis.window = globalThis; globalThis.self = globalThis;");
  realm.run("(origin) => { globalThis.origin = origin; }")(origin);
  const doc = { realm, context };
  if (webview) {
    doc.webview = new StandInWebView(realm);
    realm.run("(webview) => { globalThis.chrome = { webview }; }")(doc.webview);
  }
  realm.run(scripts ?? transportScript(secret) + "\n" + interfaceScript);
  doc.window = realm.run("window");
  return doc;
}

// Lets every promise reaction that is due run.
const settled = () => new Promise((resolve) => setImmediate(resolve));

// Follows a promise without awaiting it: {state, value}.
function watch(promise) {
  const seen = { state: "pending" };
  promise.then(
    (value) => Object.assign(seen, { state: "resolved", value }),
    (value) => Object.assign(seen, { state: "rejected", value }),
  );
  return seen;
}

test("a call leaves as one text with the secret, its document, origin, number and request", async () => {
  const doc = loadDocument();
  doc.window.nimbrel.invoke("luu_may", { nut: "n", token: "t" });
  doc.window.nimbrel.invoke("xem_may");
  const [first, second] = doc.webview.calls();
  assert.deepEqual(Object.keys(first).sort(), ["document", "id", "origin", "request", "secret"]);
  assert.equal(first.secret, secret);
  assert.equal(first.origin, "https://nimbrel.example");
  assert.match(first.document, /^[0-9a-f]{32}$/);
  assert.deepEqual(JSON.parse(first.request), { cmd: "luu_may", args: { nut: "n", token: "t" } });
  assert.deepEqual(JSON.parse(second.request), { cmd: "xem_may", args: {} });
  assert.equal(second.document, first.document);
  assert.notEqual(second.id, first.id);
  // Every document names itself anew.
  const other = loadDocument();
  other.window.nimbrel.invoke("xem_may");
  assert.notEqual(other.webview.calls()[0].document, first.document);
});

test("a document with an opaque origin says so: the program then refuses it", () => {
  const doc = loadDocument({ origin: "null" });
  doc.window.nimbrel.invoke("xem_may");
  assert.equal(doc.webview.calls()[0].origin, "null");
});

test("an answer settles only the call of the document it is addressed to", async () => {
  // A frame's first document calls, the frame navigates, and the next document calls too:
  // both calls have the number 1 in their own document.
  const before = loadDocument();
  const earlier = watch(before.window.nimbrel.invoke("xem_may"));
  const after = loadDocument();
  const later = watch(after.window.nimbrel.invoke("xem_may"));
  const [old] = before.webview.calls();
  const [current] = after.webview.calls();
  assert.equal(old.id, current.id);

  // The earlier document's answer, handed to the later one, settles nothing there.
  const answer = (to, value, ok = true) =>
    JSON.stringify({ document: to.document, id: to.id, ok, value });
  after.webview.hostPosts(answer(old, { nut: "n", token: "the earlier document's" }));
  await settled();
  assert.equal(later.state, "pending");
  // Its own does.
  after.webview.hostPosts(answer(current, "refused", false));
  await settled();
  assert.deepEqual(later, { state: "rejected", value: "refused" });
  // And a second answer to the same call changes nothing.
  after.webview.hostPosts(answer(current, "again"));
  await settled();
  assert.deepEqual(later, { state: "rejected", value: "refused" });
  before.webview.hostPosts(answer(old, { token: "t" }));
  await settled();
  assert.equal(earlier.state, "resolved");
  assert.equal(JSON.stringify(earlier.value), JSON.stringify({ token: "t" }));
});

test("events reach the handlers of the document they are addressed to, by its own numbers", async () => {
  const doc = loadDocument();
  const got = [];
  const unlisten = watch(doc.window.nimbrel.listen("may-chay-doi", (message) => got.push(message)));
  const [listen] = doc.webview.calls();
  assert.deepEqual(JSON.parse(listen.request), {
    cmd: "plugin:event|listen",
    args: { event: "may-chay-doi", handler: 1 },
  });
  doc.webview.hostPosts(JSON.stringify({ document: listen.document, id: listen.id, ok: true, value: null }));
  await settled();
  assert.equal(typeof unlisten.value, "function");

  const event = (document, name, handlers) =>
    JSON.stringify({ document, event: name, payload: { a: [1, "x"] }, handlers });
  doc.webview.hostPosts(event("another document", "may-chay-doi", [1]));
  doc.webview.hostPosts(event(listen.document, "cap-nhat-san", [1])); // not what 1 listens to
  doc.webview.hostPosts(event(listen.document, "may-chay-doi", [2])); // no such handler
  assert.deepEqual(got, []);
  doc.webview.hostPosts(event(listen.document, "may-chay-doi", [1]));
  assert.equal(got.length, 1);
  assert.deepEqual({ ...got[0], payload: { ...got[0].payload, a: [...got[0].payload.a] } }, {
    event: "may-chay-doi",
    id: 1,
    payload: { a: [1, "x"] },
  });

  // Unlistening names the same handler, once; its events are no longer taken.
  unlisten.value();
  unlisten.value();
  const requests = doc.webview.calls().slice(1).map((call) => JSON.parse(call.request));
  assert.deepEqual(requests, [{ cmd: "plugin:event|unlisten", args: { event: "may-chay-doi", handler: 1 } }]);
  doc.webview.hostPosts(event(listen.document, "may-chay-doi", [1]));
  assert.equal(got.length, 1);
});

test("the engine's channel stays where the runtime put it", () => {
  const doc = loadDocument();
  assert.equal(doc.realm.run("window.chrome.webview"), doc.webview);
});

test("page scripts cannot read the secret, nor change what a call carries", async () => {
  const doc = loadDocument();
  // A page that sets every trap it can and then searches what it can reach.
  const found = doc.realm.run(`(() => {
    const seen = [];
    const note = (value) => { if (typeof value === "string") seen.push(value); };
    Object.defineProperty(Object.prototype, "toJSON", {
      configurable: true,
      get() {
        seen.push(Object.values(this).filter((v) => typeof v === "string").join(" "));
        return undefined;
      } });
    Object.defineProperty(Object.prototype, "secret", { configurable: true, set: note });
    String.prototype.toJSON = function () { note(String(this)); return String(this); };
    const stringify = JSON.stringify;
    JSON.stringify = (value, ...rest) => { seen.push(stringify(value)); return stringify(value, ...rest); };
    Object.create = () => ({});
    Map.prototype.set = function () { return this; };
    window.Promise = function () { throw new Error("replaced"); };
    chrome.webview.postMessage = (message) => note(String(message));
    window.__nimbrelPost = () => seen.push("replaced send");
    nimbrel.invoke("xem_may", { a: 1 });

    // Everything reachable from the window, functions' texts included.
    const visited = new Set();
    const walk = (value, depth) => {
      if (value === null || (typeof value !== "object" && typeof value !== "function") ||
          visited.has(value) || depth > 6) {
        note(value);
        return;
      }
      visited.add(value);
      if (typeof value === "function") {
        note(Function.prototype.toString.call(value));
      }
      for (const key of Reflect.ownKeys(value)) {
        const descriptor = Reflect.getOwnPropertyDescriptor(value, key);
        if (descriptor && "value" in descriptor) {
          walk(descriptor.value, depth + 1);
        }
      }
      walk(Object.getPrototypeOf(value), depth + 1);
    };
    walk(window, 0);
    return seen;
  })()`);
  assert.ok(found.length > 0);
  for (const text of found) {
    assert.ok(!text.includes(secret), "the page read the secret: " + text.slice(0, 200));
  }
  // The call left through the runtime's own postMessage, whole.
  const [call] = doc.webview.calls();
  assert.equal(call.secret, secret);
  assert.deepEqual(JSON.parse(call.request), { cmd: "xem_may", args: { a: 1 } });
  // No function on the window hands events to the page's handlers.
  assert.equal(doc.realm.run("Object.prototype.hasOwnProperty.call(window, '__nimbrelDeliver')"), false);
});

test("the interface's event receiver is taken once: a page's own is never called", async () => {
  const doc = loadDocument();
  const got = [];
  doc.window.nimbrel.listen("e", (message) => got.push(message.payload));
  const [listen] = doc.webview.calls();
  const stolen = doc.realm.run("(() => { const stolen = []; window.__nimbrelPost((...a) => stolen.push(a)); return stolen; })()");
  doc.webview.hostPosts(JSON.stringify({ document: listen.document, event: "e", payload: 5, handlers: [1] }));
  assert.deepEqual(got, [5]);
  assert.deepEqual([...stolen], []);
});

test("the interface is frozen, and refuses what it cannot send", async () => {
  const doc = loadDocument();
  const nimbrel = doc.window.nimbrel;
  assert.ok(Object.isFrozen(nimbrel) && Object.isFrozen(nimbrel.event));
  doc.realm.run("window.nimbrel = null; try { nimbrel.invoke = null; } catch (e) {}");
  assert.equal(doc.window.nimbrel, nimbrel);
  await assert.rejects(nimbrel.invoke("x", { big: 1n }), /invalid args for command `x`/);
  await assert.rejects(nimbrel.listen("e", "not a function"), /expected a function/);
  assert.deepEqual(doc.webview.calls(), []);
  // A facility's method names its operation.
  nimbrel.app.getName();
  assert.deepEqual(JSON.parse(doc.webview.calls()[0].request), { cmd: "plugin:app|name", args: {} });
});

test("without the runtime's channel there is no transport, and every call is refused", async () => {
  const doc = loadDocument({ webview: false });
  await assert.rejects(doc.window.nimbrel.invoke("xem_may"), /the command bridge could not be reached/);
  assert.equal(doc.realm.run("Object.prototype.hasOwnProperty.call(window, '__nimbrelPost')"), false);
});
