'use strict';
// The desk's one command, started by send-page.cmd beside it:
//
//   send-page [--retries N] [--verbose] PAGER "MESSAGE" [SYSLOG-SERVER]
//   send-page [--sessions N] [--retries N] [--verbose] PAGER,PAGER,... "MESSAGE" [SYSLOG-SERVER]
//   send-page [--sessions N] [--retries N] [--verbose] --group NAME "MESSAGE" [SYSLOG-SERVER]
//   send-page --history [N]
//   send-page --check [SYSLOG-SERVER]
//   send-page --probe [SYSLOG-SERVER]              (probe.js)
//   send-page --set-password | --forget-password   (password.js)
//
// --json, among the options before the first other argument (send-page
// --json 501689 "MESSAGE", send-page --json --check, send-page --json
// --probe), prints one JSON document at the end in place of the screen
// (json-report.js).
//
// This file is the command line: its arguments, its settings and which part
// does the work. A page or a call-out is callout.js's, each attempt at it
// attempt.js's (the generator, the list script, its record, pages.log), the
// self-check check.js's, the portal probe (which signs in and opens the
// paging board without typing or saving) probe.js's, pages.log and
// --history history.js's, and the exit codes are exit-codes.js's. Before
// any of it, the lines that runs of an earlier send-page still owe pages.log
// are written (recovery.js).
//
// A command that names no syslog server (a page, a call-out, --check,
// --probe) uses the one SETTINGS.txt names ("Syslog server:"); one on the
// command line wins.
//
// Its output goes to a console or a pipe that may go away while a page
// runs (a monitoring tool that timed out, "| more" quit early): what cannot
// be written is dropped, and the page, its record and pages.log go on.
const fs = require('fs');
const path = require('path');
const attempt = require('./attempt');
const callout = require('./callout');
const check = require('./check');
const common = require('./common');
const { EXIT } = require('./exit-codes');
const history = require('./history');
const { Reporter, pagePart, checkPart, probePart } = require('./json-report');
const limits = require('./limits');
const password = require('./password');
const probe = require('./probe');
const recovery = require('./recovery');

const USAGE = 'Usage: send-page [--json] [--sessions N] [--retries N] [--verbose] PAGER[,PAGER...] "MESSAGE" [SYSLOG-SERVER], ' +
  'or send-page ... --group NAME "MESSAGE" [SYSLOG-SERVER], or send-page --history [N], or send-page [--json] --check [SYSLOG-SERVER], ' +
  'or send-page [--json] --probe [SYSLOG-SERVER], or send-page --set-password | --forget-password';
const GENERATOR = 'Generate_SendPageViaKAVIIMS.exe';
const CHROME_64 = 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe';
const GENERATOR_TIMEOUT_MS = 60000;

// --- arguments -----------------------------------------------------------

// The options that take a value: what follows them is not an option.
const WITH_VALUE = new Set(['--retries', '--parallel', '--sessions', '--group']);
// The commands that print no report: --json is refused with them.
const NO_REPORT = { history: '--history', 'set-password': '--set-password', 'forget-password': '--forget-password' };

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

function parseCommand(argv) {
  const args = argv.slice();
  if (args[0] === '--check') {
    if (args.length > 2) return { error: '--check takes at most a syslog server' };
    if (args.length === 2) {
      const problem = common.syslogServerProblem(args[1]);
      if (problem) return { error: problem };
    }
    return { mode: 'check', syslogServer: args[1] || '' };
  }
  if (args[0] === '--set-password' || args[0] === '--forget-password') {
    if (args.length > 1) return { error: `${args[0]} takes nothing more` };
    return { mode: args[0].slice(2) };
  }
  if (args[0] === '--history') return history.parseHistoryArguments(args.slice(1));
  if (args[0] === '--probe') return probe.parseProbeArguments(args.slice(1));
  return callout.parsePageArguments(args);
}

// --- the bundle's settings -------------------------------------------------

// SETTINGS.txt, written when the bundle is made: "Name: value" lines (a
// value may be empty, as the syslog server's is unless the bundle is made
// with one).
function readSettings(bundle) {
  const settings = {};
  let text;
  try {
    text = fs.readFileSync(path.join(bundle, 'SETTINGS.txt'), 'utf8');
  } catch {
    return settings;
  }
  for (const line of text.split(/\r?\n/)) {
    const match = /^([A-Za-z][A-Za-z ]*?):[ \t]*(.*?)\s*$/.exec(line);
    if (match) settings[match[1].toLowerCase()] = match[2];
  }
  return settings;
}

