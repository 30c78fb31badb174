'use strict';
// The portal's password in send-page (password.js), with a stand-in for
// send-page-password.exe (fake-password.js), the stand-in generator and its
// stand-in scripts: which source a page takes (the store or the variable),
// that only the script's process gets it, in the variable it reads, that it
// is written nowhere, and --set-password, --forget-password and --check.
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { filesWhere, LIMITS } = helpers;
const desk = helpers.desk('send-page');
const password = helpers.desk('password');

const FAKE_GENERATOR = path.join(__dirname, 'fake-generator.js');
const FAKE_HELPER = path.join(__dirname, 'fake-password.js');
const STORED = 'St0red&pw^100%-"é"';
const TYPED = 'Typed&pw!-old';

const { folders } = helpers.leftovers(after);

// A bundle, and beside it (outside it) the stand-ins' own files. variable:
// the password variable SETTINGS.txt names (null: none).
function setup({ stored = null, fails = false, userVariable = false, helper = 'fake', env = {}, console, variable } = {}) {
  const bundle = helpers.bundle(folders, {
    prefix: 'desk-pw-', pinned: true, account: { address: 'http://127.0.0.1:9' }, variable, settings: ['Portal host: 127.0.0.1'],
  });
  const side = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-pw-side-'));
  folders.push(side);
  const files = {
    store: path.join(side, 'store'),
    generatorEnv: path.join(side, 'generator-env.json'),
    scriptEnv: path.join(side, 'script-env.json'),
    helperEnv: path.join(side, 'helper-env.jsonl'),
    pages: path.join(side, 'pages.jsonl'),
  };
  if (stored !== null) fs.writeFileSync(files.store, stored);
  const lines = [];
  const commands = {
    fake: [process.execPath, FAKE_HELPER],
    missing: [path.join(bundle, 'send-page-password.exe')],
    none: null,
  };
  const overrides = {
    bundle,
    program: bundle,
    echo: false,
    env: Object.assign({
      PATH: process.env.PATH,
      DESK_LIMITS: LIMITS,
      FAKE_STORE: files.store,
      FAKE_GENERATOR_ENV: files.generatorEnv,
      FAKE_SCRIPT_ENV: files.scriptEnv,
      FAKE_HELPER_ENV: files.helperEnv,
      FAKE_PAGES: files.pages,
    }, fails ? { FAKE_STORE_FAILS: '1' } : {}, userVariable ? { FAKE_USER_VARIABLE: '1' } : {},
    console !== undefined ? { FAKE_CONSOLE: console } : {}, env),
    generator: process.execPath,
    generatorArgs: (r) => [FAKE_GENERATOR, '--list', r.pager, r.message],
    generatorSpawn: () => ({}),
    passwordCommand: commands[helper],
    say: (line) => lines.push(line),
  };
  return { bundle, side, files, lines, overrides };
}

