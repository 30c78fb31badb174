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
// A page runs in a folder of its own under runs\ (so that runs started side
// by side never share a file): the generator writes its script there, Node
// runs that script there, and the outcome is read from that run's own output
// and exit codes only. The outcome is the exit code and the last console
// line; every attempt adds one line to pages.log in the bundle's folder.
// Several pagers at once (a call-out) are run by callout.js in one portal
// session (session.js: one generator call given the pagers as a comma list,
// one list script), what the screen shows meanwhile is screen.js's,
// pages.log is history.js's, and the portal lock that keeps two commands
// from signing in at once is lock.js's. The portal probe, which signs in and
// opens the paging board without typing or saving, is probe.js's.
//
// A command that names no syslog server uses the one SETTINGS.txt names
// ("Syslog server:"); one on the command line wins.
//
//   0  PAGE SENT to PAGER
//   1  PAGE NOT SENT to PAGER: reason
//   2  the generator did not write the script (nothing was sent)
//   3  PAGE OUTCOME UNKNOWN for PAGER: reason (check the portal first)
//   4  bad arguments: nothing was run
//   5  the self-check (--check) found a fault
//   6  the portal probe (--probe) failed
//
// (the one table of them is exit-codes.js's)
// --set-password and --forget-password: 0 done, 4 nothing stored (no
// console, an empty password or two that differ), 5 the credential store
// failed.
const childProcess = require('child_process');
const dns = require('dns');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const callout = require('./callout');
const history = require('./history');
const { EXIT } = require('./exit-codes');
const password = require('./password');
const probe = require('./probe');
const session = require('./session');

const CODES = { SENT: EXIT.SENT, 'NOT SENT': EXIT.NOT_SENT, 'GENERATOR FAILED': EXIT.GENERATOR_FAILED, UNKNOWN: EXIT.UNKNOWN };
const USAGE = 'Usage: send-page [--sessions N] [--retries N] [--verbose] PAGER[,PAGER...] "MESSAGE" [SYSLOG-SERVER], ' +
  'or send-page ... --group NAME "MESSAGE" [SYSLOG-SERVER], or send-page --history [N], or send-page --check [SYSLOG-SERVER], ' +
  'or send-page --probe [SYSLOG-SERVER], or send-page --set-password | --forget-password';
const GENERATOR = 'Generate_SendPageViaKAVIIMS.exe';
const SCRIPT = 'SendPageViaKAVIIMS.js';
const DONE_LINE = ' Done! Run:- node SendPageViaKAVIIMS.js';
const LARGEST_PAGER = 2147483647;
const MAX_RETRIES = 5;
// Windows limits a process's command line to 32767 characters; the program's
// path and the other arguments need the rest.
const MAX_MESSAGE = 30000;
// The browsers the generator looks for, in its order.
const BROWSER_PATHS = [
  'C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe',
  'C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe',
  'C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe',
];
const CHROME_64 = 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe';
// The script's console line when it is about to click save: from here on a
// page may have gone out.
const SAVE_CLICK = /:111 - Click #mySaveButton\. \(1 sec\)/;
const NOT_SENT_LINE = /:1000 - Page NOT sent: (.*)$/gm;
const UNKNOWN_LINE = /:1000 - Page outcome UNKNOWN: (.*)$/gm;

// --- arguments -----------------------------------------------------------

function usageError(problem) {
  return { error: problem };
}

function parseArguments(argv) {
  const args = argv.slice();
  if (args[0] === '--check') {
    if (args.length > 2) return usageError('--check takes at most a syslog server');
    if (args.length === 2) {
      const problem = syslogServerProblem(args[1]);
      if (problem) return usageError(problem);
    }
    return { mode: 'check', syslogServer: args[1] || '' };
  }
  if (args[0] === '--set-password' || args[0] === '--forget-password') {
    if (args.length > 1) return usageError(`${args[0]} takes nothing more`);
    return { mode: args[0].slice(2) };
  }
  if (args[0] === '--history') return history.parseHistoryArguments(args.slice(1));
  if (args[0] === '--probe') return probe.parseProbeArguments(args.slice(1), syslogServerProblem);
  return callout.parsePageArguments(args, { pagerProblem, messageProblem, syslogServerProblem, maxRetries: MAX_RETRIES });
}

