'use strict';
// The desk's send-page module, with a stand-in generator and stand-in scripts
// (fake-generator.js): arguments, run folders, outcomes and exit codes,
// pages.log, retries and the self-check. Run inside a private network
// namespace with its own resolver (the self-check looks names up and asks a
// portal on 127.0.0.1).
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const desk = require('../send-page');

const { FAKE, config, logLines, pagesOf } = require('./helpers');
const MODULE = path.join(__dirname, '..', 'send-page.js');
// The desk's modules, all shipped beside send-page.js.
const MODULES = ['send-page.js', 'callout.js', 'screen.js', 'history.js', 'password.js', 'session.js', 'lock.js', 'probe.js',
  'exit-codes.js'];
const S = 'sendpageViaKAVIIMs.js';
const SAVE = `${S}:111 - Click #mySaveButton. (1 sec)`;

// Every bundle the tests make goes when the file's tests end.
const bundles = [];
after(() => {
  for (const bundle of bundles) fs.rmSync(bundle, { recursive: true, force: true });
});

function makeBundle(options = {}) {
  const bundle = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-'));
  bundles.push(bundle);
  fs.writeFileSync(path.join(bundle, 'package.json'), JSON.stringify({ dependencies: { 'puppeteer-core': '24.43.1' } }));
  if (options.modules !== false) {
    fs.mkdirSync(path.join(bundle, 'node_modules', 'puppeteer-core'), { recursive: true });
    fs.writeFileSync(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'),
      JSON.stringify({ version: options.installed || '24.43.1', engines: { node: options.engines || '>=18' } }));
  }
  fs.writeFileSync(path.join(bundle, 'SETTINGS.txt'), [
    'Portal address: ' + (options.portal || 'http://127.0.0.1:9'),
    'Portal host: 127.0.0.1',
    'Login name: rehearsal.member',
    'Password variable: DESK_TEST_PASSWORD',
    'Version: 2022.8.16.1833',
    '',
  ].join('\r\n'));
  return bundle;
}

describe('arguments', () => {
  const cases = [
    // argv, expected request or the words the refusal must hold
    [['501689', 'Flood warning'], { pager: '501689', message: 'Flood warning', syslogServer: '', retries: 0 }],
    [['0', 'x', '10.0.0.1'], { pager: '0', message: 'x', syslogServer: '10.0.0.1', retries: 0 }],
    [['2147483647', 'x', 'syslog.example.org'], { pager: '2147483647', message: 'x', syslogServer: 'syslog.example.org', retries: 0 }],
    [['007', 'x'], { pager: '7', message: 'x', syslogServer: '', retries: 0 }],
    [['--retries', '2', '42', 'x'], { pager: '42', message: 'x', syslogServer: '', retries: 2 }],
    [['--check'], { mode: 'check', syslogServer: '' }],
    [['--check', 'localhost'], { mode: 'check', syslogServer: 'localhost' }],
    [[], /no pager number/],
    [['501689'], /no message/],
    [['abc', 'x'], /"abc" is not digits only/],
    [['/?'], /not digits only|no message/],
    [['-7', 'x'], /not digits only/],
    [['$1F', 'x'], /not digits only/],
    [['2147483648', 'x'], /larger than 2147483647/],
    [['501689', ''], /message is empty/],
    [['501689', ' \t '], /message is empty/],
    [['501689', 'He said "go now" twice'], /double quote/],
    [['5016', '89'], /message "89" is digits only/],
    [['501689', ' 555 1234 '], /message "555 1234" is digits only/],
    [['501689', 'Call 5551234'], { pager: '501689', message: 'Call 5551234', syslogServer: '', retries: 0 }],
    [['501689', 'x'.repeat(30001)], /longer than 30000/],
    [['5016', '89', 'Flood warning'], /syslog server "Flood warning" is not a host name/],
    [['501689', 'He said go', 'now twice'], /in double quotes/],
    [['1', 'a', 'b', 'c'], /4 arguments given, at most three/],
    [['501689', 'x', '-oops'], /not a host name/],
    [['--retries', '9', '1', 'x'], /--retries takes a number from 0 to 5/],
    [['--retries', 'x', '1', 'x'], /--retries takes a number/],
    [['--check', 'a', 'b'], /at most a syslog server/],
    [['--check', 'bad name'], /not a host name/],
  ];
  for (const [argv, expected] of cases) {
    it(JSON.stringify(argv).slice(0, 60), () => {
      const result = desk.parseArguments(argv);
      if (expected instanceof RegExp) {
        assert.match(result.error || '', expected, JSON.stringify(result));
      } else {
        assert.equal(result.error, undefined);
        for (const [key, value] of Object.entries(expected)) assert.equal(result[key], value, key);
      }
    });
  }
});

