'use strict';
// End to end: the desk's send-page --probe in a bundle of its own, with the
// generator built for the rehearsal portal writing the probe's script and
// Node running it in Debian's Chromium, each case in a namespace of its own
// (isolated.js): a healthy portal (the probe passes, after one sign-in and
// without a request to the save), a sign-in that refuses the password and a
// board whose pager field has another id (the probe fails, naming the step
// and the cause, as its last line, its alert and its pages.log line), and
// the last of these with --json (its document checked against the schema).
// REHEARSAL_PROGRAM is the generator built for the rehearsal portal. Every
// case runs in each run of the suite (no shards: the file is small).
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { describe, it } = require('node:test');
const { rehearseIsolated } = require('../isolated');
const { program, F, MINUTE } = require('../suite');
const { validate } = require('../../../desk/test/json-schema');

function probe(options) {
  return rehearseIsolated(Object.assign({ program }, options));
}

function lines(result) {
  return result.desk.stdout.split('\r\n').filter(Boolean);
}

// Whatever the case: the desk ended by itself within the script's bound,
// nothing was saved or even asked to be, nothing is left behind, and
// pages.log holds one probe line whose outcome and reason are the last line's.
function check(result, code, last) {
  assert.ok(!result.error, result.error);
  assert.equal(result.desk.timedOut, false, 'the rehearsal had to kill the desk');
  assert.ok(result.desk.durationMs < 3 * MINUTE, `took ${result.desk.durationMs} ms`);
  assert.equal(result.desk.code, code, result.desk.stdout + result.desk.stderr);
  assert.equal(lines(result).at(-1), last, result.desk.stdout);
  assert.equal(result.saveRequests, 0, result.portalLog.join('\n'));
  assert.deepEqual(result.pages, []);
  assert.deepEqual(result.leftovers, { files: [], processes: [] });
  const log = result.pagesLog.split('\r\n').filter(Boolean).map((line) => line.split('\t'));
  assert.equal(log.length, 1, result.pagesLog);
  assert.equal(log[0][2], last.startsWith('PROBE PASSED') ? 'PROBE PASSED' : 'PROBE FAILED');
  assert.equal(log[0][3], last.startsWith('PROBE FAILED: ') ? last.slice('PROBE FAILED: '.length) : '-');
}

// The alerts at step 1000: the probe's last line, once, as a <1> datagram
// (failed) or a <5> one (passed).
function outcomeDatagrams(result) {
  return result.datagrams.filter((d) => d.includes(`${F}:1000 - `));
}