function pagerProblem(pager) {
  if (!/^[0-9]+$/.test(pager)) return `the pager number "${printable(pager)}" is not digits only`;
  if (Number(pager) > LARGEST_PAGER) return `the pager number ${pager} is larger than ${LARGEST_PAGER}`;
  return null;
}

function messageProblem(message) {
  // The script trims blanks and control characters from both ends.
  if (message.replace(/[\u0000-\u0020\u007f]/g, '') === '') return 'the message is empty';
  if (message.includes('"')) {
    return 'the message holds a double quote ("), which the generator\'s command line cannot carry: ' +
      'write it as two single quotes (\'\') or leave it out (a backslash right before a double quote ' +
      'also gives one: end the message with something else)';
  }
  if (message.length > MAX_MESSAGE) return `the message is longer than ${MAX_MESSAGE} characters`;
  // "5016 89" is the pager 501689 typed with a blank far more often than a
  // page to 5016 that says "89": a message of digits alone is taken for such
  // a typo. A call-back number goes out with a word beside it.
  if (/^[0-9\s]+$/.test(message)) {
    return `the message "${printable(message).trim()}" is digits only: if it is part of the pager number, ` +
      'type the pager number without blanks; otherwise put a word in the message (e.g. "Call 5551234")';
  }
  return null;
}

function syslogServerProblem(server) {
  if (!/^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$/.test(server)) {
    return `the syslog server "${printable(server)}" is not a host name or IPv4 address ` +
      '(a message with blanks must be in double quotes, and cannot hold a double quote itself)';
  }
  return null;
}

function printable(text) {
  return text.replace(/[\u0000-\u001f\u007f]/g, ' ');
}

// The generator splits its command line itself: characters 1 to 32 separate
// arguments, a double quote opens or closes a quoted stretch, and nothing
// escapes anything. The message goes in one quoted stretch, which is why it
// may hold anything but a double quote. The pager is digits and the syslog
// server a host name, neither needs quotes.
function generatorArguments(request) {
  return [request.pager, `"${request.message}"`].concat(request.syslogServer ? [request.syslogServer] : []).join(' ');
}

// --- the bundle's settings -------------------------------------------------

// SETTINGS.txt, written when the bundle is made: "Name: value" lines.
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
// is left out, with a warning). Sets request.syslogServer and says where it
// came from in request.syslogFrom ('command line', 'SETTINGS.txt' or '').
function syslogServerInForce(request, settings, say) {
  const setting = settings['syslog server'] || '';
  request.syslogSetting = setting;
  if (request.syslogServer) {
    request.syslogFrom = 'command line';
  } else if (setting && !syslogServerProblem(setting)) {
    request.syslogServer = setting;
    request.syslogFrom = 'SETTINGS.txt';
  } else {
    request.syslogFrom = '';
    if (setting && request.mode !== 'check') {
      say(`WARNING: SETTINGS.txt's Syslog server is not used: ${syslogServerProblem(setting)}; the script's alerts go to 127.0.0.1`);
    }
  }
  return request;
}

// --check's line about the syslog server: which one is in force and whether
// it resolves; a warning when none is.
async function checkSyslog(request, timeoutMs) {
  const setting = request.syslogSetting;
  if (!request.syslogServer) {
    if (setting) return { ok: false, text: `syslog server: SETTINGS.txt's Syslog server cannot be used: ${syslogServerProblem(setting)}` };
    return {
      ok: true, warn: true,
      text: 'syslog server: none in force (neither the command line nor SETTINGS.txt names one): the alerts go to 127.0.0.1 and are lost',
    };
  }
  const from = request.syslogFrom === 'SETTINGS.txt' ? 'from SETTINGS.txt'
    : `from the command line${setting && setting !== request.syslogServer ? `, over SETTINGS.txt's ${printable(setting)}` : ''}`;
  const item = await checkSyslogServer(request.syslogServer, timeoutMs);
  return Object.assign(item, { text: `${item.text} (in force, ${from})` });
}

