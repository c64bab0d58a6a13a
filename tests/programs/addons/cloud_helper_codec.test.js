'use strict';
// The cloud-helper addon's encrypt and decrypt through the build's framework,
// loaded from a running fixture "Zov Cloud Helper" bundle.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const fx = require('./fixtures.js');

const addon = require(path.join(process.env.ZOV_ADDONS_DIR, 'zov-cloud-helper-native.node'));
// The identifier is the caller's: one of this run's own keeps other helpers on
// the machine out.
const kHelperId = `com.zovra.zov-cloud-helper.test-${process.pid}`;
const kFramework = 'libZovAuth.so';
const kStart = 'libstart-stub.so';

function mappingsOf(name) {
  return fs.readFileSync('/proc/self/maps', 'utf8').split('\n').filter((l) => l.includes(name)).length;
}

function threadNames() {
  return fs.readdirSync('/proc/self/task').map((tid) => {
    try { return fs.readFileSync(`/proc/self/task/${tid}/comm`, 'utf8').trim(); } catch { return ''; }
  });
}

// One running helper for the file, whose Frameworks folder holds the
// framework and the crash-report stand-in: every load of another copy of the
// framework would stay mapped in this process.
const home = fx.makeHome({ after: test.after });
let helper = null;
test.after(() => helper && helper.child.kill('SIGKILL'));
function startHelper() {
  if (helper) return helper;
  const app = fx.makeBundle(path.join(home, 'apps'), 'Zov Cloud Helper.app', kHelperId, '/bin/sleep', 'sleep');
  const frameworks = path.join(app.contents, 'Frameworks');
  fs.mkdirSync(frameworks, { mode: 0o755 });
  fs.copyFileSync(process.env.ZOV_FRAMEWORK_LIBRARY, path.join(frameworks, kFramework));
  fs.copyFileSync(process.env.ZOV_START_STUB, path.join(frameworks, kStart));
  const child = fx.startApp({ after: () => {} }, app.exe, ['1000']);
  helper = { ...app, frameworks, child };
  return helper;
}

// Runs first: nothing may have been loaded yet in this process.
test('a length of 0 answers an empty buffer without a helper and loads nothing', () => {
  for (const fn of [addon.decrypt, addon.encrypt]) {
    const out = fn(Buffer.from('abc'), 0, kHelperId, kFramework, kStart);
    assert.ok(Buffer.isBuffer(out));
    assert.equal(out.length, 0);
  }
  assert.equal(mappingsOf('libZovAuth.so'), 0);
});

test('argument errors: the exact texts, the first failure wins', () => {
  const buf = Buffer.from('abcd');
  const codecCases = [
    [[], 'must be called with 5 args'],
    [[buf, 4, 'a', 'b', 'c', 'd'], 'must be called with 5 args'],
    [['abcd', 4, 'a', 'b', 'c'], 'first argument must be a buffer'],
    [['abcd', '4', 1, 2, 3], 'first argument must be a buffer'],
    [[buf, '4', 'a', 'b', 'c'], 'second argument must be a number'],
    [[buf, '4', 1, 2, 3], 'second argument must be a number'],
    [[buf, 4, 1, 'b', 'c'], 'third argument must be a string'],
    [[buf, 4, 'a', 2, 'c'], 'fourth argument must be a string'],
    [[buf, 4, 'a', 'b', 3], 'fifth argument must be a string'],
    [[buf, 5, 'a', 'b', 'c'], 'second argument is past the end of the buffer'],
    [[buf, -1, 'a', 'b', 'c'], 'second argument is past the end of the buffer'],
  ];
  for (const name of ['decrypt', 'encrypt']) {
    for (const [args, message] of codecCases) {
      assert.throws(() => addon[name](...args), { name: 'Error', message }, `${name} ${message}`);
    }
  }
  for (const name of ['isRunning', 'terminate']) {
    for (const [args, message] of [
      [[], 'must be called with 1 arg'],
      [['a', 'b'], 'must be called with 1 arg'],
      [[1], 'first argument must be a string'],
    ]) {
      assert.throws(() => addon[name](...args), { message }, `${name} ${message}`);
    }
  }
  for (const [args, message] of [
    [[], 'must be called with 3 args'],
    [['a', 'b', 'c', 'd'], 'must be called with 3 args'],
    [[1, 2, 3], 'first argument must be a string'],
    [['a', 2, 3], 'second argument must be a string'],
    [['a', 'b', 3], 'third argument must be a string'],
  ]) {
    assert.throws(() => addon.launch(...args), { message }, `launch ${message}`);
  }
  assert.deepEqual(Object.keys(addon), ['decrypt', 'encrypt', 'isRunning', 'launch', 'terminate']);
});

test('without a running helper the call throws and loads nothing', () => {
  assert.throws(() => addon.decrypt(Buffer.from('x'), 1, kHelperId, kFramework, kStart),
    { message: 'Zov Cloud Helper not running' });
  assert.equal(mappingsOf('libZovAuth.so'), 0);
});

