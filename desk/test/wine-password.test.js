'use strict';
// The portal's password in the Windows credential store, under Wine, in the
// unpacked release bundle: send-page --set-password typed on a console (a
// terminal of its own, which Wine takes for a console) and refused without
// one, a page that takes the password from the store, --check, the warning
// for a permanent user variable, a store that refuses, --forget-password,
// and the password in no file of the bundle, no console capture, no registry file of the Wine
// prefix and not in the browser's environment.
//
// Needs what desk/test/wine.test.js needs (DESK_DIR, DESK_WINE_RUN,
// DESK_WINE_NODE, DESK_BROWSER_SHIM, KAV_WINEPREFIX, a private network
// namespace; tests/bundle_test.sh), in a Wine prefix of its own
// (tests/wine-session.sh): it leaves nothing stored all the same.
const assert = require('assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { before, after, describe, it } = require('node:test');
const { filesWhere } = require('./helpers');
const wine = require('./wine-helpers');

const { desk, wineRun, prefix, skip } = wine;
const TARGET = 'Generate_SendPageViaKAVIIMS/127.0.0.1';
const TYPE_ON_CONSOLE = path.join(__dirname, '..', '..', 'tests', 'tools', 'type_on_console.py');
const PROMPTS = '\\(not shown\\):|again:';
// ASCII, with characters that cmd, a batch file and the registry's text
// treat apart.
const password = `${crypto.randomBytes(9).toString('base64url')}&^%!"x`;
const side = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-password-'));
const browserEnv = path.join(side, 'browser-env.txt');
const captures = [];
let portal = null;
let tools = null;
let count = 0;

// Runs a command line from a batch file, standard input not a console (as
// a scheduled task runs it), its output kept in a file.
function run(command, env = {}) {
  count += 1;
  const name = `pw-${process.pid}-${count}.cmd`;
  const output = `pw-${process.pid}-${count}.txt`;
  fs.writeFileSync(path.join(desk, name), `@echo off\r\n${command} >"${output}" 2>&1\r\n`);
  return runWine(['cmd', '/c', name], env, { stdio: ['ignore', 'pipe', 'pipe'] }).then((result) => {
    fs.rmSync(path.join(desk, name), { force: true });
    const file = path.join(desk, output);
    if (fs.existsSync(file)) result.text += fs.readFileSync(file, 'utf8');
    fs.rmSync(file, { force: true });
    return finish(result);
  });
}

// Runs send-page on a console of its own and types the answers at its
// prompts.
async function onConsole(args, answers, env = {}) {
  count += 1;
  const shown = path.join(side, `console-${count}.txt`);
  const result = await runWine(['python3', TYPE_ON_CONSOLE, shown, PROMPTS, answers.join('|'), 'sh', wineRun,
    'cmd', '/c', 'send-page.cmd'].concat(args), env, { stdio: ['ignore', 'pipe', 'pipe'], direct: true });
  const match = /exit=(-?\d+) typed=(\d+)/.exec(result.text);
  assert.ok(match, result.text);
  // The terminal's own codes and its line wrapping go; what is left is what
  // the person saw.
  const raw = fs.readFileSync(shown, 'utf8');
  const text = raw.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replace(/\r+\n/g, '\n');
  return finish({ code: Number(match[1]), typed: Number(match[2]), text, raw, joined: text.replace(/\n/g, '') });
}

function runWine(args, env, { stdio, direct = false }) {
  return wine.runWine(args, {
    env: Object.assign({ DESK_TEST_BROWSER_ENV: `Z:${browserEnv.replace(/\//g, '\\')}` }, env),
    broker: tools.broker, stdio, direct,
  });
}

function finish(result) {
  result.text = result.text.replace(/\r/g, '');
  captures.push(result.raw || result.text);
  const lines = result.text.split('\n').filter((line) => line.trim() !== '');
  result.last = lines.at(-1) || '';
  return result;
}

// send-page-password's own answer, run by itself: 0 stored, 1 none.
async function stored() {
  const result = await runWine([path.join(desk, 'program', 'send-page-password.exe'), 'status'], {}, { stdio: ['ignore', 'pipe', 'pipe'] });
  assert.ok([0, 1].includes(result.code), result.text);
  return result.code === 0;
}

function pagesFor(pager) {
  return portal.pages.filter((page) => page.pagerNumber === String(pager));
}

// The password's bytes as a file may hold them: UTF-8, UTF-16, and the
// registry's text for binary values (hex bytes, with its line breaks gone).
function forms(text) {
  const hex = (buffer) => Array.from(buffer, (byte) => byte.toString(16).padStart(2, '0')).join(',');
  const utf8 = Buffer.from(text, 'utf8');
  const utf16 = Buffer.from(text, 'utf16le');
  return [utf8, utf16, Buffer.from(hex(utf8)), Buffer.from(hex(utf16))];
}

function holds(file, text) {
  let data = fs.readFileSync(file);
  if (/\.reg$/.test(file)) data = Buffer.from(data.toString('latin1').replace(/\\\n\s*/g, ''), 'latin1');
  return forms(text).some((form) => data.includes(form));
}

function filesHolding(folder, text) {
  return filesWhere(folder, (file) => holds(file, text));
}

describe('the password in the credential store, under Wine', { skip, concurrency: false }, () => {
  before(async () => {
    tools = await wine.setUpDesk();
    process.env.DESK_STORE_PORTAL_PASSWORD = password;
    portal = await wine.listenPortal({ passwordEnv: 'DESK_STORE_PORTAL_PASSWORD', record: path.join(side, 'portal-pages.json') });
    // The portal has read it: no Wine process started from here inherits it,
    // so that a password found in the browser's environment is the page's.
    delete process.env.DESK_STORE_PORTAL_PASSWORD;
  });

  after(async () => {
    await wine.closePortal(portal);
    // Nothing is left stored, whatever happened.
    if (tools) {
      await runWine([path.join(desk, 'program', 'send-page-password.exe'), 'erase'], {}, { stdio: ['ignore', 'pipe', 'pipe'] });
      await tools.undo();
    }
    fs.rmSync(side, { recursive: true, force: true });
  });

  it('--set-password without a console: exit 4, said so, nothing stored', { timeout: 120000 }, async () => {
    assert.equal(await stored(), false, 'a password was stored before the test');
    const result = await run('send-page.cmd --set-password');
    assert.equal(result.code, 4, result.text);
    assert.match(result.last, /^nothing was stored: there is no console to read the password from \(standard input is not a console\); run send-page --set-password in a cmd or PowerShell window/);
    assert.equal(await stored(), false);
  });

  it('--set-password on a console refuses an empty password and two that differ: exit 4, nothing stored', { timeout: 180000 }, async () => {
    for (const [answers, reason] of [
      [['', ''], 'nothing was stored: the password is empty'],
      [[password, `${password}y`], 'nothing was stored: the two passwords typed are not the same'],
      [[password, ''], 'nothing was stored: the two passwords typed are not the same'],
    ]) {
      const result = await onConsole(['--set-password'], answers);
      assert.equal(result.code, 4, result.text);
      assert.ok(result.text.includes(reason), result.text);
      assert.equal(await stored(), false);
    }
  });

  it('--set-password on a console: asked twice, not shown, stored, said where', { timeout: 120000 }, async () => {
    const result = await onConsole(['--set-password'], [password, password]);
    assert.equal(result.code, 0, result.text);
    assert.equal(result.typed, 2);
    assert.match(result.text, /^Password for .+ as Generate_SendPageViaKAVIIMS\/127\.0\.0\.1 \(not shown\):/m);
    assert.match(result.text, /^The same password again:/m);
    assert.match(result.joined, /The password is stored in the Windows credential store for .+ as Generate_SendPageViaKAVIIMS\/127\.0\.0\.1\./);
    assert.ok(!result.raw.includes(password), 'the typed password was shown');
    assert.equal(await stored(), true);
  });

  it('--check names the store, never the value, and warns about a permanent user variable', { timeout: 180000 }, async () => {
    let result = await run('send-page.cmd --check', { KAVIIMS_PASSWORD: undefined });
    assert.equal(result.code, 0, result.text);
    assert.match(result.text, new RegExp(`^ok {3}password: from the Windows credential store \\(${TARGET.replace(/[./]/g, '\\$&')}, for .+\\)$`, 'm'));
    assert.ok(!/HKCU/.test(result.text), result.text);
    // A permanent variable of the account, as the guide's old way made it
    // (a decoy value: the real one is looked for in the registry below).
    const add = await runWine(['reg', 'add', 'HKCU\\Environment', '/v', 'KAVIIMS_PASSWORD', '/t', 'REG_SZ', '/d', 'decoy-value', '/f'],
      {}, { stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(add.code, 0, add.text);
    try {
      result = await run('send-page.cmd --check', { KAVIIMS_PASSWORD: 'decoy-value' });
      assert.equal(result.code, 0, result.text);
      assert.match(result.text, /^ok {3}password: from the Windows credential store \(.+\); the variable KAVIIMS_PASSWORD is set too and is not used$/m);
      assert.ok(result.text.split('\n').includes(
        'WARN password: also in the user environment (HKCU\\Environment), readable by every program of this account: remove it'), result.text);
      assert.ok(!result.text.includes('decoy-value') && !result.text.includes(password));
    } finally {
      await runWine(['reg', 'delete', 'HKCU\\Environment', '/v', 'KAVIIMS_PASSWORD', '/f'], {}, { stdio: ['ignore', 'pipe', 'pipe'] });
    }
    result = await run('send-page.cmd --check');
    assert.ok(!/HKCU/.test(result.text), result.text);
  });

  it('a page takes the stored password, before a variable that holds another', { timeout: 300000 }, async () => {
    fs.rmSync(browserEnv, { force: true });
    let result = await run('send-page.cmd 7301 "Stored password, no variable" 127.0.0.1', { KAVIIMS_PASSWORD: undefined });
    assert.equal(result.code, 0, result.text);
    assert.equal(result.last, 'PAGE SENT to 7301');
    result = await run('send-page.cmd 7302 "Stored password, a stale variable" 127.0.0.1', { KAVIIMS_PASSWORD: 'stale-old-value' });
    assert.equal(result.code, 0, result.text);
    assert.equal(result.last, 'PAGE SENT to 7302');
    assert.equal(pagesFor(7301).length, 1);
    assert.equal(pagesFor(7302).length, 1);
  });

  it('the browser\'s processes get no password variable', () => {
    assert.ok(fs.existsSync(browserEnv), 'the browser recorded no environment');
    const lines = fs.readFileSync(browserEnv, 'utf8').split('\n');
    assert.ok(lines.some((line) => line.startsWith('DESK_TEST_BROWSER_BROKER=')), 'the record is not the browser\'s environment');
    assert.deepEqual(lines.filter((line) => /^KAVIIMS_PASSWORD=/i.test(line)).map((line) => line.split('=')[0]), []);
    assert.ok(!holds(browserEnv, password));
  });

  it('the password is in no file of the bundle, no console capture and no registry file of the prefix', { timeout: 120000 }, async () => {
    assert.deepEqual(filesHolding(desk, password), []);
    assert.ok(fs.existsSync(path.join(desk, 'pages.log')));
    assert.ok(fs.readdirSync(path.join(desk, 'runs')).length > 0);
    for (const capture of captures) assert.ok(!capture.includes(password), capture);
    // The registry is written to its files when Wine's server ends (every
    // program of the prefix has ended by now).
    wine.restartWineServer();
    const registry = fs.readdirSync(prefix).filter((name) => name.endsWith('.reg')).map((name) => path.join(prefix, name));
    assert.ok(registry.length >= 2, registry.join(' '));
    // The credential is there (Wine keeps it in the user's hive), its
    // password not in clear.
    const user = fs.readFileSync(path.join(prefix, 'user.reg'), 'latin1');
    assert.ok(user.includes(`Credential Manager\\\\Generic: ${TARGET}`), 'Wine keeps the credential elsewhere');
    assert.deepEqual(registry.filter((file) => holds(file, password)), []);
  });

  it('--forget-password removes it; a page then needs the variable', { timeout: 180000 }, async () => {
    let result = await run('send-page.cmd --forget-password');
    assert.equal(result.code, 0, result.text);
    assert.match(result.last, /^The password for .+ as Generate_SendPageViaKAVIIMS\/127\.0\.0\.1 is removed from the Windows credential store\.$/);
    assert.equal(await stored(), false);
    result = await run('send-page.cmd --forget-password');
    assert.equal(result.code, 0, result.text);
    assert.match(result.last, /^No password was stored for .+: nothing to remove\.$/);
    result = await run('send-page.cmd 7303 "x" 127.0.0.1', { KAVIIMS_PASSWORD: undefined });
    assert.equal(result.code, 1, result.text);
    assert.equal(result.last,
      'PAGE NOT SENT to 7303: no password: none is stored (send-page --set-password) and the password variable KAVIIMS_PASSWORD is not set');
    assert.equal(pagesFor(7303).length, 0);
  });

  // Wine's store keeps the key it encrypts with in the registry; a key of
  // the wrong type makes it refuse every credential, as a broken store would.
  // Last: nothing is stored by now, and nothing may be after it.
  it('a store that refuses: --set-password exit 5, a page and --check say why, nothing stored', { timeout: 240000 }, async () => {
    const manager = 'HKCU\\Software\\Wine\\Credential Manager';
    const query = await runWine(['reg', 'query', manager, '/v', 'EncryptionKey'], {}, { stdio: ['ignore', 'pipe', 'pipe'] });
    const key = /EncryptionKey\s+REG_BINARY\s+([0-9A-Fa-f]+)/.exec(query.text);
    assert.ok(key, query.text);
    const broken = await runWine(['reg', 'add', manager, '/v', 'EncryptionKey', '/t', 'REG_SZ', '/d', 'broken', '/f'],
      {}, { stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(broken.code, 0, broken.text);
    try {
      let result = await onConsole(['--set-password'], [password, password]);
      assert.equal(result.code, 5, result.text);
      assert.match(result.joined, /nothing was stored: the Windows credential store refused it \(error \d+: [^)]+\)/);
      assert.ok(!result.raw.includes(password));
      result = await run('send-page.cmd 7304 "x" 127.0.0.1', { KAVIIMS_PASSWORD: undefined });
      assert.equal(result.code, 1, result.text);
      assert.match(result.last, /^PAGE NOT SENT to 7304: the Windows credential store could not be read \(error \d+: [^)]+\), and the password variable KAVIIMS_PASSWORD is not set$/);
      result = await run('send-page.cmd --check', { KAVIIMS_PASSWORD: 'decoy-value' });
      assert.match(result.text, /^WARN password: the Windows credential store could not be read \(error \d+: [^)]+\); the variable KAVIIMS_PASSWORD is used$/m);
    } finally {
      await runWine(['reg', 'add', manager, '/v', 'EncryptionKey', '/t', 'REG_BINARY', '/d', key[1], '/f'], {}, { stdio: ['ignore', 'pipe', 'pipe'] });
    }
    assert.equal(await stored(), false);
    assert.equal(pagesFor(7304).length, 0);
  });
});
