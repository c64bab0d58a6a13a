'use strict';
// The cloud-helper addon's launch, isRunning and terminate against real
// processes started from fixture bundles.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const fx = require('./fixtures.js');

const addon = require(path.join(process.env.ZOV_ADDONS_DIR, 'zov-cloud-helper-native.node'));
// The identifier is the caller's: one of this run's own keeps other helpers on
// the machine out.
const kHelperId = `com.zovra.zov-cloud-helper.test-${process.pid}`;
const kHelperApp = 'Zov Cloud Helper.app';

test('launch: 0 and the helper runs; 21 while it runs; 20 for a missing bundle', async (t) => {
  const home = fx.makeHome(t);
  const folder = path.join(home, 'apps');
  const app = fx.makeBundle(folder, kHelperApp, kHelperId, process.env.ZOV_FIXTURE_APP, 'helper');
  t.after(() => fx.processesOf(app.exe).forEach((pid) => process.kill(pid, 'SIGKILL')));

  assert.equal(await addon.launch(folder, kHelperApp, kHelperId), 0);
  await fx.waitUntil(() => fx.processesOf(app.exe).length === 1, 'the launched helper');
  assert.equal(addon.isRunning(kHelperId), true);

  assert.equal(await addon.launch(folder, kHelperApp, kHelperId), 21);
  assert.equal(fx.processesOf(app.exe).length, 1);

  assert.equal(await addon.launch(folder, 'Absent.app', 'com.zovra.absent'), 20);
  assert.equal(await addon.launch(path.join(home, 'nowhere'), kHelperApp, 'com.zovra.absent'), 20);
});

test('terminate: none, polite, stubborn and several instances', async (t) => {
  const home = fx.makeHome(t);
  const polite = fx.makeBundle(path.join(home, 'a'), kHelperApp, kHelperId, process.env.ZOV_FIXTURE_APP, 'helper');
  const stubborn = fx.makeBundle(path.join(home, 'b'), kHelperApp, kHelperId, '/bin/sh', 'sh');

  assert.equal(addon.terminate(kHelperId), -1);

  const one = fx.startApp(t, polite.exe);
  await fx.waitUntil(() => addon.isRunning(kHelperId), 'the polite helper');
  assert.equal(addon.terminate(kHelperId), 0);
  assert.equal(fx.isAlive(one.pid), false);

  // SIGTERM ignored: the forced end follows the first wait.
  const two = fx.startStubbornApp(t, stubborn.exe);
  await fx.waitUntil(() => addon.isRunning(kHelperId), 'the stubborn helper');
  assert.equal(addon.terminate(kHelperId), 0);
  assert.equal(fx.isAlive(two.pid), false);

  const pair = [fx.startApp(t, polite.exe), fx.startStubbornApp(t, stubborn.exe)];
  await fx.waitUntil(() => pair.every((c) => fx.processState(c.pid) === 'S'), 'both helpers');
  assert.equal(addon.terminate(kHelperId), 0);
  assert.deepEqual(pair.map((c) => fx.isAlive(c.pid)), [false, false]);
  assert.equal(addon.terminate(kHelperId), -1);
});

test('isRunning is false for an instance that ended but is not reaped yet', async (t) => {
  const home = fx.makeHome(t);
  const app = fx.makeBundle(path.join(home, 'a'), kHelperApp, kHelperId, process.env.ZOV_FIXTURE_APP, 'helper');
  const child = fx.startApp(t, app.exe);
  await fx.waitUntil(() => addon.isRunning(kHelperId), 'the helper');
  // Node reaps the child only on a later turn of its loop: until then it is
  // listed as ended.
  process.kill(child.pid, 'SIGKILL');
  while (fx.processState(child.pid) !== 'Z') { /* the kernel is ending it */ }
  assert.equal(addon.isRunning(kHelperId), false);
  assert.equal(addon.terminate(kHelperId), -1);
});

test('a helper whose Info.plist is damaged is not found', async (t) => {
  const home = fx.makeHome(t);
  const app = fx.makeBundle(path.join(home, 'a'), kHelperApp, kHelperId, process.env.ZOV_FIXTURE_APP, 'helper');
  fs.writeFileSync(path.join(app.contents, 'Info.plist'), '<?xml version="1.0"?><plist><dict><key>CFBundleId');
  const child = fx.startApp(t, app.exe);
  await fx.waitUntil(() => fx.processState(child.pid) === 'S', 'the helper');
  assert.equal(addon.isRunning(kHelperId), false);
  assert.equal(addon.terminate(kHelperId), -1);
  assert.throws(() => addon.decrypt(Buffer.from('x'), 1, kHelperId, 'libZovAuth.so', 'libZovAuth.so'),
    { message: 'Zov Cloud Helper not running' });
  assert.equal(fx.isAlive(child.pid), true);
});
