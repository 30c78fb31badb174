'use strict';
// Paging several pagers with one command, a call-out:
//
//   send-page [--sessions N] [--retries N] [--verbose] 501689,501690,4711 "MESSAGE" [SYSLOG-SERVER]
//   send-page [--sessions N] [--retries N] [--verbose] --group EOC "MESSAGE" [SYSLOG-SERVER]
//
// The groups are in groups.txt in the bundle's folder, one a line:
//
//   # comments and blank lines are left alone
//   EOC: 501689 501690 4711
//
// Every pager is checked before anything runs, by the generator's own rules
// (common.js, limits.js): a pager named twice is paged once; at most
// MAX_PAGERS pagers a call-out. A call-out signs in to the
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
const fs = require('fs');
const path = require('path');
const { attempt } = require('./attempt');
const common = require('./common');
const { EXIT } = require('./exit-codes');
const limits = require('./limits');
const lock = require('./lock');
const { Screen } = require('./screen');
const session = require('./session');

const { printable, sanitize } = common;
const MAX_PAGERS = limits.MAX_PAGERS;
const MAX_RETRIES = 5;
const MAX_PARALLEL = 8;
const MAX_SESSIONS = 4;
const PARALLEL_WARNING = '--parallel is no longer used: a call-out runs in one portal session; --sessions N splits it';
const GROUPS_FILE = 'groups.txt';
const GROUP_NAME = /^[A-Za-z0-9_-]{1,40}$/;
// A group that this desk's groups.txt cannot give is no fault of the
// command as typed: the desk needs its admin, and the page another way.
const GROUPS_ADVICE = `this desk's ${GROUPS_FILE} cannot serve this call-out: call the admin and page another way ` +
  '(the pagers as a list: send-page PAGER,PAGER,... "MESSAGE")';
// The script types a line break or a tab of the message as a blank.
const BLANKS_NOTE = 'NOTE: the message\'s line breaks and tabs are typed as blanks';

// The pagers of a comma-separated list, each checked with pagerProblem(),
// the same pager given twice kept once (007 and 7 are one pager).
function parsePagerList(text, pagerProblem) {
  const items = text.split(',');
  if (items.some((item) => item === '')) {
    return {
      error: `the pager list "${printable(text)}" has an empty place: separate the pagers with commas, ` +
        'without blanks (501689,501690,4711)',
    };
  }
  return uniquePagers(items, pagerProblem);
}

function uniquePagers(items, pagerProblem) {
  const pagers = [];
  for (const item of items) {
    const problem = pagerProblem(item);
    if (problem) return { error: problem };
    const pager = String(Number(item));
    if (!pagers.includes(pager)) pagers.push(pager);
  }
  if (pagers.length > MAX_PAGERS) return { error: `${pagers.length} pagers given, at most ${MAX_PAGERS} a call-out` };
  return { pagers };
}

// The options and arguments of a page or a call-out.
function parsePageArguments(argv, checks = common) {
  const args = argv.slice();
  const request = { mode: 'page', retries: 0, sessions: 1, parallel: null, verbose: false, group: '' };
  const given = new Set();
  while (args.length && args[0].startsWith('--')) {
    const option = args.shift();
    if (given.has(option)) return { error: `${option} is given twice` };
    given.add(option);
    if (option === '--retries') {
      const value = args.shift() || '';
      if (!/^[0-9]+$/.test(value) || Number(value) > MAX_RETRIES) {
        return { error: `--retries takes a number from 0 to ${MAX_RETRIES}` };
      }
      request.retries = Number(value);
    } else if (option === '--parallel') {
      const value = args.shift() || '';
      if (!/^[0-9]+$/.test(value) || Number(value) < 1 || Number(value) > MAX_PARALLEL) {
        return { error: `--parallel takes a number from 1 to ${MAX_PARALLEL}` };
      }
      request.parallel = Number(value);
    } else if (option === '--sessions') {
      const value = args.shift() || '';
      if (!/^[0-9]+$/.test(value) || Number(value) < 1 || Number(value) > MAX_SESSIONS) {
        return { error: `--sessions takes a number from 1 to ${MAX_SESSIONS}` };
      }
      request.sessions = Number(value);
    } else if (option === '--group') {
      const name = args.shift() || '';
      if (!GROUP_NAME.test(name)) {
        return { error: `--group takes the name of a group in ${GROUPS_FILE} (letters, digits, - and _), not "${printable(name)}"` };
      }
      request.group = name;
    } else if (option === '--verbose') {
      request.verbose = true;
    } else {
      return { error: `unknown option ${printable(option)}` };
    }
  }
  let pagerText = '';
  if (request.group) {
    if (args.length === 0) return { error: 'no message given' };
    if (args.length > 2) {
      return { error: `${args.length} arguments given after --group ${request.group}, at most two (the message and a syslog server): put the message in double quotes` };
    }
  } else {
    if (args.length === 0) return { error: 'no pager number given' };
    if (args.length === 1) return { error: 'no message given' };
    if (args.length > 3) {
      return { error: `${args.length} arguments given, at most three: put the message in double quotes` };
    }
    pagerText = args.shift();
  }
  const [message, syslogServer = ''] = args;
  let list = { pagers: [] };
  if (!request.group) list = pagerText.includes(',') ? parsePagerList(pagerText, checks.pagerProblem) : uniquePagers([pagerText], checks.pagerProblem);
  // A syslog server that is no host name is most often a message typed
  // without its quotes: say that before anything about the message.
  const problem = list.error || (args.length === 2 ? checks.syslogServerProblem(syslogServer) : null) ||
    checks.messageProblem(message);
  if (problem) return { error: problem };
  request.pagers = list.pagers;
  request.several = Boolean(request.group) || pagerText.includes(',');
  if (!request.several) request.pager = list.pagers[0];
  request.message = message;
  request.syslogServer = syslogServer;
  return request;
}

