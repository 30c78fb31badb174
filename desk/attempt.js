'use strict';
// One attempt at a page, for one pager or several in one portal session:
// a run folder of its own under runs\ (so that runs started side by side
// never share a file), the generator asked for the list script of the
// pagers (its --list option, one pager alone too) and the job it types
// (PagerJob.json), then the portal: the list script run there, or, when
// another send-page of the account runs a session that takes jobs, the job
// handed to that session (join.js), whose script writes this folder's
// record. The record (PagerResults.txt, record.js) is read as it is written,
// and each pager gets one line in pages.log the moment its decision is on
// disk, the others when the script has ended. callout.js runs every page
// through here; send-page.js is the command line.
//
// Each pager's result: { pager, outcome, reason, code, step (where it
// ended), started, saveClicked, decided (the record's times, or null),
// folder, retry (NOT SENT or GENERATOR FAILED: nothing went out, it may be
// paged again; never for UNKNOWN), lockWaitRanOut (true when another
// command held the portal all the time it could wait: not waited again) }.
const fs = require('fs');
const path = require('path');
const { alive, codeOf, safeToRetry, sanitize } = require('./common');
const history = require('./history');
const join = require('./join');
const limits = require('./limits');
const lock = require('./lock');
const record = require('./record');
const recovery = require('./recovery');
const runs = require('./runs');

const SCRIPT = 'SendPageViaKAVIIMS.js';
const DONE_LINE = ' Done! Run:- node SendPageViaKAVIIMS.js';

// The generator splits its command line itself: characters 1 to 32 separate
// arguments, a double quote opens or closes a quoted stretch, and nothing
// escapes anything. The message goes in one quoted stretch, which is why it
// may hold anything but a double quote. The pager list is digits and commas
// and the syslog server a host name, neither needs quotes.
function generatorArguments(request) {
  return ['--list', request.pager, `"${request.message}"`].concat(request.syslogServer ? [request.syslogServer] : []).join(' ');
}

// The generator wrote this run's script when it said so as its last line,
// echoed the pagers it was given (each once) and the script and its job
// are there. Otherwise: why not, in words.
function generatorOutcome(result, folder, echoed) {
  const wrote = result.code === 0 && runs.lastLine(result.output) === DONE_LINE &&
    result.output.split(/\r?\n/).includes(` iPagerNo=${echoed}`) &&
    fs.existsSync(path.join(folder, SCRIPT)) && fs.existsSync(path.join(folder, join.JOB_FILE));
  if (wrote) return null;
  let why;
  if (result.error) why = `the generator could not be started (${result.error.code || result.error.message})`;
  else if (result.timedOut) why = 'the generator did not end';
  else if (runs.lastLine(result.output) === ' Failed!') why = 'the generator failed';
  else why = `the generator ended without writing the script (exit code ${result.code})`;
  let reports = [];
  try {
    reports = fs.readdirSync(folder).filter((name) => /^E!.*\.xml$/.test(name)).sort();
  } catch { /* the folder is gone: no report there */ }
  const report = reports.length
    ? `; see its report ${path.join(folder, reports[reports.length - 1])}`
    : '; it wrote no report';
  return why + report;
}

// One attempt. job: { pagers, message, syslogServer, callout (its name, ''
// for a page on its own), blocker (why it may not run, or none) }. hooks
// (each may be left out): generatorSink and scriptSink(chunk, stream) take
// the programs' output; onFolder(folder);
// onDecision(pager, result) as each pager's line is written to pages.log;
// say(line) for a line that pages.log could not be written; portal(desk,
// { mayJoin }) takes the portal for the script: { join } (the endpoint of a
// running session of the account, which takes the job up: joinedRun), or
// the lock as lock.js gives it ({ held, release(), why }: without it the
// pagers are not sent, since another command holds the portal; without the
// hook the portal is this attempt's); the lock's holder tells a waiting
// command of desk.advertise(). onOwnSession() as its own script starts;
// onJoined(queued), onStarted(pager) and
// onJob(job) tell the screen of a job handed over, of a pager taken up in
// another command's session and of a job taken up from another command.
// Resolves { when, folder, results: Map pager -> result }.
async function attempt(job, config, hooks = {}) {
  const state = { when: config.now(), folder: null, results: new Map() };
  try {
    return await attemptIn(state, job, config, hooks);
  } catch (error) {
    // Not known how far it went: a page may have gone out.
    const reason = `send-page stopped on an error: ${error && error.message}`;
    for (const pager of job.pagers) {
      if (!state.results.has(pager)) state.log(pager, { outcome: 'UNKNOWN', reason });
    }
    return { when: state.when, folder: state.folder, results: state.results };
  }
}

