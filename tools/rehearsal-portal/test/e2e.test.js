'use strict';
// End to end: the generator's script, exactly as generated, run by Node with
// the pinned puppeteer-core against the rehearsal portal in Debian's
// Chromium. Runs inside a private network namespace (see CMake's tests).
// REHEARSAL_PROGRAM is the generator built for the rehearsal portal.
const assert = require('assert/strict');
const { describe, it: nodeIt } = require('node:test');
const { rehearse } = require('../rehearse');
const { startRsyslog } = require('../rsyslog');

const program = process.env.REHEARSAL_PROGRAM;
const F = 'sendpageViaKAVIIMs.js';
const MINUTE = 60000;

// REHEARSAL_SHARD=K/N runs every N-th case from the K-th on, and skips the
// others: make test runs the suite in two halves side by side. Unset: all.
const [shardIndex, shardCount] = (process.env.REHEARSAL_SHARD || '1/1').split('/').map(Number);
let caseNumber = 0;
function it(name, options, fn) {
  const mine = caseNumber++ % shardCount === shardIndex - 1;
  return nodeIt(name, mine ? options : { ...options, skip: `in another shard than ${process.env.REHEARSAL_SHARD}` }, fn);
}

function check(result) {
  assert.ok(!result.error, result.error);
  assert.equal(result.generate.code, 0, result.generate.stderr);
  return result;
}

function console_(result) {
  return result.script.stdout;
}

// The page went out: the script says so by its exit code alone, and sends no
// alert.
function assertSent(result) {
  assert.equal(result.pages.length, 1, console_(result));
  assert.equal(result.script.code, 0, console_(result) + result.script.stderr);
  assert.ok(!result.datagrams.some((d) => d.includes(':1000 - Page NOT sent')), result.datagrams.join('\n'));
}

// The page did not go out: no page at the portal, exit code 1 and, as the
// last datagram, one alert that says so and why.
function assertNotSent(result, datagrams, reason) {
  assert.equal(result.pages.length, 0);
  assert.equal(result.script.code, 1, console_(result) + result.script.stderr);
  assert.equal(result.script.timedOut, false);
  assert.match(console_(result), /:1000 - All done\.\n/);
  const alerts = datagrams.filter((d) => d.includes(`${F}:1000 - `));
  assert.deepEqual(alerts, [datagrams[datagrams.length - 1]], datagrams.join('\n'));
  assert.ok(alerts[0].startsWith(`<1>${F}:1000 - Page NOT sent: `), alerts[0]);
  assert.match(alerts[0], reason);
}

// What the portal's comments field holds: the script's start date and time in
// the run time's local format, a blank, the message.
function assertComments(comments, message, started) {
  assert.ok(comments.endsWith(` ${message}`), `comments ${JSON.stringify(comments)}`);
  const stamp = comments.slice(0, comments.length - message.length - 1);
  const when = Date.parse(stamp);
  assert.ok(Number.isFinite(when), `date and time ${JSON.stringify(stamp)}`);
  assert.ok(Math.abs(when - started) < 5 * MINUTE, `date and time ${stamp} is not the script's start`);
}

