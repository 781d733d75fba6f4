// The script interface of every page: window.nimbrel. Calls travel through the backend's
// transport (WebKitGTK: the shell's web-process extension; WebView2: transport.js), which gives
// each document a send function bound to that document; the shell learns the calling window
// from the web view the call came from and the origin from the engine. The send function takes
// this document's event receiver too. Nothing here can widen what a page may do.
(() => {
  "use strict";
  const own = Object.prototype.hasOwnProperty;
  // Kept before the page's own scripts run, so a page replacing them does not change calls.
  // Without the extension there is no send function, and every call is refused here.
  const send = own.call(window, "__nimbrelPost") ? window.__nimbrelPost : undefined;
  if (own.call(window, "nimbrel")) {
    return;
  }
  // Kept before the page's own scripts run, so a page replacing them does not change calls or
  // what reaches its handlers: methods are bound to their own functions, not looked up later.
  const uncurry = Function.prototype.call.bind(Function.prototype.bind, Function.prototype.call);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const then = uncurry(Promise.prototype.then);
  const reject = Promise.reject.bind(Promise);
  const resolve = Promise.resolve.bind(Promise);
  const handlers = new Map();
  let nextHandler = 1;

  // Settles with the answer's value, or fails with the refusal's text.
  function invoke(command, args) {
    if (typeof send !== "function") {
      return reject("the command bridge could not be reached: the shell's web-process extension is not loaded");
    }
    let body;
    try {
      body = stringify({ cmd: command, args: args === undefined ? {} : args });
    } catch (error) {
      return reject("invalid args for command `" + command + "`: " + error);
    }
    return send(body);
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return reject("invalid args `handler` for command `plugin:event|listen`: expected a function");
    }
    const id = nextHandler++;
    mapSet(handlers, id, { event, handler });
    return then(
      invoke("plugin:event|listen", { event, handler: id }),
      () => () => {
        if (mapDelete(handlers, id)) {
          return invoke("plugin:event|unlisten", { event, handler: id });
        }
        return resolve(null);
      },
      (error) => {
        mapDelete(handlers, id);
        throw error;
      },
    );
  }

  function once(event, handler) {
    let unlisten = null;
    const promise = listen(event, (message) => {
      if (unlisten) {
        unlisten();
      }
      handler(message);
    });
    return then(promise, (fn) => (unlisten = fn));
  }

  // The shell delivers an event to the handlers this document told it about, by their numbers
  // (which are this document's own: another document's mean nothing here).
  function deliver(event, payloadText, idsText) {
    const payload = parse(payloadText);
    const ids = parse(idsText);
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i];
      const entry = mapGet(handlers, id);
      if (entry && entry.event === event) {
        try {
          entry.handler({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }
  // Handed to the transport, which alone calls it, with this document's events only.
  if (typeof send === "function") {
    send(deliver);
  }

  // Every facility's operations, [page name, operation, on a window handle], from the shell's
  // one list of them (src/shell/operations.list).
  const operations = /* operations.list */ {};

  const call = (facility, operation) => (args) => invoke("plugin:" + facility + "|" + operation, args);
  // The methods of one facility: those of its operations not called on a window handle, and
  // `extra`.
  const ops = (facility, extra = {}) => {
    const out = {};
    for (const [name, operation, onHandle] of operations[facility] || []) {
      if (!onHandle) {
        out[name] = call(facility, operation);
      }
    }
    return Object.freeze(Object.assign(out, extra));
  };

  function windowHandle(label) {
    const handle = { label };
    for (const [name, operation, onHandle] of operations.window) {
      if (onHandle) {
        handle[name] = () => invoke("plugin:window|" + operation, { label });
      }
    }
    return Object.freeze(handle);
  }

  const nimbrel = Object.freeze({
    invoke,
    listen,
    app: ops("app"),
    event: Object.freeze({
      listen,
      once,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    }),
    window: ops("window", {
      current: () => windowHandle(undefined),
      byLabel: (label) => windowHandle(label),
    }),
    webview: ops("webview"),
    path: ops("path"),
    image: ops("image"),
    menu: ops("menu"),
    tray: ops("tray"),
    resources: ops("resources"),
    shell: ops("shell"),
    updater: ops("updater"),
    deepLink: ops("deep-link", {
      onOpenUrl: (handler) => listen("deep-link://new-url", (message) => handler(message.payload)),
    }),
  });
  Object.defineProperty(window, "nimbrel", { value: nimbrel, enumerable: true });
})();