async function attemptIn(state, job, config, hooks) {
  const { when, results } = state;
  const log = (pager, result) => {
    if (results.has(pager)) return;
    const full = Object.assign({
      pager, step: '0', started: null, saveClicked: null, decided: null, folder: state.folder || null,
    }, result, { code: codeOf(result.outcome), retry: safeToRetry(result.outcome) });
    results.set(pager, full);
    const problem = history.log(config.bundle, {
      when: config.now(), pager, outcome: full.outcome, reason: full.reason, folder: state.folder, callout: job.callout,
    });
    if (problem && hooks.say) hooks.say(`send-page: ${problem}`);
    if (hooks.onDecision) hooks.onDecision(pager, full);
  };
  state.log = log;
  const all = (outcome, reason) => {
    for (const pager of job.pagers) log(pager, { outcome, reason });
    return { when, folder: state.folder, results };
  };

  // Not run at all (another command still holds the portal): not sent.
  if (job.blocker) return lockWaitRanOut(state, job, job.blocker);
  const prepared = runs.prepare(config, when);
  if (prepared.blocked) return all('NOT SENT', prepared.blocked);
  if (prepared.noFolder) return all('GENERATOR FAILED', prepared.noFolder);
  const { secret, folder } = prepared;
  state.folder = folder;
  recovery.active.add(folder);
  try {
    state.info = { pid: process.pid, started: when.getTime(), pagers: job.pagers, callout: job.callout || '' };
    try {
      recovery.writeInfo(folder, state.info);
    } catch { /* the record still tells; a later recovery names no call-out */ }
    if (hooks.onFolder) hooks.onFolder(folder);
    const request = { pager: job.pagers.join(','), message: job.message, syslogServer: job.syslogServer };
    const { generator, captureProblem } = await runs.generate(config, folder, config.generatorArgs(request),
      { spawn: config.generatorSpawn(request), sink: hooks.generatorSink });
    const generatorProblem = generatorOutcome(generator, folder, job.pagers.join(','));
    if (generatorProblem) return all('GENERATOR FAILED', generatorProblem + captureProblem);

    // The script's time-out, which grows with the jobs taken up (runProgram
    // sets control.extend once the script runs).
    const control = {};
    const desk = new join.SessionDesk({
      folder, syslogServer: job.syslogServer || '', boundEachMs: limits.LIST_BOUND_EACH_SEC * 1000, onJob: hooks.onJob,
      onProblem: (text) => hooks.say && hooks.say(`WARNING: ${text}`), extend: (ms) => control.extend && control.extend(ms),
    });
    await desk.open();
    try {
      return await portalAndRun(state, job, config, hooks, secret, desk, control);
    } finally {
      desk.close();
    }
  } finally {
    recovery.active.delete(folder);
  }
}

// Every pager not sent, since another command held the portal all the time
// this one could wait (why): not waited for again.
function lockWaitRanOut(state, job, why) {
  for (const pager of job.pagers) state.log(pager, { outcome: 'NOT SENT', reason: why, lockWaitRanOut: true });
  return { when: state.when, folder: state.folder, results: state.results };
}

// The portal for the attempt (hooks.portal), then its own session or the
// session it joins.
async function portalAndRun(state, job, config, hooks, secret, desk, control) {
  const { when, folder, results } = state;
  let mayJoin = true;
  for (;;) {
    const portal = hooks.portal ? await hooks.portal(desk, { mayJoin }) : { held: true, release: () => {} };
    if (portal.join) {
      const joined = await joinedRun(portal.join, state, job, config, hooks);
      if (!joined.fallback) return { when, folder, results };
      if (hooks.say) {
        hooks.say(`the other send-page's portal session did not take this page up (${sanitize(joined.fallback)}): waiting for the portal`);
      }
      mayJoin = false;
      continue;
    }
    // Another command still holds the portal: this one never signs in
    // beside it.
    if (!portal.held && portal.timedOut) return lockWaitRanOut(state, job, portal.why);
    try {
      return await ownRun(state, job, config, hooks, secret, desk, control);
    } finally {
      portal.release();
    }
  }
}

// The record of the attempt's folder, read as it is written: each of the
// job's pagers logged the moment its decision is on disk.
function watchRecord(state, job, config) {
  return new record.RecordWatcher(state.folder, (pager, kept) => {
    if (job.pagers.includes(pager)) state.log(pager, record.decide(kept, pager, ''));
  }, config.recordPollMs);
}

