'use strict';
// Paging several pagers with one command, a call-out:
//
//   send-page [--parallel N] [--retries N] [--verbose] 501689,501690,4711 "MESSAGE" [SYSLOG-SERVER]
//   send-page [--parallel N] [--retries N] [--verbose] --group EOC "MESSAGE" [SYSLOG-SERVER]
//
// The groups are in groups.txt in the bundle's folder, one a line:
//
//   # comments and blank lines are left alone
//   EOC: 501689 501690 4711
//
// Every pager is checked before anything runs; a pager named twice is paged
// once; at most MAX_PAGERS pagers a call-out. At most --parallel pages run at
// once (default 3), each exactly as a page on its own (its own run folder,
// its own retries, its own line in pages.log), and one page's failure never
// stops the others. At the end: one line per pager in the words of a single
// page, then the call-out's summary line, and the exit code:
//   0 every pager sent; 3 any outcome unknown; otherwise 1 (any not sent, a
//   generator failure included); 4 bad arguments (nothing ran).
// A single pager (no comma, no --group) keeps the codes of a single page.
const fs = require('fs');
const path = require('path');
const { Screen } = require('./screen');

const MAX_PAGERS = 50;
const DEFAULT_PARALLEL = 3;
const MAX_PARALLEL = 8;
const GROUPS_FILE = 'groups.txt';
const GROUP_NAME = /^[A-Za-z0-9_-]{1,40}$/;

function printable(text) {
  return String(text).replace(/[\u0000-\u001f\u007f]/g, ' ');
}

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

// The options and arguments of a page or a call-out; checks holds the single
// page's checks: pagerProblem, messageProblem, syslogServerProblem and
// maxRetries.
function parsePageArguments(argv, checks) {
  const args = argv.slice();
  const request = { mode: 'page', retries: 0, parallel: DEFAULT_PARALLEL, verbose: false, group: '' };
  const given = new Set();
  while (args.length && args[0].startsWith('--')) {
    const option = args.shift();
    if (given.has(option)) return { error: `${option} is given twice` };
    given.add(option);
    if (option === '--retries') {
      const value = args.shift() || '';
      if (!/^[0-9]+$/.test(value) || Number(value) > checks.maxRetries) {
        return { error: `--retries takes a number from 0 to ${checks.maxRetries}` };
      }
      request.retries = Number(value);
    } else if (option === '--parallel') {
      const value = args.shift() || '';
      if (!/^[0-9]+$/.test(value) || Number(value) < 1 || Number(value) > MAX_PARALLEL) {
        return { error: `--parallel takes a number from 1 to ${MAX_PARALLEL}` };
      }
      request.parallel = Number(value);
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
function readGroups(bundle, pagerProblem) {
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

function findGroup(bundle, name, pagerProblem) {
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
  if (outcomes.some((outcome) => outcome === 'UNKNOWN')) return 3;
  if (outcomes.some((outcome) => outcome !== 'SENT')) return 1;
  return 0;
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

// Runs fn(item, index) for every item, at most limit at once, in the items'
// order; fn never rejects.
async function eachAtMost(items, limit, fn) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next;
      next += 1;
      results[i] = await fn(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

function stamp(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`;
}

// One pager's page, its retries included: the screen's lines, one pages.log
// line per attempt. page holds send-page.js's attempt, logAttempt and
// sanitize.
async function pageOne(pager, request, config, page, screen, calloutName) {
  let result;
  for (let round = 0; ; round += 1) {
    if (round > 0) {
      screen.line(pager, `trying again in ${Math.round(config.retryPauseMs / 1000)} s (${round} of ${request.retries})`);
      await new Promise((resolve) => setTimeout(resolve, config.retryPauseMs));
    }
    screen.started(pager, round ? `started again (${round} of ${request.retries})` : 'started');
    const attemptConfig = Object.assign({}, config, {
      generatorSink: screen.output(pager, { steps: false }),
      scriptSink: screen.output(pager, { steps: true }),
    });
    try {
      result = await page.attempt({ pager, message: request.message, syslogServer: request.syslogServer }, attemptConfig);
    } catch (error) {
      // Not known how far it went: the page may have gone out.
      result = { outcome: 'UNKNOWN', code: 3, retry: false, when: config.now(),
        reason: `send-page stopped on an error: ${error && error.message}` };
    }
    const logProblem = page.logAttempt(config.bundle, result.when, pager, result.outcome, result.reason, result.folder, calloutName);
    if (logProblem) config.say(`send-page: ${logProblem}`);
    if (!result.retry || round >= request.retries) break;
    screen.line(pager, `not sent, before the click on save: ${page.sanitize(result.reason)}`);
  }
  screen.ended(pager, result.outcome);
  return result;
}

// A page or a call-out, from a request of parsePageArguments().
async function run(request, config, page) {
  let pagers = request.pagers;
  let name = '-';
  if (request.group) {
    const group = findGroup(config.bundle, request.group, page.pagerProblem);
    if (group.error) return { usage: group.error };
    pagers = group.pagers;
    name = group.name;
  } else if (request.several) {
    name = `list-${stamp(config.now())}`;
  }
  const screen = new Screen({
    say: config.say, write: config.write, now: config.now, pagers, verbose: request.verbose, several: request.several,
  });
  const parallel = Math.min(request.parallel, pagers.length);
  if (request.several) {
    config.say(`CALL-OUT ${name}: ${pagers.length} pager${pagers.length === 1 ? '' : 's'}, ` +
      `at most ${parallel} at once: ${pagers.join(' ')}`);
  }
  const results = await eachAtMost(pagers, request.several ? parallel : 1,
    (pager) => pageOne(pager, request, config, page, screen, request.several ? name : ''));
  pagers.forEach((pager, i) => config.say(page.finalLine(pager, results[i])));
  if (!request.several) return { code: results[0].code };
  config.say(summaryLine(name, pagers, results));
  return { code: calloutExit(results.map((result) => result.outcome)) };
}

module.exports = {
  MAX_PAGERS, DEFAULT_PARALLEL, MAX_PARALLEL, GROUPS_FILE,
  parsePageArguments, readGroups, findGroup, calloutExit, summaryLine, eachAtMost, run,
};
