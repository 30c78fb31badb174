'use strict';
// send-page --probe, with the stand-in generator and its stand-in probe
// script (fake-generator.js): the arguments, the screen's lines and exit
// codes of a probe that passed and of each way one fails, the probe line in
// pages.log, the portal lock held while the script runs (and a probe that
// does not go on without it), a script that could click save never run, and
// the alert of a failure the script could not send; and the script's lines
// as they come through the pipe (a character split across two chunks, two
// streams, a last line without its line end). Run inside a private network
// namespace (the alerts go to 127.0.0.1:514).
const assert = require('assert/strict');
const dgram = require('dgram');
const fs = require('fs');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { config, logLines } = helpers;
const desk = helpers.desk('send-page');
const lock = helpers.desk('lock');
const { EXIT_CODES, EXIT } = helpers.desk('exit-codes');

const F = 'sendpageViaKAVIIMs.js';
const { folders } = helpers.leftovers(after);
const makeBundle = (settings = []) => helpers.bundle(folders, { prefix: 'desk-probe-', settings });

// A probe in a bundle of its own: its exit code, screen lines, pages.log
// lines, the generator's calls and the stand-in script's runs.
async function probe(argv, { env = {}, more = {}, settings = [] } = {}) {
  const bundle = makeBundle(settings);
  const files = { args: path.join(bundle, 'generator-args'), ran: path.join(bundle, 'probe-ran'), lock: path.join(bundle, 'probe-lock') };
  const { overrides, lines } = config(bundle, Object.assign({
    FAKE_GENERATOR_ARGS: files.args, FAKE_PROBE_RAN: files.ran, FAKE_PROBE_LOCK: files.lock,
  }, env), more);
  const code = await desk.main(argv, overrides);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
  return {
    bundle, code, lines, log: logLines(bundle),
    calls: read(files.args).map(JSON.parse), runs: read(files.ran).map(JSON.parse),
    lockAnswer: fs.existsSync(files.lock) ? fs.readFileSync(files.lock, 'utf8') : null,
  };
}

// Datagrams that reach 127.0.0.1:514 while fn runs.
async function withSyslog(fn) {
  const socket = dgram.createSocket('udp4');
  const datagrams = [];
  socket.on('message', (message) => datagrams.push(message.toString('utf8')));
  await new Promise((resolve) => socket.bind(514, '127.0.0.1', resolve));
  try {
    const result = await fn();
    await new Promise((resolve) => setTimeout(resolve, 200));
    return Object.assign(result, { datagrams });
  } finally {
    socket.close();
  }
}

const plan = (exit, last) => JSON.stringify({ exit, lines: [`${F}:5 - PROBE browser: started`].concat(last ? [last] : []) });

