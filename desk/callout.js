'use strict';
// Paging several pagers with one command, a call-out:
//
//   send-page [--sessions N] [--retries N] [--verbose] 501689,501690,4711 "MESSAGE" [SYSLOG-SERVER]
//   send-page [--sessions N] [--retries N] [--verbose] --group EOC "MESSAGE" [SYSLOG-SERVER]
//
// The groups are in groups.txt in the bundle's folder (groups.js). Every
// pager is checked before anything runs, by the generator's own rules
// (arguments.js): a pager named twice is paged once; at most MAX_PAGERS
// pagers a call-out. A call-out signs in to the
// portal once: one portal session (session.js) in one run folder, one
// generator call given the pagers as a comma list, one list script that
// pages them in turn; one pager's failure never stops the others.
// --sessions N (1 to 4) splits the pagers over N such sessions run side by
// side, for a portal that keeps several sessions per account. --retries N
// pages again, after a pause and in one new session, only the pagers not
// sent (nothing went out: stopped before their click on save, refused by
// the portal, or never run), never one whose outcome is unknown.
// --parallel N is taken and ignored with a warning line, because scheduled
// tasks and alert rules written for it still pass it: a page must not fail
// on an option that changes nothing.
//
// Two commands of one portal account never use the portal at once: each
// holds the portal lock (lock.js) while its generator and scripts run, and
// a second one waits, saying for whom. Each attempt (attempt.js) writes its
// pagers' lines in pages.log as their outcomes come.
//
// At the end: one line per pager in the words of a single page, then the
// call-out's summary line, and the exit code of exit-codes.js (calloutExit:
// any unknown wins over any not sent).
const { attempt } = require('./attempt');
const common = require('./common');
const { EXIT } = require('./exit-codes');
const { findGroup } = require('./groups');
const lock = require('./lock');
const runs = require('./runs');
const { Screen } = require('./screen');
const session = require('./session');

const { sanitize } = common;
const PARALLEL_WARNING = '--parallel is no longer used: a call-out runs in one portal session; --sessions N splits it';
// The script types a line break or a tab of the message as a blank.
const BLANKS_NOTE = 'NOTE: the message\'s line breaks and tabs are typed as blanks';

// The call-out's exit code from its pages' outcomes.
function calloutExit(outcomes) {
  if (outcomes.some((outcome) => outcome === 'UNKNOWN')) return EXIT.UNKNOWN;
  if (outcomes.some((outcome) => outcome !== 'SENT')) return EXIT.NOT_SENT;
  return EXIT.SENT;
}