// --- one run ----------------------------------------------------------------

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// A new folder runs\<date>-<time>-<n>, made here and by no other run: the
// create fails when the name exists, and the next number is tried.
function makeRunFolder(bundle, now) {
  const runs = path.join(bundle, 'runs');
  fs.mkdirSync(runs, { recursive: true });
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}` +
    `-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  for (let n = 1; ; n += 1) {
    const folder = path.join(runs, `${stamp}-${n}`);
    try {
      fs.mkdirSync(folder);
      return folder;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
  }
}

// Ends a program that ran past its time and everything it started (the
// script's browser): on Windows taskkill /T, and each process found below it
// beforehand, for a Windows whose taskkill does not end the tree (Wine's);
// elsewhere its process group, of its own (runProgram).
async function endProgram(child) {
  if (process.platform !== 'win32') {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      child.kill('SIGKILL');
    }
    return;
  }
  const run = (file, args) => new Promise((resolve) => {
    childProcess.execFile(file, args, { windowsHide: true, timeout: 30000, encoding: 'buffer' },
      (error, stdout) => resolve(error ? Buffer.alloc(0) : stdout));
  });
  // wmic writes "Node,ParentProcessId,ProcessId" lines, or (Wine's) a table
  // of the two numbers, in UTF-16 or in the console's code page.
  const output = await run('wmic', ['process', 'get', 'ParentProcessId,ProcessId', '/format:csv']);
  const table = output.includes(0) ? output.toString('utf16le') : output.toString('latin1');
  const children = new Map();
  for (const line of table.split(/\r?\n|\r/)) {
    const match = /^\s*(?:[^,\s]*,)?([0-9]+)[,\s]+([0-9]+)\s*$/.exec(line.replace(/^\uFEFF/, ''));
    if (!match) continue;
    if (!children.has(match[1])) children.set(match[1], []);
    children.get(match[1]).push(match[2]);
  }
  const below = [];
  for (let queue = [String(child.pid)]; queue.length;) {
    for (const pid of children.get(queue.shift()) || []) {
      if (!below.includes(pid) && pid !== String(child.pid)) {
        below.push(pid);
        queue.push(pid);
      }
    }
  }
  await run('taskkill', ['/pid', String(child.pid), '/T', '/F']);
  for (const pid of below) await run('taskkill', ['/pid', pid, '/F']);
  child.kill();
}

// Runs a program, handing its output to options.sink (or the console, with
// options.echo) as it comes and keeping it. Never rejects.
function runProgram(file, args, options) {
  return new Promise((resolve) => {
    const chunks = [];
    let child;
    try {
      child = childProcess.spawn(file, args, Object.assign({ stdio: ['ignore', 'pipe', 'pipe'],
        // A process group of its own, to end it whole (not on Windows, where
        // it would mean a console window of its own).
        detached: process.platform !== 'win32' }, options.spawn));
    } catch (error) {
      resolve({ code: null, signal: null, error, output: '' });
      return;
    }
    const take = (stream) => (chunk) => {
      chunks.push(chunk);
      if (options.sink) options.sink(chunk, stream);
      else if (options.echo) stream.write(chunk);
    };
    child.stdout.on('data', take(process.stdout));
    child.stderr.on('data', take(process.stderr));
    let timedOut = false;
    let ended = false;
    const end = (code, signal) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      resolve({ code, signal, timedOut, error: spawnError, output: Buffer.concat(chunks).toString('utf8') });
    };
    const timer = setTimeout(() => {
      timedOut = true;
      endProgram(child).catch(() => {});
      // Its output may stay open in a process that could not be ended.
      child.once('exit', (code, signal) => setTimeout(() => end(code, signal), 5000));
    }, options.timeoutMs);
    let spawnError = null;
    child.on('error', (error) => { spawnError = error; });
    child.on('close', end);
  });
}

function lastLine(text) {
  const lines = text.split(/\r?\n/);
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.length ? lines[lines.length - 1] : '';
}

