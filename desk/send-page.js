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
// This file is the command's entry: its settings and which part does the
// work. Its arguments are arguments.js's (the whole command line, USAGE
// among it), groups.txt is groups.js's. A page or a call-out is
// callout.js's, each attempt at it attempt.js's (the generator, the list
// script, its record, pages.log), the self-check check.js's, the portal
// probe (which signs in and opens the paging board without typing or
// saving) probe.js's, pages.log and --history history.js's, and the exit
// codes are exit-codes.js's. Before
// any of it, the lines that runs of an earlier send-page still owe pages.log
// are written (recovery.js).
//
// A command that names no syslog server (a page, a call-out, --check,
// --probe) uses the one SETTINGS.txt names ("Syslog server:"); one on the
// command line wins.
//
// Its output goes to a console or a pipe that may go away while a page
// runs (a monitoring tool that timed out, "| more" quit early): what cannot
// be written is dropped, and the page, its record and pages.log go on
// (output.js, made once for the command and handed to each part).
const fs = require('fs');
const path = require('path');
const { USAGE, parseArguments } = require('./arguments');
const attempt = require('./attempt');
const callout = require('./callout');
const check = require('./check');
const common = require('./common');
const { EXIT } = require('./exit-codes');
const { GROUPS_ADVICE } = require('./groups');
const history = require('./history');
const { Reporter, pagePart, checkPart, probePart } = require('./json-report');
const limits = require('./limits');
const { consoleWriters, createOutput, writeQuietly } = require('./output');
const password = require('./password');
const probe = require('./probe');
const recovery = require('./recovery');
const runs = require('./runs');

const GENERATOR = 'Generate_SendPageViaKAVIIMS.exe';
const CHROME_64 = 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe';
const GENERATOR_TIMEOUT_MS = 60000;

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

// The command's settings, frozen: what is given (a test's) in place of the
// defaults. The console's writers given with them (say, out, err) are the
// output's (output.js), not the settings'. The desk's program (these
// modules, the generator, the credential helper, node_modules) is in the
// bundle's program folder, the folder of this file; the bundle's folder is
// its parent: what the operator opens or edits (SETTINGS.txt, groups.txt)
// and what the desk writes (runs, pages.log).
function defaultConfig(overrides = {}) {
  const { say, out, err, ...given } = overrides;
  const program = given.program || __dirname;
  const bundle = given.bundle || path.dirname(program);
  const generator = given.generator || path.join(program, GENERATOR);
  return Object.freeze(Object.assign({
    bundle,
    program,
    env: withModules(process.env, program),
    node: process.execPath,
    nodeVersion: process.version,
    generator,
    browserPaths: limits.BROWSER_PATHS,
    chrome64: CHROME_64,
    generatorTimeoutMs: GENERATOR_TIMEOUT_MS,
    // A list script ends by itself within its watchdog's bound.
    listTimeoutMs: common.listTimeoutMs,
    // A probe's script ends by itself within its watchdog's bound, the list
    // script's for its first pager, and the browser's time to end.
    probeTimeoutMs: (limits.LIST_BOUND_FIRST_SEC + limits.LIST_BROWSER_END_SEC) * 1000,
    recordPollMs: 200,
    // How long a command waits, all told from when it asked, for the
    // commands of the account before it to finish with the portal
    // (lock.js): the longest that any command may hold it, a call-out of
    // MAX_PAGERS in one session. Then its pagers are not sent: it never signs
    // in beside a holder.
    lockWaitMs: GENERATOR_TIMEOUT_MS + common.listTimeoutMs(limits.MAX_PAGERS) + 30000,
    lockPollMs: 1000,
    retryPauseMs: 30000,
    portalTimeoutMs: 10000,
    lookupTimeoutMs: 5000,
    now: () => new Date(),
    echo: true,
  }, given, {
    settings: given.settings || readSettings(bundle),
    passwordCommand: given.passwordCommand === undefined ? password.defaultCommand(program) : given.passwordCommand,
    // On Windows the command line is written out in the generator's own
    // splitting rules; elsewhere the arguments are handed over as they are.
    generatorArgs: given.generatorArgs || (process.platform === 'win32'
      ? (r) => [attempt.generatorArguments(r)]
      : (r) => ['--list', r.pager, r.message].concat(r.syslogServer ? [r.syslogServer] : [])),
    generatorSpawn: given.generatorSpawn || (process.platform === 'win32'
      ? () => ({ windowsVerbatimArguments: true, argv0: `"${generator}"` })
      : () => ({})),
  }));
}

