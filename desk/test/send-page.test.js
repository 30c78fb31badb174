'use strict';
// The desk's send-page module, with a stand-in generator and stand-in list
// scripts (fake-generator.js, fake-list-script.js): messages, run folders,
// the outcome from the script's record and the exit codes, pages.log,
// retries and the self-check. Run inside a private network
// namespace with its own resolver (the self-check looks names up and asks a
// portal on 127.0.0.1).
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { config, logLines, pagesOf, withPortal } = helpers;
const desk = helpers.desk('send-page');
const { generatorArguments } = helpers.desk('attempt');
const { versionAtLeast } = helpers.desk('check');
const { isoLocal, logLine } = helpers.desk('history');
const record = helpers.desk('record');
const { EXIT } = helpers.desk('exit-codes');

// Every bundle the tests make goes when the file's tests end, and every
// process they start.
const made = helpers.leftovers(after);

// A bundle of an account of its own (a login of its folder's name: the
// portal lock is the account's), its portal one that does not answer unless
// given. options: portal; installed and engines (puppeteer-core's version
// and the Node.js it asks for); modules: false (no node_modules), true (the
// desk's modules and a runner, bundle's).
function makeBundle(options = {}) {
  return helpers.bundle(made.folders, {
    prefix: 'desk-', pinned: true, modules: options.modules === true,
    puppeteer: options.modules !== false && { version: options.installed || '24.43.1', engines: { node: options.engines || '>=18' } },
    account: { address: options.portal || 'http://127.0.0.1:9', login: (bundle) => `rehearsal.member.${path.basename(bundle)}` },
    settings: ['Portal host: 127.0.0.1', 'Version: 2022.8.16.1833'],
  });
}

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
        const line = `"C:\\Paging\\Generate_SendPageViaKAVIIMS.exe" ${generatorArguments({ pager: '501689', message, syslogServer })}`;
        const expected = ['C:\\Paging\\Generate_SendPageViaKAVIIMS.exe', '--list', '501689', message]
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