// The generator wrote this run's script when it said so as its last line,
// echoed the pager number it was given and the script is there.
function generatorOutcome(result, folder, pager) {
  const wrote = result.code === 0 && lastLine(result.output) === DONE_LINE &&
    result.output.split(/\r?\n/).includes(` iPagerNo=${pager}`) &&
    fs.existsSync(path.join(folder, SCRIPT));
  if (wrote) return null;
  let why;
  if (result.error) why = `the generator could not be started (${result.error.code || result.error.message})`;
  else if (result.timedOut) why = 'the generator did not end';
  else if (lastLine(result.output) === ' Failed!') why = 'the generator failed';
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

function lastMatch(pattern, text) {
  let found = null;
  for (const match of text.matchAll(pattern)) found = match[1].trim();
  return found;
}

// The page's outcome from the script's exit code and console output alone.
//   0 sent; 1 not sent; 3 unknown (save clicked, no answer); anything else
//   (a crash, a kill) is unknown once the save click was reached and not
//   sent before it.
function scriptOutcome(result) {
  const saveClicked = SAVE_CLICK.test(result.output);
  const notSent = lastMatch(NOT_SENT_LINE, result.output);
  const unknown = lastMatch(UNKNOWN_LINE, result.output);
  if (result.code === 0 && !result.timedOut) return { outcome: 'SENT', reason: '', saveClicked };
  if (result.code === 1 && !result.timedOut) {
    return { outcome: 'NOT SENT', reason: notSent || 'the script exited with code 1', saveClicked };
  }
  if (result.code === 3 && !result.timedOut) {
    return { outcome: 'UNKNOWN', reason: unknown || 'the script exited with code 3', saveClicked };
  }
  const how = session.howItEnded(result);
  if (saveClicked) return { outcome: 'UNKNOWN', reason: `${how} after the click on save`, saveClicked };
  return { outcome: 'NOT SENT', reason: `${how} before the click on save`, saveClicked };
}

function sanitize(text) {
  return text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
}

// One line per attempt in pages.log (history.js).
function logAttempt(bundle, when, pager, outcome, reason, folder, calloutName) {
  return history.append(bundle, history.logLine(bundle, when, pager, outcome, reason, folder, calloutName));
}

// What must be in place before a page can be tried; a fault here is not
// retried.
function pageBlocker(bundle) {
  if (!fs.existsSync(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'))) {
    return 'node_modules with puppeteer-core is missing in the bundle\'s folder: run npm ci there (see OPERATING.md)';
  }
  return null;
}

// Runs the generator in the run folder, without the password in its
// environment, and keeps its console in generate.txt; captureProblem says
// when that file could not be written.
async function runGenerator(request, folder, config) {
  const generator = await runProgram(config.generator, config.generatorArgs(request), {
    echo: config.echo, sink: config.generatorSink, timeoutMs: config.generatorTimeoutMs,
    spawn: Object.assign({ cwd: folder, env: password.withoutVariable(config.env, config.settings['password variable']) },
      config.generatorSpawn(request)),
  });
  let captureProblem = '';
  try {
    fs.writeFileSync(path.join(folder, 'generate.txt'), generator.output);
  } catch (error) {
    captureProblem = ` (its console could not be kept in generate.txt: ${error.code || error.message})`;
  }
  return { generator, captureProblem };
}

async function attempt(request, config) {
  const now = config.now();
  const secret = password.forRun(config);
  const blocker = pageBlocker(config.bundle) || secret.problem;
  if (blocker) return { outcome: 'NOT SENT', reason: blocker, code: EXIT.NOT_SENT, retry: false, when: now };
  let folder;
  try {
    folder = makeRunFolder(config.bundle, now);
  } catch (error) {
    return {
      outcome: 'GENERATOR FAILED', code: EXIT.GENERATOR_FAILED, retry: false, when: now,
      reason: `could not make a run folder under ${path.join(config.bundle, 'runs')} (${error.code || error.message})`,
    };
  }
  const { generator, captureProblem } = await runGenerator(request, folder, config);
  const generatorProblem = generatorOutcome(generator, folder, request.pager);
  if (generatorProblem) {
    return {
      outcome: 'GENERATOR FAILED', code: EXIT.GENERATOR_FAILED, retry: false, when: now, folder,
      reason: generatorProblem + captureProblem,
    };
  }
  const script = await runProgram(config.node, [SCRIPT], {
    echo: config.echo, sink: config.scriptSink, timeoutMs: config.scriptTimeoutMs,
    spawn: { cwd: folder, env: password.scriptEnvironment(config.env, config.settings['password variable'], secret.password) },
  });
  try {
    fs.writeFileSync(path.join(folder, 'script.txt'), script.output);
  } catch { /* the console showed it */ }
  const result = scriptOutcome(script);
  const code = { SENT: EXIT.SENT, 'NOT SENT': EXIT.NOT_SENT, UNKNOWN: EXIT.UNKNOWN }[result.outcome];
  return {
    outcome: result.outcome, reason: result.reason, code, when: now, folder,
    // Only a page that provably never reached the save click is tried again.
    retry: script.code === 1 && !script.timedOut && !result.saveClicked,
  };
}

// One portal session of a call-out: the generator given the pagers as a
// comma list writes the list script, which signs in once and pages each in
// turn (session.js). events: the ListWatcher's (the screen's lines, and
// pages.log's as each outcome comes); config.listSink(watcher) and
// config.generatorSink take the programs' output. Resolves { when, folder,
// results: Map pager -> { outcome, reason, code, retry } } for every pager.
async function attemptList(pagers, request, config, events) {
  const now = config.now();
  const all = (outcome, reason, folder) => ({
    when: now, folder,
    results: new Map(pagers.map((pager) => [pager, { outcome, reason, code: CODES[outcome], retry: false }])),
  });
  const secret = password.forRun(config);
  const blocker = pageBlocker(config.bundle) || secret.problem;
  if (blocker) return all('NOT SENT', blocker);
  let folder;
  try {
    folder = makeRunFolder(config.bundle, now);
  } catch (error) {
    return all('GENERATOR FAILED', `could not make a run folder under ${path.join(config.bundle, 'runs')} (${error.code || error.message})`);
  }
  if (config.onFolder) config.onFolder(folder);
  const list = pagers.join(',');
  const sessionRequest = { pager: list, message: request.message, syslogServer: request.syslogServer };
  const { generator, captureProblem } = await runGenerator(sessionRequest, folder, config);
  const generatorProblem = generatorOutcome(generator, folder, list);
  if (generatorProblem) return all('GENERATOR FAILED', generatorProblem + captureProblem, folder);
  const watcher = new session.ListWatcher(pagers, events);
  const script = await runProgram(config.node, [SCRIPT], {
    echo: config.echo, sink: config.listSink ? config.listSink(watcher) : (chunk) => {
      for (const line of chunk.toString('utf8').split('\n')) watcher.line(line);
    },
    timeoutMs: config.listTimeoutMs(pagers.length),
    spawn: { cwd: folder, env: password.scriptEnvironment(config.env, config.settings['password variable'], secret.password) },
  });
  try {
    fs.writeFileSync(path.join(folder, 'script.txt'), script.output);
  } catch { /* the console showed it */ }
  const decided = session.outcomes(pagers, watcher, session.readResults(folder), script);
  const results = new Map();
  for (const [pager, result] of decided) results.set(pager, Object.assign({ code: CODES[result.outcome] }, result));
  return { when: now, folder, results };
}

function finalLine(pager, result) {
  switch (result.outcome) {
    case 'SENT': return `PAGE SENT to ${pager}`;
    case 'NOT SENT': return `PAGE NOT SENT to ${pager}: ${sanitize(result.reason)}`;
    case 'UNKNOWN':
      return `PAGE OUTCOME UNKNOWN for ${pager}: ${sanitize(result.reason)} — check the portal before sending again`;
    default: return `PAGE NOT SENT to ${pager}: ${sanitize(result.reason)}`;
  }
}

// One pager or several (callout.js), each attempt as above.
async function sendPage(request, config) {
  const done = await callout.run(request, config, { attempt, attemptList, logAttempt, finalLine, sanitize, pagerProblem });
  if (done.usage) {
    config.say(`NOTHING SENT: ${done.usage}. ${USAGE}`);
    return EXIT.USAGE;
  }
  return done.code;
}

// --- the self-check ---------------------------------------------------------

function versionAtLeast(version, minimum) {
  const a = version.replace(/^v/, '').split('.').map(Number);
  const b = minimum.split('.').map(Number);
  for (let i = 0; i < 3; i += 1) {
    if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) > (b[i] || 0);
  }
  return true;
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function checkNode(bundle, nodeVersion) {
  const installed = readJson(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'));
  const wanted = installed && installed.engines && installed.engines.node;
  const match = wanted && /^>=\s*([0-9]+(?:\.[0-9]+){0,2})$/.exec(wanted.trim());
  if (!match) return { ok: true, warn: true, text: `Node.js ${nodeVersion} (what puppeteer-core asks for could not be read)` };
  if (versionAtLeast(nodeVersion, match[1])) {
    return { ok: true, text: `Node.js ${nodeVersion} (puppeteer-core ${installed.version} asks for ${wanted})` };
  }
  return { ok: false, text: `Node.js ${nodeVersion} is too old: puppeteer-core ${installed.version} asks for ${wanted}; install a supported Node.js LTS` };
}

function checkModules(bundle) {
  const pinned = ((readJson(path.join(bundle, 'package.json')) || {}).dependencies || {})['puppeteer-core'];
  const installed = readJson(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'));
  if (!installed) return { ok: false, text: 'node_modules: puppeteer-core is not installed: run npm ci in the bundle\'s folder' };
  if (pinned && installed.version !== pinned) {
    return { ok: false, text: `node_modules: puppeteer-core ${installed.version}, not the pinned ${pinned}: run npm ci in the bundle's folder` };
  }
  return { ok: true, text: `node_modules: puppeteer-core ${installed.version}${pinned ? ', as pinned' : ''}` };
}

function checkGenerator(generator) {
  if (fs.existsSync(generator)) return { ok: true, text: `program: ${path.basename(generator)}` };
  return { ok: false, text: `program: ${generator} is missing` };
}

function checkBrowser(paths, chrome64) {
  const found = paths.find((file) => fs.existsSync(file));
  if (found) return { ok: true, text: `browser: ${found}` };
  if (chrome64 && fs.existsSync(chrome64)) {
    return { ok: false, warn: true, text: `browser: only ${chrome64} is installed, which the program does not look for: install Edge (or a 32-bit Chrome)` };
  }
  return { ok: false, text: `browser: none of ${paths.join(', ')}` };
}

function checkPortal(address, timeoutMs) {
  return new Promise((resolve) => {
    if (!address) {
      resolve({ ok: false, text: 'portal: SETTINGS.txt names no portal address' });
      return;
    }
    let url;
    try {
      url = new URL(address);
    } catch {
      resolve({ ok: false, text: `portal: ${address} is not an address` });
      return;
    }
    const client = url.protocol === 'https:' ? https : http;
    let done = false;
    const finish = (result) => { if (!done) { done = true; resolve(result); } };
    const request = client.get(url, { timeout: timeoutMs }, (response) => {
      response.resume();
      finish({ ok: true, text: `portal: ${address} answers (HTTP ${response.statusCode})` });
      request.destroy();
    });
    request.on('timeout', () => {
      request.destroy();
      finish({ ok: false, text: `portal: ${address} did not answer within ${Math.round(timeoutMs / 1000)} s` });
    });
    request.on('error', (error) => {
      finish({ ok: false, text: `portal: ${address} does not answer (${error.code || error.message})` });
    });
  });
}

function checkSyslogServer(server, timeoutMs) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, text: `syslog server: ${server} did not resolve within ${Math.round(timeoutMs / 1000)} s` }), timeoutMs);
    dns.lookup(server, { family: 4 }, (error, address) => {
      clearTimeout(timer);
      if (error) resolve({ ok: false, text: `syslog server: ${server} does not resolve (${error.code})` });
      else resolve({ ok: true, text: `syslog server: ${server} is ${address}` });
    });
  });
}