// The lines that earlier runs owe pages.log, written and shown.
function recoverEarlierRuns(config, output) {
  const { written, problems, warnings } = recovery.recover(config.bundle, { now: config.now, longestMs: runs.longestRunMs(config) });
  for (const entry of written) {
    const reason = entry.reason ? `: ${common.sanitize(entry.reason)}` : '';
    const run = `(run of ${history.isoLocal(entry.began).replace('T', ' ')})`;
    output.tell(`RECOVERED for pages.log from ${path.relative(config.bundle, entry.folder)}: ${entry.pager} ${entry.outcome} ${run}${reason}`);
  }
  for (const problem of problems) output.tell(`send-page: ${problem}`);
  for (const warning of warnings) output.tell(`WARNING: ${warning}`);
}

// The command's name in the report, as far as its arguments tell it.
function commandOf(request) {
  if (request.mode === 'check') return 'check';
  if (request.mode === 'page') return request.several ? 'call-out' : 'page';
  return request.mode || null;
}

// The command: its exit code. overrides: settings in place of the
// defaults, and the console's writers (say, out, err) in place of the
// console's own. With --json the screen is not shown (output.js) and the
// document is written as it ends, whatever ends it.
async function main(argv, overrides = {}) {
  const config = defaultConfig(overrides);
  const request = parseArguments(argv);
  const output = createOutput(consoleWriters(overrides), Boolean(request.json));
  const reporter = new Reporter(output, config.now);
  try {
    return await command(request, config, output, reporter);
  } catch (error) {
    // Not known how far it went: a page may have gone out.
    const why = `send-page stopped on an error: ${error && error.message}`;
    output.say(`PAGE OUTCOME UNKNOWN: send-page stopped on an error: ${error && error.stack}`);
    return reporter.end(EXIT.UNKNOWN, { command: commandOf(request), error: why });
  }
}

async function command(request, config, output, reporter) {
  if (request.error) {
    // The command as typed: its usage follows.
    output.say(`NOTHING SENT: ${request.error}. ${USAGE}`);
    return reporter.end(EXIT.USAGE, { command: commandOf(request), error: request.error, usage: USAGE });
  }
  if (request.mode === 'set-password') return password.setPassword(config, output);
  if (request.mode === 'forget-password') return password.forgetPassword(config, output);
  recoverEarlierRuns(config, output);
  if (['page', 'check', 'probe'].includes(request.mode)) syslogServerInForce(request, config.settings, output.tell);
  if (request.mode === 'check') {
    const checked = await check.selfCheck(request, config, output);
    return reporter.end(checked.code, checkPart(request, checked));
  }
  if (request.mode === 'probe') {
    const probed = await probe.run(request, config, output);
    return reporter.end(probed.code, probePart(request, probed));
  }
  if (request.mode === 'history') return history.showHistory(request, config, output);
  const done = await callout.run(request, config, output);
  if (done.groups) {
    // The desk's groups.txt, not the command as typed: no usage text.
    const why = `${done.groups}; ${GROUPS_ADVICE}`;
    output.say(`NOTHING SENT: ${why}`);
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

module.exports = { readSettings, syslogServerInForce, defaultConfig, keepGoingWithoutOutput, main, cli };

if (require.main === module) cli(process.argv.slice(2));
