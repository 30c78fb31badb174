'use strict';
// The desk's whole path under Wine, in the unpacked release bundle: Wine's cmd
// runs send-page.cmd, which runs send-page.js on a Windows Node.js; that runs
// the bundle's program and its script, and the script drives a browser
// (Debian's Chromium behind tests/tools/browser_shim.cpp, put at the Edge
// path) to the rehearsal portal on 127.0.0.1. Every command is written into a
// batch file first, as a desk or a scheduled task would type it.
//
// Needs, from tests/bundle_test.sh: DESK_DIR (the unpacked bundle, inside the
// Wine prefix), DESK_WINE_RUN (tools/wine-run.sh), DESK_WINE_NODE (a Windows
// node.exe), DESK_BROWSER_SHIM (browser_shim.exe) and KAV_WINEPREFIX; and a
// private network namespace with its own resolver and mounts
// (tests/private-network.sh), with a Wine server of its own there
// (tests/wine-session.sh; desk/test/wine-helpers.js). DESK_RUNS_AT_ONCE
// lists how many pages to start together (default "2"); DESK_CALLOUT_SOAK=1
// adds the call-outs of 10 and 50 pagers in one session, one with faults,
// one against a portal that keeps one session per account and one whose
// session is ended halfway, that make desk-soak measures. DESK_SHARD=K/N
// runs every N-th case from the K-th on and skips the others: make test runs
// the suite in two halves side by side, each in a prefix of its own.
const assert = require('assert/strict');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { before, after, describe } = require('node:test');
const { desk, skip, setUpDesk, listenSyslog, listenPortal, closePortal, runWine } = require('./wine-helpers');
const { shardedIt } = require('../../tools/rehearsal-portal/suite');

const it = shardedIt('DESK_SHARD');

const atOnce = (process.env.DESK_RUNS_AT_ONCE || '2').split(/\s+/).filter(Boolean).map(Number);

let portal = null;
let tools = null;
let syslog = null;
const password = crypto.randomBytes(12).toString('base64url');
let batchCount = 0;
// The portal that keeps one session per account, as the real one does: a
// sign-in ends the account's earlier sessions.
const ONE_SESSION = [['one-session', true]];

// faults: the portal's staged faults, [name, value] pairs (its sign-ins are
// counted in portal.signins).
async function startPortal(pagerFaults = new Map(), faults = []) {
  process.env.DESK_PORTAL_PASSWORD = password;
  portal = await listenPortal({
    passwordEnv: 'DESK_PORTAL_PASSWORD', record: path.join(desk, '..', 'portal-pages.json'), pagerFaults, faults: new Map(faults),
  });
}

async function stopPortal() {
  await closePortal(portal);
  portal = null;
}

// Runs send-page in the bundle's folder. A text is one command line, written
// into a batch file and run from there as a desk or a scheduled task types it
// (nothing of the test's own quoting is involved); the batch file is read in
// the console's code page, so it keeps to ASCII. An array is handed to
// "cmd /c" as Wine's command line, in Unicode, as Task Scheduler hands its
// arguments over. Output goes to a file either way: the Windows Node.js
// under Wine cannot open a Unix pipe as its standard output. apart: standard
// error to a file of its own, standard output kept as its bytes (raw) too.
// folder: another bundle's folder to run it in.
function sendPage(command, env = {}, timeoutMs = 300000, { apart = false, folder = desk } = {}) {
  batchCount += 1;
  const name = `typed-${process.pid}-${batchCount}.cmd`;
  const output = path.join(folder, `typed-${process.pid}-${batchCount}.txt`);
  const errors = path.join(folder, `typed-${process.pid}-${batchCount}.err.txt`);
  const second = apart ? `2>${path.basename(errors)}` : '2>&1';
  let args;
  if (Array.isArray(command)) {
    args = ['cmd', '/c'].concat(command, [`>${path.basename(output)}`, second]);
  } else {
    assert.match(command, /^[\x20-\x7e]*$/, 'a batch file line in ASCII');
    fs.writeFileSync(path.join(folder, name), `@echo off\r\n${command} >"${path.basename(output)}" ${second}\r\n`);
    args = ['cmd', '/c', name];
  }
  // Wine's processes that outlive the command keep its output open: 5 s
  // after the command itself ended is enough.
  return runWine(args, { env: Object.assign({ KAVIIMS_PASSWORD: password }, env), broker: tools.broker, timeoutMs, closeAfterExitMs: 5000, cwd: folder })
    .then(({ code, text }) => {
      fs.rmSync(path.join(folder, name), { force: true });
      const raw = fs.existsSync(output) ? fs.readFileSync(output) : Buffer.alloc(0);
      text += raw.toString('utf8');
      fs.rmSync(output, { force: true });
      const stderr = fs.existsSync(errors) ? fs.readFileSync(errors, 'utf8') : '';
      fs.rmSync(errors, { force: true });
      text = text.replace(/\r/g, '');
      const lines = text.split('\n').filter((l) => l.trim() !== '');
      return { code, text, last: lines.at(-1) || '', raw, stderr };
    });
}

function logLines(folder = desk) {
  const file = path.join(folder, 'pages.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\r\n').filter(Boolean).map((line) => line.split('\t'));
}

function pagesFor(pager) {
  return portal.pages.filter((page) => page.pagerNumber === String(pager));
}

// Messages a desk types; cmd keeps them inside double quotes. (A "%" is left
// out here: Wine's cmd expands it a second time inside %*, which Windows does
// not; the module's own tests carry it. Accents go through "cmd /c" below.)
// What the release zip's folder holds at its top, beside program\.
const RELEASE_TOP = ['send-page.cmd', 'SETTINGS.txt', 'groups.txt', 'DESK-CARD.txt', 'OPERATING.md', 'REFERENCE.md',
  'send-page-task.xml', 'send-page-probe-task.xml', 'SHA256SUMS.txt'];

const MESSAGES = [
  'Evacuate now! Gate 4!',
  'up^down ^^ and a lone ^',
  'Tea & Cake && more',
  'a | b || c, <b> > 3 < 4',
  "it's 'quoted'",
  'C:\\path\\file.txt',
  'x'.repeat(1000),
];

