'use strict';
// End to end: the list script (argument 1 a pager list) against the
// rehearsal portal, each case in a namespace of its own (isolated.js),
// several at once. A list signs in once and pages each pager in turn; what
// a desk reads from it is checked: the exit code, each pager's console lines
// and datagrams, PagerResults.txt, the last line, and what the portal got
// (each page exactly once, the sign-ins counted). REHEARSAL_PROGRAM is the
// generator built for the rehearsal portal; REHEARSAL_SHARD as in
// e2e.test.js.
const assert = require('assert/strict');
const path = require('path');
const { describe } = require('node:test');
const { rehearseIsolated } = require('../isolated');
// The long cases (the watchdog's bound of minutes) run only with
// REHEARSAL_LONG=1 (make e2e-long).
const { program, CONCURRENCY, LONG, F, MINUTE, shardedIt } = require('../suite');

const it = shardedIt();

// The list's bound for n pagers, in ms (165 s, 60 s for each pager after the
// first, 120 s for each of two sign-ins again).
function boundMs(n) {
  return (165 + 60 * (n - 1) + 240) * 1000;
}

// The rehearsal stops a script only well after the bound of its list.
function rehearse(options) {
  const n = new Set(options.args[0].split(',').map(Number)).size;
  return rehearseIsolated(Object.assign({ program, timeoutMs: boundMs(n) + 30000 }, options), boundMs(n) + 90000);
}

// Whatever the case: a script was written and ended by itself within the
// list's bound (165 s + 60 s for each pager after the first + 120 s for
// each sign-in again), nothing left behind.
function check(result, pagers) {
  assert.ok(!result.error, result.error);
  assert.equal(result.generate.code, 0, result.generate.stderr);
  assert.match(result.generate.stdout, new RegExp(`\\r\\n iPagerNo=${pagers.join(',')}\\r\\n`));
  assert.equal(result.script.timedOut, false, 'the rehearsal had to kill the script');
  assert.ok(result.script.durationMs < boundMs(pagers.length) + 15000, `took ${result.script.durationMs} ms`);
  assert.deepEqual(result.leftovers, { files: [], processes: [] });
  return result;
}

// The pagers the portal recorded, in order.
function paged(result) {
  return result.pages.map((page) => page.pagerNumber);
}

// Each pager's lines of the console, and of the datagrams.
function pagerLines(text) {
  return text.split('\n').filter((line) => line.startsWith(`${F}:300 - `));
}

function pagerDatagrams(result) {
  return result.datagrams.filter((d) => /^<\d>sendpageViaKAVIIMs\.js:300 - /.test(d));
}

// The outcome record, PagerResults.txt, as the run left it: its first line,
// then one event a line, five fields apart by tabs (time, pager, event, step,
// detail), CR LF line ends, the times in order. Each event as
// {at, pager, event, step, detail}.
function recordOf(result) {
  const text = result.results;
  assert.ok(text !== null, 'no PagerResults.txt');
  assert.ok(text.endsWith('\r\n'), JSON.stringify(text.slice(-40)));
  const lines = text.slice(0, -2).split('\r\n');
  assert.equal(lines[0], '#PagerResults 2');
  let last = 0;
  return lines.slice(1).map((line) => {
    const fields = line.split('\t');
    assert.equal(fields.length, 5, JSON.stringify(line));
    const [time, pager, event, step, detail] = fields;
    assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const at = Date.parse(time);
    assert.ok(at >= last, `${time} comes before the line above it`);
    last = at;
    assert.match(pager, /^(-|[0-9]+)$/);
    assert.match(step, /^[0-9]+$/);
    assert.doesNotMatch(detail, /[\r\n]/);
    return { at, pager, event, step, detail };
  });
}

const DECISIONS = ['SENT', 'NOT SENT', 'UNKNOWN'];

