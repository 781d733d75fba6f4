// Injected into a built-in page: asks the built-in scheme for several paths and reports what
// each one served.
"use strict";
window.addEventListener("load", async () => {
  const paths = ["/", "/index.html", "/index", "/khong/co/trang?x=1", "/cap-nhat.html", "/cap-nhat"];
  const served = {};
  for (const path of paths) {
    served[path] = await (await fetch(path)).text();
  }
  probe.report({ page: location.pathname, self: await (await fetch(location.href)).text(), served });
});
