'use strict';
// A stand-in list script, written into a run folder by fake-generator.js
// with its pagers and message in place of the two markers: it behaves as
// the generator's list script does towards the desk (one sign-in, then each
// pager in turn; PagerResults.txt appended and flushed the moment each thing
// happens; the console lines "F:300 - Pager N: ..." with the board's step
// lines between; the last line F:1000; exit 0, 1 or 3), and what each pager
// meets is staged by FAKE_LIST_PLAN ({"4711": "unknown"}, or a list by
// attempt: {"4711": ["not-sent", "sent"]}; attempts counted per pager in
// FAKE_COUNTER.<pager>). Behaviours:
//   sent             board, save clicked, sent
//   not-sent         no board: not sent before the save click
//   save-500         save clicked, the portal answered HTTP 500: not sent
//   unknown          save clicked, no answer: unknown
//   session-ended    the portal ended the session first: signed in again, sent
//   die-after-save   save clicked, then the script is killed (SIGKILL)
//   die-before-save  the board open, then the script is killed
//   hang-after-save  save clicked, then it never ends (the desk stops it)
//   hang-before-save the board open, then it never ends
//   silent           its started line, nothing more (the script goes on)
//   file-sent        sent, its outcome in PagerResults.txt only
//   console-save-die save clicked on the console only, then killed
// FAKE_LIST_SIGNIN=fail: the sign-in fails, every pager not sent.
// FAKE_LIST_PAUSE: milliseconds before each pager; FAKE_LIST_EXIT: the exit
// code whatever happened; FAKE_LIST_BARRIER: wait (10 s at most) until that
// many scripts have started (FAKE_SPANS); FAKE_LIST_HOLD: wait (20 s at
// most) until that file exists before the pager at the index
// FAKE_LIST_HOLD_AT (0 unless given). FAKE_SIGNINS gets a line per
// sign-in, FAKE_PAGES a JSON line per page that reached the portal,
// FAKE_SPANS "start|end LIST TIME" lines, FAKE_PIDS the script's process id.
const fs = require('fs');

