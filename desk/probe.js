'use strict';
// send-page --probe [SYSLOG-SERVER]: the portal probe. It does what a page
// does up to the paging board and stops there: the generator, asked with
// --probe, writes ProbeKAVIIMS.js (the page's own rows for the browser, the
// sign-in, the portal's screens and the board up to its fields, and a check
// of the pager field, the message field and the save button); the script
// types nothing and saves nothing. It runs in a run folder of its own under
// runs\, holding the portal lock of the account like a page (a probe that
// signed in beside a page would end the page's session), its script tethered
// to send-page as a page's is (tether.js), and adds a probe line to
// pages.log (its pager "-"). Its run folder holds no record (PagerResults.txt),
// so a later send-page's recovery (recovery.js) owes it nothing.
//
// The screen: one line per step as the script passes it, then
// "PROBE PASSED" or "PROBE FAILED: <step>: <reason>" as the last line; the
// same steps and outcome are run()'s answer, which send-page --json hands to
// json-report.js for its document. The script sends a failure as a <1> alert
// to the syslog server, as a failed page does; a failure before the script
// runs (no password, the lock, the generator) is sent by send-page itself
// when a syslog server is in force.
//
//   0  PROBE PASSED
//   6  PROBE FAILED
//   4  bad arguments: nothing was run
const dgram = require('dgram');
const fs = require('fs');
const path = require('path');
const { howItEnded, lastLine, pageBlocker } = require('./attempt');
const { sanitize, syslogServerProblem } = require('./common');
const { EXIT } = require('./exit-codes');
const history = require('./history');
const lock = require('./lock');
const password = require('./password');
const programs = require('./programs');

