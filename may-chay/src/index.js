'use strict';
// Reference runner: what the client starts beside itself so that a fresh checkout runs end to
// end. It notes its start in ZR_HOME, stays alive, and with ZR_THEO_CHA=1 ends once the
// program that started it is gone. The real runner replaces this folder.

const fs = require('fs');
const path = require('path');

const home = process.env.ZR_HOME || '.';
const followParent = process.env.ZR_THEO_CHA === '1';
const parent = process.ppid;
const kParentCheckMs = 1000;

function logStart() {
  // The token is a secret: it is never written down.
  const line = [
    new Date().toISOString(),
    'bat dau',
    `pid=${process.pid}`,
    `nut=${JSON.stringify(process.env.ZR_NUT || '')}`,
    `trung_tam=${JSON.stringify(process.env.ZR_TRUNG_TAM_URL || '')}`,
  ].join(' ');
  try {
    fs.mkdirSync(home, { recursive: true });
    fs.appendFileSync(path.join(home, 'may-chay.log'), line + '\n');
  } catch {
    // A runner without a writable home still runs; nothing reads its output.
  }
}

// The parent is gone once this process was handed to another one (the parent's exit reparents
// it at once, even while the old parent waits to be reaped) or the parent no longer exists.
function parentGone() {
  if (process.ppid !== parent) {
    return true;
  }
  try {
    process.kill(parent, 0);
    return false;
  } catch (err) {
    return err.code === 'ESRCH';
  }
}

logStart();
setInterval(() => {
  if (followParent && parentGone()) {
    process.exit(0);
  }
}, kParentCheckMs);