const PAGERS = /*@@PAGERS@@*/ [];
const PAGE = /*@@PAGE@@*/ {};
const F = 'sendpageViaKAVIIMs.js';
const env = process.env;
const plans = JSON.parse(env.FAKE_LIST_PLAN || '{}');
const say = (line) => console.log(`${F}:${line}`);
const results = (line) => fs.appendFileSync('PagerResults.txt', `${line}\r\n`);
const span = (what) => env.FAKE_SPANS && fs.appendFileSync(env.FAKE_SPANS, `${what} ${PAGERS.join(',')} ${Date.now()}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function behaviour(pager) {
  let plan = plans[pager] || 'sent';
  if (!Array.isArray(plan)) plan = [plan];
  let n = 0;
  if (env.FAKE_COUNTER) {
    const counter = `${env.FAKE_COUNTER}.${pager}`;
    fs.appendFileSync(counter, 'x');
    n = fs.readFileSync(counter, 'utf8').length - 1;
  }
  return plan[Math.min(n, plan.length - 1)];
}

function signIn() {
  if (env.FAKE_SIGNINS) fs.appendFileSync(env.FAKE_SIGNINS, `${PAGERS.join(',')}\n`);
  say('6 - Goto 127.0.0.1 (5 sec)');
  say('10 - Click Sign in buton on volunteer portal login page (10 sec)');
  if (env.FAKE_LIST_SIGNIN === 'fail') return false;
  say('19 - Wait for confirmation-modal (2 sec)');
  return true;
}

function reached(pager) {
  if (env.FAKE_PAGES) fs.appendFileSync(env.FAKE_PAGES, `${JSON.stringify(Object.assign({ pager, folder: process.cwd() }, PAGE))}\n`);
}

// Until ready() holds, looking every 20 ms, for ms at most.
async function waitFor(ready, ms) {
  for (const end = Date.now() + ms; !ready() && Date.now() < end;) await sleep(20);
}

(async () => {
  fs.writeFileSync('PagerResults.txt', '');
  if (env.FAKE_PIDS) fs.appendFileSync(env.FAKE_PIDS, `${process.pid}\n`);
  span('start');
  const started = () => fs.readFileSync(env.FAKE_SPANS, 'utf8').split('\n').filter((l) => l.startsWith('start ')).length;
  if (env.FAKE_LIST_BARRIER) await waitFor(() => started() >= Number(env.FAKE_LIST_BARRIER), 10000);
  say('0 launch() Version=2022.8.16.1833 (0 sec)');
  const sent = [];
  const notSent = [];
  const unknown = [];
  const signedIn = signIn();
  let again = 0;
  for (let i = 0; i < PAGERS.length; i += 1) {
    const pager = PAGERS[i];
    if (env.FAKE_LIST_HOLD && i === Number(env.FAKE_LIST_HOLD_AT || 0)) await waitFor(() => fs.existsSync(env.FAKE_LIST_HOLD), 20000);
    if (env.FAKE_LIST_PAUSE) await sleep(Number(env.FAKE_LIST_PAUSE));
    // Without a sign-in no pager is taken up: each is not sent.
    if (!signedIn) {
      results(`${pager} NOT SENT sign-in did not complete, step 10 wrong password`);
      say(`300 - Pager ${pager}: Page NOT sent: sign-in did not complete, step 10 wrong password`);
      notSent.push(pager);
      continue;
    }
    const what = behaviour(pager);
    say(`300 - Pager ${pager}: started (${i + 1} of ${PAGERS.length})`);
    if (what === 'session-ended') {
      again += 1;
      say(`301 - The portal's session ended: signing in again (${again} of 2).`);
      signIn();
    }
    say('20 - Click the NAV dropdown button (1 sec)');
    say('21 - Wait for NAV dropdown menu to appear. (1 sec)');
    say('100 - Scroll to Paging Portal and wait 2 sec (2 sec)');
    if (what === 'not-sent') {
      say('102 - frame _url=about:blank (0 sec)');
      results(`${pager} NOT SENT no paging board frame (step 102)`);
      say(`300 - Pager ${pager}: Page NOT sent: no paging board frame (step 102)`);
      notSent.push(pager);
      continue;
    }
    say('103 - Got a HIT on the frame URL! (0 sec)');
    say(`109 - Click Type Pager ID To. Set to ${pager} (1 sec)`);
    say('110 - Click Pager Comments field. (1 sec)');
    if (what === 'die-before-save') process.kill(process.pid, 'SIGKILL');
    if (what === 'hang-before-save') setInterval(() => {}, 1000);
    if (what === 'hang-before-save') return;
    if (what !== 'console-save-die') results(`${pager} SAVE CLICKED`);
    say('111 - Click #mySaveButton. (1 sec)');
    if (what === 'console-save-die' || what === 'die-after-save') {
      reached(pager);
      await sleep(50);
      process.kill(process.pid, 'SIGKILL');
    }
    if (what === 'hang-after-save') {
      reached(pager);
      setInterval(() => {}, 1000);
      return;
    }
    say('112 - Wait 10 sec for page to be sent before closing browser.');
    if (what === 'silent') continue;
    if (what === 'save-500') {
      results(`${pager} NOT SENT the portal answered the save with HTTP 500 (step 112)`);
      say(`300 - Pager ${pager}: Page NOT sent: the portal answered the save with HTTP 500 (step 112)`);
      notSent.push(pager);
      continue;
    }
    reached(pager);
    if (what === 'unknown') {
      results(`${pager} UNKNOWN no answer to the save within 10 sec (step 112)`);
      say(`300 - Pager ${pager}: Page outcome UNKNOWN: no answer to the save within 10 sec (step 112)`);
      unknown.push(pager);
      continue;
    }
    results(`${pager} SENT`);
    if (what !== 'file-sent') say(`300 - Pager ${pager}: Page sent.`);
    sent.push(pager);
  }
  const list = (some) => (some.length ? ` (${some.join(', ')})` : '');
  say(`1000 - ${sent.length} of ${PAGERS.length} pagers sent, ${notSent.length} not sent${list(notSent)}, ` +
    `${unknown.length} unknown${list(unknown)}`);
  span('end');
  process.exitCode = env.FAKE_LIST_EXIT ? Number(env.FAKE_LIST_EXIT) : sent.length === PAGERS.length ? 0 : unknown.length ? 3 : 1;
})();