// The record's events as text, "PAGER EVENT DETAIL"; what stands around them
// checked: the run's first line (its process and number of pagers), its END
// (the exit code) when the script ended by itself, SAVE CLICKED at step 111,
// at most one decision per pager and no line of a pager after its decision;
// each SAVE CLICKED on disk before the portal received that save, and one
// save request for each.
function eventsOf(result, pagerCount, { killed = false } = {}) {
  const events = recordOf(result);
  assert.deepEqual(events[0], Object.assign({}, events[0],
    { pager: '-', event: 'RUN', step: '0', detail: `pid=${result.scriptPid} pagers=${pagerCount}` }));
  const end = events[events.length - 1];
  if (!killed) assert.deepEqual(end, Object.assign({}, end, { pager: '-', event: 'END', detail: String(result.script.code) }));
  const decided = new Set();
  for (const { pager, event, step } of events.slice(1, killed ? undefined : -1)) {
    assert.notEqual(pager, '-', event);
    assert.ok(!decided.has(pager), `${pager} ${event} after its decision`);
    if (event === 'SAVE CLICKED') assert.equal(step, '111');
    else if (DECISIONS.includes(event)) decided.add(pager);
    else assert.equal(event, 'STARTED');
  }
  const clicks = events.filter((e) => e.event === 'SAVE CLICKED');
  assert.equal(result.saveRequestTimes.length, clicks.length, 'one save request for each SAVE CLICKED');
  clicks.forEach((click, i) => assert.ok(click.at <= result.saveRequestTimes[i],
    `SAVE CLICKED at ${click.at}, the portal had the save at ${result.saveRequestTimes[i]}`));
  return events.slice(1, killed ? undefined : -1).map(({ pager, event, detail }) => `${pager} ${event}${detail ? ` ${detail}` : ''}`);
}

// What each pager must show: [pager, 'sent'] or [pager, 'not sent' | 'unknown', reason pattern].
// The console: "started (i of n)" then its outcome line, pager after pager;
// the same as datagrams (<5> started and sent, <1> not sent and unknown);
// the record: STARTED, SAVE CLICKED where the save was clicked, then the
// one outcome with the console's reason; the last line and the exit code
// from them.
function assertOutcomes(result, expected, clicked) {
  const n = expected.length;
  const lines = pagerLines(result.script.stdout);
  const datagrams = pagerDatagrams(result);
  const results = [];
  assert.equal(lines.length, 2 * n, result.script.stdout);
  expected.forEach(([pager, outcome, reason], i) => {
    assert.equal(lines[2 * i], `${F}:300 - Pager ${pager}: started (${i + 1} of ${n})`);
    const line = lines[2 * i + 1];
    let said = '';
    if (outcome === 'sent') assert.equal(line, `${F}:300 - Pager ${pager}: Page sent.`);
    else {
      const head = `${F}:300 - Pager ${pager}: ${outcome === 'unknown' ? 'Page outcome UNKNOWN' : 'Page NOT sent'}: `;
      assert.ok(line.startsWith(head), line);
      said = line.slice(head.length);
      assert.match(said, reason);
    }
    const priority = outcome === 'sent' ? '<5>' : '<1>';
    assert.equal(datagrams[2 * i], `<5>${lines[2 * i]}`);
    assert.equal(datagrams[2 * i + 1], `${priority}${line}`);
    results.push(`${pager} STARTED ${i + 1} of ${n}`);
    if (clicked.includes(pager)) results.push(`${pager} SAVE CLICKED`);
    const word = { sent: 'SENT', 'not sent': 'NOT SENT', unknown: 'UNKNOWN' }[outcome];
    results.push(outcome === 'sent' ? `${pager} SENT` : `${pager} ${word} ${said}`);
  });
  assert.equal(datagrams.length, 2 * n, datagrams.join('\n'));
  assert.deepEqual(eventsOf(result, n), results);
  // A pager whose save was clicked is decided by its save's answer, at step 112.
  for (const { pager, event, step } of recordOf(result)) {
    if (DECISIONS.includes(event) && clicked.includes(pager)) assert.equal(step, '112', `${pager} ${event}`);
  }

  const of = (outcome) => expected.filter(([, o]) => o === outcome).map(([p]) => p);
  const last = `${F}:1000 - ${of('sent').length} of ${n} pagers sent, ${of('not sent').length} not sent (${of('not sent').join(',')}), `
    + `${of('unknown').length} unknown (${of('unknown').join(',')})`;
  const consoleLast = result.script.stdout.trimEnd().split('\n').pop();
  assert.equal(consoleLast, last);
  const allSent = of('sent').length === n;
  assert.equal(result.datagrams[result.datagrams.length - 1], `${allSent ? '<5>' : '<1>'}${last}`);
  assert.equal(result.script.code, of('unknown').length ? 3 : of('not sent').length ? 1 : 0, result.script.stderr);
}