// The syslog server in force for a request that can name one: the command
// line's, otherwise SETTINGS.txt's (when it is a host name; one that is not
// is left out, with a warning). Sets request.syslogServer, says where it
// came from in request.syslogFrom ('command line', 'SETTINGS.txt' or '') and
// keeps the setting in request.syslogSetting (for --check).
function syslogServerInForce(request, settings, say) {
  const setting = settings['syslog server'] || '';
  request.syslogSetting = setting;
  if (request.syslogServer) {
    request.syslogFrom = 'command line';
  } else if (setting && !common.syslogServerProblem(setting)) {
    request.syslogServer = setting;
    request.syslogFrom = 'SETTINGS.txt';
  } else {
    request.syslogFrom = '';
    if (setting && request.mode !== 'check') {
      say(`WARNING: SETTINGS.txt's Syslog server is not used: ${common.syslogServerProblem(setting)}; the script's alerts go to 127.0.0.1`);
    }
  }
  return request;
}

// --- output that may go away -------------------------------------------------

// A write to a stream that may be closed: dropped when it cannot be made.
function writeQuietly(stream, text) {
  try {
    if (!stream.destroyed) stream.write(text);
  } catch { /* a console or a pipe that is gone */ }
}

// Errors of the command's own output (EPIPE, a closed console) are dropped:
// without a handler the first of them would end send-page mid-page.
function keepGoingWithoutOutput(streams = [process.stdout, process.stderr]) {
  for (const stream of streams) if (stream.listenerCount('error') === 0) stream.on('error', () => {});
}

// --- entry --------------------------------------------------------------------

// The script, written into a run folder, finds puppeteer-core in the
// program folder's node_modules (not among the run folder's parents), ahead
// of any NODE_PATH the desk has.
function withModules(env, program) {
  const name = Object.keys(env).find((key) => (process.platform === 'win32' ? key.toUpperCase() : key) === 'NODE_PATH');
  const paths = [path.join(program, 'node_modules')].concat(name && env[name] ? [env[name]] : []);
  return Object.assign(password.withoutVariable(env, name), { NODE_PATH: paths.join(path.delimiter) });
}

// The desk's program (these modules, the generator, the credential helper,
// node_modules) is in the bundle's program folder, the folder of this file;
// the bundle's folder is its parent: what the operator opens or edits
// (SETTINGS.txt, groups.txt) and what the desk writes (runs, pages.log).
function defaultConfig(overrides = {}) {
  const program = overrides.program || __dirname;
  const bundle = overrides.bundle || path.dirname(program);
  const config = Object.assign({
    bundle,
    program,
    env: withModules(process.env, program),
    node: process.execPath,
    nodeVersion: process.version,
    generator: path.join(program, GENERATOR),
    browserPaths: limits.BROWSER_PATHS,
    chrome64: CHROME_64,
    generatorTimeoutMs: GENERATOR_TIMEOUT_MS,
    // A list script ends by itself within its watchdog's bound.
    listTimeoutMs: common.listTimeoutMs,
    // A probe's script ends by itself within its watchdog's bound, the list
    // script's for its first pager, and the browser's time to end.
    probeTimeoutMs: (limits.LIST_BOUND_FIRST_SEC + limits.LIST_BROWSER_END_SEC) * 1000,
    recordPollMs: 200,
    // How long a command waits for another one of the account to finish
    // with the portal when that one does not say its deadline (lock.js): the
    // longest that any command may hold it, a call-out of MAX_PAGERS in one
    // session. A holder that says its deadline is waited for until then.
    lockWaitMs: GENERATOR_TIMEOUT_MS + common.listTimeoutMs(limits.MAX_PAGERS) + 30000,
    lockPollMs: 1000,
    retryPauseMs: 30000,
    portalTimeoutMs: 10000,
    lookupTimeoutMs: 5000,
    now: () => new Date(),
    echo: true,
    say: (line) => writeQuietly(process.stdout, `${line}\r\n`),
    // Standard output and error as such (--json's document, its warnings).
    out: (text) => writeQuietly(process.stdout, text),
    err: (text) => writeQuietly(process.stderr, text),
  }, overrides);
  if (!config.settings) config.settings = readSettings(bundle);
  if (config.passwordCommand === undefined) config.passwordCommand = password.defaultCommand(program);
  if (!config.generatorArgs) {
    // On Windows the command line is written out in the generator's own
    // splitting rules; elsewhere the arguments are handed over as they are.
    config.generatorArgs = process.platform === 'win32'
      ? (r) => [attempt.generatorArguments(r)]
      : (r) => [r.pager, r.message].concat(r.syslogServer ? [r.syslogServer] : []);
  }
  if (!config.generatorSpawn) {
    config.generatorSpawn = process.platform === 'win32'
      ? () => ({ windowsVerbatimArguments: true, argv0: `"${config.generator}"` })
      : () => ({});
  }
  return config;
}