// groups.txt: "NAME: pager pager ..." lines (pagers apart by blanks or
// commas), "#" starts a comment, blank lines are left alone. A line that is
// none of these, a group named twice (in any case), a group without pagers
// or with a bad pager makes the whole file refused, so that a mistake shows
// at the first use of any group (a rehearsal) and is never half taken.
function readGroups(bundle, pagerProblem = common.pagerProblem) {
  const file = path.join(bundle, GROUPS_FILE);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    return { error: `there is no ${GROUPS_FILE} in ${bundle} (${error.code || error.message}): see OPERATING.md for call-out groups` };
  }
  const groups = new Map();
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i].replace(/#.*/, '').trim();
    if (line === '') continue;
    const where = `${GROUPS_FILE} line ${i + 1}`;
    const match = /^([^:\s]+)\s*:(.*)$/.exec(line);
    if (!match) return { error: `${where} is not "NAME: pager pager ...": "${printable(lines[i].trim())}"` };
    const name = match[1];
    if (!GROUP_NAME.test(name)) return { error: `${where}: the group name "${printable(name)}" is not letters, digits, - and _` };
    const key = name.toLowerCase();
    if (groups.has(key)) return { error: `${where}: the group ${name} is named a second time` };
    const items = match[2].split(/[\s,]+/).filter(Boolean);
    if (items.length === 0) return { error: `${where}: the group ${name} has no pagers` };
    const list = uniquePagers(items, pagerProblem);
    if (list.error) return { error: `${where}, group ${name}: ${list.error}` };
    groups.set(key, { name, pagers: list.pagers });
  }
  return { groups };
}

function findGroup(bundle, name, pagerProblem = common.pagerProblem) {
  const read = readGroups(bundle, pagerProblem);
  if (read.error) return read;
  const group = read.groups.get(name.toLowerCase());
  if (group) return group;
  const known = [...read.groups.values()].map((g) => g.name);
  return {
    error: `there is no group "${name}" in ${GROUPS_FILE}` +
      (known.length ? ` (its groups: ${known.join(', ')})` : ' (it names no group yet)'),
  };
}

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
// holds the portal) its blocker says why: the attempt is not run, and its
// pagers are not sent (a sign-in beside the holder would end its session).
// A lock that cannot be made at all (nobody can hold it): the page goes on.
async function portalLock(config, pagers, longest, screen) {
  const taken = await lock.acquire({
    key: lock.lockKey(config.bundle, config.settings), pagers, now: config.now, say: (line) => screen.tellNotice(line),
    waitMs: config.lockWaitMs, pollMs: config.lockPollMs, name: config.lockName, clock: config.lockClock,
    boundMs: config.generatorTimeoutMs + config.listTimeoutMs(longest) + lock.GRACE_MS,
  });
  if (!taken.held && !taken.timedOut) screen.tellNotice(`WARNING: ${taken.why}: going on without the portal lock`);
  return Object.assign(taken, { blocker: taken.timedOut ? taken.why : null });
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
    const held = await portalLock(config, [pager], 1, screen);
    try {
      if (!held.blocker) screen.started(pager, round ? `started again (${round} of ${request.retries})` : 'started');
      const done = await attempt(Object.assign(job([pager], request, ''), { blocker: held.blocker }), config, {
        generatorSink: screen.output(pager, { steps: false }),
        scriptSink: screen.output(pager, { steps: true }),
        say: config.tell,
      });
      result = done.results.get(pager);
    } finally {
      held.release();
    }
    // A wait for the lock that ran out is not waited again.
    if (held.blocker || !result.retry || round >= request.retries) break;
    screen.line(pager, retryLine(result));
  }
  screen.ended(pager, result.outcome);
  return result;
}