// A pager's decision once the run is over: logged if it was not yet, or the
// times of the one logged as it came, now complete.
function settle(state, pager, decided) {
  if (!state.results.has(pager)) {
    state.log(pager, decided);
    return;
  }
  const known = state.results.get(pager);
  for (const key of ['started', 'saveClicked', 'decided', 'step']) if (decided[key]) known[key] = decided[key];
}

// The attempt's own session: its list script run in its folder, taking up
// the jobs other commands hand over meanwhile (desk), its time-out moved on
// by them (control).
async function ownRun(state, job, config, hooks, secret, desk, control) {
  const { folder, results } = state;
  if (hooks.onOwnSession) hooks.onOwnSession();
  const watcher = watchRecord(state, job, config);
  let script;
  let kept;
  let orphans = [];
  try {
    script = await runs.runScript(config, folder, SCRIPT, secret,
      { sink: hooks.scriptSink, timeoutMs: config.listTimeoutMs(job.pagers.length), control });
  } finally {
    kept = watcher.stop();
    orphans = desk.close();
  }
  const how = runs.howItEnded(script);
  for (const pager of job.pagers) settle(state, pager, record.decide(kept, pager, how));
  // The jobs taken up for commands that ended meanwhile: their pagers'
  // lines, which those commands could not write.
  for (const bundle of new Set(orphans.map((orphan) => path.dirname(path.dirname(orphan))))) {
    const { problems } = recovery.recover(bundle, { now: config.now, longestMs: runs.longestRunMs(config) });
    for (const problem of problems) if (hooks.say) hooks.say(`send-page: ${problem}`);
  }
  return { when: state.when, folder, results };
}

// The attempt handed to a running session (endpoint): its pagers' lines as
// their decisions reach its record, which that session's script writes in
// this attempt's folder. Resolves { fallback: why } when the session never
// took the job up (it ended first, or refused it): nothing of it was paged.
async function joinedRun(endpoint, state, job, config, hooks) {
  const { folder, results } = state;
  const asked = state.when.getTime();
  const deadline = asked + runs.attemptMs(config, job.pagers.length);
  const handed = await join.hand(endpoint, {
    folder, pagers: job.pagers, message: job.message, syslogServer: job.syslogServer || '', callout: job.callout || '',
    asked, deadline, pid: process.pid,
  });
  if (handed.refused) return { fallback: handed.refused };
  const { connection, queued } = handed;
  try {
    recovery.writeInfo(folder, Object.assign({}, state.info, { session: queued.session, holder: queued.holder }));
  } catch { /* the record still tells */ }
  if (hooks.onJoined) hooks.onJoined(queued);
  let said = null;
  connection.onMessage((message) => { said = message; });
  let holderGone = false;
  connection.closed.then(() => { holderGone = true; });
  const started = new Set();
  const watcher = watchRecord(state, job, config);
  const sessionScript = () => {
    const run = record.read(queued.session, { complete: false }).run;
    return run && run.pid;
  };
  let kept;
  let late = false;
  try {
    for (;;) {
      await pause(config.recordPollMs);
      const now = watcher.record;
      for (const [pager, entry] of now.pagers) {
        if (entry.started && !started.has(pager) && job.pagers.includes(pager)) {
          started.add(pager);
          if (hooks.onStarted) hooks.onStarted(pager);
        }
      }
      if (now.end) break;
      if ((said && said.refused) || holderGone) {
        // Nothing more is written once the session's script is gone.
        const script = sessionScript();
        if (!script || !alive(script)) break;
      }
      if (Date.now() > deadline + lock.GRACE_MS) {
        late = true;
        break;
      }
    }
  } finally {
    kept = watcher.stop();
    connection.end();
  }
  if (kept.format === 0 && !kept.unreadable) return { fallback: (said && said.refused) || 'the portal session ended before it took this page up' };
  const how = late ? `the portal session of another send-page (process ${queued.holder}) had not finished the page by its deadline`
    : `the portal session of another send-page (process ${queued.holder}) ended`;
  for (const pager of job.pagers) {
    let decided = record.decide(kept, pager, how);
    const entry = kept.pagers.get(pager);
    // Taken up and still undecided while that session runs on: it may yet
    // be clicked.
    if (late && decided.outcome === 'NOT SENT' && entry && entry.started && !(entry.decision)) {
      decided = Object.assign({}, decided, { outcome: 'UNKNOWN', reason: `${how}, after it was taken up`, retry: false });
    }
    settle(state, pager, decided);
  }
  return {};
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

module.exports = {
  SCRIPT, DONE_LINE, attempt, generatorArguments, generatorOutcome,
};