// The lines that earlier runs owe pages.log, written and shown.
function recoverEarlierRuns(config) {
  const longestMs = config.generatorTimeoutMs + config.listTimeoutMs(limits.MAX_PAGERS) + 60000;
  const { written, problems, warnings } = recovery.recover(config.bundle, { now: config.now, longestMs });
  for (const entry of written) {
    const reason = entry.reason ? `: ${common.sanitize(entry.reason)}` : '';
    const run = `(run of ${history.isoLocal(entry.began).replace('T', ' ')})`;
    config.tell(`RECOVERED for pages.log from ${path.relative(config.bundle, entry.folder)}: ${entry.pager} ${entry.outcome} ${run}${reason}`);
  }
  for (const problem of problems) config.tell(`send-page: ${problem}`);
  for (const warning of warnings) config.tell(`WARNING: ${warning}`);
}

// The command's name in the report, as far as its arguments tell it.
function commandOf(request) {
  if (request.mode === 'check') return 'check';
  if (request.mode === 'page') return request.several ? 'call-out' : 'page';
  return request.mode || null;
}

// The command: its exit code. With --json (reporter.json) the screen is
// not shown and the document is written as it ends, whatever ends it.
async function main(argv, overrides) {
  const config = defaultConfig(overrides);
  const request = parseArguments(argv);
  const reporter = new Reporter(config, Boolean(request.json));
  try {
    return await command(request, config, reporter);
  } catch (error) {
    // Not known how far it went: a page may have gone out.
    const why = `send-page stopped on an error: ${error && error.message}`;
    config.say(`PAGE OUTCOME UNKNOWN: send-page stopped on an error: ${error && error.stack}`);
    return reporter.end(EXIT.UNKNOWN, { command: commandOf(request), error: why });
  }
}

async function command(request, config, reporter) {
  if (request.error) {
    // The command as typed: its usage follows.
    config.say(`NOTHING SENT: ${request.error}. ${USAGE}`);
    return reporter.end(EXIT.USAGE, { command: commandOf(request), error: request.error, usage: USAGE });
  }
  if (request.mode === 'set-password') return password.setPassword(config);
  if (request.mode === 'forget-password') return password.forgetPassword(config);
  recoverEarlierRuns(config);
  if (['page', 'check', 'probe'].includes(request.mode)) syslogServerInForce(request, config.settings, config.tell);
  if (request.mode === 'check') {
    const checked = await check.selfCheck(request, config);
    return reporter.end(checked.code, checkPart(request, checked));
  }
  if (request.mode === 'probe') {
    const probed = await probe.run(request, config);
    return reporter.end(probed.code, probePart(request, probed));
  }
  if (request.mode === 'history') return history.showHistory(request, config);
  const done = await callout.run(request, config);
  if (done.groups) {
    // The desk's groups.txt, not the command as typed: no usage text.
    const why = `${done.groups}; ${callout.GROUPS_ADVICE}`;
    config.say(`NOTHING SENT: ${why}`);
    return reporter.end(EXIT.USAGE, Object.assign(pagePart(request, done, {}), { error: why, summary: null }));
  }
  return reporter.end(done.code, pagePart(request, done, { summary: done.summary }));
}

// The command as send-page.cmd starts it.
function cli(argv, overrides) {
  keepGoingWithoutOutput();
  return main(argv, overrides).then((code) => { process.exitCode = code; }, (error) => {
    writeQuietly(process.stdout, `PAGE OUTCOME UNKNOWN: send-page stopped on an error: ${error && error.stack}\r\n`);
    process.exitCode = EXIT.UNKNOWN;
  });
}

module.exports = { USAGE, takeJson, parseArguments, readSettings, syslogServerInForce, defaultConfig, keepGoingWithoutOutput, writeQuietly, main, cli };

if (require.main === module) cli(process.argv.slice(2));
