// The demo service: a local HTTPS server on loopback that stands in for the service origin and
// its update server.
//   GET  /, /<file>                       the sample web application in app/
//   GET  /update/linux/x86_64/<current>   with a release folder: its manifest.json while
//                                         <current> is older than the release, else 204 (what
//                                         a real update server does: the version that was
//                                         installed is not offered again); without: 204
//   GET  /releases/<file>                 a file of the release folder, sent in 100 slices
//                                         over about five seconds so that the update
//                                         window's progress can be watched
//   POST /demo/ready?version=<v>          the sample page has drawn its answers
// Usage: node server.js <cert> <key> <port> [<release folder> [hold]]
// With "hold" each download stops half-way ("DOWNLOAD ... 50% held") until the server gets
// SIGUSR1, or for 30 s at most (the client gives up on a download stalled for 60 s): `make run`
// takes its picture of the update window's progress meanwhile, however long the window takes
// to draw.
"use strict";
const fs = require("fs");
const https = require("https");
const path = require("path");

const [certFile, keyFile, port, releaseFolder, hold] = process.argv.slice(2);
const appFolder = path.join(__dirname, "app");
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};
const manifest = releaseFolder ? fs.readFileSync(path.join(releaseFolder, "manifest.json")) : null;
const offered = manifest ? JSON.parse(manifest).version : null;
const kSlices = 100;
const kSliceMs = 50;
const kHoldMs = 30000;
// Downloads held half-way, each waiting for SIGUSR1.
const held = [];
process.on("SIGUSR1", () => held.splice(0).forEach((resume) => resume()));

// Semantic-version order: numbers first, then a pre-release sorts before its release.
function older(a, b) {
  const parse = (text) => {
    const found = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/.exec(text);
    return found ? { numbers: found.slice(1, 4).map(Number), pre: found[4] || "" } : null;
  };
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) {
    return false;
  }
  for (let i = 0; i < 3; i++) {
    if (x.numbers[i] !== y.numbers[i]) {
      return x.numbers[i] < y.numbers[i];
    }
  }
  if (x.pre === y.pre) {
    return false;
  }
  if (!x.pre || !y.pre) {
    return x.pre !== "";
  }
  const p = x.pre.split(".");
  const q = y.pre.split(".");
  for (let i = 0; i < Math.min(p.length, q.length); i++) {
    if (p[i] !== q[i]) {
      const numeric = /^\d+$/.test(p[i]) && /^\d+$/.test(q[i]);
      return numeric ? Number(p[i]) < Number(q[i]) : p[i] < q[i];
    }
  }
  return p.length < q.length;
}

// Sends `data` in slices, paced, and says on the log when each tenth and all of it went out.
function sendPaced(response, name, data) {
  response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": data.length });
  let slice = 0;
  const next = () => {
    if (response.destroyed) {
      return;
    }
    const start = Math.floor((data.length * slice) / kSlices);
    const end = Math.floor((data.length * (slice + 1)) / kSlices);
    slice += 1;
    if (slice === kSlices / 2 && hold === "hold") {
      response.write(data.subarray(start, end));
      console.log("DOWNLOAD /releases/" + name + " 50% held");
      let resumed = false;
      const resume = () => {
        if (!resumed) {
          resumed = true;
          next();
        }
      };
      held.push(resume);
      setTimeout(resume, kHoldMs);
      return;
    }
    if (slice % 10 === 0) {
      console.log("DOWNLOAD /releases/" + name + " " + slice + "%");
    }
    if (slice < kSlices) {
      response.write(data.subarray(start, end));
      setTimeout(next, kSliceMs);
    } else {
      response.end(data.subarray(start, end));
    }
  };
  response.on("finish", () => console.log("DOWNLOADED /releases/" + name + " " + data.length));
  next();
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (request, response) => {
    const url = new URL(request.url, "https://localhost");
    console.log(request.method + " " + url.pathname);
    const update = url.pathname.match(/^\/update\/[^/]+\/[^/]+\/([^/]+)$/);
    if (update) {
      const current = decodeURIComponent(update[1]);
      if (manifest && older(current, offered)) {
        console.log("OFFERED " + offered + " to " + current);
        response.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" });
        response.end(manifest);
      } else {
        response.writeHead(204);
        response.end();
      }
      return;
    }
    if (url.pathname.startsWith("/releases/")) {
      const name = decodeURIComponent(url.pathname.slice("/releases/".length));
      // A file directly in the release folder, nothing beside or below it.
      if (!releaseFolder || name !== path.basename(name) || name.startsWith(".")) {
        response.writeHead(404);
        response.end();
        return;
      }
      fs.readFile(path.join(releaseFolder, name), (error, data) => {
        if (error) {
          response.writeHead(404);
          response.end();
          return;
        }
        sendPaced(response, name, data);
      });
      return;
    }
    if (request.method === "POST" && url.pathname === "/demo/ready") {
      console.log("DEMO READY " + (url.searchParams.get("version") || ""));
      response.writeHead(204);
      response.end();
      return;
    }
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const file = path.join(appFolder, path.normalize(name));
    if (!file.startsWith(appFolder + path.sep)) {
      response.writeHead(403);
      response.end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404, { "Content-Type": "text/plain" });
        response.end("not found");
        return;
      }
      response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      response.end(data);
    });
  },
);
server.listen(Number(port), "127.0.0.1", () => console.log("listening on https://localhost:" + port));
