// The shell's facilities, one button each: what a service page can do with them.
"use strict";
(() => {
  const n = window.nimbrel;
  if (!n) {
    return;
  }
  const out = document.getElementById("facility-result");
  const show = (value) => { out.className = "ok"; out.textContent = JSON.stringify(value, null, 2); };
  const fail = (error) => { out.className = "err"; out.textContent = String(error); };
  const on = (id, action) => {
    document.getElementById(id).onclick = () => action().then(show, fail);
  };

  on("paths", async () => {
    const folders = {};
    for (const directory of ["home", "appConfig", "appData", "appCache", "appLog", "download", "resource"]) {
      folders[directory] = await n.path.resolveDirectory({ directory }).catch(String);
    }
    const joined = await n.path.join({ paths: [folders.appLog, "..", "today.log"] });
    return {
      folders,
      joined,
      dirname: await n.path.dirname({ path: joined }),
      basename: await n.path.basename({ path: joined, ext: ".log" }),
      extname: await n.path.extname({ path: joined }),
      isAbsolute: await n.path.isAbsolute({ path: joined }),
    };
  });

  // A small image drawn here, handed over as pixels, read back and freed.
  async function gradient(size) {
    const rgba = [];
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        rgba.push(26 + x * 8, 190 - y * 4, 23, 255);
      }
    }
    return n.image.new({ rgba, width: size, height: size });
  }
  on("image", async () => {
    const rid = await gradient(8);
    const size = await n.image.size({ rid });
    const pixels = await n.image.rgba({ rid });
    await n.resources.close({ rid });
    const closed = await n.image.size({ rid }).catch(String);
    return { rid, size, firstPixel: pixels.slice(0, 4), afterClose: closed };
  });

  const picks = [];
  n.listen("menu://activated", (e) => {
    picks.push(e.payload);
    show({ menuActivations: picks });
  });
  async function demoMenu() {
    const icon = await gradient(16);
    const items = [
      await n.menu.new({ kind: "item", id: "hello", text: "_Hello", accelerator: "CmdOrCtrl+H", icon }),
      await n.menu.new({ kind: "check", id: "watch", text: "_Watch the runner", checked: true }),
      await n.menu.new({ kind: "separator" }),
      await n.menu.new({ kind: "item", id: "never", text: "Disabled", enabled: false }),
    ];
    return n.menu.new({ kind: "submenu", text: "_Demo", items });
  }
  on("window-menu", async () => {
    const menu = await n.menu.createDefault();
    await n.menu.append({ rid: menu, items: [await demoMenu()] });
    await n.menu.setAsWindowMenu({ rid: menu });
    return { windowMenu: await n.menu.items({ rid: menu }) };
  });
  on("popup", async () => {
    const submenu = await demoMenu();
    const button = document.getElementById("popup").getBoundingClientRect();
    await n.menu.popup({ rid: submenu, at: { x: button.left, y: button.bottom } });
    return { popup: await n.menu.items({ rid: submenu }) };
  });
  // A tray icon with a menu where the desktop has a StatusNotifierItem host; the refusal shows
  // where it has none (a plain X server).
  n.listen("tray://event", (e) => {
    picks.push(e.payload);
    show({ trayAndMenuEvents: picks });
  });
  on("tray", async () => {
    const existing = await n.tray.getById({ id: "demo" });
    if (existing !== null) {
      await n.tray.removeById({ id: "demo" });
      return { tray: "removed" };
    }
    const icon = await gradient(22);
    const menu = await n.menu.new({ items: [await demoMenu()] });
    const tray = await n.tray.new({ id: "demo", icon, menu, title: "Nimbrel demo",
                                    tooltip: "The demo service's tray icon" });
    return { tray, menu: await n.menu.items({ rid: menu }) };
  });
  on("devtools", async () => {
    await n.webview.toggleDevtools();
    return { webviews: await n.webview.labels(), size: await n.webview.size() };
  });
})();