describe('the outcome from the record', () => {
  const H = '#PagerResults 2\r\n';
  const T = '2026-12-17T08:41:07.123Z';
  const line = (pager, event, step = '0', detail = '') => `${T}\t${pager}\t${event}\t${step}\t${detail}\r\n`;
  const run = line('-', 'RUN', '0', 'pid=4242 pagers=1');
  const started = line('4711', 'STARTED', '0');
  const clicked = line('4711', 'SAVE CLICKED', '111');
  const cases = [
    // the record, how the script ended, outcome, reason, step, retry-worthy
    [H + run + started + clicked + line('4711', 'SENT', '112'), 'the script ended with exit code 1', 'SENT', '', '112', false],
    [H + run + started + clicked + line('4711', 'SENT', '112') + line('-', 'END', '0', '0'), 'the script was ended by SIGKILL', 'SENT', '', '112', false],
    [H + run + started + clicked, 'the script ended with exit code 1', 'UNKNOWN',
      'the script ended with exit code 1 after the click on save, before the portal\'s answer', '111', false],
    [H + run + started + clicked, 'the script ended with exit code 0', 'UNKNOWN',
      'the script ended with exit code 0 after the click on save, before the portal\'s answer', '111', false],
    [H + run + started + clicked, 'the script did not end in time and was stopped', 'UNKNOWN',
      'the script did not end in time and was stopped after the click on save, before the portal\'s answer', '111', false],
    [H + run + started + line('4711', 'NOT SENT', '10', 'sign-in did not complete, step 10\twrong password'),
      'the script ended with exit code 1', 'NOT SENT', 'sign-in did not complete, step 10 wrong password', '10', true],
    [H + run + started + clicked + line('4711', 'UNKNOWN', '112', 'no answer'), 'the script ended with exit code 0', 'UNKNOWN', 'no answer', '112', false],
    // The first decision counts; a decision without a reason says so. A NOT
    // SENT after the click is the script's reading of the portal's answer
    // (a refused save, its sign-in page, a dismissed confirm): safe to retry.
    [H + run + started + clicked + line('4711', 'NOT SENT', '112', '') + line('4711', 'SENT', '112'),
      'the script ended with exit code 1', 'NOT SENT', 'the script gave no reason', '112', true],
    [H + run + started + clicked + line('4711', 'NOT SENT', '112', 'the portal answered the save with HTTP 400 (step 112)'),
      'the script ended with exit code 1', 'NOT SENT', 'the portal answered the save with HTTP 400 (step 112)', '112', true],
    [H + run + started + line('4711', 'NOT SENT', '102', 'no paging board frame (step 102)'),
      'the script ended with exit code 1', 'NOT SENT', 'no paging board frame (step 102)', '102', true],
    // No click: not sent, and it may be paged again.
    [H + run + started + line('4711', 'STARTED', '103'), 'the script was ended by SIGKILL', 'NOT SENT',
      'the script was ended by SIGKILL: it never reached the click on save', '103', true],
    [H + run, 'the script ended with exit code 0', 'NOT SENT', 'the script ended with exit code 0: it never reached the click on save', '0', true],
    // A line still being written is not read yet.
    [H + run + started + `${T}\t4711\tSAVE CLI`, 'the script ended with exit code 1', 'NOT SENT',
      'the script ended with exit code 1: it never reached the click on save', '0', true],
    // Comment lines and other pagers are left alone; 0004711 is 4711.
    [H + '# a comment\r\n' + run + line('4712', 'SAVE CLICKED', '111') + line('0004711', 'SENT', '112'),
      'the script ended with exit code 0', 'SENT', '', '112', false],
    // The older record: no first line, the same rule.
    ['4711 SAVE CLICKED\r\n', 'the script ended with exit code 1', 'UNKNOWN',
      'the script ended with exit code 1 after the click on save, before the portal\'s answer', '111', false],
    ['4711 SAVE CLICKED\r\n4711 SENT\r\n', 'the script ended with exit code 1', 'SENT', '', '0', false],
    ['4711 NOT SENT no board\r\n', 'the script ended with exit code 1', 'NOT SENT', 'no board', '0', true],
    ['4711 SAVE CLICKED\r\n4711 NOT SENT refused\r\n', 'the script ended with exit code 1', 'NOT SENT', 'refused', '0', true],
    // No record at all: the script makes it before it takes up a pager and
    // clicks nothing without it.
    [null, 'the script ended with exit code 1', 'NOT SENT', 'the script ended with exit code 1: it never reached the click on save', '0', true],
  ];
  cases.forEach(([text, how, outcome, reason, step, retry], i) => {
    it(`${i + 1}: ${outcome} (${how})`, () => {
      const decided = record.decide(record.parse(text), '4711', how);
      assert.deepEqual([decided.outcome, decided.reason, decided.step, decided.retry], [outcome, reason, step, retry]);
      if (text && text.startsWith(H) && outcome !== 'NOT SENT') assert.equal(decided.saveClicked === T || outcome === 'SENT', true);
    });
  });

  it('the record\'s times and its run', () => {
    const kept = record.parse(H + run + started + clicked + line('4711', 'SENT', '112') + line('-', 'END', '0', '0'));
    assert.deepEqual(kept.run, { time: T, pid: 4242, pagers: 1 });
    assert.deepEqual(kept.end, { time: T, code: 0 });
    const decided = record.decide(kept, '4711', '');
    assert.deepEqual([decided.started, decided.saveClicked, decided.decided], [T, T, T]);
  });
});