describe('the portal probe against the rehearsal portal', { concurrency: 3 }, () => {
  // The syslog server is SETTINGS.txt's here: the setting reaches the real
  // generator and the script's datagrams.
  it('passes on a healthy portal: one sign-in, no save request, one line per step', { timeout: 4 * MINUTE }, async () => {
    const result = await probe({ desk: ['--probe'], settings: ['Syslog server: 127.0.0.1'] });
    check(result, 0, 'PROBE PASSED');
    const shown = lines(result);
    assert.equal(shown[0], 'probe: the portal\'s sign-in and paging board, as a page goes; nothing is typed or saved (syslog server: 127.0.0.1)');
    const board = 'http://127.0.0.1:8089/eoc7/boards/boardbody.aspx';
    assert.deepEqual(shown.slice(1, -2), [
      '  browser: started',
      '  sign-in: signed in as rehearsal.member',
      '  screens: the terms, error and position screens passed',
      `  board: the paging board is open (${board})`,
      '  pager field: #pager_id_to is there, enabled and shown',
      '  message field: #pager_comments is there, enabled and shown',
      '  save button: #mySaveButton is there, enabled and shown',
      '  close: the browser is closed',
    ]);
    assert.match(shown.at(-2), /^probe: \d+ s, run folder runs\/\d{8}-\d{6}-1$/);
    assert.equal(result.signins, 1, result.portalLog.join('\n'));
    assert.deepEqual(outcomeDatagrams(result), [`<5>${F}:1000 - PROBE PASSED`]);
    assert.ok(!result.datagrams.some((d) => d.startsWith('<1>')), result.datagrams.join('\n'));
  });

  it('fails at the sign-in when the portal refuses the password', { timeout: 4 * MINUTE }, async () => {
    const result = await probe({ desk: ['--probe', '127.0.0.1'], faults: ['signin-refuses-password'] });
    const last = 'PROBE FAILED: sign-in: the portal refused the password for rehearsal.member: its sign-in page came back (step 11)';
    check(result, 6, last);
    assert.ok(result.portalLog.includes('SIGNIN-REFUSED {"user":"rehearsal.member"}'), result.portalLog.join('\n'));
    assert.equal(result.signins, 0);
    assert.deepEqual(lines(result).slice(1, -2), ['  browser: started']);
    assert.deepEqual(outcomeDatagrams(result), [`<1>${F}:1000 - ${last}`]);
  });

  it('fails at the board when its pager field has another id', { timeout: 4 * MINUTE }, async () => {
    const result = await probe({ desk: ['--probe', '127.0.0.1'], faults: ['renamed-pager-field'] });
    const last = 'PROBE FAILED: board: the paging board has no pager field (#pager_id_to): not there within 20 sec';
    check(result, 6, last);
    assert.equal(result.signins, 1);
    assert.deepEqual(lines(result).slice(-4, -2), [
      '  screens: the terms, error and position screens passed',
      '  board: the paging board is open (http://127.0.0.1:8089/eoc7/boards/boardbody.aspx)',
    ]);
    assert.deepEqual(outcomeDatagrams(result), [`<1>${F}:1000 - ${last}`]);
  });

  // --json: standard output is the one document, valid by the schema, with
  // the real script's steps up to the board and the board's FAIL; the
  // syslog server in force is SETTINGS.txt's; the alert and pages.log as
  // without --json.
  it('--json: fails at the board when its pager field has another id, one document', { timeout: 4 * MINUTE }, async () => {
    const schema = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', '..', 'docs', 'send-page-report.schema.json'), 'utf8'));
    const result = await probe({ desk: ['--json', '--probe'], settings: ['Syslog server: 127.0.0.1'], faults: ['renamed-pager-field'] });
    assert.ok(!result.error, result.error);
    assert.equal(result.desk.code, 6, result.desk.stdout + result.desk.stderr);
    assert.match(result.desk.stdout, /^\{[\s\S]*\}\n$/, 'not one document alone on standard output');
    const document = JSON.parse(result.desk.stdout);
    assert.deepEqual(validate(schema, document), [], result.desk.stdout);
    const reason = 'the paging board has no pager field (#pager_id_to): not there within 20 sec';
    assert.deepEqual([document.command, document.exitCode, document.exitName, document.request],
      ['probe', 6, 'PROBE_FAILED', { syslogServer: '127.0.0.1' }]);
    assert.deepEqual(document.probe.steps, [
      { step: 'browser', status: 'ok', text: 'started' },
      { step: 'sign-in', status: 'ok', text: 'signed in as rehearsal.member' },
      { step: 'screens', status: 'ok', text: 'the terms, error and position screens passed' },
      { step: 'board', status: 'ok', text: 'the paging board is open (http://127.0.0.1:8089/eoc7/boards/boardbody.aspx)' },
      { step: 'board', status: 'FAIL', text: reason },
    ]);
    assert.deepEqual([document.probe.result, document.probe.failedStep, document.probe.reason, document.probe.line],
      ['FAILED', 'board', reason, `PROBE FAILED: board: ${reason}`]);
    assert.deepEqual([result.desk.stderr, document.warnings], ['', []]);
    assert.equal(result.saveRequests, 0, result.portalLog.join('\n'));
    assert.deepEqual(result.pages, []);
    assert.deepEqual(result.leftovers, { files: [], processes: [] });
    const log = result.pagesLog.split('\r\n').filter(Boolean).map((line) => line.split('\t'));
    assert.deepEqual(log.map((l) => [l[2], l[3]]), [['PROBE FAILED', `board: ${reason}`]]);
    assert.deepEqual(outcomeDatagrams(result), [`<1>${F}:1000 - PROBE FAILED: board: ${reason}`]);
  });
});
