'use strict';
// isRunning and decrypt of a 1 KiB envelope through the cloud-helper addon,
// with 500 extra processes running, against `pgrep -f` finding the same
// helper over the same /proc in the same run. Target: each addon call at most
// 0.2 of a pgrep run. The first call's load of the framework is shown apart.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const kExtraProcesses = 500;
const kHelperId = `com.zovra.zov-cloud-helper.bench-${process.pid}`;
const kFramework = 'libZovAuth.so';

function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

function perCall(count, fn) {
  const start = nowMs();
  for (let i = 0; i < count; ++i) fn();
  return (nowMs() - start) / count;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zov-addons-bench-'));
process.env.HOME = home;
process.env.XDG_CONFIG_HOME = path.join(home, '.config');
const contents = path.join(home, 'apps', 'Zov Cloud Helper.app', 'Contents');
fs.mkdirSync(path.join(contents, 'MacOS'), { recursive: true });
fs.mkdirSync(path.join(contents, 'Frameworks'));
fs.writeFileSync(path.join(contents, 'Info.plist'), `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>${kHelperId}</string>
<key>CFBundleExecutable</key><string>sleep</string>
</dict></plist>
`);
fs.copyFileSync('/bin/sleep', path.join(contents, 'MacOS', 'sleep'));
fs.chmodSync(path.join(contents, 'MacOS', 'sleep'), 0o755);
fs.copyFileSync(process.env.ZOV_FRAMEWORK_LIBRARY, path.join(contents, 'Frameworks', kFramework));

const children = [spawn(path.join(contents, 'MacOS', 'sleep'), ['1000'], { stdio: 'ignore' })];
for (let i = 0; i < kExtraProcesses; ++i) children.push(spawn('/bin/sleep', ['1000'], { stdio: 'ignore' }));

function cleanUp() {
  for (const child of children) {
    try { child.kill('SIGKILL'); } catch { /* gone */ }
  }
  fs.rmSync(home, { recursive: true, force: true });
}

async function main() {
  // Every child has started before anything is measured.
  while (!children.every((c) => c.pid && fs.existsSync(`/proc/${c.pid}`))) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const processes = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).length;
  const addon = require(path.join(process.env.ZOV_ADDONS_DIR, 'zov-cloud-helper-native.node'));
  const plain = Buffer.alloc(1024 - 64, 0x5a);

  let start = nowMs();
  const envelope = addon.encrypt(plain, plain.length, kHelperId, kFramework, kFramework);
  const firstCall = nowMs() - start;
  if (envelope.length !== 1024) throw new Error(`envelope of ${envelope.length} bytes`);

  const pattern = 'Zov Cloud Helper.app/Contents/MacOS/sleep';
  const pgrep = perCall(20, () => {
    const run = spawnSync('pgrep', ['-f', pattern], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error('pgrep found no helper');
  });
  const isRunning = perCall(200, () => {
    if (!addon.isRunning(kHelperId)) throw new Error('the helper is not running');
  });
  const decrypt = perCall(200, () => addon.decrypt(envelope, envelope.length, kHelperId, kFramework, kFramework));

  console.log(`processes in /proc: ${processes}`);
  console.log(`first call (loads the framework): ${firstCall.toFixed(2)} ms`);
  console.log(`pgrep -f: ${pgrep.toFixed(3)} ms per run`);
  let ok = true;
  for (const [name, ms] of [['isRunning', isRunning], ['decrypt 1 KiB', decrypt]]) {
    const ratio = ms / pgrep;
    ok = ok && ratio <= 0.2;
    console.log(`${name}: ${ms.toFixed(3)} ms per call, ${ratio.toFixed(3)} of a pgrep run` +
      ` (target <= 0.2: ${ratio <= 0.2 ? 'met' : 'missed'})`);
  }
  return ok;
}

main().then((ok) => { cleanUp(); process.exitCode = ok ? 0 : 1; },
  (error) => { cleanUp(); console.error(error); process.exitCode = 2; });
