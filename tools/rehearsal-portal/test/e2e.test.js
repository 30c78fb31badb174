'use strict';
// End to end: the generator's script, exactly as generated, run by Node with
// the pinned puppeteer-core against the rehearsal portal in Debian's
// Chromium, each case in a network namespace, resolver file and temporary
// folder of its own (isolated.js), several at once. REHEARSAL_PROGRAM is the
// generator built for the rehearsal portal.
//
// FAULT_TABLE is the portal under load: a table of faults, each with the
// outcome the script must report; its cases run first. Rows marked long
// (waits of minutes) run only with REHEARSAL_LONG=1 (make e2e-long); every
// other row runs in make test.
const assert = require('assert/strict');
const { describe } = require('node:test');
const fs = require('fs');
const path = require('path');
const { rehearseIsolated } = require('../isolated');
const { program, CONCURRENCY, LONG, F, MINUTE, shardedIt } = require('../suite');

function rehearse(options) {
  return rehearseIsolated(Object.assign({ program }, options));
}

// REHEARSAL_SHARD=K/N runs every N-th case from the K-th on, and skips the
// others: make test runs the suite in two halves side by side. Unset: all.
const it = shardedIt();

// Whatever the case: the generator wrote a script; the script ended by
// itself within 180 s with an exit code of its own logic, after at most one
// page; no browser process and no file (profile, browser's temporary files)
// is left behind.
function check(result) {
  assert.ok(!result.error, result.error);
  assert.equal(result.generate.code, 0, result.generate.stderr);
  assert.equal(result.script.timedOut, false, 'the rehearsal had to kill the script');
  assert.ok(result.script.durationMs < 3 * MINUTE, `took ${result.script.durationMs} ms`);
  assert.ok([0, 1, 3].includes(result.script.code), `exit code ${result.script.code}: ${result.script.stderr}`);
  assert.ok(result.pages.length <= 1, `${result.pages.length} pages`);
  assert.deepEqual(result.leftovers, { files: [], processes: [] });
  return result;
}

// Whether the kernel shares the processor out by session (autogroup).
function autogroups() {
  try {
    return fs.readFileSync('/proc/sys/kernel/sched_autogroup_enabled', 'utf8').trim() === '1';
  } catch (error) {
    return false;
  }
}

function outcomeLines(text) {
  return text.split('\n').filter((line) => /:1000 - Page (NOT sent|outcome UNKNOWN): /.test(line));
}

function console_(result) {
  return result.script.stdout;
}

// The page went out: the script says so by its exit code alone, and sends no
// alert.
function assertSent(result) {
  assert.equal(result.pages.length, 1, console_(result));
  assert.equal(result.script.code, 0, console_(result) + result.script.stderr);
  assert.ok(!result.datagrams.some((d) => d.includes(`${F}:1000 - `)), result.datagrams.join('\n'));
  assert.deepEqual(outcomeLines(console_(result)), []);
}

// The page did not go out: no page at the portal, exit code 1 and, as the
// last datagram, one alert that says so and why.
// The console says the same as the alert, without its priority.
function assertNotSent(result, datagrams, reason) {
  assert.equal(result.pages.length, 0);
  assert.equal(result.script.code, 1, console_(result) + result.script.stderr);
  assertOneAlert(result, datagrams, 'Page NOT sent', reason);
}

// The save may have been recorded: exit code 3 and one UNKNOWN alert, never
// "Page NOT sent".
function assertUnknown(result, datagrams, reason) {
  assert.equal(result.script.code, 3, console_(result) + result.script.stderr);
  assertOneAlert(result, datagrams, 'Page outcome UNKNOWN', reason);
  assert.ok(!datagrams.some((d) => d.includes('Page NOT sent')), datagrams.join('\n'));
}