test('encrypt then decrypt through the framework gives the bytes back', () => {
  startHelper();
  for (const size of [1, 31, 32, 33, 1024, 65536]) {
    const plain = Buffer.alloc(size);
    for (let i = 0; i < size; ++i) plain[i] = (i * 7 + size) & 0xff;
    const envelope = addon.encrypt(plain, size, kHelperId, kFramework, kStart);
    assert.equal(envelope.subarray(0, 4).toString('latin1'), 'ZVNP', `size ${size}`);
    assert.equal(envelope.length, 64 + Math.ceil(size / 32) * 32, `size ${size}`);
    // Only `length` bytes of the buffer count.
    const padded = Buffer.concat([envelope, Buffer.from('trailing')]);
    assert.deepEqual(addon.decrypt(padded, envelope.length, kHelperId, kFramework, kStart), plain);
  }
  // The crash-report library may be the framework itself (no "start").
  const again = addon.encrypt(Buffer.from('x'), 1, kHelperId, kFramework, kFramework);
  assert.equal(addon.decrypt(again, again.length, kHelperId, kFramework, kFramework).toString(), 'x');
});

test('framework failures throw their description', () => {
  startHelper();
  const envelope = addon.encrypt(Buffer.from('secret'), 6, kHelperId, kFramework, kStart);
  const cases = [
    ['a flipped byte', () => {
      const bad = Buffer.from(envelope);
      bad[bad.length - 1] ^= 0x01;
      return addon.decrypt(bad, bad.length, kHelperId, kFramework, kStart);
    }, 'decrypt error  code=3, descr=auth_framework_decrypt_error'],
    ['bytes that are no envelope', () => addon.decrypt(Buffer.alloc(100, 0x78), 100, kHelperId, kFramework, kStart),
      'decrypt error  code=3, descr=auth_framework_decrypt_error'],
    ['a library without the entry point', () => addon.decrypt(envelope, envelope.length, kHelperId, kStart, kStart),
      'decrypt error  code=1, descr=auth_framework_invalid_args'],
    ['encrypt with a library without the entry point', () => addon.encrypt(envelope, 3, kHelperId, kStart, kStart),
      'encrypt error  code=1, descr=auth_framework_invalid_args'],
  ];
  for (const [name, call, message] of cases) {
    assert.throws(call, { message }, name);
  }
  // The module still works afterwards.
  assert.equal(addon.decrypt(envelope, envelope.length, kHelperId, kFramework, kStart).toString(), 'secret');
});

test('a bundle that may not be trusted is not loaded', () => {
  const helper = startHelper();
  const elsewhere = path.join(home, 'elsewhere');
  fs.mkdirSync(elsewhere, { mode: 0o777 });
  fs.chmodSync(elsewhere, 0o777);
  fs.copyFileSync(process.env.ZOV_FRAMEWORK_LIBRARY, path.join(elsewhere, 'lib.so'));
  fs.symlinkSync(path.join(elsewhere, 'lib.so'), path.join(helper.frameworks, 'linked.so'));
  fs.copyFileSync(process.env.ZOV_START_STUB, path.join(helper.frameworks, 'writable.so'));
  fs.chmodSync(path.join(helper.frameworks, 'writable.so'), 0o664);

  const data = Buffer.from('x');
  const cases = [
    ['a missing framework', 'absent.so', kStart],
    ['a missing crash library', kFramework, 'absent.so'],
    ['a group-writable library', kFramework, 'writable.so'],
    ['a link into a world-writable folder', 'linked.so', kStart],
    ['"/" in a name', `../Frameworks/${kFramework}`, kStart],
    ['".." as a name', '..', kStart],
    ['an empty name', kFramework, ''],
  ];
  for (const [name, framework, start] of cases) {
    assert.throws(() => addon.encrypt(data, 1, kHelperId, framework, start), { message: 'bundle not ok' }, name);
  }
  fs.chmodSync(helper.frameworks, 0o775);
  assert.throws(() => addon.encrypt(data, 1, kHelperId, kFramework, kStart), { message: 'bundle not ok' },
    'a group-writable Frameworks folder');
  fs.chmodSync(helper.frameworks, 0o755);
  assert.equal(addon.encrypt(data, 1, kHelperId, kFramework, kStart).length, 96);
});

test('hundreds of calls neither grow the mappings nor start threads', () => {
  startHelper();
  const envelope = addon.encrypt(Buffer.from('warm'), 4, kHelperId, kFramework, kStart);
  const mappings = mappingsOf('libZovAuth.so');
  const threads = threadNames().length;
  assert.ok(mappings > 0);
  for (let i = 0; i < 300; ++i) {
    addon.decrypt(envelope, envelope.length, kHelperId, kFramework, kStart);
  }
  assert.equal(mappingsOf('libZovAuth.so'), mappings);
  assert.equal(threadNames().length, threads);
  const frameworkThreads = ['ZovLogWriter', 'Cloud_Curl', 'Socket', 'LocalSocket', 'ZovContextLowP', 'ZovContextMain'];
  for (const name of threadNames()) {
    assert.ok(!frameworkThreads.some((f) => name.startsWith(f)), `thread ${name}`);
  }
});