// The generator's own splitting: characters 1 to 32 separate, a double quote
// toggles a quoted stretch, no escapes.
function splitLikeGenerator(line) {
  const args = [];
  let i = 0;
  for (;;) {
    for (;;) {
      while (i < line.length && line.charCodeAt(i) <= 32) i += 1;
      if (line.startsWith('""', i)) i += 2; else break;
    }
    if (i >= line.length) return args;
    let arg = '';
    let quoted = false;
    while (i < line.length && (quoted || line.charCodeAt(i) > 32)) {
      if (line[i] === '"') quoted = !quoted; else arg += line[i];
      i += 1;
    }
    args.push(arg);
  }
}

// Messages that must reach the page exactly, byte for byte.
const MESSAGES = [
  'Level 5% to 10% now, 100%',
  '%PATH% and %%x',
  'Evacuate now! Gate 4!',
  'up^down ^^ ^',
  'Tea & Cake && more',
  'a | b || c',
  '<b>bold</b> > 3 < 4',
  "it's 'quoted'",
  'Café é — ü, naïve',
  'C:\\path\\ends\\with\\',
  '  leading and trailing blanks  ',
  'tab\there',
  'x'.repeat(1000),
];

describe('the message passes exactly', () => {
  it('through the generator\'s command line', () => {
    for (const message of MESSAGES) {
      for (const syslogServer of ['', '127.0.0.1']) {
        const line = `"C:\\Paging\\Generate_SendPageViaKAVIIMS.exe" ${desk.generatorArguments({ pager: '501689', message, syslogServer })}`;
        const expected = ['C:\\Paging\\Generate_SendPageViaKAVIIMS.exe', '501689', message]
          .concat(syslogServer ? [syslogServer] : []);
        assert.deepEqual(splitLikeGenerator(line), expected, message);
      }
    }
  });

  it('to the script that the generator wrote', async () => {
    const bundle = makeBundle();
    const pages = path.join(bundle, 'received.jsonl');
    for (const message of MESSAGES) {
      const { overrides } = config(bundle, { FAKE_PAGES: pages });
      assert.equal(await desk.main(['501689', message, '127.0.0.1'], overrides), 0, message);
    }
    assert.deepEqual(pagesOf(pages).map((page) => page.message), MESSAGES);
  });
});

describe('outcome of the script', () => {
  const notSent = `${S}:1000 - Page NOT sent: sign-in did not complete, step 6 net::ERR_CONNECTION_REFUSED`;
  const unknown = `${S}:1000 - Page outcome UNKNOWN: no answer after the click on save (step 112)`;
  const cases = [
    // code, signal, timed out, output, outcome, reason, retry-worthy
    [0, null, false, SAVE, 'SENT', '', false],
    [1, null, false, notSent, 'NOT SENT', 'sign-in did not complete, step 6 net::ERR_CONNECTION_REFUSED', true],
    [1, null, false, '', 'NOT SENT', 'the script exited with code 1', true],
    [1, null, false, `${SAVE}\n${S}:1000 - Page NOT sent: step 210 Error: x`, 'NOT SENT', 'step 210 Error: x', false],
    [3, null, false, `${SAVE}\n${unknown}`, 'UNKNOWN', 'no answer after the click on save (step 112)', false],
    [3, null, false, '', 'UNKNOWN', 'the script exited with code 3', false],
    [134, null, false, `${S}:6 - Goto`, 'NOT SENT', 'the script ended with exit code 134 before the click on save', false],
    [134, null, false, SAVE, 'UNKNOWN', 'the script ended with exit code 134 after the click on save', false],
    [null, 'SIGTERM', true, SAVE, 'UNKNOWN', 'the script did not end in time and was stopped after the click on save', false],
    [null, 'SIGTERM', true, '', 'NOT SENT', 'the script did not end in time and was stopped before the click on save', false],
    [0, 'SIGTERM', true, SAVE, 'UNKNOWN', 'the script did not end in time and was stopped after the click on save', false],
    [null, 'SIGKILL', false, '', 'NOT SENT', 'the script was ended by SIGKILL before the click on save', false],
  ];
  for (const [code, signal, timedOut, output, outcome, reason, retry] of cases) {
    it(`${code}/${signal}${timedOut ? '/timeout' : ''} ${output.slice(-30)}`, () => {
      const result = desk.scriptOutcome({ code, signal, timedOut, output });
      assert.equal(result.outcome, outcome);
      assert.equal(result.reason, reason);
      assert.equal(code === 1 && !timedOut && !result.saveClicked, retry);
    });
  }
});

