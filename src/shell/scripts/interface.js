// The script interface of every page: window.nimbrel. Calls travel through the shell's
// web-process extension, which gives each document a send function bound to that document's
// origin as the engine has it; the shell learns the calling window from the web view the call
// came from. Nothing here can widen what a page may do.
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

  // The shell delivers an event to the handlers it was told about, by their numbers.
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
  Object.defineProperty(window, "__nimbrelDeliver", { value: deliver });

  const call = (facility, operation) => (args) => invoke("plugin:" + facility + "|" + operation, args);
  const ops = (facility, table) => {
    const out = {};
    for (const [name, operation] of Object.entries(table)) {
      out[name] = call(facility, operation);
    }
    return Object.freeze(out);
  };

  function windowHandle(label) {
    const forLabel = (operation) => () => invoke("plugin:window|" + operation, { label });
    const handle = { label };
    for (const [name, operation] of Object.entries({
      title: "title", innerSize: "inner_size", outerSize: "outer_size",
      innerPosition: "inner_position", outerPosition: "outer_position",
      scaleFactor: "scale_factor", theme: "theme", isMaximized: "is_maximized",
      isMinimized: "is_minimized", isFullscreen: "is_fullscreen", isFocused: "is_focused",
      isDecorated: "is_decorated", isResizable: "is_resizable", isMaximizable: "is_maximizable",
      isMinimizable: "is_minimizable", isClosable: "is_closable", isVisible: "is_visible",
      currentMonitor: "current_monitor", startDragging: "start_dragging",
      toggleMaximize: "toggle_maximize",
    })) {
      handle[name] = forLabel(operation);
    }
    return Object.freeze(handle);
  }

  const nimbrel = Object.freeze({
    invoke,
    listen,
    app: ops("app", {
      getName: "name", getVersion: "version", getIdentifier: "identifier",
      getBundleType: "bundle_type", getShellVersion: "shell_version",
      supportsMultipleWindows: "supports_multiple_windows",
    }),
    event: Object.freeze({
      listen,
      once,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    }),
    window: Object.freeze({
      current: () => windowHandle(undefined),
      byLabel: (label) => windowHandle(label),
      labels: call("window", "labels"),
      primaryMonitor: call("window", "primary_monitor"),
      availableMonitors: call("window", "available_monitors"),
      cursorPosition: call("window", "cursor_position"),
    }),
    webview: ops("webview", { labels: "labels", position: "position", size: "size", toggleDevtools: "toggle_devtools" }),
    path: ops("path", { resolveDirectory: "resolve_directory", resolve: "resolve", normalize: "normalize", join: "join", dirname: "dirname", extname: "extname", basename: "basename", isAbsolute: "is_absolute" }),
    image: ops("image", { new: "new", fromBytes: "from_bytes", fromPath: "from_path", rgba: "rgba", size: "size" }),
    menu: ops("menu", { new: "new", createDefault: "create_default", append: "append", popup: "popup", items: "items", remove: "remove" }),
    tray: ops("tray", { new: "new", getById: "get_by_id", removeById: "remove_by_id", setIcon: "set_icon", setTooltip: "set_tooltip", setVisible: "set_visible" }),
    resources: ops("resources", { close: "close" }),
    shell: ops("shell", { open: "open", execute: "execute", spawn: "spawn", kill: "kill" }),
    updater: ops("updater", { check: "check", download: "download", install: "install", downloadAndInstall: "download_and_install" }),
    deepLink: Object.freeze({
      getCurrent: call("deep-link", "get_current"),
      register: call("deep-link", "register"),
      unregister: call("deep-link", "unregister"),
      isRegistered: call("deep-link", "is_registered"),
      onOpenUrl: (handler) => listen("deep-link://new-url", (message) => handler(message.payload)),
    }),
  });
  Object.defineProperty(window, "nimbrel", { value: nimbrel, enumerable: true });
})();
