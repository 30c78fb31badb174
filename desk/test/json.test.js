'use strict';
// send-page --json (json-report.js): the one document on standard output,
// checked against docs/send-page-report.schema.json with json-schema.js,
// for a page, a call-out (a save answered 500, a save never answered), a
// group, --check, the probe (passed, and failed at each of its steps), the
// syslog server in force (SETTINGS.txt's or the command line's), refused
// arguments and an error of send-page's own; what a
// person must see on standard error and in "warnings", nothing of it on
// standard output; the exit code the same as without --json; no password in
// anything printed; and standard output read as PowerShell's
// ConvertFrom-Json reads it, from send-page run as a process (a time zone
// off UTC, a long TMPDIR, a message of non-ASCII text, quotes and
// backslashes, a caller that stops reading). Run inside a private network
// namespace, like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');
const { validate } = require('./json-schema');

const { logLines, pagesOf, withPortal } = helpers;
const desk = helpers.desk('send-page');
const lock = helpers.desk('lock');
const SCHEMA = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'send-page-report.schema.json'), 'utf8'));
const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const SECRET = 'Pw-\u00e4\u00df-7Zq!x';
// A message of non-ASCII text, single quotes, backslashes and a tab (a
// double quote the generator's command line cannot carry: refused).
const MESSAGE = 'Hochwasser \u2013 Keller \u00abS\u00fcd\u00bb, it\'s 5\u00b0C \\ C:\\temp\\ \u2713 \ud83d\ude92\tend';

const made = helpers.leftovers(after);

// A bundle of an account of its own (a login of its folder's name), its
// portal one that does not answer unless given. options: portal, settings
// (more lines of SETTINGS.txt), groups, tmp, modules (bundle's).
function makeBundle(options = {}) {
  return helpers.bundle(made.folders, {
    prefix: 'desk-json-', tmp: options.tmp, pinned: true, modules: options.modules,
    account: { address: options.portal || 'http://127.0.0.1:9', login: (bundle) => `json.member.${path.basename(bundle)}` },
    settings: options.settings, groups: options.groups || undefined,
  });
}

// send-page in this process, standard output and error caught: { code,
// out, err, lines (the screen's) }.
async function runIn(bundle, argv, env = {}, more = {}) {
  const { overrides, lines } = helpers.config(bundle, Object.assign({ DESK_TEST_PASSWORD: SECRET }, env), more);
  let out = '';
  let err = '';
  overrides.out = (text) => { out += text; };
  overrides.err = (text) => { err += text; };
  const code = await desk.main(argv, overrides);
  return { code, out, err, lines };
}

// Standard output read as PowerShell's ConvertFrom-Json reads a native
// command's output: all of it, as UTF-8 (invalid bytes refused), no
// byte-order mark, one JSON value and nothing after it but blanks.
function convertFromJson(output) {
  const bytes = Buffer.isBuffer(output) ? output : Buffer.from(output, 'utf8');
  assert.ok(!(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf), 'a byte-order mark');
  const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  assert.ok(text.isWellFormed(), 'a lone surrogate');
  assert.match(text, /^\{/, 'the document is not the first thing on standard output');
  assert.match(text, /\}\n$/, 'the document is not the last thing on standard output');
  const value = JSON.parse(text);
  assert.equal(typeof value, 'object');
  return value;
}

// The document, read and checked against the schema.
function documentOf(output) {
  const document = convertFromJson(output);
  const errors = validate(SCHEMA, document);
  assert.deepEqual(errors, [], `${errors.join('\n')}\n${JSON.stringify(document, null, 2)}`);
  return document;
}

function noSecret(...texts) {
  for (const text of texts) assert.ok(!String(text).includes(SECRET) && !String(text).includes('Pw-'), 'the password was printed');
}

describe('the schema and its validator', () => {
  const page = () => ({
    version: 1, command: 'page',
    request: { pagers: ['4711'], message: 'x', syslogServer: null, sessions: 1, retries: 0, group: null, callout: null, typedAsBlanks: false },
    pagers: [{ pager: '4711', outcome: 'SENT', code: 0, reason: '', step: 112, started: '2026-12-17T08:41:07.123Z',
      saveClicked: '2026-12-17T08:41:20.000Z', decided: '2026-12-17T08:41:22.5Z', folder: '/b/runs/20261217-094107-1', safeToRetry: false }],
    summary: { pagers: 1, sent: 1, notSent: 0, unknown: 0, line: 'PAGE SENT to 4711' },
    error: null, warnings: [], started: '2026-12-17T08:41:07.000Z', ended: '2026-12-17T08:41:30.000Z', exitCode: 0, exitName: 'SENT',
  });
  it('takes a good document', () => assert.deepEqual(validate(SCHEMA, page()), []));
  const faults = [
    // what is changed, the words of the error
    ['a field left out', (d) => { delete d.pagers[0].decided; }, /decided is missing/],
    ['a field of its own', (d) => { d.extra = 1; }, /extra is not in the schema/],
    ['an outcome of its own', (d) => { d.pagers[0].outcome = 'GENERATOR FAILED'; }, /is not one of/],
    ['a local time', (d) => { d.pagers[0].started = '2026-12-17T09:41:07+01:00'; }, /does not match/],
    ['a step as text', (d) => { d.pagers[0].step = '112'; }, /string, not integer or null/],
    ['another version', (d) => { d.version = 2; }, /is not 1/],
    ['an error beside a page', (d) => { d.error = 'x'; }, /matches 0 of/],
    ['sessions out of range', (d) => { d.request.sessions = 5; }, /5 > 4/],
    ['no word on the message\'s blanks', (d) => { delete d.request.typedAsBlanks; }, /typedAsBlanks is missing/],
    ['that word as text', (d) => { d.request.typedAsBlanks = 'yes'; }, /typedAsBlanks/],
  ];
  for (const [what, change, words] of faults) {
    it(`refuses ${what}`, () => {
      const document = page();
      change(document);
      assert.match(validate(SCHEMA, document).join('\n'), words);
    });
  }
  it('throws on a keyword it does not handle', () => {
    assert.throws(() => validate({ type: 'string', minLength: 1 }, 'x'), /minLength is not handled/);
  });
});