describe('the generated script against the rehearsal portal', { concurrency: false }, () => {
  it('sends the page and reports every step', { timeout: 3 * MINUTE }, async () => {
    const message = 'Flood warning: report to EOC by 14:00';
    const started = Date.now();
    const result = check(await rehearse({ program, args: ['4711', message, '127.0.0.1'] }));

    assertSent(result);
    const [page] = result.pages;
    assert.equal(page.user, 'rehearsal.member');
    assert.equal(page.position, 'Tarrowind KAVIIM');
    assert.equal(page.pagerChoice, 'pagerId');
    assert.equal(page.pagerNumber, '4711');
    assertComments(page.comments, message, started);

    const pid = result.datagrams.find((d) => d.startsWith(`<5>${F}:2 - browser.process().pid=`));
    assert.match(pid || '', /pid=\d+$/);
    const board = 'http://127.0.0.1:8089/eoc7/boards/boardbody.aspx';
    assert.deepEqual(result.datagrams, [
      `<5>${F}:0 - Version=2022.8.16.1833 kDebug=true syslogSrvr=127.0.0.1 launch() (0 sec)`,
      `<5>${F}:1 - Opening browser...(1 sec)`,
      pid,
      `<5>${F}:3 - page=await browser.newPage (1 sec)`,
      `<5>${F}:4 - setUserAgent (1 sec)`,
      `<5>${F}:5 - page.setViewport (1 sec)`,
      `<5>${F}:6 - Goto 127.0.0.1 (15 sec)`,
      `<5>${F}:7 - page.waitFor #userNameInput (10 sec)`,
      `<5>${F}:8 - page.type rehearsal.member (1 sec)`,
      `<5>${F}:9 - page.type input#passwordInput (1 sec)`,
      `<5>${F}:10 - Click Sign in buton on volunteer portal login page (10 sec)`,
      `<5>${F}:11 - page.waitFor KAVIIMS Terms and Conditions screen (25 sec)`,
      `<5>${F}:12 - Accept KAVIIMS Terms and Conditions screen (15 sec)`,
      `<5>${F}:13 - WebEOC content screen (1 sec)`,
      `<5>${F}:14 - Click #ctl00_ctl00_formBody_body_btnOKError (40 sec)`,
      `<5>${F}:15 - Wait #ctl00_ctl00_formBody_body_btnContinueIncident (1 sec)`,
      `<5>${F}:16 - Wait for #ctl00_ctl00_formBody_body_btnContinueIncident (1 sec)`,
      `<5>${F}:17 - click WebEOC 8.4 Login screen. Set position to Tarrowind KAVIIM. (120 sec)`,
      `<5>${F}:18 - click WebEOC 8.4 Login screen. Set position to Tarrowind KAVIIM (12 sec)`,
      // The main screen has no continue button: step 18's second click fails,
      // which the script reports at priority 2 and goes on.
      result.datagrams.find((d) => d.startsWith(`<2>${F}:18 - err.message=`)),
      `<5>${F}:19 - Wait 20 sec for confirmation-modal (2 sec)`,
      `<5>${F}:20 - Click the NAV dropdown button (1 sec)`,
      `<5>${F}:21 - Wait for NAV dropdown menu to appear. (1 sec)`,
      `<5>${F}:100 - Scroll to Paging Portal and wait 2 sec (2 sec)`,
      `<5>${F}:101 - page.mainFrame().childFrames().length=1`,
      `<5>${F}:103 - Got a HIT on the frame URL! (0 sec)`,
      `<5>${F}:104 - frame2.url()=${board} (0 sec)`,
      `<5>${F}:105 - frame2 _name=boardbody`,
      `<5>${F}:106 - frame2.name()=boardbody (0 sec)`,
      `<5>${F}:107 - frame2.url()=${board} (0 sec)`,
      `<5>${F}:108 - Click Type Pager ID (1 sec)`,
      `<5>${F}:109 - Click Type Pager ID To. Set to 4711 (1 sec)`,
      `<5>${F}:110 - Click Pager Comments field. (1 sec)`,
      `<5>${F}:111 - Click #mySaveButton. (1 sec)`,
      `<5>${F}:112 - Wait 10 sec for page to be sent before closing browser.`,
      `<5>${F}:200 - All done! Close the browser.`,
    ]);
    assert.match(console_(result), /:1000 - All done\.\n/);
    assert.doesNotMatch(console_(result), /:210 /);
    assert.ok(!result.script.stdout.includes(process.env.KAVIIMS_PASSWORD), 'the password was logged');
  });

  it('delivers a hostile message exactly as trimmed', { timeout: 3 * MINUTE }, async () => {
    const inner = '"Evacuate" C:\\Temp\\x\nline two </script> ${1+1} \'q\' Café — ü';
    const started = Date.now();
    const result = check(await rehearse({ program, args: ['99', ` \t ${inner} \t\n `, ''] }));
    assertSent(result);
    assert.equal(result.pages[0].pagerNumber, '99');
    assertComments(result.pages[0].comments, inner, started);
    // Without a syslog server kDebug is false: only the unguarded steps send,
    // and Node sends a datagram with an empty address to 127.0.0.1.
    assert.ok(result.datagrams.length > 0);
    for (const datagram of result.datagrams) {
      assert.match(datagram, new RegExp(`^<[125]>${F.replace('.', '\\.')}:(2|8|9|10|16|17|18|19) - `));
    }
  });

  it('types a negative pager number with its sign', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ program, args: ['-42', 'negative', '127.0.0.1'] }));
    assertSent(result);
    assert.equal(result.pages[0].pagerNumber, '-42');
    assert.ok(result.datagrams.includes(`<5>${F}:109 - Click Type Pager ID To. Set to -42 (1 sec)`));
  });

  it('sends no page with a wrong password', { timeout: 4 * MINUTE }, async () => {
    const result = check(await rehearse({ program, args: ['1', 'never sent', '127.0.0.1'], wrongPassword: true }));
    assert.ok(result.portalLog.some((line) => line.startsWith('SIGNIN-REFUSED')));
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:11 - err.message=`)), result.datagrams.join('\n'));
    assert.ok(!result.datagrams.some((d) => d.startsWith(`<5>${F}:12 `)));
    assertNotSent(result, result.datagrams, /: sign-in did not complete, no paging board frame \(step 102\)$/);
  });

  it('stops with an error that names an unset password variable', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ program, args: ['1', 'never sent', '127.0.0.1'], noPassword: true }));
    assert.match(console_(result), /:210 Error: The environment variable KAVIIMS_PASSWORD is not set\n/);
    assert.ok(!result.portalLog.some((line) => line.startsWith('SIGNIN')));
    assertNotSent(result, result.datagrams,
      /: step 210 Error: The environment variable KAVIIMS_PASSWORD is not set$/);
  });

  it('sends no page and alerts when no browser can be started', { timeout: 2 * MINUTE }, async (t) => {
    const saved = process.env.REHEARSAL_BROWSER;
    process.env.REHEARSAL_BROWSER = '/nonexistent/browser';
    t.after(() => {
      if (saved === undefined) delete process.env.REHEARSAL_BROWSER;
      else process.env.REHEARSAL_BROWSER = saved;
    });
    const result = check(await rehearse({ program, args: ['1', 'never sent', '127.0.0.1'] }));
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:2 - `)), result.datagrams.join('\n'));
    assertNotSent(result, result.datagrams, /: sign-in did not complete, step 210 /);
  });

  it('ends when the portal is down', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ program, args: ['1', 'never sent', '127.0.0.1'], portalDown: true }));
    assert.equal(result.pages.length, 0);
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:6 - `) && d.includes('ERR_CONNECTION_REFUSED')),
      result.datagrams.join('\n'));
    assert.ok(!result.datagrams.some((d) => d.startsWith(`<5>${F}:7 `)), 'step 7 ran after step 6 failed');
    assertNotSent(result, result.datagrams, /: sign-in did not complete, /);
    assert.ok(result.script.durationMs < 2 * MINUTE, `took ${result.script.durationMs} ms`);
  });

  // The datagrams go to a real syslog daemon here, listening on 127.0.0.2
  // beside the suite's own listener on 127.0.0.1.
  it('ends after step 200 without a board frame, and syslog files the alert', { timeout: 3 * MINUTE }, async (t) => {
    const rsyslog = await startRsyslog('127.0.0.2');
    t.after(() => rsyslog.stop());
    const result = check(await rehearse({ program, args: ['1', 'never sent', '127.0.0.2'], noBoard: true }));
    assert.match(console_(result), /:101 - page\.mainFrame\(\)\.childFrames\(\)\.length=1\n/);
    assert.doesNotMatch(console_(result), /:103 /);
    assert.match(console_(result), /:200 - All done! Closing the browser\.\n[^]*:1000 - All done\.\n/);
    assert.doesNotMatch(console_(result), /:210 /);
    assert.deepEqual(result.datagrams, [], 'datagrams reached the suite\'s listener instead of the syslog daemon');

    // What the daemon filed: severity and facility, then the datagram as sent.
    const filed = await rsyslog.waitFor((line) => line.includes(`${F}:1000 - `));
    const ours = filed.filter((line) => line.includes(` <`) && line.includes(F));
    for (const step of ['0', '1', '100', '101', '200']) {
      assert.ok(ours.some((line) => line.startsWith(`notice kern <5>${F}:${step} - `)), `step ${step}:\n${ours.join('\n')}`);
    }
    assert.ok(ours.every((line) => /^(notice kern <5>|alert kern <1>|crit kern <2>)/.test(line)), ours.join('\n'));
    assertNotSent(result, ours.map((line) => line.replace(/^\S+ \S+ /, '')), /: no paging board frame \(step 102\)$/);
    assert.equal(ours[ours.length - 1], `alert kern <1>${F}:1000 - Page NOT sent: no paging board frame (step 102)`);
  });

  it('sends no page when the board has no save button, and alerts without a syslog server', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ program, args: ['1', 'never sent', ''], noSaveButton: true }));
    assert.match(console_(result), /:111 - Click #mySaveButton\. \(1 sec\)\n/);
    assert.match(console_(result), /:210 .*#mySaveButton/);
    assert.doesNotMatch(console_(result), /:112 /);
    // kDebug is false: the alert is sent all the same, to the local host.
    assertNotSent(result, result.datagrams, /: step 210 .*#mySaveButton/);
  });
});