async function selfCheck(request, config) {
  const items = [
    checkNode(config.bundle, config.nodeVersion),
    checkModules(config.bundle),
    checkGenerator(config.generator),
    checkBrowser(config.browserPaths, config.chrome64),
    ...password.checkItems(config),
    await checkPortal(config.settings['portal address'], config.portalTimeoutMs),
  ];
  items.push(await checkSyslog(request, config.lookupTimeoutMs));
  for (const item of items) config.say(`${item.ok ? (item.warn ? 'WARN' : 'ok  ') : (item.warn ? 'WARN' : 'FAIL')} ${item.text}`);
  const failed = items.filter((item) => !item.ok).length;
  config.say(failed ? `CHECK FAILED: ${failed} of ${items.length} items` : `CHECK PASSED: ${items.length} items`);
  return failed ? EXIT.CHECK_FAILED : EXIT.SENT;
}

// --- entry --------------------------------------------------------------------

function defaultConfig(overrides = {}) {
  const bundle = overrides.bundle || __dirname;
  const config = Object.assign({
    bundle,
    env: process.env,
    node: process.execPath,
    nodeVersion: process.version,
    generator: path.join(bundle, GENERATOR),
    browserPaths: BROWSER_PATHS,
    chrome64: CHROME_64,
    generatorTimeoutMs: 60000,
    // The script ends by itself within 180 s.
    scriptTimeoutMs: 200000,
    // A list script by itself within its watchdog's bound (session.js).
    listTimeoutMs: session.listTimeoutMs,
    // How long a command waits for another one to finish with the portal
    // (lock.js): longer than a call-out of 50 pagers in one session takes,
    // and short enough for a scheduled task's 30 minutes with its page.
    lockWaitMs: 20 * 60000,
    lockPollMs: 1000,
    retryPauseMs: 30000,
    portalTimeoutMs: 10000,
    lookupTimeoutMs: 5000,
    now: () => new Date(),
    echo: true,
    say: (line) => process.stdout.write(`${line}\r\n`),
  }, overrides);
  if (!config.settings) config.settings = readSettings(bundle);
  if (config.passwordCommand === undefined) config.passwordCommand = password.defaultCommand(bundle);
  if (!config.generatorArgs) {
    // On Windows the command line is written out in the generator's own
    // splitting rules; elsewhere the arguments are handed over as they are.
    config.generatorArgs = process.platform === 'win32'
      ? (r) => [generatorArguments(r)]
      : (r) => [r.pager, r.message].concat(r.syslogServer ? [r.syslogServer] : []);
  }
  if (!config.generatorSpawn) {
    config.generatorSpawn = process.platform === 'win32'
      ? () => ({ windowsVerbatimArguments: true, argv0: `"${config.generator}"` })
      : () => ({});
  }
  return config;
}