const SCRIPT = 'ProbeKAVIIMS.js';
const DONE_LINE = ` Done! Run:- node ${SCRIPT}`;
// The script's lines: one per step it passed, and its last one.
const STEP_LINE = /:(?!1000 )[0-9]+ - PROBE ([^\r\n]*)$/;
const PASSED_LINE = /:1000 - PROBE PASSED\s*$/m;
const FAILED_LINE = /:1000 - PROBE FAILED: ([^\r\n]*)$/m;
// What a script that can click save holds: the board's save click, or the
// rows that watch the save's answer. A probe's script holds neither; one
// that does is never run.
const SAVE_ROWS = [/\.click\(\s*["']#mySaveButton["']/, /^\s*watchSave\(\);/m, /^\s*await waitForSave\(/m];

// "--probe [SYSLOG-SERVER]" (argv without the option itself).
function parseProbeArguments(args) {
  if (args.length > 1) return { error: '--probe takes at most a syslog server' };
  if (args.length === 1) {
    const problem = syslogServerProblem(args[0]);
    if (problem) return { error: problem };
  }
  return { mode: 'probe', syslogServer: args[0] || '' };
}

// The generator's arguments for the probe: on Windows one command line in
// the generator's own splitting rules (neither word needs quotes), elsewhere
// the words as they are.
function defaultProbeArgs(server) {
  const words = ['--probe'].concat(server ? [server] : []);
  return process.platform === 'win32' ? [words.join(' ')] : words;
}

// The alert of a probe that failed before its script could send one.
function sendAlert(server, text, timeoutMs = 3000) {
  return new Promise((resolve) => {
    if (!server) {
      resolve();
      return;
    }
    const socket = dgram.createSocket('udp4');
    const done = () => {
      clearTimeout(timer);
      try {
        socket.close();
      } catch { /* closed already */ }
      resolve();
    };
    const timer = setTimeout(done, timeoutMs);
    socket.on('error', done);
    socket.send(`<1>send-page: ${text}`, 514, server, done);
  });
}

function failure(step, reason) {
  return { passed: false, step, reason };
}

// Why the generator did not write the probe's script, or null when it did.
function generatorProblem(result, folder) {
  const last = lastLine(result.output);
  if (result.code === 0 && last === DONE_LINE && fs.existsSync(path.join(folder, SCRIPT))) return null;
  if (result.error) return `the generator could not be started (${result.error.code || result.error.message})`;
  if (result.timedOut) return 'the generator did not end';
  if (last === ' Failed!') return 'the generator failed';
  return `the generator wrote no probe script (exit code ${result.code}): is it older than the probe?`;
}

// The outcome from the script's exit code and last line.
function scriptOutcome(result) {
  const failed = FAILED_LINE.exec(result.output);
  if (result.code === 0 && !result.timedOut && PASSED_LINE.test(result.output)) return { passed: true };
  if (result.code === 1 && !result.timedOut && failed) {
    const [, step = 'script', reason = ''] = /^([^:]+): (.*)$/.exec(failed[1].trim()) || [];
    return failure(step, reason || failed[1].trim());
  }
  return failure('script', `${howItEnded(result)} without a probe outcome`);
}

// The probe under the portal lock: its generator and script in a run folder.
async function probeUnderLock(request, config, when, show) {
  const blocker = pageBlocker(config.program);
  const secret = password.forRun(config);
  if (blocker || secret.problem) return failure('desk', blocker || secret.problem);
  let folder;
  try {
    folder = programs.makeRunFolder(config.bundle, when);
  } catch (error) {
    return failure('desk', `could not make a run folder under ${path.join(config.bundle, 'runs')} (${error.code || error.message})`);
  }
  const variable = config.settings['password variable'];
  const generator = await programs.runProgram(config.generator, (config.probeArgs || defaultProbeArgs)(request.syslogServer), {
    echo: false, timeoutMs: config.generatorTimeoutMs,
    spawn: Object.assign({ cwd: folder, env: password.withoutVariable(config.env, variable) }, config.generatorSpawn({ probe: true })),
  });
  try {
    fs.writeFileSync(path.join(folder, 'generate.txt'), generator.output);
  } catch { /* the outcome says what matters */ }
  const problem = generatorProblem(generator, folder);
  if (problem) return Object.assign(failure('generator', problem), { folder });
  const text = fs.readFileSync(path.join(folder, SCRIPT), 'utf8');
  if (SAVE_ROWS.some((rows) => rows.test(text))) {
    return Object.assign(failure('generator', `${SCRIPT} holds rows that click save: it was not run`), { folder });
  }
  let pending = '';
  const sink = (chunk) => {
    const lines = (pending + chunk.toString('utf8')).split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const step = STEP_LINE.exec(line.replace(/\r$/, ''));
      if (step) show(sanitize(step[1]));
    }
  };
  const script = await programs.runProgram(config.node, [SCRIPT], {
    sink, timeoutMs: config.probeTimeoutMs, tether: true,
    spawn: { cwd: folder, env: password.scriptEnvironment(config.env, variable, secret.password) },
  });
  if (pending) sink('\n');
  try {
    fs.writeFileSync(path.join(folder, 'script.txt'), script.output);
  } catch { /* the screen showed it */ }
  return Object.assign(scriptOutcome(script), { folder, alerted: FAILED_LINE.test(script.output) });
}

// A step line of the script ("sign-in: signed in as ...") as the report
// has it: the step's name and what the script said of it.
function stepEntry(line) {
  const [, step = 'script', text = line] = /^([^:]+): (.*)$/.exec(line) || [];
  return { step, status: 'ok', text };
}

// send-page --probe: the screen's lines, the probe line in pages.log, the
// alert of a failure the script did not send. Resolves { code, line (the
// last line), failedStep (null when it passed), reason ('' when it passed),
// folder (its run folder, or null), steps: [{ step, status ('ok' for each
// step the script passed, 'FAIL' for the one it failed at), text }] }, its
// texts made printable. config.say shows the screen's lines, config.tell
// the lines a person must see even without the screen (the portal lock's).
async function run(request, config) {
  const tell = config.tell || config.say;
  const when = config.now();
  const started = Date.now();
  const steps = [];
  const show = (line) => {
    steps.push(stepEntry(line));
    config.say(`  ${line}`);
  };
  config.say(`probe: the portal's sign-in and paging board, as a page goes; nothing is typed or saved` +
    ` (syslog server: ${request.syslogServer || 'none'})`);
  const taken = await lock.acquire({
    key: lock.lockKey(config.bundle, config.settings), pagers: [], now: config.now, say: (line) => tell(line),
    waitMs: config.lockWaitMs, pollMs: config.lockPollMs, name: config.lockName, clock: config.lockClock,
    boundMs: config.generatorTimeoutMs + config.probeTimeoutMs + lock.GRACE_MS,
  });
  let result;
  if (!taken.held) {
    // Unlike a page, a probe never goes on without the lock: its sign-in
    // would end the session of the page that holds it.
    result = failure('lock', taken.why);
  } else {
    try {
      result = await probeUnderLock(request, config, when, show);
    } catch (error) {
      result = failure('desk', `send-page stopped on an error: ${error && error.message}`);
    } finally {
      taken.release();
    }
  }
  const reason = result.passed ? '' : `${result.step}: ${sanitize(result.reason)}`;
  const last = result.passed ? 'PROBE PASSED' : `PROBE FAILED: ${reason}`;
  const logProblem = history.log(config.bundle, {
    when, pager: '-', outcome: result.passed ? 'PROBE PASSED' : 'PROBE FAILED', reason, folder: result.folder, callout: '',
  });
  if (logProblem) tell(`send-page: ${logProblem}`);
  if (!result.passed && !result.alerted) await sendAlert(request.syslogServer, last);
  config.say(`probe: ${Math.round((Date.now() - started) / 1000)} s${result.folder ? `, run folder ${path.relative(config.bundle, result.folder)}` : ''}`);
  config.say(last);
  if (!result.passed) steps.push({ step: sanitize(result.step), status: 'FAIL', text: sanitize(result.reason) });
  return {
    code: result.passed ? EXIT.SENT : EXIT.PROBE_FAILED,
    line: last,
    failedStep: result.passed ? null : sanitize(result.step),
    reason: result.passed ? '' : sanitize(result.reason),
    folder: result.folder || null,
    steps,
  };
}

module.exports = { SCRIPT, SAVE_ROWS, parseProbeArguments, defaultProbeArgs, scriptOutcome, run };