// One portal session of a call-out for its pagers: one attempt, whose
// pagers' lines reach pages.log and the screen as their outcomes come.
async function oneSession(pagers, label, round, request, config, screen, calloutName) {
  screen.line(label, `${round ? `signing in again for the retry (${round} of ${request.retries})` : 'signing in'}: ${pagers.join(' ')}`);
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
  const done = await attempt(job(pagers, request, calloutName), config, {
    generatorSink: screen.output(label, { steps: false }),
    scriptSink: screen.listOutput(label, watcher),
    onDecision: (pager, result) => {
      decided.add(pager);
      // Its record was read before its console's "started": the record's
      // own STARTED line says it was.
      if (!begun.has(pager) && result.started) screen.started(pager, startedText(false));
      screen.ended(pager, result.outcome, Boolean(result.saveClicked));
    },
    say: config.tell,
  });
  return done.results;
}

// A call-out: its sessions side by side, under the portal lock, and its
// retries, each in one new session of the pagers never clicked.
async function callOut(pagers, name, request, config, screen) {
  const final = new Map();
  let groups = session.split(pagers, request.sessions);
  for (let round = 0; ; round += 1) {
    const labels = groups.length === 1 ? ['session'] : groups.map((_, k) => `session ${k + 1}`);
    const held = await portalLock(config, groups.flat(), Math.max(...groups.map((g) => g.length)), screen);
    let outcomes;
    try {
      outcomes = held.blocker
        ? [(await attempt(Object.assign(job(groups.flat(), request, name), { blocker: held.blocker }), config, {
          onDecision: (pager, result) => screen.ended(pager, result.outcome, false), say: config.tell,
        })).results]
        : await Promise.all(groups.map((group, k) => oneSession(group, labels[k], round, request, config, screen, name)));
    } finally {
      held.release();
    }
    for (const results of outcomes) for (const [pager, result] of results) final.set(pager, result);
    const again = pagers.filter((pager) => final.get(pager).retry);
    if (held.blocker || again.length === 0 || round >= request.retries) break;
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
// when a group cannot be used (nothing ran: groups says why). config.say
// shows the screen's lines, config.tell the lines a person must see even
// without the screen.
async function run(request, config) {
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
    say: config.say, tell: config.tell, echo: config.echoOutput, now: config.now, pagers, verbose: request.verbose, several: request.several,
    labels: request.several ? [sessions === 1 ? 'session' : `session ${sessions}`] : [],
  });
  if (request.parallel !== null) (config.tell || config.say)(PARALLEL_WARNING);
  if (common.typedAsBlanks(request.message)) (config.tell || config.say)(BLANKS_NOTE);
  if (!request.several) {
    const result = await pageOne(pagers[0], request, config, screen);
    const last = finalLine(pagers[0], result);
    config.say(last);
    return { code: result.code, results: [result], pagers, name, summary: last };
  }
  config.say(`CALL-OUT ${name}: ${pagers.length} pager${pagers.length === 1 ? '' : 's'}, ` +
    `${sessions === 1 ? 'in one portal session' : `in ${sessions} portal sessions side by side`}: ${pagers.join(' ')}`);
  const results = await callOut(pagers, name, request, config, screen);
  pagers.forEach((pager, i) => config.say(finalLine(pager, results[i])));
  const summary = summaryLine(name, pagers, results);
  config.say(summary);
  return { code: calloutExit(results.map((result) => result.outcome)), results, pagers, name, summary };
}

module.exports = {
  MAX_PAGERS, MAX_PARALLEL, MAX_SESSIONS, MAX_RETRIES, GROUPS_FILE, GROUPS_ADVICE, PARALLEL_WARNING, BLANKS_NOTE,
  parsePageArguments, readGroups, findGroup, calloutExit, summaryLine, finalLine, retryLine, run,
};
