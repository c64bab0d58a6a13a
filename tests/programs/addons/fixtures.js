'use strict';
// Fixture application bundles under a temporary home, real processes started
// from them, and readings of /proc.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

// A fresh home with the system prefix inside; HOME and ZOV_SYSTEM_PREFIX
// point at it for this process and its children.
function makeHome(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zov-addons-'));
  const saved = { HOME: process.env.HOME, ZOV_SYSTEM_PREFIX: process.env.ZOV_SYSTEM_PREFIX,
    XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME };
  process.env.HOME = root;
  process.env.XDG_CONFIG_HOME = path.join(root, '.config');
  process.env.ZOV_SYSTEM_PREFIX = path.join(root, 'system');
  t.after(() => {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k]; else process.env[k] = v;
    }
    fs.rmSync(root, { recursive: true, force: true });
  });
  return root;
}

// "<folder>/<name>/Contents" with an Info.plist naming the bundle identifier
// and a copy of `executable` as Contents/MacOS/<exeName>.
function makeBundle(folder, name, bundleId, executable, exeName) {
  const contents = path.join(folder, name, 'Contents');
  fs.mkdirSync(path.join(contents, 'MacOS'), { recursive: true, mode: 0o755 });
  fs.writeFileSync(path.join(contents, 'Info.plist'), `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>${bundleId}</string>
<key>CFBundleExecutable</key><string>${exeName}</string>
</dict></plist>
`);
  const exe = path.join(contents, 'MacOS', exeName);
  fs.copyFileSync(executable, exe);
  fs.chmodSync(exe, 0o755);
  return { bundle: path.join(folder, name), contents, exe };
}

// Starts the bundle's executable; it is killed when the test ends.
function startApp(t, exe, args = []) {
  const child = spawn(exe, args, { stdio: 'ignore' });
  t.after(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } });
  return child;
}

// A process that ignores SIGTERM: a copy of sh in the bundle.
function startStubbornApp(t, exe) {
  return startApp(t, exe, ['-c', "trap '' TERM; while sleep 0.05; do :; done"]);
}

function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

function isAlive(pid) {
  const state = processState(pid);
  return state !== null && state !== 'Z' && state !== 'X';
}

// The live processes whose executable is exe.
function processesOf(exe) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // After the test's home is gone the link reads "<exe> (deleted)".
      const link = fs.readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, '');
      if (link === exe && isAlive(Number(entry))) pids.push(Number(entry));
    } catch { /* not ours or gone */ }
  }
  return pids.sort((a, b) => a - b);
}

function cmdline(pid) {
  return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
}

// Waits for a real process to reach a state; never a timed pause.
async function waitUntil(condition, what, limitMs = 10000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

module.exports = { makeHome, makeBundle, startApp, startStubbornApp, isAlive, processState, processesOf,
  cmdline, waitUntil };