async function main(argv, overrides) {
  const config = defaultConfig(overrides);
  const request = parseArguments(argv);
  if (request.error) {
    config.say(`NOTHING SENT: ${request.error}. ${USAGE}`);
    return EXIT.USAGE;
  }
  if (['page', 'check', 'probe'].includes(request.mode)) syslogServerInForce(request, config.settings, config.say);
  if (request.mode === 'check') return selfCheck(request, config);
  if (request.mode === 'probe') return probe.run(request, config, { runProgram, makeRunFolder, pageBlocker, sanitize });
  if (request.mode === 'history') return history.showHistory(request, config);
  if (request.mode === 'set-password') return password.setPassword(config);
  if (request.mode === 'forget-password') return password.forgetPassword(config);
  return sendPage(request, config);
}

module.exports = {
  EXIT, USAGE, parseArguments, generatorArguments, scriptOutcome, generatorOutcome, isoLocal: history.isoLocal,
  makeRunFolder, runProgram, readSettings, versionAtLeast, finalLine, main, BROWSER_PATHS,
};

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => { process.exitCode = code; }, (error) => {
    process.stdout.write(`PAGE OUTCOME UNKNOWN: send-page stopped on an error: ${error && error.stack}\r\n`);
    process.exitCode = EXIT.UNKNOWN;
  });
}
