'use strict';
// A stand-in list script, written into a run folder by fake-generator.js
// with its pagers and message in place of the two markers: it behaves as
// the generator's list script does towards the desk (one sign-in, then each
// pager in turn; its record, PagerResults.txt, made new at the start with
// its first line "#PagerResults 2", then one line an event, five fields
// apart by a tab, each written and synced to disk before it goes on; the
// console lines "F:300 - Pager N: ..." with the board's step lines between;
// the last line F:1000; exit 0, 1 or 3), and what each pager meets is
// staged by FAKE_LIST_PLAN ({"4711": "unknown"}, or a list by attempt:
// {"4711": ["not-sent", "sent"]}; attempts counted per pager in
// FAKE_COUNTER.<pager>). Behaviours:
//   sent             board, save clicked, sent
//   not-sent         no board: not sent before the save click
//   save-500         save clicked, the portal answered HTTP 500: unknown
//   save-400         save clicked, the portal refused it with HTTP 400: not
//                    sent
//   short-after-save its SAVE CLICKED line written short (a CR LF after the
//                    fragment), the save clicked all the same, then the
//                    script ends: a damaged record
//   short-before-save its SAVE CLICKED line written short (a CR LF after the
//                    fragment), so no click: not sent, as the script decides
//   unknown          save clicked, no answer: unknown
//   session-ended    the portal ended the session first: signed in again, sent
//   die-after-save   save clicked, then the script is killed (SIGKILL)
//   die-before-save  the board open, then the script is killed
//   exit1-after-save save clicked, then the script exits with code 1 at once
//   sent-then-exit1  sent, then the script exits with code 1 at once (a
//                    crash while closing the browser)
//   hang-after-save  save clicked, then it never ends (the desk stops it)
//   hang-before-save the board open, then it never ends
//   hold-after-save  save clicked, then it waits (60 s at most) until the
//                    file FAKE_LIST_RELEASE exists, then sent
//   silent           save clicked, nothing more for it (the script goes on)
//   file-sent        sent, its outcome in the record only
//   console-only     the console says save clicked and sent, the record
//                    nothing (the console decides nothing)
//   console-late     sent, its record's lines (started, save clicked, sent)
//                    written 400 ms before its console lines, as when the
//                    desk reads the record before the pipe
// FAKE_LIST_SIGNIN=fail: the sign-in fails, every pager not sent.
// FAKE_LIST_RECORD=none: the record cannot be made (no page is clicked);
// FAKE_LIST_RECORD=old: the older record ("<N> SENT" lines, no first line).
// FAKE_LIST_PAUSE: milliseconds before each pager; FAKE_LIST_EXIT: the exit
// code whatever happened; FAKE_LIST_BARRIER: wait (10 s at most) until that
// many scripts have started (FAKE_SPANS); FAKE_LIST_HOLD: wait (20 s at
// most) until that file exists before the pager at the index
// FAKE_LIST_HOLD_AT (0 unless given). FAKE_SIGNINS gets a line per
// sign-in, FAKE_PAGES a JSON line per page that reached the portal,
// FAKE_SPANS "start|end LIST TIME" lines, FAKE_PIDS the script's process id.
// FAKE_PORTAL: a file that stands for a portal keeping one session per
// account: a sign-in writes its session there (ending any other), a save of
// a session that is no longer there is not sent; FAKE_PORTAL_SPANS gets
// "in|out SESSION TIME" lines as a session begins and ends.
const fs = require('fs');

