'use strict';
// send-page's command line, the whole of it: what each command takes, and
// the words of each refusal. Nothing here runs anything or reads a file;
// a request comes back, or { error } saying what is wrong with the command
// as typed (send-page.js shows it with USAGE and exits 4).
//
//   send-page [--json] [--sessions N] [--retries N] [--verbose] PAGER[,PAGER...] "MESSAGE" [SYSLOG-SERVER]
//   send-page [--json] [--sessions N] [--retries N] [--verbose] --group NAME "MESSAGE" [SYSLOG-SERVER]
//   send-page --history [N]
//   send-page [--json] --check [SYSLOG-SERVER]
//   send-page [--json] --probe [SYSLOG-SERVER]
//   send-page --set-password | --forget-password
//
// --parallel N is still taken (scheduled tasks and alert rules written for
// it pass it) and changes nothing: callout.js says so on the screen.
// Pagers, messages and syslog servers are checked by the generator's own
// rules (common.js, limits.js), so that nothing it would refuse gets as far
// as a run folder.
const common = require('./common');
const { GROUP_NAME, GROUPS_FILE } = require('./groups');
const limits = require('./limits');

const { printable } = common;

const USAGE = 'Usage: send-page [--json] [--sessions N] [--retries N] [--verbose] PAGER[,PAGER...] "MESSAGE" [SYSLOG-SERVER], ' +
  'or send-page ... --group NAME "MESSAGE" [SYSLOG-SERVER], or send-page --history [N], or send-page [--json] --check [SYSLOG-SERVER], ' +
  'or send-page [--json] --probe [SYSLOG-SERVER], or send-page --set-password | --forget-password';

const MAX_PAGERS = limits.MAX_PAGERS;
const MAX_RETRIES = 5;
const MAX_PARALLEL = 8;
const MAX_SESSIONS = 4;
// --history's number of attempts.
const DEFAULT_COUNT = 20;
const MAX_COUNT = 100000;

// The options that take a value: what follows them is not an option.
const WITH_VALUE = new Set(['--retries', '--parallel', '--sessions', '--group']);
// The commands that print no report: --json is refused with them.
const NO_REPORT = { history: '--history', 'set-password': '--set-password', 'forget-password': '--forget-password' };

// --- the command -------------------------------------------------------------

// --json taken out of the options before the first other argument:
// { json, args }, or { json, error } for a --json given twice or after them
// (there it would be taken for the message or the syslog server). json says
// whether the caller asked for the document at all, so that a refusal too
// reaches it as one.
function takeJson(argv) {
  const args = argv.slice();
  let taken = 0;
  let i = 0;
  while (i < args.length && args[i].startsWith('--')) {
    if (args[i] === '--json') {
      args.splice(i, 1);
      taken += 1;
    } else {
      i += WITH_VALUE.has(args[i]) ? 2 : 1;
    }
  }
  const json = taken > 0 || args.includes('--json');
  if (taken > 1) return { json, error: '--json is given twice' };
  if (args.includes('--json')) {
    return { json, error: '--json goes before the other arguments (send-page --json PAGER "MESSAGE", send-page --json --check, send-page --json --probe)' };
  }
  return { json, args };
}

// The command line as send-page got it: the request of one command.
function parseArguments(argv) {
  const taken = takeJson(argv);
  if (taken.error) return { error: taken.error, json: taken.json };
  const request = parseCommand(taken.args);
  // Set only when asked for: a request without --json is as parseCommand
  // made it.
  if (taken.json) request.json = true;
  if (taken.json && !request.error && NO_REPORT[request.mode]) {
    return { error: `--json is not taken with ${NO_REPORT[request.mode]}`, json: true, mode: request.mode };
  }
  return request;
}

// The command line without --json.
function parseCommand(argv) {
  const args = argv.slice();
  if (args[0] === '--check') return parseCheckArguments(args.slice(1));
  if (args[0] === '--set-password' || args[0] === '--forget-password') {
    if (args.length > 1) return { error: `${args[0]} takes nothing more` };
    return { mode: args[0].slice(2) };
  }
  if (args[0] === '--history') return parseHistoryArguments(args.slice(1));
  if (args[0] === '--probe') return parseProbeArguments(args.slice(1));
  return parsePageArguments(args);
}

// --- the commands that are no page ---------------------------------------------

// "--check [SYSLOG-SERVER]" and "--probe [SYSLOG-SERVER]" (argv without
// the option itself): at most a syslog server, a host name.
function syslogOnly(mode) {
  return (args) => {
    if (args.length > 1) return { error: `--${mode} takes at most a syslog server` };
    if (args.length === 1) {
      const problem = common.syslogServerProblem(args[0]);
      if (problem) return { error: problem };
    }
    return { mode, syslogServer: args[0] || '' };
  };
}
const parseCheckArguments = syslogOnly('check');
const parseProbeArguments = syslogOnly('probe');

// "--history [N]" (argv without the option itself).
function parseHistoryArguments(args) {
  if (args.length > 1) return { error: '--history takes at most a number of attempts' };
  if (args.length === 1 && (!/^[0-9]+$/.test(args[0]) || Number(args[0]) < 1 || Number(args[0]) > MAX_COUNT)) {
    return { error: `--history takes a number of attempts from 1 to ${MAX_COUNT}` };
  }
  return { mode: 'history', count: args.length ? Number(args[0]) : DEFAULT_COUNT };
}

// --- a page or a call-out --------------------------------------------------------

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

// The pagers of a list's items (the command line's, or a group's in
// groups.txt): { pagers } each once and as a number, at most MAX_PAGERS, or
// { error } for the first item that is no pager.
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

module.exports = {
  USAGE, MAX_PAGERS, MAX_RETRIES, MAX_PARALLEL, MAX_SESSIONS, DEFAULT_COUNT, MAX_COUNT, WITH_VALUE, NO_REPORT,
  takeJson, parseArguments, parseCommand, parseCheckArguments, parseHistoryArguments, parseProbeArguments,
  parsePagerList, uniquePagers, parsePageArguments,
};