describe('--json: a page and a call-out', () => {
  it('a page sent: only the document on standard output, every field; the code as without --json', async () => {
    const bundle = makeBundle();
    const pages = path.join(bundle, 'received.jsonl');
    const { code, out, err, lines } = await runIn(bundle, ['--json', '4711', MESSAGE, '127.0.0.1'], { FAKE_PAGES: pages });
    assert.equal(code, 0);
    assert.deepEqual(lines, [], 'the screen is not shown');
    // The message's tab is typed as a blank: said on standard error, in
    // the warnings and in the request.
    const note = 'NOTE: the message\'s line breaks and tabs are typed as blanks';
    assert.equal(err, `${note}\r\n`);
    const document = documentOf(out);
    assert.equal(document.command, 'page');
    assert.deepEqual(document.request, {
      pagers: ['4711'], message: MESSAGE, syslogServer: '127.0.0.1', sessions: 1, retries: 0, group: null, callout: null, typedAsBlanks: true,
    });
    assert.equal(document.pagers.length, 1);
    const [pager] = document.pagers;
    const run = path.join(bundle, 'runs', fs.readdirSync(path.join(bundle, 'runs'))[0]);
    assert.deepEqual([pager.pager, pager.outcome, pager.code, pager.reason, pager.step, pager.folder, pager.safeToRetry],
      ['4711', 'SENT', 0, '', 112, run, false]);
    for (const key of ['started', 'saveClicked', 'decided']) assert.match(pager[key], ISO, key);
    assert.ok(pager.started <= pager.saveClicked && pager.saveClicked <= pager.decided);
    assert.deepEqual(document.summary, { pagers: 1, sent: 1, notSent: 0, unknown: 0, line: 'PAGE SENT to 4711' });
    assert.deepEqual([document.exitCode, document.exitName, document.error, document.warnings], [0, 'SENT', null, [note]]);
    assert.ok(document.started <= document.ended);
    // The message reached the script as given.
    assert.deepEqual(pagesOf(pages).map((p) => [p.pager, p.message]), [['4711', MESSAGE]]);
    noSecret(out, err);
    // Without --json: the screen, and the same code.
    const plain = await runIn(makeBundle(), ['4711', MESSAGE, '127.0.0.1']);
    assert.equal(plain.code, code);
    assert.equal(plain.lines.at(-1), 'PAGE SENT to 4711');
    assert.equal(plain.lines[0], note);
    assert.equal(plain.out, '');
  });

  const cases = [
    // name, arguments, list plan, more environment, exit, the pagers' [pager, outcome, code, step, clicked, safeToRetry, reason]
    ['a call-out: one save answered 500, one never answered, one refused with 400', ['11,12,13,14', 'Flood'],
      { 12: 'save-500', 13: 'unknown', 14: 'save-400' }, {}, 3, [
        ['11', 'SENT', 0, 112, true, false, ''],
        ['12', 'UNKNOWN', 3, 112, true, false, 'the portal answered the save with HTTP 500 (step 112)'],
        ['13', 'UNKNOWN', 3, 112, true, false, 'no answer to the save within 10 sec (step 112)'],
        ['14', 'NOT SENT', 1, 112, true, true, 'the portal answered the save with HTTP 400 (step 112)'],
      ]],
    ['a call-out: no board, and a script killed after the save', ['--sessions', '2', '21,22,23', 'Flood'],
      { 21: 'not-sent', 23: 'die-after-save' }, {}, 3, [
        ['21', 'NOT SENT', 1, 102, false, true, 'no paging board frame (step 102)'],
        ['22', 'SENT', 0, 112, true, false, ''],
        ['23', 'UNKNOWN', 3, 111, true, false, /^the script was ended by SIGKILL after the click on save/],
      ]],
    ['a page not sent, tried again and sent', ['--retries', '1', '31', 'Flood'], { 31: ['not-sent', 'sent'] }, { counter: true }, 0, [
      ['31', 'SENT', 0, 112, true, false, ''],
    ]],
    ['a sign-in refused: nothing clicked, not sent', ['41,42', 'Flood'], {}, { FAKE_LIST_SIGNIN: 'fail' }, 1, [
      ['41', 'NOT SENT', 1, 10, false, true, 'sign-in did not complete, step 10 wrong password'],
      ['42', 'NOT SENT', 1, 10, false, true, 'sign-in did not complete, step 10 wrong password'],
    ]],
    ['the generator failed: code 2', ['51', 'Flood'], {}, { FAKE_GENERATOR: 'failed-silent' }, 2, [
      ['51', 'NOT SENT', 2, 0, false, true, /^the generator failed; it wrote no report/],
    ]],
    ['no password: nothing ran, safe to send again', ['61', 'Flood'], {}, { DESK_TEST_PASSWORD: '' }, 1, [
      ['61', 'NOT SENT', 1, 0, false, true, 'the password variable DESK_TEST_PASSWORD is not set'],
    ]],
  ];
  for (const [name, argv, plan, more, exit, expected] of cases) {
    it(`${name}: exit ${exit}`, async () => {
      const bundle = makeBundle();
      const env = Object.assign({ FAKE_LIST_PLAN: JSON.stringify(plan) }, more);
      if (env.counter) env.FAKE_COUNTER = path.join(bundle, 'counter');
      delete env.counter;
      const { code, out, err } = await runIn(bundle, ['--json'].concat(argv), env);
      assert.equal(code, exit, out + err);
      const document = documentOf(out);
      assert.equal(document.exitCode, exit);
      assert.equal(document.command, argv.some((a) => a.includes(',')) ? 'call-out' : 'page');
      assert.deepEqual(document.request.pagers, expected.map((e) => e[0]));
      assert.deepEqual([document.request.typedAsBlanks, document.warnings], [false, []]);
      const log = logLines(bundle);
      for (const [i, [pager, outcome, pagerCode, step, clicked, retry, reason]] of expected.entries()) {
        const got = document.pagers[i];
        assert.deepEqual([got.pager, got.outcome, got.code, got.step, got.safeToRetry], [pager, outcome, pagerCode, step, retry], pager);
        if (reason instanceof RegExp) assert.match(got.reason, reason, pager);
        else assert.equal(got.reason, reason, pager);
        if (clicked) assert.match(got.saveClicked, ISO, pager);
        else assert.equal(got.saveClicked, null, pager);
        // Started once its board steps began; not for a sign-in refused or no script.
        if (step >= 100) assert.match(got.started, ISO, pager);
        else assert.equal(got.started, null, pager);
        // The run folder is the one pages.log names for the pager's last attempt.
        const line = log.filter((l) => l[1] === pager).at(-1);
        // (none when nothing ran: "-" in pages.log, null in the document).
        if (got.folder === null) assert.equal(line[4], '-', pager);
        else assert.equal(path.relative(bundle, got.folder), line[4], pager);
        assert.equal(outcome === 'NOT SENT' ? line[2].replace('GENERATOR FAILED', 'NOT SENT') : line[2], outcome);
      }
      const count = (o) => expected.filter((e) => e[1] === o).length;
      assert.deepEqual([document.summary.pagers, document.summary.sent, document.summary.notSent, document.summary.unknown],
        [expected.length, count('SENT'), count('NOT SENT'), count('UNKNOWN')]);
      if (document.command === 'call-out') {
        assert.match(document.request.callout, /^list-\d{8}-\d{6}$/);
        assert.match(document.summary.line, new RegExp(`^CALL-OUT ${document.request.callout}: ${count('SENT')} of ${expected.length} sent`));
      }
      noSecret(out, err);
      // The same exit code without --json.
      const plainBundle = makeBundle();
      if (more.counter) env.FAKE_COUNTER = path.join(plainBundle, 'counter');
      assert.equal((await runIn(plainBundle, argv, env)).code, exit);
    });
  }

  it('a group: its name, its pagers, the call-out named after it', async () => {
    const bundle = makeBundle({ groups: 'EOC: 501689 501690 4711\r\n' });
    const { code, out } = await runIn(bundle, ['--sessions', '2', '--json', '--group', 'eoc', MESSAGE], { FAKE_LIST_PLAN: '{"501690":"save-400"}' });
    assert.equal(code, 1);
    const document = documentOf(out);
    assert.equal(document.command, 'call-out');
    assert.deepEqual(document.request, {
      pagers: ['501689', '501690', '4711'], message: MESSAGE, syslogServer: null, sessions: 2, retries: 0, group: 'eoc', callout: 'EOC',
      typedAsBlanks: true,
    });
    assert.deepEqual(document.pagers.map((p) => [p.pager, p.outcome]), [['501689', 'SENT'], ['501690', 'NOT SENT'], ['4711', 'SENT']]);
    assert.equal(document.summary.line, 'CALL-OUT EOC: 2 of 3 sent, 1 not sent (501690), 0 unknown');
    assert.deepEqual(logLines(bundle).map((l) => l[5]), ['EOC', 'EOC', 'EOC']);
  });

  it('--verbose: the programs\' output on standard error, the document alone on standard output', async () => {
    const bundle = makeBundle();
    const { code, out, err } = await runIn(bundle, ['--json', '--verbose', '4711,4712', 'Flood']);
    assert.equal(code, 0);
    documentOf(out);
    assert.match(err, /^\[session\] sendpageViaKAVIIMs\.js:111 - Click #mySaveButton/m);
    assert.match(err, /Generate_SendPageViaKAVIIMS v2022/);
    noSecret(out, err);
  });
});

describe('--json: lines for a person go to standard error and into "warnings"', () => {
  it('--parallel\'s warning', async () => {
    const { code, out, err } = await runIn(makeBundle(), ['--json', '--parallel', '2', '1,2', 'Flood']);
    assert.equal(code, 0);
    const document = documentOf(out);
    assert.deepEqual(document.warnings, ['--parallel is no longer used: a call-out runs in one portal session; --sessions N splits it']);
    assert.equal(err, `${document.warnings[0]}\r\n`);
  });

  it('the portal lock\'s waiting lines', async () => {
    const bundle = makeBundle();
    const key = lock.lockKey(bundle, desk.readSettings(bundle));
    const holder = await lock.acquire({ key, pagers: ['999'], say: () => {}, waitMs: 1000 });
    assert.ok(holder.held);
    const release = setTimeout(() => holder.release(), 700);
    const { code, out, err } = await runIn(bundle, ['--json', '4711', 'Flood'], {}, { lockPollMs: 100 });
    clearTimeout(release);
    assert.equal(code, 0);
    const document = documentOf(out);
    assert.ok(document.warnings.some((w) => /waiting for .* to finish with the portal$/.test(w)), JSON.stringify(document.warnings));
    assert.ok(document.warnings.some((w) => /the other send-page is done with the portal: going on$/.test(w)));
    for (const warning of document.warnings) assert.ok(err.includes(`${warning}\r\n`), warning);
  });

  it('a line recovered for pages.log', async () => {
    const bundle = makeBundle();
    const gone = Number(childProcess.spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']).stdout.toString());
    const folder = path.join(bundle, 'runs', '20261217-094107-1');
    fs.mkdirSync(folder, { recursive: true });
    const t = new Date(Date.now() - 60000).toISOString();
    fs.writeFileSync(path.join(folder, 'PagerResults.txt'),
      `#PagerResults 2\r\n${t}\t-\tRUN\t0\tpid=${gone}\r\n${t}\t5\tSTARTED\t0\t\r\n${t}\t5\tSAVE CLICKED\t111\t\r\n`);
    fs.writeFileSync(path.join(folder, 'send-page-run.json'), JSON.stringify({ pid: gone, pagers: ['5'] }));
    const { code, out, err } = await runIn(bundle, ['--json', '4711', 'Flood']);
    assert.equal(code, 0);
    const document = documentOf(out);
    assert.equal(document.warnings.length, 1, JSON.stringify(document.warnings));
    assert.match(document.warnings[0], /^RECOVERED for pages\.log from runs.20261217-094107-1: 5 UNKNOWN \(run of [0-9-]{10} [0-9:]{8}[+-][0-9:]{5}\): send-page had ended/);
    assert.match(err, /^RECOVERED for pages\.log/);
    assert.deepEqual(document.pagers.map((p) => p.pager), ['4711']);
  });
});

describe('--json --check', () => {
  const checkMore = (bundle, browser = true) => {
    const edge = path.join(bundle, 'msedge.exe');
    if (browser) fs.writeFileSync(edge, '');
    fs.writeFileSync(path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), '');
    return {
      generator: path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), browserPaths: [edge], chrome64: path.join(bundle, 'chrome64.exe'),
      nodeVersion: 'v20.20.2', portalTimeoutMs: 2000, lookupTimeoutMs: 2000, passwordCommand: null,
    };
  };

  it('passed: its items, the result, exit 0 (the switch before or after --check)', async () => {
    await withPortal(async (portal) => {
      for (const argv of [['--json', '--check', 'localhost'], ['--check', '--json', 'localhost']]) {
        const bundle = makeBundle({ portal });
        const { code, out, err, lines } = await runIn(bundle, argv, {}, checkMore(bundle));
        assert.equal(code, 0, out);
        assert.deepEqual([lines, err], [[], '']);
        const document = documentOf(out);
        assert.equal(document.command, 'check');
        assert.deepEqual(document.request, { syslogServer: 'localhost' });
        assert.equal(document.check.result, 'PASSED');
        assert.equal(document.check.failed, 0);
        assert.ok(document.check.items.every((item) => item.status === 'ok' && !item.failed), JSON.stringify(document.check.items));
        assert.ok(document.check.items.some((item) => item.text === `portal: ${portal} answers (HTTP 302)`));
        assert.ok(document.check.items.some((item) => item.text === 'syslog server: localhost is 127.0.0.1 (in force, from the command line)'));
        assert.equal(document.check.line, `CHECK PASSED: ${document.check.items.length} items`);
        noSecret(out);
      }
    });
  });

  it('failed: FAIL and WARN items, exit 5, the same as without --json', async () => {
    const bundle = makeBundle({ portal: 'http://127.0.0.1:9' });
    const more = checkMore(bundle, false);
    fs.writeFileSync(more.chrome64, '');
    // What puppeteer-core asks for cannot be read: a WARN that fails nothing.
    fs.writeFileSync(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'), JSON.stringify({ version: '24.43.1' }));
    const { code, out } = await runIn(bundle, ['--json', '--check'], {}, more);
    assert.equal(code, 5);
    const document = documentOf(out);
    assert.deepEqual([document.exitCode, document.exitName, document.check.result], [5, 'CHECK_FAILED', 'FAILED']);
    // The browser that the program cannot start fails the check (FAIL), the
    // Node.js item's WARN does not.
    const failed = Object.fromEntries(document.check.items.map((item) => [item.text.split(/[: ]/)[0], [item.status, item.failed]]));
    assert.deepEqual([failed.browser, failed.portal, failed.node_modules, failed['Node.js']],
      [['FAIL', true], ['FAIL', true], ['ok', false], ['WARN', false]]);
    assert.equal(document.check.failed, document.check.items.filter((item) => item.status === 'FAIL').length);
    assert.equal(document.check.failed, document.check.items.filter((item) => item.failed).length);
    assert.equal(document.check.line, `CHECK FAILED: ${document.check.failed} of ${document.check.items.length} items`);
    assert.equal(document.request.syslogServer, null);
    const plain = await runIn(bundle, ['--check'], {}, more);
    assert.equal(plain.code, 5);
    assert.deepEqual(plain.lines.slice(0, -1).map((l) => l.slice(0, 4).trim()), document.check.items.map((item) => item.status));
  });
});

describe('--json --probe', () => {
  const F = 'sendpageViaKAVIIMs.js';
  const plan = (exit, lines) => JSON.stringify({ exit, lines: [`${F}:5 - PROBE browser: started`].concat(lines) });
  const PASSED_STEPS = [
    { step: 'browser', status: 'ok', text: 'started' },
    { step: 'sign-in', status: 'ok', text: 'signed in as rehearsal.member' },
    { step: 'pager field', status: 'ok', text: '#pager_id_to is there, enabled and shown' },
  ];

  // A probe with --json and the same probe without it, each in a bundle of
  // its own: { code, out, err, lines, bundle, calls (the generator's
  // arguments), runs (the stand-in script's), plain (without --json) }.
  async function probeBoth(argv, { env = {}, more = {}, settings = [] } = {}) {
    const once = async (args) => {
      const bundle = makeBundle({ settings });
      const files = { args: path.join(bundle, 'generator-args'), ran: path.join(bundle, 'probe-ran') };
      const result = await runIn(bundle, args, Object.assign({ FAKE_GENERATOR_ARGS: files.args, FAKE_PROBE_RAN: files.ran }, env), more);
      const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
      return Object.assign(result, { bundle, calls: read(files.args), runs: read(files.ran) });
    };
    const json = await once(['--json'].concat(argv));
    json.plain = await once(argv);
    return json;
  }

  // The screen's step lines without --json, as the document has them.
  const screenSteps = (lines) => lines.filter((line) => /^ {2}\S/.test(line)).map((line) => line.trim());

  it('passed: the steps, PASSED, its run folder, exit 0; nothing of the screen; the same as without --json', async () => {
    const result = await probeBoth(['--probe', '127.0.0.1']);
    assert.equal(result.code, 0, result.out + result.err);
    assert.deepEqual([result.lines, result.err], [[], '']);
    const document = documentOf(result.out);
    assert.deepEqual([document.command, document.exitCode, document.exitName, document.error, document.warnings], ['probe', 0, 'SENT', null, []]);
    assert.deepEqual(document.request, { syslogServer: '127.0.0.1' });
    assert.deepEqual(document.probe.steps, PASSED_STEPS);
    assert.deepEqual([document.probe.result, document.probe.failedStep, document.probe.reason, document.probe.line],
      ['PASSED', null, '', 'PROBE PASSED']);
    // The run folder is the one pages.log's probe line names, and holds the script.
    const log = logLines(result.bundle);
    assert.deepEqual(log.map((l) => [l[1], l[2]]), [['-', 'PROBE PASSED']]);
    assert.equal(path.relative(result.bundle, document.probe.folder), log[0][4]);
    assert.ok(fs.existsSync(path.join(document.probe.folder, 'ProbeKAVIIMS.js')));
    assert.deepEqual([result.calls, result.runs.length], [[['--probe', '127.0.0.1']], 1]);
    noSecret(result.out, result.err);
    // Without --json: the same code, the same steps and last line on the screen.
    assert.equal(result.plain.code, 0);
    assert.deepEqual(screenSteps(result.plain.lines), PASSED_STEPS.map((s) => `${s.step}: ${s.text}`));
    assert.equal(result.plain.lines.at(-1), document.probe.line);
  });

  const FAILURES = [
    // what, environment, more config, the steps after the browser's (null: none before the failure), failed step, reason, a run folder, the script ran
    ['a refused password names the sign-in',
      { FAKE_PROBE: plan(1, [`${F}:1000 - PROBE FAILED: sign-in: the portal refused the password for rehearsal.member: its sign-in page came back (step 11)`]) },
      {}, [], 'sign-in', 'the portal refused the password for rehearsal.member: its sign-in page came back (step 11)', true, 1],
    ['a board without its pager field names the board and the field',
      { FAKE_PROBE: plan(1, [`${F}:19 - PROBE sign-in: signed in as rehearsal.member`,
        `${F}:1000 - PROBE FAILED: board: the paging board has no pager field (#pager_id_to): not there within 20 sec`]) },
      {}, [{ step: 'sign-in', status: 'ok', text: 'signed in as rehearsal.member' }],
      'board', 'the paging board has no pager field (#pager_id_to): not there within 20 sec', true, 1],
    ['lines with control characters from the portal: made printable',
      { FAKE_PROBE: plan(1, [`${F}:19 - PROBE sign-in: signed in as \u001b[1mrehearsal.member\u0007`,
        `${F}:1000 - PROBE FAILED: board: the paging board's message field (#pager_comments) is\tdisabled\u001b[0m`]) },
      {}, [{ step: 'sign-in', status: 'ok', text: 'signed in as  [1mrehearsal.member' }],
      'board', 'the paging board\'s message field (#pager_comments) is disabled [0m', true, 1],
    ['a script that ends without an outcome', { FAKE_PROBE: plan(2, []) }, {}, [],
      'script', 'the script ended with exit code 2 without a probe outcome', true, 1],
    ['a generator that writes a script holding a click on save: never run', { FAKE_GENERATOR: 'probe-clicks-save' }, {}, null,
      'generator', 'ProbeKAVIIMS.js holds rows that click save: it was not run', true, 0],
    ['no password: no run folder', { DESK_TEST_PASSWORD: '' }, {}, null,
      'desk', 'the password variable DESK_TEST_PASSWORD is not set', false, 0],
  ];
  for (const [what, env, more, after, failedStep, reason, folder, ran] of FAILURES) {
    it(`failed, exit 6: ${what}`, async () => {
      const result = await probeBoth(['--probe'], { env, more });
      assert.equal(result.code, 6, result.out + result.err);
      assert.deepEqual([result.lines, result.err], [[], '']);
      const document = documentOf(result.out);
      assert.deepEqual([document.command, document.exitCode, document.exitName, document.request], ['probe', 6, 'PROBE_FAILED', { syslogServer: null }]);
      const steps = (after === null ? [] : [PASSED_STEPS[0]].concat(after)).concat([{ step: failedStep, status: 'FAIL', text: reason }]);
      assert.deepEqual(document.probe.steps, steps);
      assert.deepEqual([document.probe.result, document.probe.failedStep, document.probe.reason, document.probe.line],
        ['FAILED', failedStep, reason, `PROBE FAILED: ${failedStep}: ${reason}`]);
      for (const step of document.probe.steps) assert.doesNotMatch(step.step + step.text, /[\u0000-\u001f\u007f]/);
      const log = logLines(result.bundle);
      assert.deepEqual(log.map((l) => [l[1], l[2], l[3]]), [['-', 'PROBE FAILED', `${failedStep}: ${reason}`]]);
      if (folder) assert.equal(path.relative(result.bundle, document.probe.folder), log[0][4]);
      else assert.equal(document.probe.folder, null);
      assert.equal(result.runs.length, ran);
      // Without --json: the same code, the same steps and last line on the screen.
      assert.equal(result.plain.code, 6);
      assert.deepEqual(screenSteps(result.plain.lines), steps.slice(0, -1).map((s) => `${s.step}: ${s.text}`));
      assert.equal(result.plain.lines.at(-1), document.probe.line);
    });
  }

  it('the portal lock held by a page: its waiting line on standard error and in "warnings", FAILED at the lock', async () => {
    const bundle = makeBundle();
    const holder = await lock.acquire({ key: lock.lockKey(bundle, desk.readSettings(bundle)), pagers: ['4711'], say: () => {}, waitMs: 1000 });
    assert.ok(holder.held);
    try {
      const ran = path.join(bundle, 'ran');
      const { code, out, err, lines } = await runIn(bundle, ['--json', '--probe'], { FAKE_PROBE_RAN: ran }, { lockWaitMs: 300, lockPollMs: 100 });
      assert.equal(code, 6, out + err);
      assert.deepEqual(lines, []);
      const document = documentOf(out);
      assert.equal(document.warnings.length, 1, JSON.stringify(document.warnings));
      assert.match(document.warnings[0], /^waiting for another send-page \(process \d+, .*pager 4711\) to finish with the portal$/);
      assert.equal(err, `${document.warnings[0]}\r\n`);
      assert.equal(document.probe.failedStep, 'lock');
      assert.match(document.probe.reason, /^another send-page \(.*\) still held the portal after 0 s$/);
      assert.deepEqual(document.probe.steps, [{ step: 'lock', status: 'FAIL', text: document.probe.reason }]);
      assert.equal(fs.existsSync(ran), false, 'the probe ran without the lock');
    } finally {
      holder.release();
    }
  });
});

describe('--json: the syslog server in force', () => {
  const checkMore = (bundle) => {
    const edge = path.join(bundle, 'msedge.exe');
    fs.writeFileSync(edge, '');
    fs.writeFileSync(path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), '');
    return {
      generator: path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), browserPaths: [edge],
      nodeVersion: 'v20.20.2', portalTimeoutMs: 500, lookupTimeoutMs: 2000, passwordCommand: null,
    };
  };
  const SET = 'Syslog server: localhost';
  const cases = [
    // what, settings, arguments (after --json), the server in the document, the generator's last argument (page, probe)
    ['a page: the setting', [SET], ['4711', 'Flood'], 'localhost', 'localhost'],
    ['a page: the command line over the setting', [SET], ['4711', 'Flood', '127.0.0.1'], '127.0.0.1', '127.0.0.1'],
    ['a page: neither', [], ['4711', 'Flood'], null, 'Flood'],
    ['a call-out: the setting', [SET], ['4711,4712', 'Flood'], 'localhost', 'localhost'],
    ['a group: the command line over the setting', [SET], ['--group', 'EOC', 'Flood', '127.0.0.1'], '127.0.0.1', '127.0.0.1'],
    ['the probe: the setting', [SET], ['--probe'], 'localhost', 'localhost'],
    ['the probe: the command line over the setting', [SET], ['--probe', '127.0.0.1'], '127.0.0.1', '127.0.0.1'],
    ['the probe: neither', ['Syslog server:'], ['--probe'], null, '--probe'],
    ['--check: the setting', [SET], ['--check'], 'localhost'],
    ['--check: the command line over the setting', [SET], ['--check', '127.0.0.1'], '127.0.0.1'],
    ['--check: neither', [], ['--check'], null],
  ];
  for (const [what, settings, argv, server, last] of cases) {
    it(what, async () => {
      const bundle = makeBundle({ settings, groups: 'EOC: 4711 4712\r\n' });
      const file = path.join(bundle, 'generator-args');
      const more = argv[0] === '--check' ? checkMore(bundle) : {};
      const { out, err } = await runIn(bundle, ['--json'].concat(argv), { FAKE_GENERATOR_ARGS: file }, more);
      const document = documentOf(out);
      assert.equal(document.request.syslogServer, server, out);
      assert.equal(err, '');
      if (last !== undefined) assert.equal(JSON.parse(fs.readFileSync(file, 'utf8').split('\n')[0]).at(-1), last);
      if (argv[0] === '--check') {
        const item = document.check.items.find((i) => i.text.startsWith('syslog server'));
        if (server) assert.match(item.text, new RegExp(`^syslog server: ${server.replace(/\./g, '\\.')} is 127\\.0\\.0\\.1 \\(in force, from ${argv[1] ? 'the command line' : 'SETTINGS\\.txt'}`));
        else assert.deepEqual([item.status, item.failed], ['WARN', false]);
      }
    });
  }

  it('a setting that is no host name: not used, the warning on standard error and in "warnings"', async () => {
    for (const argv of [['--probe'], ['4711', 'Flood']]) {
      const bundle = makeBundle({ settings: ['Syslog server: two words'] });
      const { out, err } = await runIn(bundle, ['--json'].concat(argv));
      const document = documentOf(out);
      assert.equal(document.request.syslogServer, null);
      assert.equal(document.warnings.length, 1, JSON.stringify(document.warnings));
      assert.match(document.warnings[0], /^WARNING: SETTINGS\.txt's Syslog server is not used: the syslog server "two words" is not a host name/);
      assert.equal(err, `${document.warnings[0]}\r\n`);
    }
  });
});