describe('send-page --probe', () => {
  it('refused arguments: exit 4, nothing run, nothing logged', async () => {
    // Each refusal's words: arguments.test.js.
    const refused = await probe(['--probe', 'a', 'b']);
    assert.equal(refused.code, 4);
    assert.deepEqual(refused.calls, []);
    assert.deepEqual(refused.log, []);
    assert.match(refused.lines.at(-1), /--probe takes at most a syslog server\. Usage: .*send-page \[--json\] --probe \[SYSLOG-SERVER\]/);
  });

  it('passes: one line per step, PROBE PASSED last, exit code 0, a probe line in pages.log', async () => {
    const result = await probe(['--probe', '127.0.0.1']);
    assert.equal(result.code, 0, result.lines.join('\n'));
    assert.deepEqual(result.calls, [['--probe', '127.0.0.1']]);
    assert.equal(result.runs.length, 1);
    assert.match(result.lines[0], /^probe: .*nothing is typed or saved \(syslog server: 127\.0\.0\.1\)$/);
    assert.deepEqual(result.lines.slice(1, 4), [
      '  browser: started', '  sign-in: signed in as rehearsal.member', '  pager field: #pager_id_to is there, enabled and shown',
    ]);
    assert.match(result.lines.at(-2), /^probe: \d+ s, run folder runs[/\\]\d{8}-\d{6}-1$/);
    assert.equal(result.lines.at(-1), 'PROBE PASSED');
    assert.equal(result.lines.length, 6, result.lines.join('\n'));
    assert.equal(result.log.length, 1);
    const [time, pager, outcome, reason, run, callout] = result.log[0];
    assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
    assert.deepEqual([pager, outcome, reason, callout], ['-', 'PROBE PASSED', '-', '-']);
    assert.ok(fs.existsSync(path.join(result.bundle, run, 'ProbeKAVIIMS.js')), run);
    assert.match(fs.readFileSync(path.join(result.bundle, run, 'script.txt'), 'utf8'), /:1000 - PROBE PASSED/);
    // The script got the password (the generator, given only --probe and the server, did not).
    assert.equal(result.runs[0].password, 'pw');
  });

  it('a character split across two chunks of the script\'s output reaches the screen whole', async () => {
    // "é" is two bytes in UTF-8: the first ends one write, the second starts the next.
    const text = Buffer.from(`${F}:19 - PROBE sign-in: signed in as José\r\n${F}:1000 - PROBE PASSED\r\n`, 'utf8');
    const cut = text.indexOf(Buffer.from('é', 'utf8')) + 1;
    const pieces = [text.subarray(0, cut), text.subarray(cut)].map((piece) => piece.toString('hex'));
    const result = await probe(['--probe'], { env: { FAKE_PROBE: JSON.stringify({ exit: 0, lines: [`${F}:5 - PROBE browser: started`], pieces }) } });
    assert.equal(result.code, 0, result.lines.join('\n'));
    assert.deepEqual(result.lines.slice(1, 3), ['  browser: started', '  sign-in: signed in as José']);
    assert.equal(result.lines.at(-1), 'PROBE PASSED');
  });

  it('a step line without its line end, the script\'s last, is shown once the script has ended', async () => {
    const pieces = [Buffer.from(`${F}:107 - PROBE pager field: #pager_id_to is there`).toString('hex')];
    const result = await probe(['--probe'], { env: { FAKE_PROBE: JSON.stringify({ exit: 2, lines: [`${F}:5 - PROBE browser: started`], pieces }) } });
    assert.equal(result.code, 6, result.lines.join('\n'));
    assert.deepEqual(result.lines.slice(1, 3), ['  browser: started', '  pager field: #pager_id_to is there']);
    assert.equal(result.lines.at(-1), 'PROBE FAILED: script: the script ended with exit code 2 without a probe outcome');
  });

  // What the script (or the desk) reports, and what the desk makes of it.
  const FAILURES = [
    { name: 'a refused password names the sign-in',
      env: { FAKE_PROBE: plan(1, `${F}:1000 - PROBE FAILED: sign-in: the portal refused the password for rehearsal.member: its sign-in page came back (step 11)`) },
      last: 'PROBE FAILED: sign-in: the portal refused the password for rehearsal.member: its sign-in page came back (step 11)', ran: 1 },
    { name: 'a board without its pager field names the board and the field',
      env: { FAKE_PROBE: plan(1, `${F}:1000 - PROBE FAILED: board: the paging board has no pager field (#pager_id_to): not there within 20 sec`) },
      last: 'PROBE FAILED: board: the paging board has no pager field (#pager_id_to): not there within 20 sec', ran: 1 },
    { name: 'a script that crashes without an outcome', env: { FAKE_PROBE: plan(2) },
      last: 'PROBE FAILED: script: the script ended with exit code 2 without a probe outcome', ran: 1, alert: true },
    { name: 'a script that says PROBE PASSED but exits 1', env: { FAKE_PROBE: plan(1, `${F}:1000 - PROBE PASSED`) },
      last: 'PROBE FAILED: script: the script ended with exit code 1 without a probe outcome', ran: 1, alert: true },
    { name: 'a script that hangs', env: { FAKE_PROBE: JSON.stringify({ lines: [], hang: true }) }, more: { probeTimeoutMs: 1500 },
      last: 'PROBE FAILED: script: the script did not end in time and was stopped without a probe outcome', ran: 1, alert: true },
    { name: 'a generator that fails', env: { FAKE_GENERATOR: 'failed-silent' },
      last: 'PROBE FAILED: generator: the generator failed', ran: 0, alert: true },
    { name: 'a generator that writes a script holding a click on save',
      env: { FAKE_GENERATOR: 'probe-clicks-save' },
      last: 'PROBE FAILED: generator: ProbeKAVIIMS.js holds rows that click save: it was not run', ran: 0, alert: true },
    { name: 'no password', env: { DESK_TEST_PASSWORD: '' },
      last: 'PROBE FAILED: desk: the password variable DESK_TEST_PASSWORD is not set', ran: 0, alert: true },
  ];
  for (const row of FAILURES) {
    it(`fails with exit code 6: ${row.name}`, async () => {
      const result = await withSyslog(() => probe(['--probe', '127.0.0.1'], { env: row.env, more: row.more }));
      assert.equal(result.code, 6, result.lines.join('\n'));
      assert.equal(result.lines.at(-1), row.last);
      assert.equal(result.runs.length, row.ran);
      assert.equal(result.log.length, 1);
      assert.equal(result.log[0][2], 'PROBE FAILED');
      assert.equal(result.log[0][3], row.last.slice('PROBE FAILED: '.length));
      // The alert goes out once: from the script (the stand-in sends none),
      // or from send-page when the script could not send it.
      assert.deepEqual(result.datagrams, row.alert ? [`<1>send-page: ${row.last}`] : []);
    });
  }

  it('sends no alert of its own without a syslog server', async () => {
    const result = await withSyslog(() => probe(['--probe'], { env: { DESK_TEST_PASSWORD: '' } }));
    assert.equal(result.code, 6);
    assert.deepEqual(result.calls, []);
    assert.deepEqual(result.datagrams, []);
  });

  it('holds the portal lock while its script runs', async () => {
    const bundle = makeBundle();
    const name = lock.lockName(lock.lockKey(bundle, desk.readSettings(bundle)));
    const answer = path.join(bundle, 'answer');
    const { overrides, lines } = config(bundle, { FAKE_LOCK_NAME: name, FAKE_PROBE_LOCK: answer });
    assert.equal(await desk.main(['--probe'], overrides), 0, lines.join('\n'));
    const holder = JSON.parse(fs.readFileSync(answer, 'utf8'));
    assert.equal(holder.pid, process.pid);
    // Released at the end.
    assert.equal((await lock.ask(name)).info, undefined);
  });

  it('does not go on without the portal lock when another command holds it', async () => {
    const bundle = makeBundle();
    const held = await lock.acquire({ key: lock.lockKey(bundle, desk.readSettings(bundle)), waitMs: 1000, say: () => {}, pagers: ['4711'] });
    assert.ok(held.held);
    try {
      const ran = path.join(bundle, 'ran');
      const { overrides, lines } = config(bundle, { FAKE_PROBE_RAN: ran }, { lockWaitMs: 300, lockPollMs: 100 });
      assert.equal(await desk.main(['--probe'], overrides), 6, lines.join('\n'));
      assert.ok(lines.some((line) => /^waiting for another send-page \(process \d+, .*pager 4711\) to finish with the portal$/.test(line)),
        lines.join('\n'));
      assert.match(lines.at(-1), /^PROBE FAILED: lock: another send-page \(.*\) still held the portal after 0 s$/);
      assert.equal(fs.existsSync(ran), false, 'the probe ran without the lock');
      assert.equal(logLines(bundle)[0][2], 'PROBE FAILED');
    } finally {
      held.release();
    }
  });

  it('has its exit code in the one table', () => {
    assert.deepEqual(EXIT_CODES.map((e) => [e.code, e.name]), [[0, 'SENT'], [1, 'NOT_SENT'], [2, 'GENERATOR_FAILED'],
      [3, 'UNKNOWN'], [4, 'USAGE'], [5, 'CHECK_FAILED'], [6, 'PROBE_FAILED']]);
    for (const entry of EXIT_CODES) assert.match(entry.meaning, /^[A-Z].*\.$/);
    assert.equal(EXIT.PROBE_FAILED, 6);
  });
});

