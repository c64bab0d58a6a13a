'use strict';
// The desktop-application addon against real processes: only the first
// "com.zovra.zov-connect" instance counts, and nothing waits.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fx = require('./fixtures.js');

const addon = require(path.join(process.env.ZOV_ADDONS_DIR, 'zov-connect-native.node'));

test('with none running: false and 11; extra arguments are ignored', () => {
  assert.equal(addon.isRunning(), false);
  assert.equal(addon.terminate(), 11);
  assert.equal(addon.isRunning('x', 1), false);
  assert.equal(addon.terminate({}), 11);
  assert.deepEqual(Object.keys(addon), ['isRunning', 'terminate']);
});

test('two instances: only the first listed ends, the second runs on', async (t) => {
  const home = fx.makeHome(t);
  const app = fx.makeBundle(path.join(home, 'a'), 'Zov Vadazid.app', 'com.zovra.zov-connect',
    process.env.ZOV_FIXTURE_APP, 'Zov Vadazid');
  const first = fx.startApp(t, app.exe);
  await fx.waitUntil(() => addon.isRunning(), 'the first instance');
  const second = fx.startApp(t, app.exe);
  await fx.waitUntil(() => fx.processesOf(app.exe).length === 2, 'the second instance');
  const [low] = fx.processesOf(app.exe);
  const high = low === first.pid ? second : first;

  assert.equal(addon.terminate(), 0);
  await fx.waitUntil(() => !fx.isAlive(low), 'the first instance to end');
  assert.equal(fx.isAlive(high.pid), true);
  assert.equal(addon.isRunning(), true);
});

test('the desktop application under its Electron identifier does not count', async (t) => {
  const home = fx.makeHome(t);
  const app = fx.makeBundle(path.join(home, 'a'), 'Zov Vadazid.app', 'com.electron.zovrazov-connect',
    process.env.ZOV_FIXTURE_APP, 'Zov Vadazid');
  const child = fx.startApp(t, app.exe);
  await fx.waitUntil(() => fx.processesOf(app.exe).length === 1, 'the instance');
  assert.equal(addon.isRunning(), false);
  assert.equal(addon.terminate(), 11);
  assert.equal(fx.isAlive(child.pid), true);
});