// The message each page carries: the script's start date and time, a blank, the message.
function assertComments(result, message) {
  for (const page of result.pages) {
    assert.ok(page.comments.endsWith(` ${message}`), page.comments);
    assert.equal(page.comments, result.pages[0].comments);
  }
}

describe('the list script against the rehearsal portal', { skip: program ? false : 'needs REHEARSAL_PROGRAM', concurrency: CONCURRENCY }, () => {
  it('pages a list of 3 with one sign-in', { timeout: 3 * MINUTE }, async () => {
    const pagers = ['501689', '7', '4711'];
    const result = check(await rehearse({ args: ['501689,0007,4711,7', 'Flood warning', '127.0.0.1'] }), pagers);
    assert.equal(result.signins, 1);
    assert.deepEqual(paged(result), pagers);
    assertComments(result, 'Flood warning');
    assertOutcomes(result, pagers.map((p) => [p, 'sent']), pagers);
    // Each pager's board rows between its started line and its outcome
    // line, its own number typed; the menu's 1 s wait kept for each.
    const out = result.script.stdout;
    for (const pager of pagers) {
      const own = out.slice(out.indexOf(`Pager ${pager}: started`), out.indexOf(`Pager ${pager}: Page sent.`));
      for (const step of ['20', '21', '100', '109', '111', '112']) assert.match(own, new RegExp(`\\n${F.replace('.', '\\.')}:${step} - `));
      assert.match(own, new RegExp(`:109 - Click Type Pager ID To\\. Set to ${pager} \\(1 sec\\)`));
    }
    assert.equal(out.split(`${F}:21 - Wait for NAV dropdown menu to appear. (1 sec)`).length - 1, 3);
    // Each pager typed into a board of its own: both fields held what was
    // typed the first time, nothing of the pager before in them.
    assert.doesNotMatch(out, /typing it again/);
    assert.doesNotMatch(out, /:210 /);
    assert.ok(!out.includes(process.env.KAVIIMS_PASSWORD || 'no password here'));
  });

  // The menu leaves the board of 11's save on show, its fields as 11's were
  // typed: 22 waits for a board opened for it (20 s), never types into 11's,
  // and is not sent; 11's page is the only one.
  it('never types a pager into the board of the pager before', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,22', 'own board', '127.0.0.1'], faults: ['board-stays'] }), ['11', '22']);
    assert.equal(result.signins, 1);
    assert.deepEqual(paged(result), ['11']);
    assertOutcomes(result, [['11', 'sent'],
      ['22', 'not sent', /^the paging board on show was not opened for this pager \(step 109\)$/]], ['11']);
    // 22 reached its board's rows and stopped at its first field, untyped.
    const out = result.script.stdout;
    assert.equal(out.split(':109 - Click Type Pager ID To. Set to 22 ').length - 1, 1);
    assert.equal(out.split(':110 - Click Pager Comments field.').length - 1, 1);
  });

  // A save answered 500 may have been stored as the portal failed: unknown,
  // and the list goes on.
  it('goes on after a save answered HTTP 500 between two pages sent', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,22,33', 'under load', '127.0.0.1'], pagerFaults: { 22: 'save-500' } }),
      ['11', '22', '33']);
    assert.equal(result.signins, 1);
    assert.deepEqual(paged(result), ['11', '33']);
    assertOutcomes(result, [['11', 'sent'], ['22', 'unknown', /^the portal answered the save with HTTP 500 \(step 112\)$/],
      ['33', 'sent']], ['11', '22', '33']);
  });

  it('goes on after a save never answered: that pager unknown, exit code 3', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,22,33', 'under load', '127.0.0.1'], pagerFaults: { 22: 'save-unanswered' } }),
      ['11', '22', '33']);
    assert.equal(result.signins, 1);
    assert.deepEqual(paged(result), ['11', '33']);
    assertOutcomes(result, [['11', 'sent'], ['22', 'unknown', /^no answer to the save within 10 sec \(step 112\)$/],
      ['33', 'sent']], ['11', '22', '33']);
    // Never typed again.
    assert.equal(result.script.stdout.split(':109 - Click Type Pager ID To. Set to 22 ').length - 1, 1);
  });

  it('leaves in PagerResults.txt which pagers went out when killed halfway', { timeout: 3 * MINUTE }, async () => {
    // The second save is held, and the script and its browser are killed the
    // moment the portal holds it.
    const result = await rehearse({ args: ['11,22,33', 'killed', '127.0.0.1'], pagerFaults: { 22: 'save-unanswered' },
      killScriptOn: 'HELD POST /eoc7/boards/save.aspx' });
    assert.ok(!result.error, result.error);
    assert.ok(result.killedAtMs !== null, 'the script was not killed');
    assert.equal(result.script.signal, 'SIGKILL');
    assert.deepEqual(paged(result), ['11']);
    // 11 sent; 22's save clicked and never answered (unknown); 33 never reached its save (safe to page).
    assert.deepEqual(eventsOf(result, 3, { killed: true }),
      ['11 STARTED 1 of 3', '11 SAVE CLICKED', '11 SENT', '22 STARTED 2 of 3', '22 SAVE CLICKED']);
    // Killed, the script could not remove its browser's folders; no process is left.
    assert.deepEqual(result.leftovers.processes, []);
    for (const file of result.leftovers.files) assert.match(file, /^(\/tmp\/)?(puppeteer_dev_chrome_profile-|kav-\d+-)\w{6}$/);
  });

  it('pages a list of 3 with one sign-in where the portal keeps one session per account', { timeout: 3 * MINUTE }, async () => {
    const pagers = ['11', '22', '33'];
    const result = check(await rehearse({ args: ['11,22,33', 'one session', '127.0.0.1'], faults: ['one-session'] }), pagers);
    assert.equal(result.signins, 1);
    assert.deepEqual(paged(result), pagers);
    assertOutcomes(result, pagers.map((p) => [p, 'sent']), pagers);
  });

  // The session ends once it has recorded two saves: the third pager's board
  // comes back to the sign-in form; the script signs in again and pages it.
  it('signs in again when the session ends halfway, and pages each pager exactly once', { timeout: 3 * MINUTE }, async () => {
    const pagers = ['11', '22', '33'];
    const result = check(await rehearse({ args: ['11,22,33', 'halfway', '127.0.0.1'], faults: ['session-ends-after=2'] }), pagers);
    assert.equal(result.signins, 2);
    assert.deepEqual(paged(result), pagers);
    const out = result.script.stdout;
    const again = `${F}:301 - The portal's session ended: signing in again (1 of 2).`;
    assert.deepEqual(out.split('\n').filter((line) => line.startsWith(`${F}:301 `)), [again]);
    assert.ok(result.datagrams.includes(`<4>${again}`), result.datagrams.join('\n'));
    // 33 began, met the sign-in form instead of its board, and began again
    // after the sign-in, with no outcome for the first try.
    assert.deepEqual(pagerLines(out), [
      `${F}:300 - Pager 11: started (1 of 3)`, `${F}:300 - Pager 11: Page sent.`,
      `${F}:300 - Pager 22: started (2 of 3)`, `${F}:300 - Pager 22: Page sent.`,
      `${F}:300 - Pager 33: started (3 of 3)`, `${F}:300 - Pager 33: started (3 of 3)`, `${F}:300 - Pager 33: Page sent.`,
    ]);
    assert.ok(out.indexOf(again) > out.indexOf('Pager 33: started') && out.indexOf(again) < out.lastIndexOf('Pager 33: started'));
    assert.match(out.slice(out.indexOf(again)), /\n[^\n]*:11 - page\.waitFor KAVIIMS Terms and Conditions screen/);
    assert.deepEqual(eventsOf(result, 3), ['11 STARTED 1 of 3', '11 SAVE CLICKED', '11 SENT', '22 STARTED 2 of 3', '22 SAVE CLICKED', '22 SENT',
      '33 STARTED 3 of 3', '33 STARTED 3 of 3', '33 SAVE CLICKED', '33 SENT']);
    assert.equal(result.script.code, 0);
    assert.equal(result.datagrams[result.datagrams.length - 1], `<5>${F}:1000 - 3 of 3 pagers sent, 0 not sent (), 0 unknown ()`);
  });

  // Every save is answered by the sign-in page: the first pager is tried
  // after each of two sign-ins again, then the run gives up on the list.
  it('signs in again at most twice', { timeout: 3 * MINUTE }, async () => {
    const pagers = ['11', '22'];
    const result = check(await rehearse({ args: ['11,22', 'never', '127.0.0.1'], faults: ['session-ends-after=0'] }), pagers);
    assert.equal(result.signins, 3);
    assert.deepEqual(paged(result), []);
    const out = result.script.stdout;
    assert.deepEqual(out.split('\n').filter((line) => line.startsWith(`${F}:301 `)),
      [1, 2].map((k) => `${F}:301 - The portal's session ended: signing in again (${k} of 2).`));
    const reason = 'the portal\'s session ended, and the run has signed in again 2 times already';
    assert.deepEqual(pagerLines(out).filter((line) => !line.includes(': started')),
      pagers.map((p) => `${F}:300 - Pager ${p}: Page NOT sent: ${reason}`));
    assert.equal(out.split('Pager 11: started (1 of 2)').length - 1, 3);
    assert.doesNotMatch(out, /Pager 22: started/);
    assert.deepEqual(eventsOf(result, 2), [...Array(3).fill(['11 STARTED 1 of 2', '11 SAVE CLICKED']).flat(), `11 NOT SENT ${reason}`,
      `22 NOT SENT ${reason}`]);
    assert.equal(result.script.code, 1);
    assert.equal(result.datagrams[result.datagrams.length - 1], `<1>${F}:1000 - 0 of 2 pagers sent, 2 not sent (11,22), 0 unknown ()`);
  });

  // The portal records the first save, ends the session and answers 302 to a
  // page of the session, which then goes to the sign-in page: the portal took
  // the save, so 11 is never typed again (unknown: what followed was the
  // sign-in page); 22's board meets the sign-in form, the run signs in again
  // and pages 22 and 33. Each pager paged exactly once.
  it('never pages again a save answered 302 to a page of a session that ends right after it', { timeout: 3 * MINUTE }, async () => {
    const pagers = ['11', '22', '33'];
    const result = check(await rehearse({ args: ['11,22,33', 'recorded', '127.0.0.1'], pagerFaults: { 11: 'save-302-session-ends' } }), pagers);
    assert.deepEqual(paged(result), pagers);
    assert.equal(result.signins, 2);
    const out = result.script.stdout;
    const reason = 'the portal answered the save with HTTP 302 to http://127.0.0.1:8089/eoc7/main.aspx, then its sign-in page (step 112)';
    assert.deepEqual(pagerLines(out), [
      `${F}:300 - Pager 11: started (1 of 3)`, `${F}:300 - Pager 11: Page outcome UNKNOWN: ${reason}`,
      `${F}:300 - Pager 22: started (2 of 3)`, `${F}:300 - Pager 22: started (2 of 3)`, `${F}:300 - Pager 22: Page sent.`,
      `${F}:300 - Pager 33: started (3 of 3)`, `${F}:300 - Pager 33: Page sent.`,
    ]);
    assert.equal(out.split(':109 - Click Type Pager ID To. Set to 11 ').length - 1, 1);
    assert.deepEqual(eventsOf(result, 3), ['11 STARTED 1 of 3', '11 SAVE CLICKED', `11 UNKNOWN ${reason}`,
      '22 STARTED 2 of 3', '22 STARTED 2 of 3', '22 SAVE CLICKED', '22 SENT', '33 STARTED 3 of 3', '33 SAVE CLICKED', '33 SENT']);
    assert.equal(result.script.code, 3);
    assert.equal(result.datagrams[result.datagrams.length - 1], `<1>${F}:1000 - 2 of 3 pagers sent, 0 not sent (), 1 unknown (11)`);
  });

  // 11's answer begins 9 s after its save and its body comes 4 s later: past
  // 11's 10 s wait. Whatever 11's answer says, it says it for 11 alone: 22's
  // save, answered 500, is unknown. The body being read is read to its end
  // (2 s at most): 11's answer, 200, says sent.
  it('counts a late answer only for the pager whose save it answers', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,22', 'late answer', '127.0.0.1'],
      pagerFaults: { 11: 'save-late-body', 22: 'save-500' } }), ['11', '22']);
    assert.deepEqual(paged(result), ['11']);
    assert.ok(result.portalLog.includes('LATE-BODY 11'), result.portalLog.join('\n'));
    // 22 first: its own answer decides it, whatever came for 11.
    assert.equal(pagerLines(result.script.stdout)[3], `${F}:300 - Pager 22: Page outcome UNKNOWN: the portal answered the save with HTTP 500 (step 112)`);
    assertOutcomes(result, [['11', 'sent'], ['22', 'unknown', /^the portal answered the save with HTTP 500 \(step 112\)$/]], ['11', '22']);
  });

  // The sign-in screens come late (3 x 50 s), so that the board is typed
  // shortly before the watchdog's bound of 165 s, and the save button appears
  // only once the script has said that it timed out; the browser takes 2 s to
  // begin closing: the rows reach their click after the pager's outcome,
  // with the browser still there. Nothing is clicked, and no line of the
  // pager follows its outcome.
  it('clicks nothing once the watchdog has fired as the save button appears', { timeout: 5 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,11', 'at the bound', '127.0.0.1'],
      faults: ['slow-signin-screens=50000', 'save-button-on-signal'], saveButtonOn: 'Timed out after 165 sec.',
      browserCloseDelayMs: 2000 }), ['11']);
    const out = result.script.stdout;
    assert.match(out, /:11[01] - Timed out after 165 sec\. Stopping the browser\.\n/);
    // The rows did reach their click after the time-out.
    assert.match(out.slice(out.indexOf('Timed out after')), /\n[^\n]*:111 - Click #mySaveButton\. \(1 sec\)\n/);
    assert.ok(result.portalLog.includes('SAVE-BUTTON shown'), result.portalLog.join('\n'));
    assert.deepEqual(paged(result), []);
    assert.deepEqual(result.saveRequestTimes, []);
    const [, outcome] = pagerLines(out);
    assert.match(outcome, /: Page NOT sent: timed out after 165 sec at step 11[01]$/);
    const reason = outcome.slice(outcome.indexOf('Page NOT sent: ') + 'Page NOT sent: '.length);
    assert.deepEqual(eventsOf(result, 1), ['11 STARTED 1 of 1', `11 NOT SENT ${reason}`]);
    assert.equal(result.script.code, 1);
  });

  // The record cannot grow any more once 11's message is typed (as a full
  // disk): 11's SAVE CLICKED cannot be written, so its save is not clicked
  // (not sent, for that reason), and 22 is not taken up. In a temporary
  // folder of 200 characters with blanks and accented letters.
  it('clicks no save whose SAVE CLICKED line cannot be written', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,22', 'disk full', '127.0.0.1'], limitResultsOn: ':110 - Click Pager Comments field.',
      longTmp: true }), ['11', '22']);
    assert.ok(result.tmpdir.length >= 200, result.tmpdir);
    assert.ok(result.resultsLimitedAt > 0);
    assert.equal(Buffer.byteLength(result.results), result.resultsLimitedAt);
    assert.deepEqual(paged(result), []);
    assert.deepEqual(result.saveRequestTimes, []);
    const out = result.script.stdout;
    assert.ok(out.includes(`:111 - Could not write ${path.join(result.work, 'PagerResults.txt')}: EFBIG: file too large, write\n`), out);
    const reason = 'the results file could not be written: EFBIG: file too large, write';
    assert.deepEqual(pagerLines(out), [`${F}:300 - Pager 11: started (1 of 2)`, `${F}:300 - Pager 11: Page NOT sent: ${reason}`,
      `${F}:300 - Pager 22: Page NOT sent: ${reason}`]);
    const events = recordOf(result).map(({ pager, event, detail }) => `${pager} ${event} ${detail}`);
    assert.deepEqual(events, [`- RUN pid=${result.scriptPid} pagers=2`, '11 STARTED 1 of 2']);
    assert.equal(result.script.code, 1);
    assert.equal(result.datagrams[result.datagrams.length - 1], `<1>${F}:1000 - 0 of 2 pagers sent, 2 not sent (11,22), 0 unknown ()`);
  });

  // A line of the record written short (the first half of its bytes on
  // disk): from then on no save is clicked and no pager is taken up, and the
  // fragment stays a line of its own, the lines after it whole. The line cut
  // is 22's STARTED (22 is typed, its save not clicked: not sent, for that
  // reason; 33 not taken up), or 11's SENT after its save (11 sent, its page
  // the only one; 22 not taken up).
  for (const { name, shortWrite, pagers, started, sent, cut } of [
    { name: 'the STARTED line of the 2nd pager of 3', shortWrite: '\t22\tSTARTED\t', pagers: ['11', '22', '33'],
      started: ['11', '22'], sent: ['11'], cut: '22 STARTED 2 of 3' },
    { name: 'the SENT line after the click', shortWrite: '\t11\tSENT\t', pagers: ['11', '22'],
      started: ['11'], sent: ['11'], cut: '11 SENT' },
  ]) {
    it(`clicks no save once a line of the record is written short: ${name}`, { timeout: 3 * MINUTE }, async () => {
      const result = check(await rehearse({ args: [pagers.join(','), 'short write', '127.0.0.1'], shortWrite }), pagers);
      assert.deepEqual(paged(result), sent);
      assert.equal(result.saveRequestTimes.length, sent.length);
      const out = result.script.stdout;
      const said = /:\d+ - Could not write [^\n]*PagerResults\.txt: (only (\d+) of (\d+) bytes written)\n/.exec(out);
      assert.ok(said, out);
      const [, shortly, written, length] = said;
      assert.equal(Number(written), Math.floor(Number(length) / 2));
      const reason = `the results file could not be written: ${shortly}`;
      const lines = [];
      for (const [i, pager] of pagers.entries()) {
        if (started.includes(pager)) lines.push(`${F}:300 - Pager ${pager}: started (${i + 1} of ${pagers.length})`);
        lines.push(`${F}:300 - Pager ${pager}: ${sent.includes(pager) ? 'Page sent.' : `Page NOT sent: ${reason}`}`);
      }
      assert.deepEqual(pagerLines(out).filter((line) => line.startsWith(`${F}:300 - Pager `)), lines);
      // The record: the fragment on a line of its own, then each line whole.
      const text = result.results;
      assert.ok(text.endsWith('\r\n'), JSON.stringify(text.slice(-40)));
      const recorded = text.slice(0, -2).split('\r\n');
      assert.equal(recorded[0], '#PagerResults 2');
      const at = recorded.findIndex((line) => line.split('\t').length !== 5 && line !== '#PagerResults 2');
      assert.ok(at > 0, text);
      const fragment = recorded[at];
      assert.equal(Buffer.byteLength(fragment), Number(written), JSON.stringify(fragment));
      assert.match(fragment, /^\d{4}-\d\d-\d\dT/);
      const events = recorded.slice(1).filter((line, i) => i + 1 !== at).map((line) => {
        const fields = line.split('\t');
        assert.equal(fields.length, 5, JSON.stringify(line));
        return `${fields[1]} ${fields[2]}${fields[4] ? ` ${fields[4]}` : ''}`;
      });
      const expected = [`- RUN pid=${result.scriptPid} pagers=${pagers.length}`];
      for (const [i, pager] of pagers.entries()) {
        if (started.includes(pager)) expected.push(`${pager} STARTED ${i + 1} of ${pagers.length}`);
        if (sent.includes(pager)) expected.push(`${pager} SAVE CLICKED`, `${pager} SENT`);
        else expected.push(`${pager} NOT SENT ${reason}`);
      }
      expected.push('- END 1');
      // The line cut is the one the case names, and the fragment stands where it would.
      const cutAt = expected.indexOf(cut);
      assert.equal(at - 1, cutAt, text);
      assert.deepEqual(events, expected.filter((_, i) => i !== cutAt));
      assert.equal(result.script.code, 1);
      assert.equal(result.datagrams[result.datagrams.length - 1], `<1>${F}:1000 - ${sent.length} of ${pagers.length} pagers sent, `
        + `${pagers.length - sent.length} not sent (${pagers.filter((p) => !sent.includes(p)).join(',')}), 0 unknown ()`);
    });
  }

  // PagerResults.txt cannot be made (a folder stands in its place): no
  // browser starts, and each pager is not sent, for that reason.
  it('pages nothing when the record cannot be made', { timeout: 2 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['11,22', 'no record', '127.0.0.1'], resultsBlocked: true }), ['11', '22']);
    assert.equal(result.results, null);
    assert.equal(result.signins, 0);
    assert.deepEqual(paged(result), []);
    const lines = pagerLines(result.script.stdout);
    assert.equal(lines.length, 2, result.script.stdout);
    lines.forEach((line, i) => assert.match(line,
      new RegExp(`^${F.replace('.', '\\.')}:300 - Pager ${['11', '22'][i]}: Page NOT sent: the results file could not be written: EISDIR: .*PagerResults\\.txt'$`)));
    assert.doesNotMatch(result.script.stdout, /:1 - Opening browser/);
    assert.equal(result.script.code, 1);
  });

  // The page freezes at the sign-in click: the list's watchdog ends the run
  // at its bound for 2 pagers, 165 + 60 s, and says so for each pager.
  it('ends at the watchdog\'s bound for the list', { skip: LONG ? false : 'a long case: make e2e-long', timeout: 6 * MINUTE }, async () => {
    const pagers = ['11', '22'];
    const result = check(await rehearse({ args: ['11,22', 'frozen', '127.0.0.1'], faults: ['signin-freeze'] }), pagers);
    assert.ok(result.script.durationMs > 225000, `ended after ${result.script.durationMs} ms`);
    assert.match(result.script.stdout, /:10 - Timed out after 225 sec\. Stopping the browser\.\n/);
    const reason = 'the run timed out after 225 sec at step 10, before this pager';
    assert.deepEqual(pagerLines(result.script.stdout), pagers.map((p) => `${F}:300 - Pager ${p}: Page NOT sent: ${reason}`));
    assert.deepEqual(eventsOf(result, 2), pagers.map((p) => `${p} NOT SENT ${reason}`));
    assert.equal(result.script.code, 1);
    assert.equal(result.datagrams[result.datagrams.length - 1], `<1>${F}:1000 - 0 of 2 pagers sent, 2 not sent (11,22), 0 unknown ()`);
  });

  it('pages none of the list when the sign-in fails, and says why for each', { timeout: 2 * MINUTE }, async () => {
    const pagers = ['11', '22', '33'];
    const result = check(await rehearse({ args: ['11,22,33', 'never sent', '127.0.0.1'], noPassword: true }), pagers);
    assert.equal(result.signins, 0);
    assert.deepEqual(paged(result), []);
    const reason = 'sign-in did not complete, step 9 Error: The environment variable KAVIIMS_PASSWORD is not set';
    assert.deepEqual(eventsOf(result, 3), pagers.map((p) => `${p} NOT SENT ${reason}`));
    assert.deepEqual(pagerLines(result.script.stdout), pagers.map((p) => `${F}:300 - Pager ${p}: Page NOT sent: ${reason}`));
    assert.equal(result.script.code, 1);
    assert.equal(result.datagrams[result.datagrams.length - 1], `<1>${F}:1000 - 0 of 3 pagers sent, 3 not sent (11,22,33), 0 unknown ()`);
    assert.doesNotMatch(result.script.stdout, /:20 - /);
  });
});