function assertOneAlert(result, datagrams, outcome, reason) {
  const alerts = datagrams.filter((d) => d.includes(`${F}:1000 - `));
  assert.deepEqual(alerts, [datagrams[datagrams.length - 1]], datagrams.join('\n'));
  assert.ok(alerts[0].startsWith(`<1>${F}:1000 - ${outcome}: `), alerts[0]);
  assert.match(alerts[0], reason);
  assert.deepEqual(outcomeLines(console_(result)), [`${alerts[0].slice(3)}`], console_(result));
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

// The portal under load, and a syslog server that cannot be reached: what
// the portal (or the resolver) does, and what the script must report. The
// first rows wait longest and start first.
const FAULT_TABLE = [
  { name: 'the page freezes at the sign-in click', faults: ['signin-freeze'],
    notSent: /: timed out after 165 sec at step 10$/,
    more: (result) => {
      assert.ok(result.script.durationMs > 165000, `ended after ${result.script.durationMs} ms`);
      assert.match(console_(result), /:10 - Timed out after 165 sec\. Stopping the browser\.\n/);
      // Its spinning renderer gave way to the cases beside it, and so did
      // its browser's session group where the kernel groups by session.
      assert.ok(result.loweredRenderers >= 1, `${result.loweredRenderers} renderers lowered`);
      if (autogroups()) assert.ok(result.loweredGroups >= 1, `${result.loweredGroups} session groups lowered`);
    } },
  // The click that posts the sign-in form hangs, or returns and step 11 waits
  // in vain: the first when the browser still handles the click as the
  // navigation starts, the second otherwise.
  { name: 'the portal stops answering from the sign-in form on', faults: ['hang-after-signin'], long: true,
    notSent: /: (timed out after 165 sec at step 10|sign-in did not complete, step 11 TimeoutError: .*)$/ },
  { name: 'a black hole from the start', faults: ['black-hole'], long: true,
    notSent: /: sign-in did not complete, step 6 TimeoutError: / },
  { name: 'every answer 5 s late', faults: ['slow-answers=5000'], long: true, sent: true },
  { name: 'the sign-in page answers HTTP 500', faults: ['signin-500'], long: true,
    notSent: /: sign-in did not complete, step 7 TimeoutError: .*#userNameInput/ },
  { name: 'the board answers HTTP 500', faults: ['board-500'], long: true,
    notSent: /: no boardbody frame \(step 105\)$/ },
  { name: 'the board\'s connection is reset halfway', faults: ['board-reset'], long: true,
    notSent: /: no (boardbody|paging board) frame \(step 10[25]\)$/ },
  { name: 'the save is recorded and never answered', faults: ['save-unanswered-recorded'], long: true,
    unknown: /: no answer to the save within 10 sec \(step 112\)$/, pages: 1 },
  { name: 'the save is never answered and not recorded', faults: ['save-unanswered'],
    unknown: /: no answer to the save within 10 sec \(step 112\)$/, pages: 0 },
  // The portal's own refusal, its session still there: nothing was stored.
  { name: 'the save is answered HTTP 409', faults: ['save-409'],
    notSent: /: the portal answered the save with HTTP 409 \(step 112\)$/, pages: 0 },
  // A portal that fails as it saves may have stored the page first.
  { name: 'the save answers HTTP 500', faults: ['save-500'],
    unknown: /: the portal answered the save with HTTP 500 \(step 112\)$/, pages: 0 },
  // The portal's session ended before the save: whatever the portal answers
  // instead of saving (its sign-in page, by redirect or as the answer, 401,
  // 403), the page is not sent, and the script signed in once.
  ...[['the save is answered 302 to the sign-in page', 'save-signin-302'],
    ['the save is answered 200 with the sign-in form', 'save-signin-200'],
    ['the save is answered HTTP 401', 'save-401'],
    ['the save is answered HTTP 403', 'save-403'],
    // The board opens (the session is there); the first save goes to the sign-in page.
    ['the session ends before the first save', 'session-ends-after=0']].map(([name, fault]) => ({
    name, faults: [fault],
    notSent: /: the portal's session ended before the save \(step 112\)$/,
    more: (result) => {
      assert.match(console_(result), /:111 - Click #mySaveButton\. \(1 sec\)\n/);
      assert.equal(result.signins, 1);
    },
  })),
  // One session per account: the script signs in once, and the page goes out.
  { name: 'one session per account', faults: ['one-session'], sent: true,
    more: (result) => assert.equal(result.signins, 1) },
  { name: 'the save button asks confirm()', faults: ['save-confirm'],
    notSent: /: the save was not confirmed: confirm "Send this page to the pager now\?" dismissed \(step 112\)$/,
    more: (result) => assert.match(console_(result), /:111 - Dismissed confirm "Send this page to the pager now\?"\n/) },
  // Fields that lose keys typed too fast: the page goes out with the pager
  // and the message meant, or is reported not sent; never a wrong page sent.
  { name: 'the board\'s fields lose a key typed within 8 ms of the one before', faults: ['lossy-fields=8'], sent: true,
    // 10 ms between keys is enough: no field is typed a second time, and no
    // two keys came within 8 ms of each other.
    more: (result) => {
      assert.doesNotMatch(console_(result), /typing it again/);
      assert.ok(result.pages[0].shortestKeyGap >= 8, `keys ${result.pages[0].shortestKeyGap} ms apart`);
    } },
  { name: 'the board\'s fields lose a key typed within 40 ms of the one before', faults: ['lossy-fields=40'], sent: true },
  // The retype's first key is kept when it comes more than 1 s after the
  // last key before it (a loaded machine): the field then holds that key.
  { name: 'the pager field loses every key typed within 1 s of the one before', faults: ['lossy-fields=1000'],
    notSent: /: the pager field holds "4?", not "4711" \(step 109\)$/,
    more: (result) => {
      assert.match(console_(result), /:109 - The pager field does not hold what was typed: typing it again, slower\.\n/);
      assert.doesNotMatch(console_(result), /:111 /);
    } },
  { name: 'the message field loses every key typed within 1 s of the one before', faults: ['lossy-fields=1000'], pager: '7',
    notSent: /: the message field holds "[^"]?", not "[^"]+ under load" \(step 110\)$/,
    more: (result) => assert.doesNotMatch(console_(result), /:111 /) },
  // What a desk relies on: an error after the save click is "unknown" (the
  // page may be out: sending again could page twice); a save answered late,
  // within the 10 s wait, is "sent"; a failed sign-in step is named.
  { name: 'the browser dies during the save click', faults: ['save-kills-browser'],
    unknown: /: step 210 .*Target closed.*, after the save click$/, pages: 1 },
  { name: 'the save is answered 5 s late', faults: ['slow-save=5000'], sent: true,
    more: (result) => assert.ok(result.script.durationMs - result.saveAtMs >= 5000, `${result.saveAtMs} ms to the save, ${result.script.durationMs} ms in all`) },
  { name: 'the sign-in page has no password field', faults: ['signin-no-password'],
    notSent: /: sign-in did not complete, step 9 Error: No (element|node) found for selector: input#passwordInput$/,
    more: (result) => assert.ok(!result.portalLog.some((line) => line.startsWith('SIGNIN')), result.portalLog.join('\n')) },
  { name: 'the board comes 3 s late', faults: ['slow-board=3000'], sent: true },
  { name: 'the save button appears 8 s late', faults: ['late-save-button=8000'], sent: true },
  { name: 'the sign-in page shows an alert()', faults: ['signin-alert'], sent: true,
    more: (result) => {
      assert.match(console_(result), /:6 - Dismissed alert "The portal is under heavy load\."\n/);
      assert.ok(result.datagrams.includes(`<4>${F}:6 - Dismissed alert "The portal is under heavy load."`), result.datagrams.join('\n'));
    } },
  { name: 'the syslog server\'s name does not resolve (NXDOMAIN)', dnsStub: 'nxdomain', syslog: 'syslog.invalid', sent: true,
    more: (result) => {
      assert.ok(result.dnsQueries.includes('syslog.invalid'), result.dnsQueries.join(' '));
      assert.deepEqual(result.datagrams, []);
    } },
  { name: 'the DNS server never answers the syslog server\'s name', dnsStub: 'silent', syslog: 'syslog.example', sent: true,
    more: (result) => {
      assert.ok(result.dnsQueries.includes('syslog.example'), result.dnsQueries.join(' '));
      assert.deepEqual(result.datagrams, []);
    } },
];

function faultCases() {
  for (const row of FAULT_TABLE) {
    const options = { skip: row.long && !LONG ? 'a long case: make e2e-long' : false, timeout: 5 * MINUTE };
    it(`${row.name}: ${row.sent ? 'sent' : row.unknown ? 'unknown, exit code 3' : 'not sent'}`, options, async () => {
      const pager = row.pager || '4711';
      const started = Date.now();
      const result = check(await rehearse({
        args: [pager, 'under load', row.syslog || '127.0.0.1'],
        faults: row.faults || [],
        dnsStub: row.dnsStub,
      }));
      if (row.sent) {
        assertSent(result);
        assert.equal(result.pages[0].pagerNumber, pager);
        assertComments(result.pages[0].comments, 'under load', started);
      } else if (row.unknown) {
        assert.equal(result.pages.length, row.pages);
        assertUnknown(result, result.datagrams, row.unknown);
        // The save was clicked: the desk does not send again on its own.
        assert.match(console_(result), /:111 - Click #mySaveButton\. \(1 sec\)\n/);
      } else {
        assertNotSent(result, result.datagrams, row.notSent);
      }
      if (row.more) row.more(result);
    });
  }
}

describe('the generated script against the rehearsal portal', { concurrency: CONCURRENCY }, () => {
  faultCases();

  it('sends the page and reports every step', { timeout: 3 * MINUTE }, async () => {
    const message = 'Flood warning: report to EOC by 14:00';
    const started = Date.now();
    const result = check(await rehearse({ args: ['4711', message, '127.0.0.1'] }));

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
    // The browser's processes get no password variable, and the sign-in got
    // the password all the same (the portal took it).
    assert.ok(result.browserEnv, 'the browser\'s environment was not read');
    assert.ok(result.browserEnv.names.includes('PATH'), result.browserEnv.names.join(' '));
    assert.ok(!result.browserEnv.names.includes('KAVIIMS_PASSWORD'), result.browserEnv.names.join(' '));
    assert.equal(result.browserEnv.holdsPassword, false);
    assert.ok(result.portalLog.includes('SIGNIN {"user":"rehearsal.member"}'), result.portalLog.join('\n'));
  });

  // The run's TMPDIR is 200 characters long, with blanks and accents: the
  // browser still starts (its socket's folder is a short one of its own) and
  // nothing is left behind, there or in /tmp (check()).
  it('sends the page from a temporary folder 200 characters long', { timeout: 4 * MINUTE }, async () => {
    // A browser that cannot start leaves nothing either.
    const failed = check(await rehearse({ args: ['1', 'never sent', '127.0.0.1'], longTmp: true, browser: '/nonexistent/browser' }));
    assertNotSent(failed, failed.datagrams, /: sign-in did not complete, step 2 Error: .*\/nonexistent\/browser/);

    const started = Date.now();
    const result = check(await rehearse({ args: ['4711', 'long folder', '127.0.0.1'], longTmp: true }));
    assert.ok(result.tmpdir.length >= 200, result.tmpdir);
    assertSent(result);
    assert.equal(result.pages[0].pagerNumber, '4711');
    assertComments(result.pages[0].comments, 'long folder', started);
    assert.match(result.browserEnv.tmpdir, new RegExp(`^/tmp/kav-${result.scriptPid}-\\w{6}$`));
  });

  // A TMPDIR longer than the script's 40-byte rule but short enough for
  // Chromium's 107-byte socket path on its own: the socket's folder must
  // still move to /tmp, or the browser cannot start from here (the socket
  // lies in .org.chromium.Chromium.XXXXXX below the browser's folder).
  it('sends the page from a temporary folder 72 bytes long', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['4712', 'middling folder', '127.0.0.1'], tmpLength: 72 }));
    assert.equal(Buffer.byteLength(result.tmpdir), 72, result.tmpdir);
    assertSent(result);
    assert.equal(result.pages[0].pagerNumber, '4712');
    assert.match(result.browserEnv.tmpdir, new RegExp(`^/tmp/kav-${result.scriptPid}-\\w{6}$`));
  });

  // Windows takes kaviims_password for KAVIIMS_PASSWORD: the browser gets the
  // password variable in no letter case. Here each spelling is a variable of
  // its own that holds the password, and the sign-in still works.
  it('gives the browser the password variable in no letter case', { timeout: 3 * MINUTE }, async () => {
    const spellings = ['kaviims_password', 'Kaviims_Password'];
    const result = check(await rehearse({ args: ['4713', 'no password', '127.0.0.1'], passwordSpellings: spellings }));
    assertSent(result);
    assert.ok(result.browserEnv, 'the browser\'s environment was not read');
    assert.ok(result.browserEnv.names.includes('PATH'), result.browserEnv.names.join(' '));
    const kept = result.browserEnv.names.filter((name) => name.toUpperCase() === 'KAVIIMS_PASSWORD');
    assert.deepEqual(kept, [], result.browserEnv.names.join(' '));
    assert.equal(result.browserEnv.holdsPassword, false);
  });

  // Its line break reaches the board as a blank (a key typed, not Enter).
  it('delivers a hostile message exactly as trimmed', { timeout: 3 * MINUTE }, async () => {
    const inner = '"Evacuate" C:\\Temp\\x\nline two </script> ${1+1} \'q\' Café — ü';
    const started = Date.now();
    const result = check(await rehearse({ args: ['99', ` \t ${inner} \t\n `, ''] }));
    assertSent(result);
    assert.equal(result.pages[0].pagerNumber, '99');
    assertComments(result.pages[0].comments, inner.replace('\n', ' '), started);
    // Without a syslog server kDebug is false: only the unguarded steps send,
    // and Node sends a datagram with an empty address to 127.0.0.1.
    assert.ok(result.datagrams.length > 0);
    for (const datagram of result.datagrams) {
      assert.match(datagram, new RegExp(`^<[125]>${F.replace('.', '\\.')}:(2|8|9|10|16|17|18|19) - `));
    }
  });

  // The browser types a line break as Enter and a tab as Tab: in a one-line
  // comments field Enter would submit the board's form, a save without the
  // save button's click. Each goes in as a blank, in either kind of field.
  for (const [field, faults] of [['a text area', []], ['a one-line field whose Enter submits the board', ['one-line-comments']]]) {
    it(`types a message's line breaks and tabs as blanks into ${field}`, { timeout: 3 * MINUTE }, async () => {
      const started = Date.now();
      const result = check(await rehearse({ args: ['4711', 'Line one\r\nLine two\tend', '127.0.0.1'], faults }));
      assertSent(result);
      assert.equal(result.saveRequests, 1, result.portalLog.join('\n'));
      assert.equal(result.pages[0].via, undefined, 'saved by the form\'s submit');
      assert.equal(result.pages[0].pagerNumber, '4711');
      assertComments(result.pages[0].comments, 'Line one Line two end', started);
      assert.doesNotMatch(console_(result), /typing it again/);
    });
  }

  it('types a negative pager number with its sign', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['-42', 'negative', '127.0.0.1'] }));
    assertSent(result);
    assert.equal(result.pages[0].pagerNumber, '-42');
    assert.ok(result.datagrams.includes(`<5>${F}:109 - Click Type Pager ID To. Set to -42 (1 sec)`));
  });

  it('sends no page with a wrong password', { timeout: 4 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', '127.0.0.1'], wrongPassword: true }));
    assert.ok(result.portalLog.some((line) => line.startsWith('SIGNIN-REFUSED')));
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:11 - err.message=`)), result.datagrams.join('\n'));
    assert.ok(!result.datagrams.some((d) => d.startsWith(`<5>${F}:12 `)));
    assertNotSent(result, result.datagrams, /: sign-in did not complete, step 11 TimeoutError: .*#ctl00_ctl00_formBody_body_btnAcceptLoginPolicy/);
  });

  it('stops with an error that names an unset password variable', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', '127.0.0.1'], noPassword: true }));
    assert.match(console_(result), /:210 Error: The environment variable KAVIIMS_PASSWORD is not set\n/);
    assert.ok(!result.portalLog.some((line) => line.startsWith('SIGNIN')));
    assertNotSent(result, result.datagrams,
      /: sign-in did not complete, step 9 Error: The environment variable KAVIIMS_PASSWORD is not set$/);
  });

  it('sends no page and alerts when no browser can be started', { timeout: 2 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', '127.0.0.1'], browser: '/nonexistent/browser' }));
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:2 - `)), result.datagrams.join('\n'));
    // The step that failed, not what failed after it for want of a browser.
    assertNotSent(result, result.datagrams, /: sign-in did not complete, step 2 Error: .*\/nonexistent\/browser/);
  });

  it('leaves nothing when the browser fails to start and a process of it writes on', { timeout: 2 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', '127.0.0.1'], longTmp: true,
      browser: path.join(__dirname, 'failing-browser.sh') }));
    assertNotSent(result, result.datagrams, /: sign-in did not complete, step 2 Error: .*cannot start/);
  });

  it('ends when the portal is down', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', '127.0.0.1'], portalDown: true }));
    assert.equal(result.pages.length, 0);
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:6 - `) && d.includes('ERR_CONNECTION_REFUSED')),
      result.datagrams.join('\n'));
    assert.ok(!result.datagrams.some((d) => d.startsWith(`<5>${F}:7 `)), 'step 7 ran after step 6 failed');
    assertNotSent(result, result.datagrams, /: sign-in did not complete, step 6 Error: net::ERR_CONNECTION_REFUSED/);
    assert.ok(result.script.durationMs < 2 * MINUTE, `took ${result.script.durationMs} ms`);
  });

  // The datagrams go to a real syslog daemon here, listening on 127.0.0.2
  // beside the suite's own listener on 127.0.0.1.
  it('ends after step 200 without a board frame, and syslog files the alert', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', '127.0.0.2'], noBoard: true, rsyslog: '127.0.0.2' }));
    assert.match(console_(result), /:101 - page\.mainFrame\(\)\.childFrames\(\)\.length=1\n/);
    assert.doesNotMatch(console_(result), /:103 /);
    assert.match(console_(result), /:200 - All done! Closing the browser\.\n[^]*:1000 - All done\.\n/);
    assert.doesNotMatch(console_(result), /:210 /);
    assert.deepEqual(result.datagrams, [], 'datagrams reached the suite\'s listener instead of the syslog daemon');

    // What the daemon filed: severity and facility, then the datagram as sent.
    const filed = result.filed;
    const ours = filed.filter((line) => line.includes(` <`) && line.includes(F));
    for (const step of ['0', '1', '100', '101', '200']) {
      assert.ok(ours.some((line) => line.startsWith(`notice kern <5>${F}:${step} - `)), `step ${step}:\n${ours.join('\n')}`);
    }
    assert.ok(ours.every((line) => /^(notice kern <5>|alert kern <1>|crit kern <2>)/.test(line)), ours.join('\n'));
    assertNotSent(result, ours.map((line) => line.replace(/^\S+ \S+ /, '')), /: no paging board frame \(step 102\)$/);
    assert.equal(ours[ours.length - 1], `alert kern <1>${F}:1000 - Page NOT sent: no paging board frame (step 102)`);
  });

  it('sends no page when the board has no save button, and alerts without a syslog server', { timeout: 3 * MINUTE }, async () => {
    const result = check(await rehearse({ args: ['1', 'never sent', ''], noSaveButton: true }));
    // The save was never clicked: no step 111 (what a desk's retry goes by).
    assert.match(console_(result), /:110 - Click Pager Comments field\. \(1 sec\)\n/);
    assert.doesNotMatch(console_(result), /:111 /);
    assert.match(console_(result), /:210 TimeoutError: .*#mySaveButton/);
    assert.doesNotMatch(console_(result), /:112 /);
    // kDebug is false: the alert is sent all the same, to the local host.
    assertNotSent(result, result.datagrams, /: step 210 TimeoutError: .*#mySaveButton/);
  });
});