function summaryLine(name, pagers, results) {
  const which = (test) => pagers.filter((_, i) => test(results[i].outcome));
  const sent = which((o) => o === 'SENT');
  const unknown = which((o) => o === 'UNKNOWN');
  const notSent = which((o) => o !== 'SENT' && o !== 'UNKNOWN');
  const list = (some) => (some.length ? ` (${some.join(', ')})` : '');
  return `CALL-OUT ${name}: ${sent.length} of ${pagers.length} sent, ${notSent.length} not sent${list(notSent)}, ` +
    `${unknown.length} unknown${list(unknown)}`;
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Takes the portal lock of the account for this command's pagers
// (lock.js), saying how long it may hold it: its generator's and its
// longest session's bounds. When the wait runs out (another command still
// holds the portal and takes no other command's pages) its blocker says
// why: the attempt is not run, and its pagers are not sent (a sign-in beside
// the holder would end its session). A lock that cannot be made at all
// (nobody can hold it): the page goes on.
async function portalLock(config, pagers, longest, screen, desk = null, mayJoin = false) {
  const taken = await lock.acquire({
    key: lock.lockKey(config.bundle, config.settings), pagers, now: config.now, say: (line) => screen.tellNotice(line),
    waitMs: config.lockWaitMs, pollMs: config.lockPollMs, name: config.lockName, clock: config.lockClock,
    boundMs: runs.attemptMs(config, longest) + lock.GRACE_MS,
    extra: desk ? () => desk.advertise() : null,
    // A holder whose session takes jobs is joined rather than waited for.
    leaveFor: mayJoin ? (info) => typeof info.join === 'string' : null,
  });
  if (taken.left) return { join: taken.left.join, holder: taken.left };
  if (!taken.held && !taken.timedOut) screen.tellNotice(`WARNING: ${taken.why}: going on without the portal lock`);
  return Object.assign(taken, { blocker: taken.timedOut ? taken.why : null });
}

// The portal for one attempt (attempt.js's portal hook): the session of
// another send-page of the account that takes jobs, joined; otherwise the
// lock, whose holder then names this attempt's own session (desk) to
// those that come after it.
function portalFor(config, pagers, screen) {
  // The lock's first question to its holder finds a session to join.
  return (desk, { mayJoin }) => portalLock(config, pagers, pagers.length, screen, desk, mayJoin);
}

// The screen's words for a job handed to another command's session, and
// for one taken up from another command.
function joinedHooks(screen, label) {
  return {
    onJoined: (queued) => screen.line(label, `handed to the portal session of another send-page (process ${queued.holder}), ` +
      'which is signed in: it takes these pagers up in turn with its own'),
    onJob: (job) => screen.notice(`taking up the page${job.pagers.length === 1 ? '' : 's'} of another send-page ` +
      `(process ${job.pid}) in this session: ${job.pagers.join(' ')}`),
  };
}

function job(pagers, request, calloutName) {
  return { pagers, message: request.message, syslogServer: request.syslogServer, callout: calloutName };
}

// The screen's line for a page not sent that is tried again: where it
// stopped, and why.
function retryLine(result) {
  const where = result.saveClicked ? 'the portal did not take the save' : 'before the click on save';
  return `not sent, ${where}: ${sanitize(result.reason)}`;
}

// A page on its own, its retries included, the portal lock held for each
// attempt (not in the pause between). Its screen: the script's steps as a
// single page's states.
async function pageOne(pager, request, config, screen) {
  let result;
  for (let round = 0; ; round += 1) {
    if (round > 0) {
      screen.line(pager, `trying again in ${Math.round(config.retryPauseMs / 1000)} s (${round} of ${request.retries})`);
      await pause(config.retryPauseMs);
    }
    screen.started(pager, round ? `started again (${round} of ${request.retries})` : 'started');
    const done = await attempt(job([pager], request, ''), config, Object.assign({
      generatorSink: screen.output(pager, { steps: false }),
      scriptSink: screen.output(pager, { steps: true }),
      say: screen.tell,
      portal: portalFor(config, [pager], screen),
      onStarted: () => screen.line(pager, 'taken up in the other send-page\'s session'),
    }, joinedHooks(screen, pager)));
    result = done.results.get(pager);
    // A wait for the lock that ran out is not waited again.
    if (result.lockWaitRanOut || !result.retry || round >= request.retries) break;
    screen.line(pager, retryLine(result));
  }
  screen.ended(pager, result.outcome);
  return result;
}

// One portal session of a call-out for its pagers: one attempt, whose
// pagers' lines reach pages.log and the screen as their outcomes come.
async function oneSession(pagers, label, round, request, config, screen, calloutName, portal) {
  // Said once the session is its own (not when it joins another's).
  const signingIn = () => screen.line(label,
    `${round ? `signing in again for the retry (${round} of ${request.retries})` : 'signing in'}: ${pagers.join(' ')}`);
  // The pagers of this session whose outcome is on the screen: their
  // console lines that come through the pipe after their record's decision
  // was read show nothing more; and those shown as started.
  const decided = new Set();
  const begun = new Set();
  const startedText = (again) => (again ? 'started again, after signing in again'
    : round ? `started again (${round} of ${request.retries})` : 'started');
  const watcher = new session.ListWatcher(pagers, {
    signedIn: (again) => screen.line(label, again ? 'signed in again' : 'signed in'),
    signingInAgain: (text) => screen.line(label, sanitize(text)),
    started: (pager, again) => {
      if (decided.has(pager)) return;
      begun.add(pager);
      screen.started(pager, startedText(again));
    },
    state: (pager, step) => decided.has(pager) || screen.board(pager, step),
  });
  const done = await attempt(job(pagers, request, calloutName), config, Object.assign({
    generatorSink: screen.output(label, { steps: false }),
    scriptSink: screen.listOutput(label, watcher),
    onDecision: (pager, result) => {
      decided.add(pager);
      // Its record was read before its console's "started": the record's
      // own STARTED line says it was.
      if (!begun.has(pager) && result.started) screen.started(pager, startedText(false));
      screen.ended(pager, result.outcome, Boolean(result.saveClicked));
    },
    onStarted: (pager) => {
      if (decided.has(pager) || begun.has(pager)) return;
      begun.add(pager);
      screen.started(pager, 'started, in the other send-page\'s session');
    },
    say: screen.tell,
    portal,
    onOwnSession: signingIn,
  }, joinedHooks(screen, label)));
  return done.results;
}

// A call-out: its sessions side by side, under the portal lock, and its
// retries, each in one new session of the pagers never clicked.
async function callOut(pagers, name, request, config, screen) {
  const final = new Map();
  let groups = session.split(pagers, request.sessions);
  for (let round = 0; ; round += 1) {
    const labels = groups.length === 1 ? ['session'] : groups.map((_, k) => `session ${k + 1}`);
    let outcomes;
    if (groups.length === 1) {
      // One session: it joins a running one of the account, or holds the
      // portal itself and takes up the jobs of those that come after it.
      outcomes = [await oneSession(groups[0], labels[0], round, request, config, screen, name, portalFor(config, groups[0], screen))];
    } else {
      const held = await portalLock(config, groups.flat(), Math.max(...groups.map((g) => g.length)), screen);
      try {
        outcomes = held.blocker
          ? [(await attempt(Object.assign(job(groups.flat(), request, name), { blocker: held.blocker }), config, {
            onDecision: (pager, result) => screen.ended(pager, result.outcome, false), say: screen.tell,
          })).results]
          : await Promise.all(groups.map((group, k) => oneSession(group, labels[k], round, request, config, screen, name)));
      } finally {
        held.release();
      }
    }
    for (const results of outcomes) for (const [pager, result] of results) final.set(pager, result);
    const again = pagers.filter((pager) => final.get(pager).retry);
    // A wait for the lock that ran out is not waited again.
    const ranOut = pagers.some((pager) => final.get(pager).lockWaitRanOut);
    if (ranOut || again.length === 0 || round >= request.retries) break;
    for (const pager of again) screen.line(pager, retryLine(final.get(pager)));
    screen.notice(`trying again in ${Math.round(config.retryPauseMs / 1000)} s (${round + 1} of ${request.retries}), ` +
      `in one session: ${again.join(' ')}`);
    await pause(config.retryPauseMs);
    groups = [again];
  }
  return pagers.map((pager) => final.get(pager));
}

function finalLine(pager, result) {
  switch (result.outcome) {
    case 'SENT': return `PAGE SENT to ${pager}`;
    case 'UNKNOWN':
      return `PAGE OUTCOME UNKNOWN for ${pager}: ${sanitize(result.reason)} — check the portal before sending again`;
    default: return `PAGE NOT SENT to ${pager}: ${sanitize(result.reason)}`;
  }
}

// A page or a call-out, from a request of parsePageArguments(): { code,
// results (each pager's, in order), pagers, name (the call-out's, "-" for a
// page on its own), summary (the last line) }, or { groups, pagers, name }
// when a group cannot be used (nothing ran: groups says why). Its lines go
// to output (output.js): the screen's by say, those a person must see even
// without the screen by tell.
async function run(request, config, output) {
  let pagers = request.pagers;
  let name = '-';
  if (request.group) {
    const group = findGroup(config.bundle, request.group);
    if (group.error) return { groups: group.error, pagers: [], name: '-' };
    pagers = group.pagers;
    name = group.name;
  } else if (request.several) {
    name = `list-${common.stamp(config.now())}`;
  }
  const sessions = Math.min(request.sessions, pagers.length);
  const screen = new Screen({
    say: output.say, tell: output.tell, echo: output.echo, now: config.now, pagers, verbose: request.verbose, several: request.several,
    labels: request.several ? [sessions === 1 ? 'session' : `session ${sessions}`] : [],
  });
  if (request.parallel !== null) output.tell(PARALLEL_WARNING);
  if (common.typedAsBlanks(request.message)) output.tell(BLANKS_NOTE);
  if (!request.several) {
    const result = await pageOne(pagers[0], request, config, screen);
    const last = finalLine(pagers[0], result);
    output.say(last);
    return { code: result.code, results: [result], pagers, name, summary: last };
  }
  output.say(`CALL-OUT ${name}: ${pagers.length} pager${pagers.length === 1 ? '' : 's'}, ` +
    `${sessions === 1 ? 'in one portal session' : `in ${sessions} portal sessions side by side`}: ${pagers.join(' ')}`);
  const results = await callOut(pagers, name, request, config, screen);
  pagers.forEach((pager, i) => output.say(finalLine(pager, results[i])));
  const summary = summaryLine(name, pagers, results);
  output.say(summary);
  return { code: calloutExit(results.map((result) => result.outcome)), results, pagers, name, summary };
}

module.exports = {
  PARALLEL_WARNING, BLANKS_NOTE, calloutExit, summaryLine, finalLine, retryLine, run,
};
