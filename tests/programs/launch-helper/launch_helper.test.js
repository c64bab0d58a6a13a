'use strict';
// The desktop-application launcher run as a child: the already-running line,
// the launch with exactly "--no-window" from the Applications folder, the
// failure line, exit 0 every time.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const fx = require('../addons/fixtures.js');

const kElectronId = 'com.electron.zovrazov-connect';
const kApp = 'Zov Vadazid.app';

// Its stderr goes to a file: the launched application inherits it and keeps
// it open, so a pipe would not close when the launcher exits.
function runLauncher() {
  const log = path.join(process.env.HOME, 'launcher.log');
  const fd = fs.openSync(log, 'w');
  const run = spawnSync(process.env.ZOV_LAUNCH_HELPER, [], { stdio: ['ignore', 'ignore', fd], env: process.env });
  fs.closeSync(fd);
  const stderr = fs.readFileSync(log, 'utf8');
  assert.equal(run.status, 0, stderr);
  return stderr;
}

// The Applications folder of the temporary system prefix.
function applications(home) {
  return path.join(home, 'system', 'lib');
}

function killAll(t, exe) {
  t.after(() => fx.processesOf(exe).forEach((pid) => process.kill(pid, 'SIGKILL')));
}

test('the launcher program lives in its bundle', () => {
  const contents = path.dirname(path.dirname(process.env.ZOV_LAUNCH_HELPER));
  const plist = fs.readFileSync(path.join(contents, 'Info.plist'), 'utf8');
  assert.match(plist, /<string>com\.zovra\.zovc\.launch-helper<\/string>/);
  assert.equal(path.basename(path.dirname(contents)), 'com.zovra.zovc.launch-helper.app');
});

test('none installed: the failure line, nothing launched', (t) => {
  const home = fx.makeHome(t);
  // A copy elsewhere is never launched.
  const copy = fx.makeBundle(path.join(home, 'elsewhere'), kApp, kElectronId, process.env.ZOV_FIXTURE_APP,
    'Zov Vadazid');
  killAll(t, copy.exe);
  const stderr = runLauncher();
  assert.match(stderr, /^Failed to launch Zov Vadazid: .+\n$/);
  assert.deepEqual(fx.processesOf(copy.exe), []);
});

test('installed and not running: launched with exactly "--no-window"', async (t) => {
  const home = fx.makeHome(t);
  const app = fx.makeBundle(applications(home), kApp, kElectronId, process.env.ZOV_FIXTURE_APP, 'Zov Vadazid');
  killAll(t, app.exe);
  assert.equal(runLauncher(), 'Successfully launched Zov Vadazid.\n');
  await fx.waitUntil(() => fx.processesOf(app.exe).length === 1, 'the launched application');
  const [pid] = fx.processesOf(app.exe);
  await fx.waitUntil(() => fx.cmdline(pid)[0] === app.exe, 'the exec of the application');
  assert.deepEqual(fx.cmdline(pid), [app.exe, '--no-window']);
});

test('running from any path: the already-running line and no launch', async (t) => {
  const home = fx.makeHome(t);
  const installed = fx.makeBundle(applications(home), kApp, kElectronId, process.env.ZOV_FIXTURE_APP,
    'Zov Vadazid');
  const copy = fx.makeBundle(path.join(home, 'elsewhere'), kApp, kElectronId, process.env.ZOV_FIXTURE_APP,
    'Zov Vadazid');
  killAll(t, installed.exe);
  const running = fx.startApp(t, copy.exe);
  await fx.waitUntil(() => fx.processesOf(copy.exe).length === 1, 'the running copy');
  assert.equal(runLauncher(), 'Zov Vadazid is already running.\n');
  assert.deepEqual(fx.processesOf(installed.exe), []);
  assert.deepEqual(fx.processesOf(copy.exe), [running.pid]);
});