const PAGERS = /*@@PAGERS@@*/ [];
const PAGE = /*@@PAGE@@*/ {};
const F = 'sendpageViaKAVIIMs.js';
const env = process.env;
const plans = JSON.parse(env.FAKE_LIST_PLAN || '{}');
const say = (line) => console.log(`${F}:${line}`);
const span = (what) => env.FAKE_SPANS && fs.appendFileSync(env.FAKE_SPANS, `${what} ${PAGERS.join(',')} ${Date.now()}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SESSION = `${process.pid}-${Date.now()}`;

// The record, as the list script writes it.
let record = null;
let step = '0';
function event(pager, what, detail = '', job = null) {
  if (job && job.id !== null) {
    if (job.record === null) return;
    const line = [new Date().toISOString(), pager, what, what === 'SAVE CLICKED' ? '111' : step, detail.replace(/[\t\r\n]+/g, ' ')].join('\t');
    fs.writeSync(job.record, `${line}\r\n`);
    fs.fsyncSync(job.record);
    return;
  }
  if (env.FAKE_LIST_RECORD === 'old') {
    if (pager === '-' || what === 'STARTED') return;
    fs.appendFileSync('PagerResults.txt', `${pager} ${what}${detail ? ` ${detail}` : ''}\r\n`);
    return;
  }
  if (record === null) return;
  const line = [new Date().toISOString(), pager, what, what === 'SAVE CLICKED' ? '111' : step, detail.replace(/[\t\r\n]+/g, ' ')].join('\t');
  fs.writeSync(record, `${line}\r\n`);
  fs.fsyncSync(record);
}

function openRecord() {
  if (env.FAKE_LIST_RECORD === 'none') return;
  if (env.FAKE_LIST_RECORD === 'old') {
    fs.writeFileSync('PagerResults.txt', '');
    return;
  }
  record = fs.openSync('PagerResults.txt', 'w');
  fs.writeSync(record, '#PagerResults 2\r\n');
  fs.fsyncSync(record);
}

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

function portalSpan(what) {
  if (env.FAKE_PORTAL_SPANS) fs.appendFileSync(env.FAKE_PORTAL_SPANS, `${what} ${SESSION} ${Date.now()}\n`);
}

function signIn() {
  if (env.FAKE_SIGNINS) fs.appendFileSync(env.FAKE_SIGNINS, `${PAGERS.join(',')}\n`);
  step = '6';
  say('6 - Goto 127.0.0.1 (5 sec)');
  step = '10';
  say('10 - Click Sign in buton on volunteer portal login page (10 sec)');
  if (env.FAKE_LIST_SIGNIN === 'fail') return false;
  if (env.FAKE_PORTAL) fs.writeFileSync(env.FAKE_PORTAL, SESSION);
  portalSpan('in');
  step = '19';
  say('19 - Wait for confirmation-modal (2 sec)');
  return true;
}

// The one-session portal still has this script's session.
function sessionHolds() {
  return !env.FAKE_PORTAL || fs.readFileSync(env.FAKE_PORTAL, 'utf8') === SESSION;
}

function reached(pager, job) {
  const page = job && job.id !== null ? { message: job.message, server: PAGE.server } : PAGE;
  const folder = job && job.id !== null ? job.folder : process.cwd();
  if (env.FAKE_PAGES) fs.appendFileSync(env.FAKE_PAGES, `${JSON.stringify(Object.assign({ pager, folder, at: Date.now() }, page))}\n`);
}

// Until ready() holds, looking every 20 ms, for ms at most.
async function waitFor(ready, ms) {
  for (const end = Date.now() + ms; !ready() && Date.now() < end;) await sleep(20);
}

function finish(code) {
  event('-', 'END', String(code));
  portalSpan('out');
  span('end');
  process.exit(code);
}

// The jobs: the own one first, then those the desk appends to jobs.txt.
const own = { id: null, pagers: PAGERS, record: null, next: 0, outcomes: [], startedAny: false };
const jobs = [own];
let queueRead = 0;
function endJob(j) {
  if (j.id === null || j.ended) return;
  j.ended = true;
  const code = j.outcomes.includes('UNKNOWN') ? 3 : j.outcomes.every((o) => o === 'SENT') ? 0 : 1;
  event('-', 'END', String(code), j);
  fs.closeSync(j.record);
}
function readQueue() {
  let text;
  try {
    text = fs.readFileSync('jobs.txt', 'utf8');
  } catch {
    return;
  }
  const end = text.lastIndexOf('\n');
  if (end < queueRead) return;
  const lines = text.slice(queueRead, end).split('\n').filter(Boolean);
  queueRead = end + 1;
  for (const line of lines) {
    const entry = JSON.parse(line);
    if (entry.drop) {
      const j = jobs.find((k) => k.id === entry.drop);
      if (j && !j.startedAny && !j.ended) {
        for (const pager of j.pagers) {
          event(pager, 'NOT SENT', 'the command ended before the session took its page up', j);
          j.outcomes.push('NOT SENT');
        }
        j.next = j.pagers.length;
        endJob(j);
      }
      continue;
    }
    let written;
    try {
      written = JSON.parse(fs.readFileSync(require('path').join(entry.folder, 'PagerJob.json'), 'utf8'));
    } catch (error) {
      event('-', 'JOB', `${entry.job} refused: its PagerJob.json cannot be read`);
      continue;
    }
    event('-', 'JOB', `${entry.job} taken`);
    const j = { id: entry.job, pagers: written.pagers, message: written.message, asked: entry.asked, deadline: entry.deadline,
      folder: entry.folder, next: 0, outcomes: [], startedAny: false };
    j.record = fs.openSync(require('path').join(entry.folder, 'PagerResults.txt'), 'w');
    fs.writeSync(j.record, '#PagerResults 2\r\n');
    fs.fsyncSync(j.record);
    event('-', 'RUN', `pid=${process.pid} pagers=${j.pagers.length}`, j);
    jobs.push(j);
  }
}

(async () => {
  openRecord();
  event('-', 'RUN', `pid=${process.pid} pagers=${PAGERS.length}`);
  if (env.FAKE_PIDS) fs.appendFileSync(env.FAKE_PIDS, `${process.pid}\n`);
  if (env.FAKE_SCRIPT_ENV) fs.writeFileSync(env.FAKE_SCRIPT_ENV, JSON.stringify(process.env));
  span('start');
  const started = () => fs.readFileSync(env.FAKE_SPANS, 'utf8').split('\n').filter((l) => l.startsWith('start ')).length;
  if (env.FAKE_LIST_BARRIER) await waitFor(() => started() >= Number(env.FAKE_LIST_BARRIER), 10000);
  say('0 launch() Version=2022.8.16.1833 (0 sec)');
  const sent = [];
  const notSent = [];
  const unknown = [];
  const signedIn = signIn();
  let again = 0;
  let job = own;
  const decide = (pager, outcome, reason = '') => {
    event(pager, outcome, reason, job);
    const words = { SENT: 'Page sent.', 'NOT SENT': `Page NOT sent: ${reason}`, UNKNOWN: `Page outcome UNKNOWN: ${reason}` }[outcome];
    say(`300 - Pager ${pager}: ${words}`);
    job.outcomes.push(outcome);
    if (job === own) ({ SENT: sent, 'NOT SENT': notSent, UNKNOWN: unknown })[outcome].push(pager);
  };
  // One pager of the job at its place i.
  async function pageAt(i) {
    const pager = job.pagers[i];
    if (env.FAKE_LIST_HOLD && job === own && i === Number(env.FAKE_LIST_HOLD_AT || 0)) await waitFor(() => fs.existsSync(env.FAKE_LIST_HOLD), 20000);
    if (env.FAKE_LIST_PAUSE) await sleep(Number(env.FAKE_LIST_PAUSE));
    // Without a sign-in no pager is taken up: each is not sent.
    if (!signedIn) {
      decide(pager, 'NOT SENT', 'sign-in did not complete, step 10 wrong password');
      return;
    }
    if (record === null && env.FAKE_LIST_RECORD === 'none') {
      say(`300 - Pager ${pager}: Page NOT sent: the results file could not be written: EACCES`);
      notSent.push(pager);
      return;
    }
    const what = behaviour(pager);
    if (what === 'console-late') {
      event(pager, 'STARTED', '', job);
      event(pager, 'SAVE CLICKED', '', job);
      reached(pager, job);
      event(pager, 'SENT', '', job);
      job.outcomes.push('SENT');
      if (job === own) sent.push(pager);
      await sleep(400);
      say(`300 - Pager ${pager}: started (${i + 1} of ${job.pagers.length})`);
      say('103 - Got a HIT on the frame URL! (0 sec)');
      say('111 - Click #mySaveButton. (1 sec)');
      say('112 - Wait 10 sec for page to be sent before closing browser.');
      say(`300 - Pager ${pager}: Page sent.`);
      return;
    }
    event(pager, 'STARTED', '', job);
    say(`300 - Pager ${pager}: started (${i + 1} of ${job.pagers.length})`);
    if (what === 'session-ended') {
      again += 1;
      say(`301 - The portal's session ended: signing in again (${again} of 2).`);
      signIn();
      event(pager, 'STARTED', '', job);
    }
    step = '20';
    say('20 - Click the NAV dropdown button (1 sec)');
    say('21 - Wait for NAV dropdown menu to appear. (1 sec)');
    step = '100';
    say('100 - Scroll to Paging Portal and wait 2 sec (2 sec)');
    if (what === 'not-sent') {
      step = '102';
      say('102 - frame _url=about:blank (0 sec)');
      decide(pager, 'NOT SENT', 'no paging board frame (step 102)');
      return;
    }
    step = '103';
    say('103 - Got a HIT on the frame URL! (0 sec)');
    step = '109';
    say(`109 - Click Type Pager ID To. Set to ${pager} (1 sec)`);
    step = '110';
    say('110 - Click Pager Comments field. (1 sec)');
    if (what === 'die-before-save') process.kill(process.pid, 'SIGKILL');
    if (what === 'hang-before-save') {
      setInterval(() => {}, 1000);
      return 'hang';
    }
    step = '111';
    if (what === 'short-after-save' || what === 'short-before-save') {
      fs.writeSync(record, `${new Date().toISOString()}\t${pager}\tSAVE CLI\r\n`);
      fs.fsyncSync(record);
      if (what === 'short-before-save') {
        decide(pager, 'NOT SENT', 'the results file could not be written: only 36 of 49 bytes written');
        return;
      }
      say('111 - Click #mySaveButton. (1 sec)');
      reached(pager, job);
      finish(3);
    }
    if (what !== 'console-only') event(pager, 'SAVE CLICKED', '', job);
    say('111 - Click #mySaveButton. (1 sec)');
    if (!sessionHolds()) {
      step = '112';
      decide(pager, 'NOT SENT', 'the portal\'s session ended before the save (step 112)');
      return;
    }
    if (what === 'die-after-save') {
      reached(pager, job);
      await sleep(50);
      process.kill(process.pid, 'SIGKILL');
    }
    if (what === 'exit1-after-save') {
      reached(pager, job);
      process.exit(1);
    }
    if (what === 'hang-after-save') {
      reached(pager, job);
      setInterval(() => {}, 1000);
      return 'hang';
    }
    if (what === 'hold-after-save') {
      reached(pager, job);
      await waitFor(() => fs.existsSync(env.FAKE_LIST_RELEASE), 60000);
    }
    step = '112';
    say('112 - Wait 10 sec for page to be sent before closing browser.');
    if (what === 'silent') return;
    if (what === 'save-500') {
      decide(pager, 'UNKNOWN', 'the portal answered the save with HTTP 500 (step 112)');
      return;
    }
    if (what === 'save-400') {
      decide(pager, 'NOT SENT', 'the portal answered the save with HTTP 400 (step 112)');
      return;
    }
    if (what !== 'hold-after-save' && what !== 'console-only') reached(pager, job);
    if (what === 'unknown') {
      decide(pager, 'UNKNOWN', 'no answer to the save within 10 sec (step 112)');
      return;
    }
    if (what === 'console-only') {
      say(`300 - Pager ${pager}: Page sent.`);
      return;
    }
    if (what === 'file-sent') {
      event(pager, 'SENT', '', job);
      job.outcomes.push('SENT');
      if (job === own) sent.push(pager);
    } else {
      decide(pager, 'SENT');
    }
    if (what === 'sent-then-exit1') process.exit(1);

  }
  // One pager of each job that waits, in turn, the own job first.
  let cursor = -1;
  for (;;) {
    readQueue();
    let k = -1;
    for (let n = 1; n <= jobs.length; n += 1) {
      const at = (cursor + n) % jobs.length;
      if (jobs[at].next < jobs[at].pagers.length) {
        k = at;
        break;
      }
    }
    if (k < 0) break;
    cursor = k;
    job = jobs[k];
    if (job.id !== null && job.next === 0 && Date.now() > job.deadline) {
      for (const pager of job.pagers) decide(pager, 'NOT SENT', 'its command\'s time ran out before the session took its page up');
      job.next = job.pagers.length;
      endJob(job);
      continue;
    }
    const i = job.next;
    job.next += 1;
    job.startedAny = true;
    if (await pageAt(i) === 'hang') return;
    if (job.next >= job.pagers.length) endJob(job);
  }
  job = own;
  const list = (some) => (some.length ? ` (${some.join(', ')})` : '');
  say(`1000 - ${sent.length} of ${PAGERS.length} pagers sent, ${notSent.length} not sent${list(notSent)}, ` +
    `${unknown.length} unknown${list(unknown)}`);
  finish(env.FAKE_LIST_EXIT ? Number(env.FAKE_LIST_EXIT) : sent.length === PAGERS.length ? 0 : unknown.length ? 3 : 1);
})();
