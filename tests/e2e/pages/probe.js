// Shared by the test pages: report to the test server, and call commands recording answers.
"use strict";
window.probe = {
  report(data) {
    const url = window.__reportUrl || "/report";
    return fetch(url, { method: "POST", body: JSON.stringify(data) });
  },
  // Calls each [command, args] in order; records {cmd, ok, value} or {cmd, ok, error}.
  async calls(list) {
    const results = [];
    for (const [cmd, args] of list) {
      try {
        results.push({ cmd, ok: true, value: await window.nimbrel.invoke(cmd, args) });
      } catch (error) {
        results.push({ cmd, ok: false, error: String(error) });
      }
    }
    return results;
  },
};