describe('send-page under Wine', { skip, concurrency: false }, () => {
  before(async () => {
    tools = await setUpDesk();
    syslog = await listenSyslog();
    await startPortal();
  });

  after(async () => {
    await stopPortal();
    if (tools) await tools.undo();
    if (syslog) syslog.close();
  });

  it('--check passes on the installed desk', { timeout: 120000 }, async () => {
    const result = await sendPage('send-page.cmd --check 127.0.0.1');
    assert.equal(result.code, 0, result.text);
    assert.equal(result.last, 'CHECK PASSED: 7 items', result.text);
    assert.match(result.text, /^ok {3}browser: C:\\Program Files \(x86\)\\Microsoft\\Edge\\Application\\msedge\.exe$/m);
    assert.match(result.text, /^ok {3}portal: http:\/\/127\.0\.0\.1:8089 answers \(HTTP 302\)$/m);
    assert.ok(!result.text.includes(password), 'the password is shown');
  });

  // The first page of each set goes through "cmd /c" with accents; the
  // others are typed into batch files, each with a message of the table.
  for (const count of atOnce) {
    it(`${count} pages started together each go out once and keep their history`, { timeout: 600000 }, async () => {
      // Left in the folder by the old way of running: neither may be used.
      fs.writeFileSync(path.join(desk, 'generate.txt'), ' iPagerNo=2222\r\n\r\n Done! Run:- node SendPageViaKAVIIMS.js\r\n');
      fs.writeFileSync(path.join(desk, 'SendPageViaKAVIIMS.js'), 'process.exit(0)\r\n');
      const before = logLines().length;
      const delays = [0, 800, 100, 400, 0, 200, 600, 300];
      const runs = Array.from({ length: count }, (_, i) => ({
        pager: 6000 + count * 10 + i,
        message: i === 0 ? `Desk check ${count}: Café é — ü, flood at gate 4 & rising` : MESSAGES[(count + i) % MESSAGES.length],
        delay: delays[i % delays.length],
      }));
      const results = await Promise.all(runs.map((run, i) => new Promise((resolve) => setTimeout(resolve, run.delay))
        .then(() => sendPage(i === 0 ? ['send-page.cmd', String(run.pager), run.message, '127.0.0.1']
          : `send-page.cmd ${run.pager} "${run.message}" 127.0.0.1`))));
      results.forEach((result, i) => {
        assert.equal(result.code, 0, result.text);
        assert.equal(result.last, `PAGE SENT to ${runs[i].pager}`, result.text);
        const pages = pagesFor(runs[i].pager);
        assert.equal(pages.length, 1, `pager ${runs[i].pager} paged ${pages.length} times`);
        assert.ok(pages[0].comments.endsWith(` ${runs[i].message}`), JSON.stringify(pages[0].comments));
      });
      assert.equal(pagesFor(2222).length, 0, 'the stale script ran');
      const log = logLines().slice(before);
      assert.equal(log.length, count);
      for (const line of log) {
        assert.equal(line.length, 6, JSON.stringify(line));
        assert.equal(line[5], '-');
        assert.match(line[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
        assert.deepEqual(line.slice(2, 4), ['SENT', '-']);
        assert.match(line[4], /^runs\\\d{8}-\d{6}-\d+$/);
        const run = path.join(desk, line[4].replace(/\\/g, '/'));
        for (const name of ['generate.txt', 'SendPageViaKAVIIMS.js', 'PagerMessage.json', 'PagerJob.json', 'PagerResults.txt']) {
          assert.ok(fs.existsSync(path.join(run, name)), `${line[4]}: ${name}`);
        }
        // The script's console, for a page whose own script ran; one handed
        // to another's session has that session's record instead.
        const info = JSON.parse(fs.readFileSync(path.join(run, 'send-page-run.json'), 'utf8'));
        assert.equal(fs.existsSync(path.join(run, 'script.txt')), !info.session, `${line[4]}: script.txt`);
      }
      assert.deepEqual(log.map((line) => Number(line[1])).sort(), runs.map((run) => run.pager).sort());
      assert.equal(new Set(log.map((line) => line[4])).size, count);
      assert.ok(syslog.datagrams.some((d) => d.endsWith(':112 - Wait 10 sec for page to be sent before closing browser.')));
    });
  }

  // A call-out: the screen's state lines for each pager, one final line each,
  // the summary, pages.log with the call-out's name, and --history.
  async function callOut(command, pagers) {
    const before = logLines().length;
    const started = Date.now();
    const result = await sendPage(command);
    const seconds = (Date.now() - started) / 1000;
    const log = logLines().slice(before);
    process.stdout.write(`# ${command}: exit ${result.code} in ${seconds.toFixed(1)} s, load ${require('os').loadavg().map((l) => l.toFixed(1)).join(' ')}\n`);
    for (const line of result.text.split('\n')) process.stdout.write(`#   ${line}\n`);
    return { result, log, seconds };
  }

  // A call-out in one portal session: the session's lines, each pager's
  // state lines, one final line each, pages.log with the session's run
  // folder (its list script's PagerResults.txt there).
  function checkCallOut({ result, log }, name, outcomes) {
    const pagers = Object.keys(outcomes);
    const lines = result.text.split('\n').filter(Boolean);
    assert.ok(lines.some((l) => new RegExp(`^ +[0-9]+ s {2}session +signing in: ${pagers.join(' ')}$`).test(l)), result.text);
    assert.ok(lines.some((l) => /^ +[0-9]+ s {2}session +signed in$/.test(l)), result.text);
    assert.equal(new Set(log.map((line) => line[4])).size, 1, 'one run folder');
    const run = path.join(desk, log[0][4].replace(/\\/g, '/'));
    // The record as the desk reads it (the bundle's own record.js).
    const kept = require(path.join(desk, 'program', 'record.js')).read(run);
    assert.match(fs.readFileSync(path.join(run, 'generate.txt'), 'utf8'), new RegExp(`^ iPagerNo=${pagers.join(',')}\r$`, 'm'));
    for (const pager of pagers) {
      const last = { SENT: `PAGE SENT to ${pager}`, 'NOT SENT': `PAGE NOT SENT to ${pager}: `, UNKNOWN: `PAGE OUTCOME UNKNOWN for ${pager}: ` }[outcomes[pager]];
      assert.equal(lines.filter((l) => l.startsWith(last)).length, 1, `${pager}: ${last}\n${result.text}`);
      const states = lines.filter((l) => new RegExp(`^ +[0-9]+ s {2}${pager} +[a-zA-Z]`).test(l)).map((l) => l.replace(/^ +[0-9]+ s {2}[0-9]+ +/, ''));
      assert.equal(states[0], 'started', result.text);
      if (outcomes[pager] === 'SENT') {
        // A pager taken up again after a sign-in again starts over.
        const last = states.map((s, i) => (s.startsWith('started') ? i : -1)).filter((i) => i >= 0).at(-1);
        assert.deepEqual(states.slice(last + 1), ['board open', 'save clicked', 'sent (confirmed)'], result.text);
        const entry = kept.pagers.get(String(pager));
        assert.ok(entry && entry.saveClicked !== null && entry.decision && entry.decision.outcome === 'SENT', `${pager}: ${JSON.stringify(entry)}`);
      }
      const paged = pagesFor(pager).length;
      assert.equal(paged, outcomes[pager] === 'SENT' ? 1 : 0, `pager ${pager} paged ${paged} times`);
    }
    assert.deepEqual(log.map((line) => line[1]).sort(), pagers.slice().sort(), 'one attempt a pager in pages.log');
    assert.ok(log.every((line) => line.length === 6 && line[5] === name && line[2] === outcomes[line[1]]), JSON.stringify(log));
    // No step lines of the script on the screen without --verbose.
    assert.ok(!/sendpageViaKAVIIMs\.js:/.test(result.text), result.text);
  }

  function summary(name, outcomes) {
    const pagers = Object.keys(outcomes);
    const of = (o) => pagers.filter((p) => outcomes[p] === o);
    const list = (some) => (some.length ? ` (${some.join(', ')})` : '');
    return `CALL-OUT ${name}: ${of('SENT').length} of ${pagers.length} sent, ${of('NOT SENT').length} not sent${list(of('NOT SENT'))}, ` +
      `${of('UNKNOWN').length} unknown${list(of('UNKNOWN'))}`;
  }

  it('a call-out of a group of 3 in one session (one sign-in), then --history', { timeout: 600000 }, async () => {
    fs.writeFileSync(path.join(desk, 'groups.txt'), '# the test\'s group\r\nEOC: 6301 6302 6303 6302\r\n');
    const outcomes = { 6301: 'SENT', 6302: 'SENT', 6303: 'SENT' };
    const before = portal.signins;
    const run = await callOut('send-page.cmd --group eoc "Call-out check: report to EOC" 127.0.0.1', outcomes);
    assert.equal(run.result.code, 0, run.result.text);
    assert.equal(portal.signins - before, 1, 'sign-ins at the portal');
    assert.equal(run.result.last, summary('EOC', outcomes));
    assert.match(run.result.text, /^CALL-OUT EOC: 3 pagers, in one portal session: 6301 6302 6303$/m);
    checkCallOut(run, 'EOC', outcomes);
    const shown = await sendPage('send-page.cmd --history 3');
    assert.equal(shown.code, 0, shown.text);
    const rows = shown.text.split('\n').filter(Boolean);
    assert.match(rows[0], /^TIME +PAGER +OUTCOME +CALL-OUT +RUN FOLDER +REASON$/);
    assert.equal(rows.length, 4, shown.text);
    assert.ok(rows.slice(1).every((row) => /^\S+ +630[123] +SENT +EOC +runs\\[0-9-]+ +-$/.test(row)), shown.text);
  });

  // send-page --json as a monitoring tool runs it: standard output alone is
  // one JSON document (UTF-8 without a byte-order mark, nothing after it),
  // valid by docs/send-page-report.schema.json, with the same exit code; a
  // save answered 500 is unknown (the portal may have stored the page as it
  // failed), with its reason and its step, and not safe to send again.
  it('--json: a call-out of 2, one save answered 500: one document, exit 3', { timeout: 600000 }, async () => {
    const { validate } = require('./json-schema');
    const schema = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'send-page-report.schema.json'), 'utf8'));
    await stopPortal();
    await startPortal(new Map([['6802', 'save-500']]));
    try {
      const message = 'JSON check: Caf\u00e9 S\u00fcd \u2014 it\'s C:\\temp\\file.txt';
      const result = await sendPage(['send-page.cmd', '--json', '6801,6802', message, '127.0.0.1'], {}, 300000, { apart: true });
      assert.equal(result.code, 3, `${result.text}\n${result.stderr}`);
      assert.ok(!(result.raw[0] === 0xef && result.raw[1] === 0xbb && result.raw[2] === 0xbf), 'a byte-order mark');
      const text = new TextDecoder('utf-8', { fatal: true }).decode(result.raw);
      assert.match(text, /^\{[\s\S]*\}\n$/);
      const document = JSON.parse(text);
      assert.deepEqual(validate(schema, document), [], text);
      assert.deepEqual([document.command, document.exitCode, document.request.message], ['call-out', 3, message]);
      assert.deepEqual(document.pagers.map((p) => [p.pager, p.outcome, p.safeToRetry]), [['6801', 'SENT', false], ['6802', 'UNKNOWN', false]]);
      assert.match(document.pagers[1].reason, /500/);
      assert.equal(document.pagers[1].step, 112);
      assert.match(document.pagers[0].folder, /^[A-Z]:\\.*\\runs\\\d{8}-\d{6}-\d+$/);
      assert.ok(!text.includes(password) && !result.stderr.includes(password), 'the password is shown');
      assert.deepEqual(pagesFor(6801).length, 1);
    } finally {
      await stopPortal();
      await startPortal();
    }
  });

  // The probe as the morning's scheduled task runs it, with --json: standard
  // output alone is one document valid by the schema, its steps the real
  // probe script's (the generator's --probe under Windows), one sign-in and
  // no request to the save; the syslog server is the one of the command line.
  it('--json --probe: passed, one document with its steps, one sign-in, no save request', { timeout: 300000 }, async () => {
    const { validate } = require('./json-schema');
    const schema = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'send-page-report.schema.json'), 'utf8'));
    const before = { signins: portal.signins, saves: portal.saveRequests, pages: portal.pages.length, log: logLines().length };
    const result = await sendPage('send-page.cmd --json --probe 127.0.0.1', {}, 300000, { apart: true });
    assert.equal(result.code, 0, `${result.text}\n${result.stderr}`);
    const text = new TextDecoder('utf-8', { fatal: true }).decode(result.raw);
    assert.match(text, /^\{[\s\S]*\}\n$/);
    const document = JSON.parse(text);
    assert.deepEqual(validate(schema, document), [], text);
    assert.deepEqual([document.command, document.exitCode, document.request, document.probe.result, document.probe.line],
      ['probe', 0, { syslogServer: '127.0.0.1' }, 'PASSED', 'PROBE PASSED']);
    assert.deepEqual(document.probe.steps.map((s) => `${s.status} ${s.step}`), ['ok browser', 'ok sign-in', 'ok screens', 'ok board',
      'ok pager field', 'ok message field', 'ok save button', 'ok close']);
    assert.match(document.probe.folder, /^[A-Z]:\\.*\\runs\\\d{8}-\d{6}-\d+$/);
    assert.deepEqual([portal.signins - before.signins, portal.saveRequests - before.saves, portal.pages.length - before.pages], [1, 0, 0]);
    const log = logLines().slice(before.log);
    assert.deepEqual(log.map((l) => [l[1], l[2]]), [['-', 'PROBE PASSED']]);
    assert.ok(!text.includes(password) && !result.stderr.includes(password), 'the password is shown');
  });

  // Two commands started together on one desk, against a portal that keeps
  // one session per account: the second finds the first's session through
  // the portal lock (a named pipe) and hands its pages to it: both go out,
  // with one sign-in.
  it('two send-page commands at once, one session per account: both go out', { timeout: 600000 }, async () => {
    await stopPortal();
    await startPortal(new Map(), ONE_SESSION);
    try {
      const before = portal.signins;
      const logged = logLines().length;
      const [single, list] = await Promise.all([
        sendPage('send-page.cmd 6511 "Two at once: the single page" 127.0.0.1'),
        new Promise((resolve) => setTimeout(resolve, 300))
          .then(() => sendPage('send-page.cmd 6512,6513 "Two at once: the call-out" 127.0.0.1')),
      ]);
      for (const line of [single.text, list.text].join('\n').split('\n')) process.stdout.write(`#   ${line}\n`);
      assert.equal(single.code, 0, single.text);
      assert.equal(single.last, 'PAGE SENT to 6511');
      assert.equal(list.code, 0, list.text);
      assert.match(list.last, /^CALL-OUT list-[0-9-]+: 2 of 2 sent, 0 not sent, 0 unknown$/);
      for (const pager of [6511, 6512, 6513]) assert.equal(pagesFor(pager).length, 1, `pager ${pager}`);
      // One of them handed its pages to the other's session: one sign-in.
      const handed = /^ +[0-9]+ s {2}\S+ +handed to the portal session of another send-page \(process [0-9]+\)/m;
      assert.equal([single.text, list.text].filter((text) => handed.test(text)).length, 1, `${single.text}\n${list.text}`);
      assert.equal(portal.signins - before, 1, 'sign-ins at the portal');
      assert.equal(logLines().length - logged, 3);
    } finally {
      await stopPortal();
      await startPortal();
    }
  });

  if (process.env.DESK_CALLOUT_SOAK === '1') {
    const pagers = (first, count) => Array.from({ length: count }, (_, i) => String(first + i));
    // Against a portal that keeps one session per account, as the real one
    // does; the times are held against their goals in the output only (the
    // machine's load decides them as much as the code does).
    for (const [count, goal] of [[10, 25], [50, 100]]) {
      it(`a call-out of ${count} pagers in one session`, { timeout: (300 + 60 * count) * 1000 }, async () => {
        await stopPortal();
        await startPortal(new Map(), ONE_SESSION);
        try {
          const list = pagers(count === 10 ? 6400 : 6600, count);
          const outcomes = Object.fromEntries(list.map((p) => [p, 'SENT']));
          const before = portal.signins;
          const run = await callOut(`send-page.cmd ${list.join(',')} "Soak call-out of ${count}" 127.0.0.1`, outcomes);
          assert.equal(run.result.code, 0, run.result.text);
          assert.match(run.result.last, new RegExp(`^CALL-OUT list-[0-9]{8}-[0-9]{6}: ${count} of ${count} sent, 0 not sent, 0 unknown$`));
          for (const pager of list) assert.equal(pagesFor(pager).length, 1, `pager ${pager}: ${run.result.text}`);
          checkCallOut(run, run.log[0][5], outcomes);
          assert.equal(portal.signins - before, 1, 'sign-ins at the portal');
          process.stdout.write(`# CALL-OUT-TIME ${count} pagers in one session: ${run.seconds.toFixed(1)} s ` +
            `(${(run.seconds / count).toFixed(1)} s a pager; goal ${goal} s: ${run.seconds <= goal ? 'met' : 'MISSED'})\n`);
        } finally {
          await stopPortal();
          await startPortal();
        }
      });
    }

    it('a call-out of 10 pagers with HTTP 500 to one save and no answer to another: exit 3', { timeout: 900000 }, async () => {
      const list = pagers(6500, 10);
      await stopPortal();
      await startPortal(new Map([[list[3], 'save-500'], [list[6], 'save-unanswered']]));
      try {
        const outcomes = Object.fromEntries(list.map((p) => [p, 'SENT']));
        outcomes[list[3]] = 'UNKNOWN';
        outcomes[list[6]] = 'UNKNOWN';
        const run = await callOut(`send-page.cmd --retries 1 ${list.join(',')} "Soak call-out with faults" 127.0.0.1`, outcomes);
        assert.equal(run.result.code, 3, run.result.text);
        assert.equal(run.result.last, summary(run.log[0][5], outcomes));
        // Neither is tried again: both saves were clicked.
        checkCallOut(run, run.log[0][5], outcomes);
        process.stdout.write(`# CALL-OUT-TIME 10 pagers with two faults: ${run.seconds.toFixed(1)} s\n`);
      } finally {
        await stopPortal();
        await startPortal();
      }
    });

    it('a call-out of 10 against a portal with one session per account: 10 of 10 with one sign-in', { timeout: 900000 }, async () => {
      await stopPortal();
      await startPortal(new Map(), ONE_SESSION);
      try {
        const list = pagers(6700, 10);
        const outcomes = Object.fromEntries(list.map((p) => [p, 'SENT']));
        const before = portal.signins;
        const run = await callOut(`send-page.cmd ${list.join(',')} "Soak call-out, one session per account" 127.0.0.1`, outcomes);
        assert.equal(run.result.code, 0, run.result.text);
        checkCallOut(run, run.log[0][5], outcomes);
        assert.equal(portal.signins - before, 1, 'sign-ins at the portal');
        process.stdout.write(`# CALL-OUT-TIME 10 pagers, one session per account: ${run.seconds.toFixed(1)} s\n`);
      } finally {
        await stopPortal();
        await startPortal();
      }
    });

    it('a call-out of 10 whose session ends after 5 saves: signed in again, every pager paged exactly once', { timeout: 900000 }, async () => {
      await stopPortal();
      await startPortal(new Map(), ONE_SESSION.concat([['session-ends-after', 5]]));
      try {
        const list = pagers(6800, 10);
        const outcomes = Object.fromEntries(list.map((p) => [p, 'SENT']));
        const run = await callOut(`send-page.cmd --retries 1 ${list.join(',')} "Soak call-out, session ended halfway" 127.0.0.1`, outcomes);
        for (const pager of list) assert.equal(pagesFor(pager).length, 1, `pager ${pager}: ${run.result.text}`);
        assert.equal(run.result.code, 0, run.result.text);
        checkCallOut(run, run.log[0][5], outcomes);
        assert.match(run.result.text, /^ +[0-9]+ s {2}session +The portal's session ended: signing in again \(1 of 2\)\.$/m);
        assert.match(run.result.text, /^ +[0-9]+ s {2}session +signed in again$/m);
        assert.equal(portal.signins, 2, 'sign-ins at the portal');
        process.stdout.write(`# CALL-OUT-TIME 10 pagers, session ended after 5: ${run.seconds.toFixed(1)} s\n`);
      } finally {
        await stopPortal();
        await startPortal();
      }
    });
  }

  // Pages that come together share the session of the first: against a
  // portal that keeps one session per account, a command that finds the
  // account's session running hands its pages to it, and that session's
  // script takes them up in turn with its own. The suite holds the order
  // and the truth of each page; make desk-soak (DESK_CALLOUT_SOAK=1) runs
  // the larger cases and prints their times beside their goals
  // ("# JOIN-TIME").
  const soak = process.env.DESK_CALLOUT_SOAK === '1';
  const range = (first, count) => Array.from({ length: count }, (_, i) => String(first + i));
  // When each pager's page first reached the portal, as seen from here.
  function watchSaves() {
    const seen = new Map();
    const look = () => {
      for (const page of portal.pages) if (!seen.has(page.pagerNumber)) seen.set(page.pagerNumber, Date.now());
    };
    const timer = setInterval(look, 50);
    return { seen, stop: () => { look(); clearInterval(timer); } };
  }
  const joinedLine = /^ +[0-9]+ s {2}[0-9]+ +handed to the portal session of another send-page \(process [0-9]+\), which is signed in: /m;
  async function oneSessionPortal(fn) {
    await stopPortal();
    await startPortal(new Map(), ONE_SESSION);
    try {
      return await fn();
    } finally {
      await stopPortal();
      await startPortal();
    }
  }
  function joinTime(what, seconds, goal) {
    process.stdout.write(`# JOIN-TIME ${what}: ${seconds.toFixed(1)} s (goal ${goal} s: ${seconds <= goal ? 'met' : 'MISSED'})\n`);
  }
  // The records of a page handed over: the session's JOB line for it, then
  // at most one more of the session's own pagers taken up before it.
  function takenInTurn(pager) {
    const record = require(path.join(desk, 'program', 'record.js'));
    const line = logLines().filter((l) => l[1] === pager).at(-1);
    const mine = path.join(desk, line[4].replace(/\\/g, '/'));
    const started = record.read(mine).pagers.get(pager).started;
    const info = JSON.parse(fs.readFileSync(path.join(mine, 'send-page-run.json'), 'utf8'));
    assert.ok(info.session, JSON.stringify(info));
    const sessionFolder = path.join(desk, 'runs', info.session.split('\\').pop());
    const session = fs.readFileSync(path.join(sessionFolder, 'PagerResults.txt'), 'utf8').split('\r\n').map((l) => l.split('\t'));
    const taken = session.find((l) => l[2] === 'JOB' && l[4].endsWith(' taken'));
    assert.ok(taken, 'the session took the job');
    const between = session.filter((l) => l[2] === 'STARTED' && l[0] > taken[0] && l[0] < started);
    assert.ok(between.length <= 1, `${between.length} of the session's own pagers taken up before it`);
  }

  for (const [count, at, goal] of soak ? [[8, 4, null], [20, 8, 12]] : [[8, 4, null]]) {
    it(`a page asked ${at} s into a call-out of ${count}: handed to its session, one sign-in, every pager once, each its own last line`,
      { timeout: 900000 }, () => oneSessionPortal(async () => {
        const list = range(7000 + count * 10, count);
        const before = portal.signins;
        const saves = watchSaves();
        const callOut = sendPage(`send-page.cmd ${list.join(',')} "Join check: the call-out" 127.0.0.1`);
        await new Promise((resolve) => setTimeout(resolve, at * 1000));
        const asked = Date.now();
        const page = await sendPage('send-page.cmd 7500 "Join check: the page" 127.0.0.1');
        const call = await callOut;
        saves.stop();
        assert.equal(page.code, 0, page.text);
        assert.equal(page.last, 'PAGE SENT to 7500');
        assert.equal(call.code, 0, call.text);
        assert.match(call.last, new RegExp(`^CALL-OUT list-[0-9-]+: ${count} of ${count} sent, 0 not sent, 0 unknown$`));
        assert.match(page.text, joinedLine);
        assert.match(call.text, /taking up the page of another send-page \(process [0-9]+\) in this session: 7500$/m);
        assert.equal(portal.signins - before, 1, 'sign-ins at the portal');
        for (const pager of list.concat(['7500'])) assert.equal(pagesFor(pager).length, 1, `pager ${pager}`);
        assert.ok(pagesFor(7500)[0].comments.endsWith(' Join check: the page'), pagesFor(7500)[0].comments);
        takenInTurn('7500');
        if (goal) joinTime(`a page asked ${at} s into a call-out of ${count}, saved after`, (saves.seen.get('7500') - asked) / 1000, goal);
      }));
  }

  for (const [count, goal] of soak ? [[4, null], [8, 25]] : [[4, null]]) {
    it(`${count} pages asked within 1 s: at most 2 sign-ins, every pager once`, { timeout: 900000 }, () => oneSessionPortal(async () => {
      const list = range(7600 + count * 10, count);
      const before = portal.signins;
      const saves = watchSaves();
      const asked = Date.now();
      const results = await Promise.all(list.map((pager, i) => new Promise((resolve) => setTimeout(resolve, (i * 1000) / count))
        .then(() => sendPage(`send-page.cmd ${pager} "Storm ${i + 1} of ${count}" 127.0.0.1`))));
      saves.stop();
      results.forEach((result, i) => {
        assert.equal(result.code, 0, result.text);
        assert.equal(result.last, `PAGE SENT to ${list[i]}`, result.text);
        assert.equal(pagesFor(list[i]).length, 1, `pager ${list[i]}`);
      });
      assert.ok(portal.signins - before <= 2, `${portal.signins - before} sign-ins`);
      assert.ok(results.filter((r) => joinedLine.test(r.text)).length >= count - 2, results.map((r) => r.text).join('\n'));
      if (goal) joinTime(`the last of ${count} pages asked within 1 s, saved after`, (Math.max(...saves.seen.values()) - asked) / 1000, goal);
    }));
  }

  for (const [count, killAt] of soak ? [[8, 5], [15, 9]] : [[8, 5]]) {
    it(`a page whose command is killed ${killAt} s after it was asked, during a call-out of ${count}: pages.log agrees with the portal`,
      { timeout: 900000 }, () => oneSessionPortal(async () => {
        const list = range(7800 + count * 10, count);
        const pidFile = path.join(desk, 'join-runner.pid');
        fs.rmSync(pidFile, { force: true });
        fs.rmSync(path.join(desk, 'join-runner.done'), { force: true });
        fs.writeFileSync(path.join(desk, 'join-runner.js'), `const fs = require('fs');
const path = require('path');
fs.writeFileSync(path.join(__dirname, 'join-runner.pid'), String(process.pid));
const home = fs.existsSync(path.join(__dirname, 'program', 'send-page.js')) ? path.join(__dirname, 'program') : __dirname;
// Done, it waits (two minutes at most) to be ended by the test.
require(path.join(home, 'send-page.js')).cli(process.argv.slice(2)).then(() => {
  fs.writeFileSync(path.join(__dirname, 'join-runner.done'), '');
  setTimeout(() => {}, 120000);
});
`);
        const callOut = sendPage(`send-page.cmd ${list.join(',')} "Join check: killed" 127.0.0.1`);
        await new Promise((resolve) => setTimeout(resolve, 6000));
        const killed = String(7900 + count);
        const page = sendPage(['node', 'join-runner.js', killed, 'Join check: its command killed', '127.0.0.1']);
        await new Promise((resolve) => setTimeout(resolve, killAt * 1000));
        await until(() => fs.existsSync(pidFile), 'the page\'s command started', 60000);
        // The runner's process waits once its command is done, so that the
        // number killed is still its own.
        const said = fs.existsSync(path.join(desk, 'join-runner.done')) ? 'had ended' : 'was still running';
        await runWine(['taskkill', '/F', '/PID', fs.readFileSync(pidFile, 'utf8').trim()], { timeoutMs: 60000 });
        process.stdout.write(`#   the page's command ${said} when it was killed\n`);
        await page;
        const call = await callOut;
        assert.equal(call.code, 0, call.text);
        for (const pager of list) assert.equal(pagesFor(pager).length, 1, `pager ${pager}`);
        // Its line, written by whoever could, once; and it agrees with the portal.
        const next = await sendPage('send-page.cmd --history 1');
        assert.equal(next.code, 0, next.text);
        const lines = logLines().filter((l) => l[1] === killed);
        const paged = pagesFor(killed).length;
        process.stdout.write(`#   the killed page: ${paged ? 'at the portal' : 'not at the portal'}; pages.log: ${JSON.stringify(lines)}\n`);
        assert.equal(lines.length, 1, JSON.stringify(lines));
        assert.ok(paged <= 1);
        assert.equal(lines[0][2], paged ? 'SENT' : 'NOT SENT', JSON.stringify(lines));
      }));
  }

  it('two pages asked 3 s apart during a call-out are saved in the order asked', { timeout: 900000 }, () => oneSessionPortal(async () => {
    const list = range(8100, soak ? 12 : 8);
    const saves = watchSaves();
    const callOut = sendPage(`send-page.cmd ${list.join(',')} "Join check: order" 127.0.0.1`);
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const first = sendPage('send-page.cmd 8201 "Join check: asked first" 127.0.0.1');
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const second = sendPage('send-page.cmd 8202 "Join check: asked second" 127.0.0.1');
    const results = await Promise.all([callOut, first, second]);
    saves.stop();
    for (const result of results) assert.equal(result.code, 0, result.text);
    assert.ok(saves.seen.get('8201') < saves.seen.get('8202'), JSON.stringify([...saves.seen]));
    assert.equal(pagesFor(8201).length + pagesFor(8202).length, 2);
  }));

  // send-page with the stand-in generator and list script of the module
  // tests (desk/test/fake-generator.js, fake-list-script.js), run by the
  // Windows Node.js in the bundle's folder: what Windows does to a script
  // when it or its send-page is ended with taskkill /F.
  const STAND_IN = path.join(desk || '', 'stand-in');
  const windowsPath = (file) => `C:\\Paging\\${path.basename(desk)}\\${path.relative(desk, file).replace(/\//g, '\\')}`;
  function standIn() {
    fs.mkdirSync(STAND_IN, { recursive: true });
    for (const name of ['fake-generator.js', 'fake-list-script.js']) fs.copyFileSync(path.join(__dirname, name), path.join(STAND_IN, name));
    fs.writeFileSync(path.join(desk, 'stand-in-runner.js'), `const path = require('path');
process.env.DESK_LIMITS = path.join(__dirname, 'program', 'limits.js');
require('fs').writeFileSync(path.join(__dirname, 'stand-in', 'send-page.pid'), String(process.pid));
const desk = require('./program/send-page.js');
desk.keepGoingWithoutOutput();
desk.main(process.argv.slice(2), {
  generator: process.execPath,
  generatorArgs: (r) => [path.join(__dirname, 'stand-in', 'fake-generator.js'), '--list', r.pager, r.message],
  generatorSpawn: () => ({}),
  recordPollMs: 100,
}).then((code) => { process.exitCode = code; });
`);
    for (const name of ['pids', 'pages', 'release', 'send-page.pid']) fs.rmSync(path.join(STAND_IN, name), { force: true });
    return {
      env: {
        FAKE_LIST_PLAN: JSON.stringify({ 6901: 'hold-after-save', 6902: 'hold-after-save' }),
        FAKE_LIST_RELEASE: windowsPath(path.join(STAND_IN, 'release')), FAKE_PIDS: windowsPath(path.join(STAND_IN, 'pids')),
        FAKE_PAGES: windowsPath(path.join(STAND_IN, 'pages')),
      },
      pid: (name) => (fs.existsSync(path.join(STAND_IN, name)) ? fs.readFileSync(path.join(STAND_IN, name), 'utf8').trim().split(/\s+/)[0] : ''),
    };
  }

  async function until(test, what, ms) {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (await test()) return;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    throw new Error(`not within ${ms} ms: ${what}`);
  }

  function newestRun() {
    const runs = fs.readdirSync(path.join(desk, 'runs')).sort();
    return path.join(desk, 'runs', runs.at(-1));
  }

  function clicked(run, pager) {
    const entry = require(path.join(desk, 'program', 'record.js')).read(run).pagers.get(String(pager));
    return Boolean(entry && entry.saveClicked !== null);
  }

  it('the script ended with taskkill /F after the click: outcome unknown, exit 3', { timeout: 300000 }, async () => {
    const { env, pid } = standIn();
    const runsBefore = fs.existsSync(path.join(desk, 'runs')) ? fs.readdirSync(path.join(desk, 'runs')).length : 0;
    const page = sendPage(['node', 'stand-in-runner.js', '6901', 'Killed after the click'], env, 240000);
    await until(() => fs.existsSync(path.join(desk, 'runs')) && fs.readdirSync(path.join(desk, 'runs')).length > runsBefore &&
      clicked(newestRun(), 6901) && pid('pids'), 'the save clicked', 180000);
    await runWine(['taskkill', '/F', '/PID', pid('pids')], { timeoutMs: 60000 });
    const result = await page;
    assert.equal(result.code, 3, result.text);
    // Windows' taskkill /F ends it with exit code 1, Wine's with 0: unknown
    // either way, as the record says the save was clicked.
    assert.match(result.last, /^PAGE OUTCOME UNKNOWN for 6901: the script ended with exit code [01] after the click on save, /, result.text);
    assert.match(result.last, / before the portal's answer — check the portal before sending again$/, result.text);
    assert.equal(logLines().at(-1)[2], 'UNKNOWN');
  });

  it('send-page ended with taskkill /F after the click: its script ends with it, the next command writes the line', { timeout: 400000 }, async () => {
    const { env, pid } = standIn();
    const runsBefore = fs.existsSync(path.join(desk, 'runs')) ? fs.readdirSync(path.join(desk, 'runs')).length : 0;
    const logged = logLines().length;
    const page = sendPage(['node', 'stand-in-runner.js', '6902', 'send-page killed'], env, 240000);
    await until(() => fs.existsSync(path.join(desk, 'runs')) && fs.readdirSync(path.join(desk, 'runs')).length > runsBefore &&
      clicked(newestRun(), 6902) && pid('send-page.pid'), 'the save clicked', 180000);
    const run = newestRun();
    await runWine(['taskkill', '/F', '/PID', pid('send-page.pid')], { timeoutMs: 60000 });
    await page;
    assert.equal(logLines().length, logged, 'send-page wrote its line');
    // The script, had it gone on, would now say SENT.
    fs.writeFileSync(path.join(STAND_IN, 'release'), '');
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const kept = require(path.join(desk, 'program', 'record.js')).read(run);
    assert.equal(kept.pagers.get('6902').decision, null, 'the script went on without its send-page');
    assert.equal(kept.end, null);
    const next = await sendPage('send-page.cmd --history 1');
    assert.equal(next.code, 0, next.text);
    assert.match(next.text, new RegExp(`^RECOVERED for pages.log from runs\\\\${path.basename(run)}: 6902 UNKNOWN \\(run of [0-9-]{10} [0-9:]{8}[+-][0-9:]{5}\\): send-page had ended; ` +
      'the script stopped before its last line after the click on save, before the portal\'s answer$', 'm'));
    assert.match(next.last, /^\S+ +6902 +UNKNOWN \(recovered\) +- +runs\\[0-9-]+ +send-page had ended;/);
    assert.deepEqual(logLines().at(-1).slice(1, 3).concat(logLines().at(-1)[6]), ['6902', 'UNKNOWN', 'recovered']);
  });

  // A file of the desk's own that another Windows process holds open
  // without delete sharing (as a backup or a virus scanner may): the pages
  // go out all the same, each saying what could not be done.
  const heldGuards = [
    // what, the tickets made above the highest (done), which of them is held open, the warning
    ['an old recovery guard held open by another process: two pages go out, each says it could not remove it', 2, 1,
      (file) => `^WARNING: the old recovery guard .*\\\\${file} could not be removed \\(EBUSY\\)$`],
    ['the recovery guard held open by another process: two pages go out, each says it could not read it', 1, 1,
      (file) => `^WARNING: the recovery guard .*\\\\${file} cannot be read \\(EBUSY\\): lines that earlier runs owe pages\\.log are not looked for now$`],
  ];
  for (const [what, made, heldOne, warningOf] of heldGuards) {
    it(what, { timeout: 600000 }, async () => {
      const guard = path.join(desk, 'pages.log.recovering');
      fs.mkdirSync(guard, { recursive: true });
      const top = Math.max(0, ...fs.readdirSync(guard).filter((n) => /^[0-9]+$/.test(n)).map(Number));
      for (let n = 1; n <= made; n += 1) {
        fs.writeFileSync(path.join(guard, String(top + n)), JSON.stringify({ pid: 1, taken: Date.now(), done: true }));
      }
      const held = String(top + heldOne);
      // Share mode 0 (libuv's UV_FS_O_EXLOCK, which Node.js takes as a
      // number): no other process may read or delete the file while this
      // one holds it open.
      fs.writeFileSync(path.join(desk, 'hold-open.js'), `const fs = require('fs');
const [file, flag, release] = process.argv.slice(2);
const fd = fs.openSync(file, fs.constants.O_RDONLY | 0x10000000);
fs.writeFileSync(flag, '');
const wait = () => (fs.existsSync(release) ? (fs.closeSync(fd), process.exit(0)) : setTimeout(wait, 100));
wait();
`);
      const flag = path.join(desk, 'held.flag');
      const release = path.join(desk, 'release.flag');
      const holder = runWine(['node', 'hold-open.js', `pages.log.recovering\\${held}`, 'held.flag', 'release.flag'],
        { broker: tools.broker, timeoutMs: 400000 });
      try {
        await until(() => fs.existsSync(flag), 'the file held open', 120000);
        const warning = new RegExp(warningOf(`pages\\.log\\.recovering\\\\${held}`), 'm');
        for (const pager of ['6911', '6912']) {
          const result = await sendPage(`send-page.cmd ${pager} "Guard held open"`);
          assert.equal(result.code, 0, result.text);
          assert.equal(result.last, `PAGE SENT to ${pager}`, result.text);
          assert.match(result.text, warning);
          assert.deepEqual(logLines().at(-1).slice(1, 3), [pager, 'SENT']);
        }
      } finally {
        fs.writeFileSync(release, '');
        await holder;
        for (const file of ['hold-open.js', 'held.flag', 'release.flag']) fs.rmSync(path.join(desk, file), { force: true });
      }
    });
  }

  // Two bundles of one account in two folders (an old version and a new one
  // side by side), a page from each at once, against the portal that keeps
  // one session per account: the lock of the account leads one to the
  // other's session.
  it('two bundles of one account in two folders at once, one session per account: both sent in one session', { timeout: 600000 }, async () => {
    const other = `${desk}-other-folder`;
    fs.rmSync(other, { recursive: true, force: true });
    fs.cpSync(desk, other, { recursive: true, filter: (file) => !/[\\/](runs|pages\.log|stand-in)$/.test(file) });
    await stopPortal();
    await startPortal(new Map(), ONE_SESSION);
    try {
      const before = portal.signins;
      // A batch file in the other folder, as a scheduled task of the old
      // version would start it.
      fs.writeFileSync(path.join(other, 'other-run.cmd'),
        '@echo off\r\nsend-page.cmd 6522 "Two folders: the other" 127.0.0.1 >"other-out.txt" 2>&1\r\n');
      const otherSendPage = () => runWine(['cmd', '/c', 'other-run.cmd'], {
        env: { KAVIIMS_PASSWORD: password }, broker: tools.broker, timeoutMs: 300000, closeAfterExitMs: 5000, cwd: other,
      });
      const [here, there] = await Promise.all([
        sendPage('send-page.cmd 6521 "Two folders: this one" 127.0.0.1'),
        new Promise((resolve) => setTimeout(resolve, 300)).then(otherSendPage),
      ]);
      const thereText = fs.readFileSync(path.join(other, 'other-out.txt'), 'utf8').replace(/\r/g, '');
      for (const line of [here.text, thereText].join('\n').split('\n')) process.stdout.write(`#   ${line}\n`);
      assert.equal(here.code, 0, here.text);
      assert.equal(here.last, 'PAGE SENT to 6521');
      assert.equal(there.code, 0, thereText);
      assert.match(thereText, /PAGE SENT to 6522\n$/);
      for (const pager of [6521, 6522]) assert.equal(pagesFor(pager).length, 1, `pager ${pager}`);
      // One handed its page to the other's session, across the two folders;
      // each page's line is in its own folder's pages.log.
      assert.equal([here.text, thereText].filter((text) => /handed to the portal session of another send-page/.test(text)).length, 1,
        `${here.text}\n${thereText}`);
      assert.equal(portal.signins - before, 1, 'sign-ins at the portal');
      assert.deepEqual(logLines().filter((l) => l[1] === '6521').map((l) => l[2]), ['SENT']);
      const otherLog = fs.readFileSync(path.join(other, 'pages.log'), 'utf8').split('\r\n').filter(Boolean).map((l) => l.split('\t'));
      assert.deepEqual(otherLog.filter((l) => l[1] === '6522').map((l) => l[2]), ['SENT']);
    } finally {
      fs.rmSync(other, { recursive: true, force: true });
      await stopPortal();
      await startPortal();
    }
  });

  // A program that ends at once and leaves a child holding its output: the
  // time-out holds (Windows ends the child: a dead parent's tree).
  it('the time-out holds when the program ended and left a child holding its output', { timeout: 300000 }, async () => {
    fs.writeFileSync(path.join(desk, 'leftover-ends.js'), `const { spawn } = require('child_process');
spawn(process.execPath, ['-e', 'setTimeout(() => {}, 120000)'], { stdio: ['ignore', 'inherit', 'inherit'] });
setTimeout(() => process.exit(0), 2000);
`);
    fs.writeFileSync(path.join(desk, 'leftover-driver.js'), `const programs = require('./program/programs.js');
(async () => {
  const began = Date.now();
  const result = await programs.runProgram(process.execPath, ['leftover-ends.js'], { timeoutMs: 20000, spawn: {} });
  console.log('LEFTOVER ' + JSON.stringify({ code: result.code, timedOut: result.timedOut, seconds: Math.round((Date.now() - began) / 1000) }));
  process.exit(0);
})();
`);
    try {
      const result = await sendPage('node leftover-driver.js', {}, 200000);
      const match = /^LEFTOVER (\{.*\})$/m.exec(result.text);
      assert.ok(match, result.text);
      const seen = JSON.parse(match[1]);
      assert.equal(seen.code, 0, result.text);
      assert.ok(seen.seconds < 90, result.text);
    } finally {
      for (const name of ['leftover-ends.js', 'leftover-driver.js']) fs.rmSync(path.join(desk, name), { force: true });
    }
  });

  // The 200 s guard on Windows ends the script's whole tree: here a script
  // that never ends and starts a process that never ends either, under a
  // guard of 20 s. That process is started detached: one started plainly
  // by Node.js is in a job object that Windows ends with its parent, and so
  // would not tell a guard that ends the tree from one that ends the script
  // alone (Wine's taskkill ignores /T: send-page finds the tree itself).
  it('the guard ends a script that never ends, and what it started', { timeout: 300000 }, async () => {
    const beat = path.join(desk, 'guard-beat.txt');
    fs.rmSync(beat, { force: true });
    fs.writeFileSync(path.join(desk, 'guard-never-ends.js'), `const { spawn } = require('child_process');
spawn(process.execPath, ['-e', 'setInterval(() => require("fs").appendFileSync("guard-beat.txt", "x"), 200)'], { stdio: 'ignore', detached: true });
setInterval(() => {}, 1000);
`);
    fs.writeFileSync(path.join(desk, 'guard-driver.js'), `const desk = require('./program/programs.js');
(async () => {
  // 20 s: time for the process below to start under Wine.
  const result = await desk.runProgram(process.execPath, ['guard-never-ends.js'], { timeoutMs: 20000, spawn: {} });
  console.log('GUARD ' + JSON.stringify({ timedOut: result.timedOut, code: result.code }));
  process.exit(0);
})();
`);
    try {
      // Under Wine the command does not end while a process it started runs
      // on: 120 s is ample for the 20 s guard and Wine's slow starts.
      const result = await sendPage('node guard-driver.js', {}, 120000);
      assert.match(result.text, /^GUARD \{"timedOut":true/m, `the guard did not end the tree: ${result.text}`);
      assert.ok(fs.existsSync(beat), 'the process below the script never started');
      const size = fs.statSync(beat).size;
      // A fixed wait on purpose: a process that still runs shows only as a
      // beat file that grows, every 200 ms, slower under a busy Wine.
      await new Promise((resolve) => setTimeout(resolve, 3000));
      assert.equal(fs.statSync(beat).size, size, 'the process below the script still runs');
    } finally {
      for (const name of ['guard-never-ends.js', 'guard-driver.js', 'guard-beat.txt']) fs.rmSync(path.join(desk, name), { force: true });
    }
  });

  it('refuses a typo and a double quote: exit 4, nothing run', { timeout: 120000 }, async () => {
    const before = logLines().length;
    const cases = [
      ['send-page.cmd 5016 89 "Flood warning"', /syslog server "Flood warning" is not a host name/],
      ['send-page.cmd abc "Flood warning"', /the pager number "abc" is not digits only/],
      ['send-page.cmd 501689 "He said "go now" twice"', /not a host name|double quote/],
      ['send-page.cmd /?', /not digits only|no message/],
      // Node.js reads a backslash before a double quote as an escaped quote.
      ['send-page.cmd 501689 "C:\\path\\" 127.0.0.1', /double quote/],
      // What the generator would refuse: before anything runs.
      ['send-page.cmd 5380021,0 "Flood warning"', /the pager number 0 is not a pager: pagers are numbered from 1 to 2147483647/],
      ['send-page.cmd 0 "Flood warning"', /the pager number 0 is not a pager/],
      ['send-page.cmd --group ZERO "Flood warning"', /groups\.txt line 1, group ZERO: the pager number 0 is not a pager/],
    ];
    const groups = fs.readFileSync(path.join(desk, 'groups.txt'));
    fs.writeFileSync(path.join(desk, 'groups.txt'), 'ZERO: 5380021 0\r\n');
    const runsBefore = fs.existsSync(path.join(desk, 'runs')) ? fs.readdirSync(path.join(desk, 'runs')).length : 0;
    for (const [line, reason] of cases) {
      const result = await sendPage(line);
      assert.equal(result.code, 4, `${line}\n${result.text}`);
      assert.match(result.last, /^NOTHING SENT: /);
      assert.match(result.last, reason);
    }
    assert.equal(logLines().length, before);
    assert.equal(fs.existsSync(path.join(desk, 'runs')) ? fs.readdirSync(path.join(desk, 'runs')).length : 0, runsBefore, 'a run was started');
    fs.writeFileSync(path.join(desk, 'groups.txt'), groups);
  });

  it('no Node.js on the PATH: exit 5, said so', { timeout: 60000 }, async () => {
    const result = await sendPage('send-page.cmd 4715 "x" 127.0.0.1', { WINEPATH: undefined });
    assert.equal(result.code, 5, result.text);
    assert.equal(result.last, 'PAGE NOT SENT: Node.js was not found (node is not on the PATH); see OPERATING.md');
  });

  it('an unset password and a missing node_modules: exit 1, said so', { timeout: 120000 }, async () => {
    let result = await sendPage('send-page.cmd 4712 "x" 127.0.0.1', { KAVIIMS_PASSWORD: undefined });
    assert.equal(result.code, 1, result.text);
    assert.equal(result.last,
      'PAGE NOT SENT to 4712: no password: none is stored (send-page --set-password) and the password variable KAVIIMS_PASSWORD is not set');
    const modules = path.join(desk, 'program', 'node_modules');
    fs.renameSync(modules, `${modules}.away`);
    try {
      result = await sendPage('send-page.cmd 4712 "x" 127.0.0.1');
      assert.equal(result.code, 1, result.text);
      assert.match(result.last, /^PAGE NOT SENT to 4712: node_modules with puppeteer-core is missing/);
      result = await sendPage('send-page.cmd --check');
      assert.equal(result.code, 5, result.text);
      assert.match(result.text, /^FAIL node_modules: puppeteer-core is not installed/m);
    } finally {
      fs.renameSync(`${modules}.away`, modules);
    }
    assert.equal(pagesFor(4712).length, 0);
  });

  it('a full disk: exit 2, and the last line says no report was written', { timeout: 120000 }, async () => {
    assert.equal(process.env.KAV_TEST_PRIVATE_MOUNTS, '1', 'needs a private mount namespace');
    const runs = path.join(desk, 'runs');
    fs.mkdirSync(runs, { recursive: true });
    childProcess.execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16k', 'tmpfs', runs]);
    try {
      try {
        fs.writeFileSync(path.join(runs, 'filler'), Buffer.alloc(64 * 1024));
      } catch (error) {
        assert.equal(error.code, 'ENOSPC');
      }
      const result = await sendPage('send-page.cmd 4713 "x" 127.0.0.1');
      assert.equal(result.code, 2, result.text);
      assert.match(result.last, /^PAGE NOT SENT to 4713: the generator failed; it wrote no report \(its console could not be kept in generate\.txt: ENOSPC\)$/);
    } finally {
      childProcess.execFileSync('umount', [runs]);
    }
    assert.equal(pagesFor(4713).length, 0);
  });

  it('the portal down: --check exit 5, a page exit 1', { timeout: 300000 }, async () => {
    await stopPortal();
    try {
      let result = await sendPage('send-page.cmd --check');
      assert.equal(result.code, 5, result.text);
      assert.match(result.text, /^FAIL portal: http:\/\/127\.0\.0\.1:8089 does not answer \(ECONNREFUSED\)$/m);
      result = await sendPage('send-page.cmd 4714 "x" 127.0.0.1');
      assert.equal(result.code, 1, result.text);
      assert.match(result.last, /^PAGE NOT SENT to 4714: /);
      assert.equal(logLines().at(-1)[2], 'NOT SENT');
    } finally {
      await startPortal();
    }
  });

  // A new version unpacked beside the previous release's folder, which had
  // every file at its top (the modules, the programs, node_modules), its
  // pages.log, its groups.txt and in runs\ a run its send-page never
  // finished: the guide's upgrade steps, typed in the new folder, carry the
  // lines and the groups over, and the new version writes what the old run
  // owes, once. What the desk writes stays at the new folder's top; its
  // program folder is left as unpacked.
  it('an upgrade from a flat folder of the previous release: the guide\'s steps, its unfinished run recovered, a call-out, --probe', { timeout: 600000 }, async () => {
    const paging = path.dirname(desk);
    const newer = path.join(paging, 'upgrade-new');
    const old = path.join(paging, 'upgrade-old-flat');
    const top = fs.readdirSync(desk).filter((name) => RELEASE_TOP.includes(name));
    assert.deepEqual(top.sort(), RELEASE_TOP.slice().sort(), 'the installed folder\'s top');
    for (const folder of [newer, old]) fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(newer);
    for (const name of top) fs.copyFileSync(path.join(desk, name), path.join(newer, name));
    fs.cpSync(path.join(desk, 'program'), path.join(newer, 'program'), { recursive: true });
    // The previous release: the same files, all at the top.
    fs.mkdirSync(old);
    for (const name of top) fs.copyFileSync(path.join(desk, name), path.join(old, name));
    fs.cpSync(path.join(desk, 'program'), old, { recursive: true });
    const programBefore = fs.readdirSync(path.join(newer, 'program')).sort();
    try {
      fs.writeFileSync(path.join(old, 'groups.txt'), '# filled in at the desk\r\nUPG: 6401 6402\r\n');
      // A day old, both runs: the old one's send-page and script are long gone.
      const day = new Date(Date.now() - 24 * 3600000);
      const at = day.toISOString();
      const record = (lines) => `#PagerResults 2\r\n${lines.map((l) => `${at}\t${l}`).join('\r\n')}\r\n`;
      const runs = { logged: '20270101-080000-1', unfinished: '20270101-090000-1' };
      fs.mkdirSync(path.join(old, 'runs', runs.logged), { recursive: true });
      fs.writeFileSync(path.join(old, 'runs', runs.logged, 'PagerResults.txt'),
        record(['-\tRUN\t0\tpid=999999', '6400\tSAVE CLICKED\t111\t', '6400\tSENT\t112\t']));
      fs.writeFileSync(path.join(old, 'runs', runs.logged, 'send-page-run.json'), JSON.stringify({ pid: 999999, pagers: ['6400'] }));
      fs.mkdirSync(path.join(old, 'runs', runs.unfinished), { recursive: true });
      fs.writeFileSync(path.join(old, 'runs', runs.unfinished, 'PagerResults.txt'),
        record(['-\tRUN\t0\tpid=999998', '6403\tSAVE CLICKED\t111\t', '6404\tSAVE CLICKED\t111\t', '6404\tSENT\t112\t']));
      fs.writeFileSync(path.join(old, 'runs', runs.unfinished, 'send-page-run.json'),
        JSON.stringify({ pid: 999998, pagers: ['6403', '6404'], callout: 'OLD' }));
      // The old desk's line of its finished run, as a Windows desk wrote it.
      fs.writeFileSync(path.join(old, 'pages.log'), `2027-01-01T08:00:09+00:00\t6400\tSENT\t-\truns\\${runs.logged}\t-\r\n`);

      // Step 4: the portal probe in the new folder, before the switch.
      const folder = { folder: newer };
      let result = await sendPage('send-page.cmd --probe 127.0.0.1', {}, 300000, folder);
      assert.equal(result.code, 0, result.text);
      assert.equal(logLines(newer).length, 1, result.text);
      // Step 3 and step 5, as the guide types them.
      const oldWin = `C:\\Paging\\${path.basename(old)}`;
      for (const line of [`copy /y "${oldWin}\\groups.txt" groups.txt`,
        `copy /b "${oldWin}\\pages.log" + pages.log pages-merged.log && move /y pages-merged.log pages.log`,
        `xcopy /e /i /q "${oldWin}\\runs" runs`]) {
        result = await sendPage(line, {}, 120000, folder);
        assert.equal(result.code, 0, `${line}: ${result.text}`);
      }
      result = await sendPage('send-page.cmd --history 10', {}, 120000, folder);
      assert.equal(result.code, 0, result.text);
      assert.match(result.text, new RegExp(`^RECOVERED for pages\\.log from runs\\\\${runs.unfinished}: 6403 UNKNOWN `, 'm'));
      assert.match(result.text, new RegExp(`^RECOVERED for pages\\.log from runs\\\\${runs.unfinished}: 6404 SENT `, 'm'));
      assert.doesNotMatch(result.text, /RECOVERED.*6400/);
      let log = logLines(newer);
      assert.deepEqual(log.map((l) => [l[1], l[2], l[6] || '']),
        [['6400', 'SENT', ''], ['-', 'PROBE PASSED', ''], ['6403', 'UNKNOWN', 'recovered'], ['6404', 'SENT', 'recovered']], JSON.stringify(log));
      assert.ok(log.slice(2).every((l) => l[4] === `runs\\${runs.unfinished}` && l[5] === 'OLD'), JSON.stringify(log));
      // Once only: the next command owes nothing more.
      result = await sendPage('send-page.cmd --history 1', {}, 120000, folder);
      assert.doesNotMatch(result.text, /RECOVERED/);
      assert.equal(logLines(newer).length, 4);

      // The group carried over pages from the new folder.
      const before = { signins: portal.signins, log: 4 };
      result = await sendPage('send-page.cmd --group upg "Upgrade check" 127.0.0.1', {}, 300000, folder);
      assert.equal(result.code, 0, result.text);
      assert.equal(portal.signins - before.signins, 1);
      for (const pager of [6401, 6402]) assert.equal(pagesFor(pager).length, 1, `${pager}: ${result.text}`);
      log = logLines(newer).slice(before.log);
      assert.deepEqual(log.map((l) => [l[1], l[2], l[5]]).sort(), [['6401', 'SENT', 'UPG'], ['6402', 'SENT', 'UPG']]);
      // Each run of the new version in the new folder's runs\, beside the old ones.
      for (const line of log) assert.ok(fs.existsSync(path.join(newer, line[4].replace(/\\/g, '/'), 'PagerResults.txt')), line[4]);
      assert.ok(fs.readdirSync(path.join(newer, 'runs')).length >= 4);
      assert.deepEqual(fs.readdirSync(path.join(newer, 'program')).sort(), programBefore, 'program\\ changed');
      assert.deepEqual(fs.readdirSync(newer).filter((name) => !RELEASE_TOP.includes(name) && !name.startsWith('pages.log')).sort(),
        ['program', 'runs']);
      // The old habit, node send-page.js at the top: there is none there.
      result = await sendPage('node send-page.js 6409 "x" 127.0.0.1', {}, 120000, folder);
      assert.notEqual(result.code, 0, result.text);
      assert.match(result.text, /Cannot find module/);
      assert.equal(pagesFor(6409).length, 0);
      assert.equal(logLines(newer).length, before.log + 2);
    } finally {
      for (const folder of [newer, old]) fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});
