// The process-shell facility's link script: a click on a link that would open in a new window
// is cancelled and handed to the facility's open operation instead (which pages may not use,
// so such a click does nothing visible).
(() => {
  "use strict";
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  function watch() {
    if (!document.body) {
      return;
    }
    document.body.addEventListener("click", (event) => {
      let target = event.target;
      while (target && target !== document.body) {
        if (target.matches && target.matches("a")) {
          const href = target.href;
          if (target.target === "_blank" && href && schemes.some((s) => href.startsWith(s))) {
            event.preventDefault();
            if (window.nimbrel) {
              window.nimbrel.shell.open({ path: href }).catch(() => {});
            }
          }
          return;
        }
        target = target.parentElement;
      }
    });
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", watch, { once: true });
  } else {
    watch();
  }
})();