describe('a page', () => {
  it('sent: exit 0, its own run folder, one log line', async () => {
    const bundle = makeBundle();
    const { overrides, lines } = config(bundle, { FAKE_PLAN: JSON.stringify([{ exit: 0, lines: [SAVE] }]) });
    const when = new Date(2026, 11, 17, 9, 41, 7);
    assert.equal(await desk.main(['501689', 'Flood warning', '10.0.0.1'], Object.assign(overrides, { now: () => when })), 0);
    assert.equal(lines.at(-1), 'PAGE SENT to 501689');
    const runs = fs.readdirSync(path.join(bundle, 'runs'));
    assert.deepEqual(runs, ['20261217-094107-1']);
    const run = path.join(bundle, 'runs', runs[0]);
    for (const name of ['generate.txt', 'SendPageViaKAVIIMS.js', 'script.txt']) assert.ok(fs.existsSync(path.join(run, name)), name);
    assert.match(fs.readFileSync(path.join(run, 'generate.txt'), 'utf8'), / sMsg=Flood warning\r\n/);
    assert.match(fs.readFileSync(path.join(run, 'script.txt'), 'utf8'), /Click #mySaveButton/);
    const log = logLines(bundle);
    assert.equal(log.length, 1);
    assert.equal(log[0][0], desk.isoLocal(when));
    assert.deepEqual(log[0].slice(1), ['501689', 'SENT', '-', path.join('runs', '20261217-094107-1'), '-']);
    assert.match(log[0][0], /^2026-12-17T09:41:07[+-]\d\d:\d\d$/);
  });

  it('gets a new folder when the name is taken', async () => {
    const bundle = makeBundle();
    const when = new Date(2026, 11, 17, 9, 41, 7);
    fs.mkdirSync(path.join(bundle, 'runs', '20261217-094107-1'), { recursive: true });
    const { overrides } = config(bundle);
    assert.equal(await desk.main(['1', 'x'], Object.assign(overrides, { now: () => when })), 0);
    assert.deepEqual(fs.readdirSync(path.join(bundle, 'runs')).sort(), ['20261217-094107-1', '20261217-094107-2']);
    assert.deepEqual(fs.readdirSync(path.join(bundle, 'runs', '20261217-094107-1')), []);
  });

  const outcomes = [
    // script plan, exit, last line, log outcome
    [{ exit: 1, lines: [`${S}:1000 - Page NOT sent: no paging board frame (step 102)`] }, 1,
      'PAGE NOT SENT to 4711: no paging board frame (step 102)', 'NOT SENT'],
    [{ exit: 3, lines: [SAVE, `${S}:1000 - Page outcome UNKNOWN: no answer after save (step 112)`] }, 3,
      'PAGE OUTCOME UNKNOWN for 4711: no answer after save (step 112) — check the portal before sending again', 'UNKNOWN'],
    [{ exit: 7, lines: [SAVE] }, 3,
      'PAGE OUTCOME UNKNOWN for 4711: the script ended with exit code 7 after the click on save — check the portal before sending again', 'UNKNOWN'],
  ];
  for (const [plan, code, last, logged] of outcomes) {
    it(`script exit ${plan.exit}: exit ${code}`, async () => {
      const bundle = makeBundle();
      const { overrides, lines } = config(bundle, { FAKE_PLAN: JSON.stringify([plan]) });
      assert.equal(await desk.main(['4711', 'x'], overrides), code);
      assert.equal(lines.at(-1), last);
      const log = logLines(bundle);
      assert.equal(log.length, 1);
      assert.equal(log[0][2], logged);
      assert.equal(log[0][3], last.replace(/^[^:]*: /, '').replace(/ — check.*/, ''));
    });
  }

  it('a script that hangs is stopped: not sent before the save click', async () => {
    const bundle = makeBundle();
    const { overrides, lines } = config(bundle, { FAKE_PLAN: JSON.stringify([{ hang: true, lines: [] }]) },
      { scriptTimeoutMs: 1500 });
    assert.equal(await desk.main(['4711', 'x'], overrides), 1);
    assert.equal(lines.at(-1), 'PAGE NOT SENT to 4711: the script did not end in time and was stopped before the click on save');
  });

  const generatorFaults = [
    // mode, reason in the last line, report named
    ['failed-report', /the generator failed; see its report .*E!Generate_SendPageViaKAVIIMS-20261217094107123\.xml$/],
    ['failed-silent', /the generator failed; it wrote no report$/],
    ['done-no-script', /the generator ended without writing the script \(exit code 0\); it wrote no report$/],
    ['crash', /the generator ended without writing the script \(exit code 1\); it wrote no report$/],
    ['wrong-pager', /the generator ended without writing the script \(exit code 0\); it wrote no report$/],
  ];
  for (const [mode, reason] of generatorFaults) {
    it(`generator ${mode}: exit 2, no script run, a stale capture and script ignored`, async () => {
      const bundle = makeBundle();
      const pages = path.join(bundle, 'received.jsonl');
      // Left by an earlier way of running: a capture that says " Done!" and its script.
      fs.writeFileSync(path.join(bundle, 'generate.txt'), ' iPagerNo=2222\r\n\r\n Done! Run:- node SendPageViaKAVIIMS.js\r\n');
      fs.writeFileSync(path.join(bundle, 'SendPageViaKAVIIMS.js'), `require('fs').appendFileSync(${JSON.stringify(pages)}, '{"pager":"2222"}\\n')`);
      const { overrides, lines } = config(bundle, { FAKE_GENERATOR: mode, FAKE_PAGES: pages });
      assert.equal(await desk.main(['1111', 'x'], overrides), 2);
      assert.match(lines.at(-1), /^PAGE NOT SENT to 1111: /);
      assert.match(lines.at(-1), reason);
      assert.deepEqual(pagesOf(pages), []);
      assert.equal(logLines(bundle)[0][2], 'GENERATOR FAILED');
    });
  }

  it('a run folder that cannot be made: exit 2, said so', async () => {
    const bundle = makeBundle();
    fs.writeFileSync(path.join(bundle, 'runs'), 'not a folder');
    const { overrides, lines } = config(bundle);
    assert.equal(await desk.main(['1', 'x'], overrides), 2);
    assert.match(lines.at(-1), /^PAGE NOT SENT to 1: could not make a run folder under .*runs \(E[A-Z]+\)$/);
  });

  it('no generator: exit 2, said so', async () => {
    const bundle = makeBundle();
    const { overrides, lines } = config(bundle, {}, { generator: path.join(bundle, 'missing.exe'), generatorArgs: () => [] });
    assert.equal(await desk.main(['1', 'x'], overrides), 2);
    assert.match(lines.at(-1), /the generator could not be started \(ENOENT\); it wrote no report$/);
  });

  it('no node_modules or no password: exit 1, nothing run', async () => {
    for (const [bundleOptions, env, reason] of [
      [{ modules: false }, {}, /node_modules with puppeteer-core is missing .*run npm ci/],
      [{}, { DESK_TEST_PASSWORD: '' }, /the password variable DESK_TEST_PASSWORD is not set$/],
    ]) {
      const bundle = makeBundle(bundleOptions);
      const pages = path.join(bundle, 'received.jsonl');
      const { overrides, lines } = config(bundle, Object.assign({ FAKE_PAGES: pages }, env));
      assert.equal(await desk.main(['--retries', '3', '1', 'x'], overrides), 1);
      assert.match(lines.at(-1), reason);
      assert.ok(!fs.existsSync(path.join(bundle, 'runs')));
      assert.equal(logLines(bundle).length, 1);
    }
  });

  it('bad arguments: exit 4, nothing made, nothing logged', async () => {
    const bundle = makeBundle();
    const { overrides, lines } = config(bundle);
    assert.equal(await desk.main(['abc', 'x'], overrides), 4);
    assert.match(lines.at(-1), /^NOTHING SENT: the pager number "abc" is not digits only\. Usage: send-page/);
    assert.deepEqual(fs.readdirSync(bundle).sort(), ['SETTINGS.txt', 'node_modules', 'package.json']);
  });
});

describe('--retries', () => {
  const refused = { exit: 1, lines: [`${S}:1000 - Page NOT sent: sign-in did not complete, step 6 net::ERR_CONNECTION_REFUSED`] };
  const cases = [
    // plan, retries, attempts made, exit
    [[refused, refused, { exit: 0, lines: [SAVE] }], 2, 3, 0],
    [[refused, refused, refused], 2, 3, 1],
    [[refused, { exit: 0, lines: [SAVE] }], 0, 1, 1],
    [[{ exit: 1, lines: [SAVE, `${S}:1000 - Page NOT sent: step 210 Error: x`] }, { exit: 0, lines: [] }], 3, 1, 1],
    [[{ exit: 3, lines: [SAVE] }, { exit: 0, lines: [] }], 3, 1, 3],
    [[{ exit: 9, lines: [] }, { exit: 0, lines: [] }], 3, 1, 1],
  ];
  for (const [plan, retries, attempts, code] of cases) {
    it(`${plan.map((p) => p.exit).join(',')} with --retries ${retries}: ${attempts} attempts, exit ${code}`, async () => {
      const bundle = makeBundle();
      const counter = path.join(bundle, 'counter');
      const { overrides } = config(bundle, { FAKE_PLAN: JSON.stringify(plan), FAKE_COUNTER: counter });
      assert.equal(await desk.main(['--retries', String(retries), '4711', 'x'], overrides), code);
      assert.equal(fs.readFileSync(counter, 'utf8').length, attempts);
      const log = logLines(bundle);
      assert.equal(log.length, attempts);
      assert.equal(new Set(log.map((line) => line[4])).size, attempts, 'each attempt in its own folder');
    });
  }
});

describe('runs side by side', () => {
  for (const count of [2, 8]) {
    it(`${count} processes in one bundle each page their own pager once`, async () => {
      const bundle = makeBundle();
      const pages = path.join(bundle, 'received.jsonl');
      const runner = path.join(bundle, 'runner.js');
      fs.writeFileSync(runner, `require('./send-page.js').main(process.argv.slice(2), {
        echo: false,
        generator: process.execPath,
        generatorArgs: (r) => [${JSON.stringify(FAKE)}, r.pager, r.message],
        generatorSpawn: () => ({}),
      }).then((code) => { process.exitCode = code; });`);
      for (const name of MODULES) fs.copyFileSync(path.join(path.dirname(MODULE), name), path.join(bundle, name));
      const env = Object.assign({}, process.env, { DESK_TEST_PASSWORD: 'pw', FAKE_PAGES: pages });
      const results = await Promise.all(Array.from({ length: count }, (_, i) => new Promise((resolve) => {
        const child = childProcess.spawn(process.execPath, [runner, String(1000 + i), `message ${i}`],
          { cwd: bundle, env, stdio: ['ignore', 'pipe', 'inherit'] });
        let out = '';
        child.stdout.on('data', (chunk) => { out += chunk; });
        child.on('close', (code) => resolve({ code, out, i }));
      })));
      for (const { code, out, i } of results) {
        assert.equal(code, 0, out);
        assert.match(out, new RegExp(`PAGE SENT to ${1000 + i}\\r\\n$`));
      }
      const got = pagesOf(pages).map((page) => `${page.pager}:${page.message}`).sort();
      assert.deepEqual(got, Array.from({ length: count }, (_, i) => `${1000 + i}:message ${i}`).sort());
      const log = logLines(bundle);
      assert.equal(log.length, count);
      assert.ok(log.every((line) => line.length === 6 && line[2] === 'SENT' && line[5] === '-'));
      assert.equal(new Set(log.map((line) => line[4])).size, count);
    });
  }
});

describe('--check', () => {
  async function withPortal(fn) {
    const server = http.createServer((request, response) => { response.writeHead(302, { Location: '/adfs/ls/' }); response.end(); });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      return await fn(`http://127.0.0.1:${server.address().port}`);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  }

  function checkConfig(bundle, more = {}) {
    const browser = path.join(bundle, 'msedge.exe');
    fs.writeFileSync(browser, '');
    return config(bundle, {}, Object.assign({
      generator: path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'),
      browserPaths: [path.join(bundle, 'none.exe'), browser],
      chrome64: path.join(bundle, 'chrome64.exe'),
      nodeVersion: 'v20.20.2',
      portalTimeoutMs: 2000,
      lookupTimeoutMs: 2000,
    }, more));
  }

  it('passes on a good desk, one line per item, no password shown', async () => {
    await withPortal(async (portal) => {
      const bundle = makeBundle({ portal });
      fs.writeFileSync(path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), '');
      const { overrides, lines } = checkConfig(bundle, { env: { DESK_TEST_PASSWORD: 'Secret-value-42' } });
      assert.equal(await desk.main(['--check', 'localhost'], overrides), 0, lines.join('\n'));
      assert.equal(lines.length, 8);
      assert.ok(lines.slice(0, 7).every((line) => line.startsWith('ok   ')), lines.join('\n'));
      assert.equal(lines.at(-1), 'CHECK PASSED: 7 items');
      assert.ok(lines.some((line) => line === `ok   portal: ${portal} answers (HTTP 302)`));
      assert.ok(lines.some((line) => line === 'ok   syslog server: localhost is 127.0.0.1 (in force, from the command line)'), lines.join('\n'));
      assert.ok(!lines.join('\n').includes('Secret-value-42'));
    });
  });

  it('names every fault on a bad desk and exits 5', async () => {
    const bundle = makeBundle({ installed: '23.0.0', engines: '>=22.12.0', portal: 'http://127.0.0.1:9' });
    const { overrides, lines } = checkConfig(bundle, { env: {}, browserPaths: [path.join(bundle, 'none.exe')] });
    fs.writeFileSync(path.join(bundle, 'chrome64.exe'), '');
    assert.equal(await desk.main(['--check', 'no-such-host.invalid'], overrides), 5);
    const expected = [
      /^FAIL Node.js v20.20.2 is too old: puppeteer-core 23.0.0 asks for >=22.12.0/,
      /^FAIL node_modules: puppeteer-core 23.0.0, not the pinned 24.43.1/,
      /^FAIL program: .*Generate_SendPageViaKAVIIMS.exe is missing/,
      /^WARN browser: only .*chrome64.exe is installed, which the program does not look for/,
      /^FAIL password: DESK_TEST_PASSWORD is not set/,
      /^FAIL portal: http:\/\/127.0.0.1:9 does not answer \(ECONNREFUSED\)/,
      /^FAIL syslog server: no-such-host.invalid does not resolve/,
      /^CHECK FAILED: 7 of 7 items$/,
    ];
    assert.equal(lines.length, expected.length, lines.join('\n'));
    expected.forEach((pattern, i) => assert.match(lines[i], pattern));
  });

  it('no node_modules', async () => {
    const bundle = makeBundle({ modules: false });
    const { overrides, lines } = checkConfig(bundle);
    assert.equal(await desk.main(['--check'], overrides), 5);
    assert.ok(lines.includes('FAIL node_modules: puppeteer-core is not installed: run npm ci in the bundle\'s folder'), lines.join('\n'));
  });

  it('compares versions', () => {
    for (const [version, minimum, ok] of [['v20.20.2', '18', true], ['v18.0.0', '18', true], ['v17.9.9', '18', false],
      ['v22.11.0', '22.12.0', false], ['v22.12.0', '22.12.0', true], ['v23.0.0', '22.12.0', true]]) {
      assert.equal(desk.versionAtLeast(version, minimum), ok, `${version} ${minimum}`);
    }
  });
});

describe('settings and dates', () => {
  it('reads SETTINGS.txt', () => {
    const bundle = makeBundle({ portal: 'https://kaviims.example.net' });
    const settings = desk.readSettings(bundle);
    assert.equal(settings['portal address'], 'https://kaviims.example.net');
    assert.equal(settings['password variable'], 'DESK_TEST_PASSWORD');
    assert.deepEqual(desk.readSettings(path.join(bundle, 'nowhere')), {});
  });

  it('writes the local time with its offset', () => {
    const date = new Date(2026, 0, 2, 3, 4, 5);
    const offset = -date.getTimezoneOffset();
    const text = desk.isoLocal(date);
    assert.match(text, /^2026-01-02T03:04:05[+-]\d\d:\d\d$/);
    const sign = text[19] === '-' ? -1 : 1;
    assert.equal(sign * (Number(text.slice(20, 22)) * 60 + Number(text.slice(23, 25))), offset + 0);
  });
});
