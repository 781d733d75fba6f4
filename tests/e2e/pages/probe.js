// Shared by the test pages: report to the test server, and call commands recording answers.
"use strict";
(() => {
  // Kept, so that a page that replaces the globals can still report.
  const stringify = JSON.stringify;
  const post = window.fetch.bind(window);
  window.probe = {
    report(data) {
      const url = window.__reportUrl || "/report";
      return post(url, { method: "POST", body: stringify(data) });
    },
    // Calls each [command, args] in order through `invoke` (the page's own interface by
    // default); records {cmd, ok, value} or {cmd, ok, error}.
    async calls(list, invoke = (cmd, args) => window.nimbrel.invoke(cmd, args)) {
      const results = [];
      for (const [cmd, args] of list) {
        try {
          results.push({ cmd, ok: true, value: await invoke(cmd, args) });
        } catch (error) {
          results.push({ cmd, ok: false, error: String(error) });
        }
      }
      return results;
    },
  };
})();