describe('--json: refused', () => {
  const cases = [
    // arguments, the error's words, the command
    [['--json', 'a"b\\c', 'Flood'], /^the pager number "a"b\\c" is not digits only$/, null],
    [['--json', '4711'], /^no message given$/, null],
    [['--json', '4711', 'He said "go"'], /holds a double quote/, null],
    [['--json', '--retries', '9', '4711', 'x'], /^--retries takes a number from 0 to 5$/, null],
    [['--json', '--json', '4711', 'x'], /^--json is given twice$/, null],
    [['4711', 'x', '--json'], /^--json goes before the other arguments/, null],
    [['--check', 'localhost', '--json'], /^--json goes before the other arguments/, null],
    [['--json', '--history'], /^--json is not taken with --history$/, 'history'],
    [['--json', '--set-password'], /^--json is not taken with --set-password$/, 'set-password'],
    [['--json', '--forget-password'], /^--json is not taken with --forget-password$/, 'forget-password'],
    [['--json', '--check', 'bad host'], /^the syslog server "bad host" is not a host name/, null],
    [['--json', '--probe', 'a', 'b'], /^--probe takes at most a syslog server$/, null],
    [['--probe', '--json', 'bad host'], /^the syslog server "bad host" is not a host name/, null],
    [['--probe', 'localhost', '--json'], /^--json goes before the other arguments/, null],
  ];
  for (const [argv, words, command] of cases) {
    it(`${JSON.stringify(argv)}: exit 4, the error, nothing run`, async () => {
      const bundle = makeBundle();
      const { code, out, err, lines } = await runIn(bundle, argv);
      assert.equal(code, 4);
      assert.deepEqual([lines, err], [[], '']);
      const document = documentOf(out);
      assert.match(document.error, words);
      assert.deepEqual([document.command, document.request, document.exitCode, document.exitName], [command, null, 4, 'USAGE']);
      assert.match(document.usage, /^Usage: send-page \[--json\]/);
      assert.ok(!fs.existsSync(path.join(bundle, 'runs')) && !fs.existsSync(path.join(bundle, 'pages.log')));
    });
  }

  it('a group that is not there: exit 4, the request, no pagers', async () => {
    const bundle = makeBundle({ groups: 'EOC: 1 2\r\n' });
    const { code, out } = await runIn(bundle, ['--json', '--group', 'NIGHT', 'Flood']);
    assert.equal(code, 4);
    const document = documentOf(out);
    assert.equal(document.error, 'there is no group "NIGHT" in groups.txt (its groups: EOC); this desk\'s groups.txt cannot serve this call-out: ' +
      'call the admin and page another way (the pagers as a list: send-page PAGER,PAGER,... "MESSAGE")');
    // Not the command as typed: no usage text.
    assert.equal(document.usage, undefined);
    assert.deepEqual([document.command, document.request.group, document.request.pagers, document.pagers, document.summary], ['call-out', 'NIGHT', [], [], null]);
  });

  it('an error of send-page\'s own: exit 3, said in the document', async () => {
    const bundle = makeBundle();
    const { code, out } = await runIn(bundle, ['--json', '4711', 'Flood'], {}, { generatorArgs: () => { throw new Error('no arguments today'); } });
    // attempt.js takes it as a page of unknown outcome.
    assert.equal(code, 3);
    assert.equal(documentOf(out).pagers[0].reason, 'send-page stopped on an error: no arguments today');
    const crash = await runIn(bundle, ['--json', '--check'], {}, { browserPaths: null });
    assert.equal(crash.code, 3);
    const document = documentOf(crash.out);
    assert.deepEqual([document.command, document.exitName], ['check', 'UNKNOWN']);
    assert.match(document.error, /^send-page stopped on an error: /);
  });

  it('a lone surrogate in the message is written as an escape: the output stays valid UTF-8', async () => {
    const { code, out } = await runIn(makeBundle(), ['--json', '4711', 'Flood \ud83d end']);
    assert.equal(code, 0);
    assert.ok(out.includes('Flood \\ud83d end'));
    assert.equal(documentOf(out).request.message, 'Flood \ud83d end');
  });
});

describe('--json from send-page as a process', () => {
  // A bundle with the desk's modules and a runner that starts send-page as
  // send-page.cmd does, with the stand-in generator.
  const processBundle = (tmp) => makeBundle({ tmp, modules: true });

  // Runs it: { code, out (a Buffer), err }; stopReading: the caller closes
  // its end of standard output at once.
  async function run(bundle, argv, env = {}, stopReading = false) {
    const started = helpers.startCommand(bundle, argv, Object.assign({ DESK_TEST_PASSWORD: SECRET }, env), { pids: made.pids });
    if (stopReading) started.child.stdout.destroy();
    const { code, bytes, stderr } = await started.done;
    return { code, out: bytes, err: stderr };
  }

  // A TMPDIR of about 200 characters, its names with blanks and non-ASCII.
  const longTmp = () => {
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-json-tmp-'));
    made.folders.push(base);
    let folder = base;
    while (folder.length < 200) folder = path.join(folder, 'Temp folder \u00e9t\u00e9 0123456789');
    fs.mkdirSync(folder, { recursive: true });
    return folder;
  };

  const cases = [
    // what, arguments, environment (TMPDIR: a long one), exit
    ['a page, TZ west of UTC by 3:30, a long TMPDIR', ['--json', '4711', MESSAGE, 'localhost'], { TZ: 'America/St_Johns', TMPDIR: true }, 0],
    ['a call-out, TZ east of UTC', ['--json', '11,12,13', MESSAGE], { TZ: 'Asia/Kathmandu', FAKE_LIST_PLAN: '{"12":"save-400","13":"unknown"}' }, 3],
    ['a refused argument with quotes and backslashes', ['--json', 'x"\\y', MESSAGE], { TZ: 'Pacific/Chatham' }, 4],
  ];
  for (const [what, argv, env, exit] of cases) {
    it(`${what}: read as ConvertFrom-Json reads it, exit ${exit}`, async () => {
      const tmp = env.TMPDIR ? longTmp() : undefined;
      const bundle = processBundle(tmp);
      const more = Object.assign({}, env, tmp ? { TMPDIR: tmp } : {});
      const result = await run(bundle, argv, more);
      assert.equal(result.code, exit, result.err);
      // The message's tab: the one line on standard error.
      assert.equal(result.err, exit === 4 ? '' : 'NOTE: the message\'s line breaks and tabs are typed as blanks\r\n');
      const document = documentOf(result.out);
      assert.equal(document.exitCode, exit);
      noSecret(result.out.toString('utf8'), result.err);
      if (exit === 4) {
        assert.equal(document.error, 'the pager number "x"\\y" is not digits only');
        assert.ok(result.out.toString('utf8').includes('"the pager number \\"x\\"\\\\y\\" is not digits only"'));
      } else {
        assert.equal(document.request.message, MESSAGE);
        // The record's times in UTC whatever the zone; the run folder under the bundle.
        for (const pager of document.pagers) {
          assert.match(pager.started, ISO);
          assert.equal(path.dirname(pager.folder), path.join(bundle, 'runs'));
          assert.ok(fs.existsSync(pager.folder));
        }
        // The message as the script got it.
        assert.ok(fs.readFileSync(path.join(document.pagers[0].folder, 'SendPageViaKAVIIMS.js'), 'utf8').includes(JSON.stringify(MESSAGE)));
      }
      // Without --json: the same exit code, and the screen on standard output.
      const plain = await run(processBundle(tmp), argv.filter((a) => a !== '--json'), more);
      assert.equal(plain.code, exit);
      assert.throws(() => JSON.parse(plain.out.toString('utf8')));
    });
  }

  it('the probe, passed and failed, TZ off UTC, a long TMPDIR: read as ConvertFrom-Json reads it, exit 0 and 6', async () => {
    const tmp = longTmp();
    const F = 'sendpageViaKAVIIMs.js';
    for (const [env, exit] of [
      [{}, 0],
      [{ FAKE_PROBE: JSON.stringify({ exit: 1, lines: [`${F}:5 - PROBE browser: started`, `${F}:1000 - PROBE FAILED: sign-in: refused`] }) }, 6],
    ]) {
      const bundle = processBundle(tmp);
      const result = await run(bundle, ['--json', '--probe', 'localhost'], Object.assign({ TZ: 'Asia/Kathmandu', TMPDIR: tmp }, env));
      assert.equal(result.code, exit, result.err);
      assert.equal(result.err, '');
      const document = documentOf(result.out);
      assert.deepEqual([document.command, document.exitCode, document.request.syslogServer], ['probe', exit, 'localhost']);
      assert.equal(document.probe.result, exit ? 'FAILED' : 'PASSED');
      assert.equal(path.dirname(document.probe.folder), path.join(bundle, 'runs'));
      noSecret(result.out.toString('utf8'), result.err);
    }
  });

  it('a caller that stops reading: the call-out goes on to its end, every pager in pages.log, the same code', async () => {
    const bundle = processBundle();
    const pages = path.join(bundle, 'received.jsonl');
    const result = await run(bundle, ['--json', '11,12,13', 'Flood'],
      { FAKE_PAGES: pages, FAKE_LIST_PAUSE: '200', FAKE_LIST_PLAN: '{"13":"unknown"}' }, true);
    assert.equal(result.code, 3, result.err);
    assert.equal(result.err, '');
    assert.deepEqual(pagesOf(pages).map((p) => p.pager), ['11', '12', '13']);
    assert.deepEqual(logLines(bundle).map((l) => [l[1], l[2]]), [['11', 'SENT'], ['12', 'SENT'], ['13', 'UNKNOWN']]);
  });
});
