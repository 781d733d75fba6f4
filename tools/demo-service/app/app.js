// The sample web application: what the service's page does with the client's interface.
"use strict";
const n = window.nimbrel;
const show = (value) => JSON.stringify(value);

const commands = [
  ["plugin:app|name", {}], ["plugin:app|version", {}], ["plugin:app|identifier", {}],
  ["cap_nhat_xem", {}], ["dau_may", {}], ["ten_may", {}], ["xem_may", {}], ["may_chay_song", {}],
  ["plugin:window|inner_size", {}],
  // Refused for every page: shown so that the refusal can be seen.
  ["dau_may_thanh_phan", {}], ["plugin:shell|open", { path: "https://example.org/" }],
];

async function call(cmd, args, cell) {
  try {
    const value = await n.invoke(cmd, args);
    cell.className = "ok";
    cell.textContent = show(value);
    return value;
  } catch (error) {
    cell.className = "err";
    cell.textContent = String(error);
    return undefined;
  }
}

// The first start after an update: cap_nhat_xem reports the version just installed, once.
function showJustUpdated(answer) {
  if (answer && answer.vua_len) {
    const note = document.getElementById("updated");
    note.textContent = `Updated to ${answer.vua_len}: this is the first start of the new ` +
      "version (cap_nhat_xem reported it in vua_len; it reports it only once).";
    note.hidden = false;
  }
}

async function main() {
  if (!n) {
    document.getElementById("about").textContent =
      "This page is not running inside the Nimbrel client: window.nimbrel is missing.";
    return;
  }
  const [name, version] = await Promise.all([n.app.getName(), n.app.getVersion()]);
  document.getElementById("about").textContent = `Running inside ${name} ${version}.`;

  for (const event of ["may-chay-doi", "cap-nhat-san"]) {
    await n.listen(event, (e) => {
      const item = document.createElement("li");
      item.textContent = `${new Date().toLocaleTimeString()}  ${e.event}  ${show(e.payload)}`;
      document.getElementById("events").appendChild(item);
    });
  }

  const body = document.querySelector("#commands tbody");
  const calls = [];
  for (const [cmd, args] of commands) {
    const row = body.insertRow();
    const button = document.createElement("button");
    button.textContent = cmd;
    row.insertCell().appendChild(button);
    const cell = row.insertCell();
    button.onclick = () => call(cmd, args, cell);
    calls.push(call(cmd, args, cell));
  }
  const answers = await Promise.all(calls);
  showJustUpdated(answers[commands.findIndex(([cmd]) => cmd === "cap_nhat_xem")]);

  document.getElementById("save").onsubmit = async (event) => {
    event.preventDefault();
    const form = new FormData(event.target);
    await call("luu_may", { nut: form.get("nut"), token: form.get("token"),
                            trungTam: form.get("trungTam") || null },
               document.getElementById("save-result"));
  };
  document.getElementById("restart").onclick = () => {
    if (confirm("Restart the client?")) {
      n.invoke("khoi_dong_lai");
    }
  };
  // Tells `make run` that the page of this version has drawn its answers (it takes a
  // screenshot headless).
  requestAnimationFrame(() => requestAnimationFrame(() =>
    fetch("/demo/ready?version=" + encodeURIComponent(version), { method: "POST" })));
}

main();