describe('a damaged record', () => {
  const H = '#PagerResults 2\r\n';
  const T = '2026-12-17T08:41:07.123Z';
  const line = (pager, event, step = '0', detail = '') => `${T}\t${pager}\t${event}\t${step}\t${detail}\r\n`;
  const run = line('-', 'RUN', '0', 'pid=4242 pagers=2');
  const started = line('4711', 'STARTED', '19', '1 of 2');
  const how = 'the script ended with exit code 3';
  const damaged = (n) => `the results record is damaged (line ${n}): ${how}, and no decision for this pager could be read`;
  const cases = [
    // what, the record, read complete, its first damaged line, 4711's outcome, reason, retry
    ['a fragment glued to the next line', H + run + started + `${T}\t4711\tSAVE CL` + line('-', 'END', '1000', '3'), true, 4, 'UNKNOWN', damaged(4), false],
    ['a fragment on its own line, then a decision: the decision', H + run + started + `${T}\t4711\tSAVE CLI\r\n` +
      line('4711', 'NOT SENT', '111', 'the results file could not be written: EIO'), true, 4, 'NOT SENT', 'the results file could not be written: EIO', true],
    ['a decision before the damage stands', H + run + started + line('4711', 'SENT', '112') + 'garbage\r\n', true, 5, 'SENT', '', false],
    ['a tail without its LF, read while the script runs', H + run + started + `${T}\t4711\tSAVE CLI`, false, null, 'NOT SENT',
      `${how}: it never reached the click on save`, true],
    ['a tail without its LF, read after the script ended', H + run + started + `${T}\t4711\tSAVE CLI`, true, 4, 'UNKNOWN', damaged(4), false],
    ['a damaged STARTED, then nothing', H + run + `${T}\t4711\tSTAR\r\n`, true, 3, 'UNKNOWN', damaged(3), false],
    ['an unknown event', H + run + started + line('4711', 'SAVED', '111'), true, 4, 'UNKNOWN', damaged(4), false],
    ['a pager field that is not digits', H + run + started + line('47x1', 'SAVE CLICKED', '111'), true, 4, 'UNKNOWN', damaged(4), false],
    ['the run\'s line without its "-"', H + line('4711', 'RUN', '0', 'pid=1') + started, true, 2, 'UNKNOWN', damaged(2), false],
    ['a time that does not parse', H + run + started + line('4711', 'SAVE CLICKED', '111').replace(T, '2026-13-45T99:41:07.123Z'), true, 4,
      'UNKNOWN', damaged(4), false],
    ['a time that is no time', H + run + started + line('4711', 'SAVE CLICKED', '111').replace(T, 'yesterday'), true, 4, 'UNKNOWN', damaged(4), false],
    ['a step that is not digits', H + run + started + line('4711', 'SAVE CLICKED', '11x'), true, 4, 'UNKNOWN', damaged(4), false],
    ['a line of three fields', H + run + started + `${T}\t4711\tSAVE CLICKED\r\n`, true, 4, 'UNKNOWN', damaged(4), false],
    ['an empty line between lines', H + run + '\r\n' + started, true, 3, 'UNKNOWN', damaged(3), false],
    ['the damage before a pager\'s lines counts for it too', H + run + 'x\r\n' + started, true, 3, 'UNKNOWN', damaged(3), false],
    // Not damage.
    ['comments and a whole last line', H + '# a comment\r\n' + run + started + '#\r\n', true, null, 'NOT SENT',
      `${how}: it never reached the click on save`, true],
  ];
  cases.forEach(([what, text, complete, line1, outcome, reason, retry]) => {
    it(`${what}: ${outcome}`, () => {
      const kept = record.parse(text, { complete });
      assert.equal(kept.damaged, line1);
      const decided = record.decide(kept, '4711', how);
      assert.deepEqual([decided.outcome, decided.reason, decided.retry], [outcome, reason, retry]);
      // Another pager of the same run, never taken up, is unknown too in a
      // damaged record.
      const other = record.decide(kept, '4712', how);
      assert.deepEqual([other.outcome, other.retry], line1 === null ? ['NOT SENT', true] : ['UNKNOWN', false]);
    });
  });

  it('a record read from its folder is read as complete; one that cannot be read is unknown', () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-record-'));
    made.folders.push(folder);
    fs.writeFileSync(path.join(folder, record.RESULTS), H + run + started + `${T}\t4711\tSAVE CLI`);
    assert.equal(record.read(folder).damaged, 4);
    assert.equal(record.read(folder, { complete: false }).damaged, null);
    fs.rmSync(path.join(folder, record.RESULTS));
    const none = record.decide(record.read(folder), '4711', how);
    assert.deepEqual([none.outcome, none.retry], ['NOT SENT', true]);
    fs.mkdirSync(path.join(folder, record.RESULTS));
    const unreadable = record.decide(record.read(folder), '4711', how);
    assert.deepEqual([unreadable.outcome, unreadable.retry], ['UNKNOWN', false]);
    assert.match(unreadable.reason, /^the results record could not be read \(EISDIR\): the script ended with exit code 3, /);
  });
});