function readEnv(file) {
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// Every file under a folder whose bytes hold the text.
function filesHolding(folder, text) {
  return filesWhere(folder, (file) => fs.readFileSync(file).includes(Buffer.from(text, 'utf8')));
}

describe('which password a page takes', () => {
  // stored, the variable, the store fails, the helper, source, password or problem
  const cases = [
    ['stored only', { stored: STORED }, 'store', STORED],
    ['both: the store wins', { stored: STORED, env: { DESK_TEST_PASSWORD: TYPED } }, 'store', STORED],
    ['the variable only', { env: { DESK_TEST_PASSWORD: TYPED } }, 'variable', TYPED],
    ['the variable in another spelling', { env: { desk_test_password: TYPED } }, 'variable', TYPED],
    ['an empty variable is none', { env: { DESK_TEST_PASSWORD: '' } }, null,
      /^no password: none is stored \(send-page --set-password\) and the password variable DESK_TEST_PASSWORD is not set$/],
    ['neither', {}, null, /^no password: none is stored \(send-page --set-password\) and the password variable DESK_TEST_PASSWORD is not set$/],
    ['a store that fails, the variable set', { fails: true, env: { DESK_TEST_PASSWORD: TYPED } }, 'variable', TYPED],
    ['a store that fails, no variable', { fails: true },
      null, /^the Windows credential store could not be read \(error 1312: no logon session\), and the password variable DESK_TEST_PASSWORD is not set$/],
    ['no helper, the variable set', { helper: 'missing', env: { DESK_TEST_PASSWORD: TYPED } }, 'variable', TYPED],
    ['no helper, no variable', { helper: 'missing' }, null,
      /^send-page-password\.exe is missing in the bundle's program folder, and the password variable DESK_TEST_PASSWORD is not set$/],
    ['no credential store (not Windows)', { helper: 'none', stored: STORED, env: { DESK_TEST_PASSWORD: TYPED } }, 'variable', TYPED],
    ['no credential store, no variable', { helper: 'none' }, null, /^the password variable DESK_TEST_PASSWORD is not set$/],
    ['no variable named in SETTINGS.txt', { stored: STORED, variable: null }, null,
      /^SETTINGS\.txt names no password variable$/],
  ];
  for (const [name, options, source, expected] of cases) {
    it(name, () => {
      const { overrides } = setup(options);
      const config = Object.assign({ settings: desk.readSettings(overrides.bundle) }, overrides);
      const result = password.forRun(config);
      if (source) {
        assert.deepEqual(result, { password: expected, source });
      } else {
        assert.equal(result.password, undefined);
        assert.match(result.problem, expected);
      }
    });
  }

  it('the helper is run without the password variable', () => {
    const { overrides, files } = setup({ stored: STORED, env: { DESK_TEST_PASSWORD: TYPED, Desk_Test_Password: TYPED } });
    password.forRun(Object.assign({ settings: desk.readSettings(overrides.bundle) }, overrides));
    const env = JSON.parse(fs.readFileSync(files.helperEnv, 'utf8').trim());
    assert.ok(!Object.keys(env).some((key) => key.toUpperCase() === 'DESK_TEST_PASSWORD'), Object.keys(env).join(' '));
  });
});

describe('a page with the password', () => {
  const cases = [
    // options, the password the script must get
    [{ stored: STORED }, STORED],
    [{ stored: STORED, env: { DESK_TEST_PASSWORD: TYPED } }, STORED],
    [{ stored: STORED, env: { desk_test_password: TYPED } }, STORED],
    [{ env: { DESK_TEST_PASSWORD: TYPED } }, TYPED],
    [{ env: { Desk_Test_Password: TYPED } }, TYPED],
  ];
  for (const [options, expected] of cases) {
    it(`${JSON.stringify(options)}: the script alone gets ${expected === STORED ? 'the stored one' : 'the variable\'s'}`, async () => {
      const { bundle, files, lines, overrides } = setup(options);
      assert.equal(await desk.main(['4711', 'Flood warning'], overrides), 0, lines.join('\n'));
      assert.equal(lines.at(-1), 'PAGE SENT to 4711');
      const script = readEnv(files.scriptEnv);
      const generator = readEnv(files.generatorEnv);
      // The script: the password in the variable it reads, under that name
      // alone.
      assert.equal(script.DESK_TEST_PASSWORD, expected);
      assert.deepEqual(Object.keys(script).filter((key) => key.toUpperCase() === 'DESK_TEST_PASSWORD'), ['DESK_TEST_PASSWORD']);
      // The generator: none of it, in any spelling.
      assert.ok(!Object.keys(generator).some((key) => key.toUpperCase() === 'DESK_TEST_PASSWORD'));
      assert.ok(!JSON.stringify(generator).includes(expected));
      // The person's own environment is left as it was.
      assert.equal(overrides.env.DESK_TEST_PASSWORD, options.env && options.env.DESK_TEST_PASSWORD);
      // Nothing of the bundle (run folder, captures, pages.log) holds either
      // password, and neither was said.
      assert.deepEqual(filesHolding(bundle, STORED), []);
      assert.deepEqual(filesHolding(bundle, TYPED), []);
      assert.ok(fs.readFileSync(path.join(bundle, 'pages.log'), 'utf8').includes('\tSENT\t'));
      assert.ok(!lines.join('\n').includes(STORED) && !lines.join('\n').includes(TYPED));
    });
  }

  it('no password anywhere: exit 1, said so, nothing run, tried again as --retries says, its lines in pages.log', async () => {
    const { bundle, files, lines, overrides } = setup();
    overrides.retryPauseMs = 10;
    assert.equal(await desk.main(['--retries', '2', '4711', 'x'], overrides), 1, lines.join('\n'));
    assert.equal(lines.at(-1),
      'PAGE NOT SENT to 4711: no password: none is stored (send-page --set-password) and the password variable DESK_TEST_PASSWORD is not set');
    assert.equal(readEnv(files.generatorEnv), null);
    assert.ok(!fs.existsSync(path.join(bundle, 'runs')));
    assert.equal(fs.readFileSync(path.join(bundle, 'pages.log'), 'utf8').split('\r\n').filter(Boolean).length, 3);
  });

  it('a page after --forget-password takes the variable again', async () => {
    const { files, lines, overrides } = setup({ stored: STORED, env: { DESK_TEST_PASSWORD: TYPED } });
    assert.equal(await desk.main(['--forget-password'], overrides), 0);
    assert.equal(await desk.main(['4712', 'x'], overrides), 0, lines.join('\n'));
    assert.equal(readEnv(files.scriptEnv).DESK_TEST_PASSWORD, TYPED);
  });
});

describe('--set-password and --forget-password', () => {
  const where = 'for DESK\\paging-svc as Generate_SendPageViaKAVIIMS/127.0.0.1';
  const cases = [
    // options, argv, exit, last line, stored afterwards
    [{ console: `${STORED}|${STORED}` }, ['--set-password'], 0, `The password is stored in the Windows credential store ${where}.`, STORED],
    [{ console: 'new|new', stored: STORED }, ['--set-password'], 0, `The password is stored in the Windows credential store ${where}.`, 'new'],
    [{}, ['--set-password'], 4, 'nothing was stored: there is no console to read the password from (standard input is not a console)', null],
    [{ console: '|' }, ['--set-password'], 4, 'nothing was stored: the password is empty', null],
    [{ console: 'a|b', stored: STORED }, ['--set-password'], 4, 'nothing was stored: the two passwords typed are not the same', STORED],
    [{ console: 'a|a', fails: true }, ['--set-password'], 5, 'nothing was stored: the Windows credential store refused it (error 1312: no logon session)', null],
    [{ helper: 'missing', console: 'a|a' }, ['--set-password'], 5, 'NOTHING STORED: send-page-password.exe is missing in the bundle\'s program folder: unpack the bundle again', null],
    [{ helper: 'none', console: 'a|a' }, ['--set-password'], 5, /^NOTHING STORED: the Windows credential store is on Windows only; set the password variable DESK_TEST_PASSWORD instead/, null],
    [{ stored: STORED }, ['--forget-password'], 0, `The password ${where} is removed from the Windows credential store.`, null],
    [{}, ['--forget-password'], 0, `No password was stored ${where}: nothing to remove.`, null],
    [{ stored: STORED, fails: true }, ['--forget-password'], 5, /could not be removed from the Windows credential store \(error 5\)$/, STORED],
    [{ stored: STORED }, ['--set-password', 'x'], 4, /^NOTHING SENT: --set-password takes nothing more\. Usage: /, STORED],
    [{ stored: STORED }, ['--forget-password', 'x'], 4, /^NOTHING SENT: --forget-password takes nothing more\. Usage: /, STORED],
  ];
  for (const [options, argv, code, last, after] of cases) {
    it(`${argv.join(' ')} ${JSON.stringify(options)}: exit ${code}`, async () => {
      const { bundle, files, lines, overrides } = setup(options);
      assert.equal(await desk.main(argv, overrides), code, lines.join('\n'));
      if (last instanceof RegExp) assert.match(lines.at(-1), last);
      else assert.equal(lines.at(-1), last);
      assert.equal(fs.existsSync(files.store) ? fs.readFileSync(files.store, 'utf8') : null, after);
      // Said and written nowhere; no page tried.
      for (const secret of [STORED, 'new']) assert.ok(!lines.join('\n').includes(secret), lines.join('\n'));
      assert.deepEqual(filesHolding(bundle, STORED), []);
      assert.ok(!fs.existsSync(path.join(bundle, 'pages.log')));
      assert.ok(!fs.existsSync(path.join(bundle, 'runs')));
    });
  }
});

describe('--check on the password', () => {
  const warning = 'WARN password: also in the user environment (HKCU\\Environment), readable by every program of this account: remove it';
  const cases = [
    // options, the password lines
    [{ stored: STORED }, ['ok   password: from the Windows credential store (Generate_SendPageViaKAVIIMS/127.0.0.1, for DESK\\paging-svc)']],
    [{ stored: STORED, env: { DESK_TEST_PASSWORD: TYPED } },
      ['ok   password: from the Windows credential store (Generate_SendPageViaKAVIIMS/127.0.0.1, for DESK\\paging-svc); the variable DESK_TEST_PASSWORD is set too and is not used']],
    [{ env: { DESK_TEST_PASSWORD: TYPED } },
      ['ok   password: from the variable DESK_TEST_PASSWORD (none stored: send-page --set-password keeps it in the Windows credential store)']],
    [{}, ['FAIL password: none stored (Generate_SendPageViaKAVIIMS/127.0.0.1, for DESK\\paging-svc) and the variable DESK_TEST_PASSWORD is not set: run send-page --set-password']],
    [{ stored: STORED, userVariable: true, env: { DESK_TEST_PASSWORD: TYPED } },
      ['ok   password: from the Windows credential store (Generate_SendPageViaKAVIIMS/127.0.0.1, for DESK\\paging-svc); the variable DESK_TEST_PASSWORD is set too and is not used', warning]],
    [{ userVariable: true, env: { DESK_TEST_PASSWORD: TYPED } },
      ['ok   password: from the variable DESK_TEST_PASSWORD (none stored: send-page --set-password keeps it in the Windows credential store)', warning]],
    [{ fails: true }, ['FAIL password: the Windows credential store could not be read (error 1312: no logon session)']],
    [{ fails: true, env: { DESK_TEST_PASSWORD: TYPED } },
      ['WARN password: the Windows credential store could not be read (error 1312: no logon session); the variable DESK_TEST_PASSWORD is used']],
    [{ helper: 'missing', env: { DESK_TEST_PASSWORD: TYPED } },
      ['FAIL password: send-page-password.exe is missing in the bundle\'s program folder (the variable DESK_TEST_PASSWORD is set)']],
    [{ helper: 'none', env: { DESK_TEST_PASSWORD: TYPED } }, ['ok   password: DESK_TEST_PASSWORD is set']],
  ];
  for (const [options, expected] of cases) {
    it(`${JSON.stringify(options)}`, async () => {
      const { lines, overrides } = setup(options);
      Object.assign(overrides, { portalTimeoutMs: 1000, browserPaths: [], chrome64: '' });
      await desk.main(['--check'], overrides);
      assert.deepEqual(lines.filter((line) => / password: /.test(line)), expected, lines.join('\n'));
      const item = lines.findIndex((line) => / password: /.test(line));
      assert.ok(item > 0, 'the password lines come among the items');
      assert.ok(!lines.join('\n').includes(STORED) && !lines.join('\n').includes(TYPED));
    });
  }
});