describe('the lines of a program\'s output (programs.js)', () => {
  const { wholeLines } = helpers.desk('programs');
  const [OUT, ERR] = ['stdout', 'stderr'];
  // Chunks in, the lines handed on (each with its stream) out.
  function lines(chunks, end = true) {
    const got = [];
    const sink = wholeLines((chunk, stream, whole) => { for (const line of whole) got.push([stream, line]); });
    for (const [stream, bytes] of chunks) sink(Buffer.from(bytes), stream);
    if (end) sink.end();
    return got;
  }
  const e = Buffer.from('é'); // two bytes
  const euro = Buffer.from('€'); // three bytes
  const cases = [
    // what, the chunks, the lines
    ['a character split after its first byte', [[OUT, Buffer.concat([Buffer.from('Jos'), e.subarray(0, 1)])], [OUT, Buffer.concat([e.subarray(1), Buffer.from('\r\n')])]],
      [[OUT, 'José\r']]],
    ['a character in three chunks', [[OUT, euro.subarray(0, 1)], [OUT, euro.subarray(1, 2)], [OUT, Buffer.concat([euro.subarray(2), Buffer.from('5\n')])]],
      [[OUT, '€5']]],
    ['lines across chunks and several in one', [[OUT, 'a\nb'], [OUT, 'c\nd\ne'], [OUT, '\n']], [[OUT, 'a'], [OUT, 'bc'], [OUT, 'd'], [OUT, 'e']]],
    ['two streams never run into each other', [[OUT, 'sign'], [ERR, 'warn'], [OUT, 'ed in\n'], [ERR, 'ing\n']],
      [[OUT, 'signed in'], [ERR, 'warning']]],
    ['a split character on one stream, a line on the other between', [[OUT, e.subarray(0, 1)], [ERR, 'x\n'], [OUT, Buffer.concat([e.subarray(1), Buffer.from('\n')])]],
      [[ERR, 'x'], [OUT, 'é']]],
    ['the last line without its line end, at the end', [[OUT, 'a\nlast'], [ERR, 'rest']], [[OUT, 'a'], [OUT, 'last'], [ERR, 'rest']]],
  ];
  for (const [what, chunks, expected] of cases) {
    it(what, () => assert.deepEqual(lines(chunks), expected));
  }

  it('holds a line\'s rest until the program has ended', () => {
    assert.deepEqual(lines([[OUT, 'a\nlast']], false), [[OUT, 'a']]);
  });
});