describe('a damaged record recovered for pages.log', () => {
  const H = '#PagerResults 2\r\n';
  const line = (time, pager, event, step = '0', detail = '') => `${time}\t${pager}\t${event}\t${step}\t${detail}\r\n`;
  const gone = () => Number(childProcess.spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']).stdout.toString());
  const how = 'send-page had ended; the script stopped before its last line';
  const cases = [
    // what, the record after its RUN line, the lines expected ([pager, outcome, reason])
    ['a fragment on its own line', (t) => line(t, '5', 'STARTED') + `${t}\t5\tSAVE CLI\r\n`, [
      ['5', 'UNKNOWN', `the results record is damaged (line 4): ${how}, and no decision for this pager could be read`],
      ['6', 'UNKNOWN', `the results record is damaged (line 4): ${how}, and no decision for this pager could be read`]]],
    // The script is gone: its last line without an LF is all it wrote.
    ['a last line without its LF', (t) => line(t, '5', 'STARTED') + `${t}\t5\tSAVE CLI`, [
      ['5', 'UNKNOWN', `the results record is damaged (line 4): ${how}, and no decision for this pager could be read`],
      ['6', 'UNKNOWN', `the results record is damaged (line 4): ${how}, and no decision for this pager could be read`]]],
    ['a decision, then damage', (t) => line(t, '5', 'STARTED') + line(t, '5', 'NOT SENT', '102', 'no paging board frame (step 102)') + 'x\r\n', [
      ['5', 'NOT SENT', 'no paging board frame (step 102)'],
      ['6', 'UNKNOWN', `the results record is damaged (line 5): ${how}, and no decision for this pager could be read`]]],
  ];
  for (const [what, rest, expected] of cases) {
    it(what, async () => {
      const bundle = makeBundle();
      const folder = path.join(bundle, 'runs', '20261217-094107-1');
      fs.mkdirSync(folder, { recursive: true });
      const t = new Date(Date.now() - 60000).toISOString();
      const pid = gone();
      fs.writeFileSync(path.join(folder, record.RESULTS), H + line(t, '-', 'RUN', '0', `pid=${pid} pagers=2`) + rest(t));
      fs.writeFileSync(path.join(folder, 'send-page-run.json'), JSON.stringify({ pid, pagers: ['5', '6'] }));
      const { overrides, lines } = config(bundle);
      assert.equal(await desk.main(['--history'], overrides), 0, lines.join('\n'));
      assert.deepEqual(logLines(bundle).map((l) => [l[1], l[2], l[3]]), expected);
    });
  }
});

describe('a page', () => {
  it('sent: exit 0, its own run folder, its record, one log line', async () => {
    const bundle = makeBundle();
    const calls = path.join(bundle, 'calls');
    const { overrides, lines } = config(bundle, { FAKE_GENERATOR_CALLS: calls });
    const when = new Date(2026, 11, 17, 9, 41, 7);
    assert.equal(await desk.main(['501689', 'Flood warning', '10.0.0.1'], Object.assign(overrides, { now: () => when })), 0);
    assert.equal(lines.at(-1), 'PAGE SENT to 501689');
    // The list script for the one pager: the pager named twice.
    assert.deepEqual(fs.readFileSync(calls, 'utf8').split('\n').filter(Boolean), ['501689']);
    const runs = fs.readdirSync(path.join(bundle, 'runs'));
    assert.deepEqual(runs, ['20261217-094107-1']);
    const run = path.join(bundle, 'runs', runs[0]);
    for (const name of ['generate.txt', 'SendPageViaKAVIIMS.js', 'script.txt', 'PagerResults.txt', 'send-page-run.json']) {
      assert.ok(fs.existsSync(path.join(run, name)), name);
    }
    assert.match(fs.readFileSync(path.join(run, 'generate.txt'), 'utf8'), / sMsg=Flood warning\r\n/);
    assert.match(fs.readFileSync(path.join(run, 'script.txt'), 'utf8'), /Click #mySaveButton/);
    assert.match(fs.readFileSync(path.join(run, 'PagerResults.txt'), 'utf8'), /^#PagerResults 2\r\n[^\n]*\t-\tRUN\t/);
    const log = logLines(bundle);
    assert.equal(log.length, 1);
    assert.equal(log[0][0], isoLocal(when));
    assert.deepEqual(log[0].slice(1), ['501689', 'SENT', '-', path.join('runs', '20261217-094107-1'), '-']);
    assert.match(log[0][0], /^2026-12-17T09:41:07[+-]\d\d:\d\d$/);
    // The screen of a single page.
    assert.deepEqual(lines.slice(0, -1).map((l) => l.replace(/^ +[0-9]+ s {2}501689 {2}/, '')),
      ['started', 'signed in', 'board open', 'save clicked', 'sent (confirmed)']);
  });

  const blanks = [
    // message, said to be typed with blanks
    ['Flood warning\r\nreport to EOC', true],
    ['Flood\nwarning', true],
    ['Flood\rwarning', true],
    ['Flood\twarning', true],
    ['Flood warning, report to EOC', false],
    ['Flood\u000bwarning', false],
  ];
  for (const [message, said] of blanks) {
    it(`a message ${JSON.stringify(message)}: ${said ? 'one NOTE line before the page' : 'no NOTE line'}`, async () => {
      const bundle = makeBundle();
      const { overrides, lines } = config(bundle);
      assert.equal(await desk.main(['4711', message], overrides), 0, lines.join('\n'));
      const notes = lines.filter((l) => l.startsWith('NOTE'));
      assert.deepEqual(notes, said ? ['NOTE: the message\'s line breaks and tabs are typed as blanks'] : []);
      if (said) assert.equal(lines[0], notes[0]);
      assert.equal(lines.at(-1), 'PAGE SENT to 4711');
    });
  }

  it('gets a new folder when the name is taken', async () => {
    const bundle = makeBundle();
    const when = new Date(2026, 11, 17, 9, 41, 7);
    fs.mkdirSync(path.join(bundle, 'runs', '20261217-094107-1'), { recursive: true });
    const { overrides } = config(bundle);
    assert.equal(await desk.main(['1', 'x'], Object.assign(overrides, { now: () => when })), 0);
    assert.deepEqual(fs.readdirSync(path.join(bundle, 'runs')).sort(), ['20261217-094107-1', '20261217-094107-2']);
    assert.deepEqual(fs.readdirSync(path.join(bundle, 'runs', '20261217-094107-1')), []);
  });

  const check = ' — check the portal before sending again';
  const outcomes = [
    // what the pager meets, more environment, exit, last line
    ['not-sent', {}, EXIT.NOT_SENT, 'PAGE NOT SENT to 4711: no paging board frame (step 102)'],
    ['unknown', {}, EXIT.UNKNOWN, `PAGE OUTCOME UNKNOWN for 4711: no answer to the save within 10 sec (step 112)${check}`],
    ['save-500', {}, EXIT.UNKNOWN, `PAGE OUTCOME UNKNOWN for 4711: the portal answered the save with HTTP 500 (step 112)${check}`],
    ['save-400', {}, EXIT.NOT_SENT, 'PAGE NOT SENT to 4711: the portal answered the save with HTTP 400 (step 112)'],
    // A record line written short, then the click anyway: the damage may
    // hide the click.
    ['short-after-save', {}, EXIT.UNKNOWN, 'PAGE OUTCOME UNKNOWN for 4711: the results record is damaged (line 4): the script ended with ' +
      `exit code 3, and no decision for this pager could be read${check}`],
    ['short-before-save', {}, EXIT.NOT_SENT, 'PAGE NOT SENT to 4711: the results file could not be written: only 36 of 49 bytes written'],
    // A crash after the confirmed save (Node.js ends with 1 on an uncaught
    // error, taskkill /F with 1): sent, as the record says.
    ['sent-then-exit1', {}, EXIT.SENT, 'PAGE SENT to 4711'],
    ['sent', { FAKE_LIST_EXIT: '1' }, EXIT.SENT, 'PAGE SENT to 4711'],
    // The save clicked, then exit 1 before any answer: unknown, never not sent.
    ['exit1-after-save', {}, EXIT.UNKNOWN,
      `PAGE OUTCOME UNKNOWN for 4711: the script ended with exit code 1 after the click on save, before the portal's answer${check}`],
    ['die-after-save', {}, EXIT.UNKNOWN,
      `PAGE OUTCOME UNKNOWN for 4711: the script was ended by SIGKILL after the click on save, before the portal's answer${check}`],
    ['silent', { FAKE_LIST_EXIT: '7' }, EXIT.UNKNOWN,
      `PAGE OUTCOME UNKNOWN for 4711: the script ended with exit code 7 after the click on save, before the portal's answer${check}`],
    ['silent', { FAKE_LIST_EXIT: '0' }, EXIT.UNKNOWN,
      `PAGE OUTCOME UNKNOWN for 4711: the script ended with exit code 0 after the click on save, before the portal's answer${check}`],
    // The console's words decide nothing.
    ['console-only', {}, EXIT.NOT_SENT, 'PAGE NOT SENT to 4711: the script ended with exit code 1: it never reached the click on save'],
    ['sent', { FAKE_LIST_RECORD: 'old' }, EXIT.SENT, 'PAGE SENT to 4711'],
  ];
  for (const [plan, env, code, last] of outcomes) {
    it(`${plan} ${JSON.stringify(env)}: exit ${code}`, async () => {
      const bundle = makeBundle();
      const { overrides, lines } = config(bundle, Object.assign({ FAKE_LIST_PLAN: JSON.stringify({ 4711: plan }) }, env));
      assert.equal(await desk.main(['4711', 'x'], overrides), code, lines.join('\n'));
      assert.equal(lines.at(-1), last);
      const log = logLines(bundle);
      assert.equal(log.length, 1);
      assert.equal(log[0][2], { 0: 'SENT', 1: 'NOT SENT', 3: 'UNKNOWN' }[code]);
      assert.equal(log[0][3], last.startsWith('PAGE SENT') ? '-' : last.replace(/^[^:]*: /, '').replace(/ — check.*/, ''));
    });
  }

  const stopped = [
    // what the pager meets, exit, last line
    ['hang-before-save', EXIT.NOT_SENT, 'PAGE NOT SENT to 4711: the script did not end in time and was stopped: it never reached the click on save'],
    ['hang-after-save', EXIT.UNKNOWN, 'PAGE OUTCOME UNKNOWN for 4711: the script did not end in time and was stopped after the click on save, ' +
      'before the portal\'s answer — check the portal before sending again'],
  ];
  for (const [plan, code, last] of stopped) {
    it(`a script that hangs (${plan}) is stopped: exit ${code}`, async () => {
      const bundle = makeBundle();
      const { overrides, lines } = config(bundle, { FAKE_LIST_PLAN: JSON.stringify({ 4711: plan }) }, { listTimeoutMs: () => 1500 });
      assert.equal(await desk.main(['4711', 'x'], overrides), code);
      assert.equal(lines.at(-1), last);
    });
  }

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

  it('no node_modules or no password: exit 1, nothing run, tried again with --retries', async () => {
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
      // Nothing went out: safe to send again, and each retry said so.
      assert.equal(logLines(bundle).length, 4);
      assert.equal(lines.filter((l) => / not sent, before the click on save: /.test(l)).length, 3, lines.join('\n'));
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

describe('one attempt (attempt.js)', () => {
  it('each pager\'s result carries what a report needs: outcome, reason, step, the record\'s times, run folder', async () => {
    const bundle = makeBundle();
    const { overrides } = config(bundle, { FAKE_LIST_PLAN: JSON.stringify({ 12: 'not-sent', 13: 'unknown' }) });
    const seen = [];
    const done = await helpers.desk('attempt').attempt({ pagers: ['11', '12', '13'], message: 'x', syslogServer: '', callout: 'EOC' },
      desk.defaultConfig(overrides), { onDecision: (pager, result) => seen.push([pager, result.outcome]) });
    const iso = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
    const fields = ['pager', 'outcome', 'reason', 'code', 'step', 'started', 'saveClicked', 'decided', 'folder', 'retry'];
    const expected = {
      11: { outcome: 'SENT', reason: '', code: 0, step: '112', clicked: true, retry: false },
      12: { outcome: 'NOT SENT', reason: 'no paging board frame (step 102)', code: 1, step: '102', clicked: false, retry: true },
      13: { outcome: 'UNKNOWN', reason: 'no answer to the save within 10 sec (step 112)', code: 3, step: '112', clicked: true, retry: false },
    };
    assert.deepEqual([...done.results.keys()], ['11', '12', '13']);
    for (const [pager, want] of Object.entries(expected)) {
      const result = done.results.get(pager);
      assert.deepEqual(Object.keys(result).filter((k) => fields.includes(k)).sort(), fields.slice().sort(), pager);
      assert.deepEqual([result.pager, result.outcome, result.reason, result.code, result.step, result.retry],
        [pager, want.outcome, want.reason, want.code, want.step, want.retry], pager);
      assert.match(result.started, iso, pager);
      assert.match(result.decided, iso, pager);
      if (want.clicked) assert.match(result.saveClicked, iso, pager);
      else assert.equal(result.saveClicked, null, pager);
      assert.equal(result.folder, done.folder);
    }
    // Each decision as it came, in the script's order, once.
    assert.deepEqual(seen, [['11', 'SENT'], ['12', 'NOT SENT'], ['13', 'UNKNOWN']]);
    assert.deepEqual(logLines(bundle).map((l) => [l[1], l[2], l[5]]), [['11', 'SENT', 'EOC'], ['12', 'NOT SENT', 'EOC'], ['13', 'UNKNOWN', 'EOC']]);
  });
});

describe('--retries', () => {
  const cases = [
    // what each attempt meets, more environment, retries, attempts made, exit
    [['not-sent', 'not-sent', 'sent'], {}, 2, 3, 0],
    [['not-sent', 'not-sent', 'not-sent'], {}, 2, 3, 1],
    [['not-sent', 'sent'], {}, 0, 1, 1],
    // Unknown: never paged again.
    [['save-500', 'sent'], {}, 3, 1, 3],
    [['unknown', 'sent'], {}, 3, 1, 3],
    [['exit1-after-save', 'sent'], {}, 3, 1, 3],
    // A record line written short after the click: damaged, unknown.
    [['short-after-save', 'sent'], {}, 2, 1, 3],
    // The portal refused the save: nothing went out, paged again.
    [['save-400', 'sent'], {}, 3, 2, 0],
    [['save-400', 'save-400', 'save-400'], {}, 2, 3, 1],
    // Written short before the click, which the script then never made.
    [['short-before-save', 'sent'], {}, 2, 2, 0],
    // Killed before the click, which its record proves: paged again.
    [['die-before-save', 'sent'], {}, 3, 2, 0],
    // No record: the script clicks nothing without it.
    [['sent'], { FAKE_LIST_RECORD: 'none' }, 2, 3, 1],
    // The generator failed: nothing ran, tried again.
    [['sent'], { FAKE_GENERATOR: 'failed-report' }, 2, 3, 2],
  ];
  for (const [plan, env, retries, attempts, code] of cases) {
    it(`${plan.join(',')} ${JSON.stringify(env)} with --retries ${retries}: ${attempts} attempts, exit ${code}`, async () => {
      const bundle = makeBundle();
      const counter = path.join(bundle, 'counter');
      const calls = path.join(bundle, 'calls');
      const { overrides, lines } = config(bundle, Object.assign({
        FAKE_LIST_PLAN: JSON.stringify({ 4711: plan }), FAKE_COUNTER: counter, FAKE_GENERATOR_CALLS: calls,
      }, env));
      assert.equal(await desk.main(['--retries', String(retries), '4711', 'x'], overrides), code, lines.join('\n'));
      assert.equal(fs.readFileSync(calls, 'utf8').split('\n').filter(Boolean).length, attempts);
      if (!env.FAKE_LIST_RECORD && !env.FAKE_GENERATOR) assert.equal(fs.readFileSync(`${counter}.4711`, 'utf8').length, attempts);
      else if (env.FAKE_GENERATOR) assert.ok(!fs.existsSync(`${counter}.4711`), 'no script ran');
      const log = logLines(bundle);
      assert.equal(log.length, attempts);
      assert.equal(new Set(log.map((line) => line[4])).size, attempts, 'each attempt in its own folder');
    });
  }
});

describe('runs side by side', () => {
  for (const count of [2, 8]) {
    it(`${count} processes in one bundle each page their own pager once`, async () => {
      const bundle = makeBundle({ modules: true });
      const pages = path.join(bundle, 'received.jsonl');
      const results = await Promise.all(Array.from({ length: count },
        (_, i) => helpers.startCommand(bundle, [String(1000 + i), `message ${i}`], { FAKE_PAGES: pages }, { pids: made.pids }).done));
      results.forEach(({ code, out, stdout }, i) => {
        assert.equal(code, 0, out);
        assert.match(stdout, new RegExp(`PAGE SENT to ${1000 + i}\\r\\n$`));
      });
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
      /^FAIL browser: only .*chrome64.exe is installed, which the program does not look for/,
      /^FAIL password: DESK_TEST_PASSWORD is not set/,
      /^FAIL portal: http:\/\/127.0.0.1:9 does not answer \(ECONNREFUSED\)/,
      /^FAIL syslog server: no-such-host.invalid does not resolve/,
      /^CHECK FAILED: 7 of 7 items$/,
    ];
    assert.equal(lines.length, expected.length, lines.join('\n'));
    expected.forEach((pattern, i) => assert.match(lines[i], pattern));
  });

  // A good desk but for one item: the failed item has its FAIL line, a
  // WARN never fails, and the count is the FAIL lines'.
  const oneItem = [
    // what, the desk's change, status of the item, its text, exit, last line
    ['only a 64-bit Chrome', (bundle) => ({ browserPaths: [path.join(bundle, 'none.exe')], chrome64: path.join(bundle, 'chrome64.exe') }),
      'FAIL', /^browser: only .*chrome64\.exe is installed/, 5, 'CHECK FAILED: 1 of 7 items'],
    ['what puppeteer-core asks for cannot be read', (bundle) => {
      fs.writeFileSync(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'), JSON.stringify({ version: '24.43.1' }));
      return {};
    }, 'WARN', /^Node\.js v20\.20\.2 \(what puppeteer-core asks for could not be read\)$/, 0, 'CHECK PASSED: 7 items'],
    ['no syslog server in force', () => ({}), 'WARN', /^syslog server: none in force/, 0, 'CHECK PASSED: 7 items'],
  ];
  for (const [what, change, status, text, code, last] of oneItem) {
    it(`${what}: ${status}, exit ${code}`, async () => {
      await withPortal(async (portal) => {
        const bundle = makeBundle({ portal });
        fs.writeFileSync(path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), '');
        fs.writeFileSync(path.join(bundle, 'chrome64.exe'), '');
        const { overrides, lines } = checkConfig(bundle);
        Object.assign(overrides, change(bundle));
        const argv = what === 'no syslog server in force' ? ['--check'] : ['--check', 'localhost'];
        assert.equal(await desk.main(argv, overrides), code, lines.join('\n'));
        assert.equal(lines.at(-1), last);
        const items = lines.slice(0, -1);
        assert.equal(items.length, 7, lines.join('\n'));
        const odd = items.filter((l) => !l.startsWith('ok   '));
        assert.equal(odd.length, 1, lines.join('\n'));
        assert.equal(odd[0].slice(0, 5), status.padEnd(5));
        assert.match(odd[0].slice(5), text);
        assert.equal(items.filter((l) => l.startsWith('FAIL ')).length, Number(/([0-9]+) of/.exec(last)?.[1] || 0));
      });
    });
  }

  it('no node_modules', async () => {
    const bundle = makeBundle({ modules: false });
    const { overrides, lines } = checkConfig(bundle);
    assert.equal(await desk.main(['--check'], overrides), 5);
    assert.ok(lines.includes('FAIL node_modules: puppeteer-core is not installed: run npm ci in the bundle\'s program folder'), lines.join('\n'));
  });

  it('compares versions', () => {
    for (const [version, minimum, ok] of [['v20.20.2', '18', true], ['v18.0.0', '18', true], ['v17.9.9', '18', false],
      ['v22.11.0', '22.12.0', false], ['v22.12.0', '22.12.0', true], ['v23.0.0', '22.12.0', true]]) {
      assert.equal(versionAtLeast(version, minimum), ok, `${version} ${minimum}`);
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
    const text = isoLocal(date);
    assert.match(text, /^2026-01-02T03:04:05[+-]\d\d:\d\d$/);
    const sign = text[19] === '-' ? -1 : 1;
    assert.equal(sign * (Number(text.slice(20, 22)) * 60 + Number(text.slice(23, 25))), offset + 0);
  });

  it('keeps a reason and a call-out name on their line of pages.log, in their field', () => {
    const bundle = path.join(os.tmpdir(), 'desk-log-line');
    const line = logLine(bundle, {
      when: new Date(2026, 0, 2, 3, 4, 5), pager: '4711', outcome: 'NOT SENT',
      reason: '\tthe portal said:\r\n\x07 no\x7f\x1b[0m ', folder: path.join(bundle, 'runs', 'r1'), callout: 'EOC\tnight\r\n',
    });
    assert.ok(line.endsWith('\r\n'), JSON.stringify(line));
    const fields = line.slice(0, -2).split('\t');
    assert.deepEqual(fields.slice(1), ['4711', 'NOT SENT', 'the portal said:  no [0m', path.join('runs', 'r1'), 'EOC night']);
    assert.doesNotMatch(line.slice(0, -2), /[\u0000-\u0008\u000a-\u001f\u007f]/);
  });
});
