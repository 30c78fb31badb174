'use strict';
// One attempt at a page, for one pager or several in one portal session:
// a run folder of its own under runs\ (so that runs started side by side
// never share a file), the generator given the pagers as a list (one pager
// twice, "4711,4711", for a page on its own: the generator keeps a pager
// named twice once, so every page runs the list script), the list script run
// there, its record (PagerResults.txt, record.js) read as the script writes
// it, and one line per pager in pages.log the moment its decision is on
// disk, the others when the script has ended. callout.js runs every page
// through here; send-page.js is the command line.
//
// Each pager's result: { pager, outcome, reason, code, step (where it
// ended), started, saveClicked, decided (the record's times, or null),
// folder, retry (NOT SENT or GENERATOR FAILED: nothing went out, it may be
// paged again; never for UNKNOWN) }.
const fs = require('fs');
const path = require('path');
const { codeOf, safeToRetry } = require('./common');
const history = require('./history');
const password = require('./password');
const programs = require('./programs');
const record = require('./record');
const recovery = require('./recovery');

const SCRIPT = 'SendPageViaKAVIIMS.js';
const DONE_LINE = ' Done! Run:- node SendPageViaKAVIIMS.js';

function lastLine(text) {
  const lines = text.split(/\r?\n/);
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.length ? lines[lines.length - 1] : '';
}

// The generator's first argument for these pagers: a list always (a comma
// makes it one), a pager on its own named twice.
function pagerArgument(pagers) {
  return pagers.length === 1 ? `${pagers[0]},${pagers[0]}` : pagers.join(',');
}

// The generator splits its command line itself: characters 1 to 32 separate
// arguments, a double quote opens or closes a quoted stretch, and nothing
// escapes anything. The message goes in one quoted stretch, which is why it
// may hold anything but a double quote. The pager list is digits and commas
// and the syslog server a host name, neither needs quotes.
function generatorArguments(request) {
  return [request.pager, `"${request.message}"`].concat(request.syslogServer ? [request.syslogServer] : []).join(' ');
}

// The generator wrote this run's script when it said so as its last line,
// echoed the pagers it was given (each once, "4711" for "4711,4711") and
// the script is there. Otherwise: why not, in words.
function generatorOutcome(result, folder, echoed) {
  const wrote = result.code === 0 && lastLine(result.output) === DONE_LINE &&
    result.output.split(/\r?\n/).includes(` iPagerNo=${echoed}`) &&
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

// What must be in place before a page can be tried (nothing runs without
// it: not sent).
function pageBlocker(bundle) {
  if (!fs.existsSync(path.join(bundle, 'node_modules', 'puppeteer-core', 'package.json'))) {
    return 'node_modules with puppeteer-core is missing in the bundle\'s folder: run npm ci there (see OPERATING.md)';
  }
  return null;
}

// How the script ended, in words, for a pager that its record gives no
// decision.
function howItEnded(script) {
  if (script.error) return `the script could not be started (${script.error.code || script.error.message})`;
  if (script.timedOut) return 'the script did not end in time and was stopped';
  if (script.signal) return `the script was ended by ${script.signal}`;
  return `the script ended with exit code ${script.code}`;
}

// Runs the generator in the run folder, without the password in its
// environment, and keeps its console in generate.txt; captureProblem says
// when that file could not be written.
async function runGenerator(request, folder, config, sink) {
  const generator = await programs.runProgram(config.generator, config.generatorArgs(request), {
    echo: config.echo, sink, timeoutMs: config.generatorTimeoutMs,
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

// One attempt. job: { pagers, message, syslogServer, callout (its name, ''
// for a page on its own), blocker (why it may not run, or none) }. hooks (each may be left out): generatorSink and
// scriptSink(chunk, stream) take the programs' output; onFolder(folder);
// onDecision(pager, result) as each pager's line is written to pages.log;
// say(line) for a line that pages.log could not be written.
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
  let folder = null;
  const log = (pager, result) => {
    if (results.has(pager)) return;
    const full = Object.assign({
      pager, step: '0', started: null, saveClicked: null, decided: null, folder: folder || null,
    }, result, { code: codeOf(result.outcome), retry: safeToRetry(result.outcome) });
    results.set(pager, full);
    const problem = history.log(config.bundle, {
      when: config.now(), pager, outcome: full.outcome, reason: full.reason, folder, callout: job.callout,
    });
    if (problem && hooks.say) hooks.say(`send-page: ${problem}`);
    if (hooks.onDecision) hooks.onDecision(pager, full);
  };
  state.log = log;
  const all = (outcome, reason) => {
    for (const pager of job.pagers) log(pager, { outcome, reason });
    return { when, folder, results };
  };

  // Not run at all (another command still holds the portal): not sent.
  if (job.blocker) return all('NOT SENT', job.blocker);
  const secret = password.forRun(config);
  const blocker = pageBlocker(config.bundle) || secret.problem;
  if (blocker) return all('NOT SENT', blocker);
  try {
    folder = programs.makeRunFolder(config.bundle, when);
    state.folder = folder;
  } catch (error) {
    return all('GENERATOR FAILED', `could not make a run folder under ${path.join(config.bundle, 'runs')} (${error.code || error.message})`);
  }
  recovery.active.add(folder);
  try {
    try {
      recovery.writeInfo(folder, { pid: process.pid, started: when.getTime(), pagers: job.pagers, callout: job.callout || '' });
    } catch { /* the record still tells; a later recovery names no call-out */ }
    if (hooks.onFolder) hooks.onFolder(folder);
    const request = { pager: pagerArgument(job.pagers), message: job.message, syslogServer: job.syslogServer };
    const { generator, captureProblem } = await runGenerator(request, folder, config, hooks.generatorSink);
    const generatorProblem = generatorOutcome(generator, folder, job.pagers.join(','));
    if (generatorProblem) return all('GENERATOR FAILED', generatorProblem + captureProblem);

    const watcher = new record.RecordWatcher(folder, (pager, kept) => {
      if (job.pagers.includes(pager)) log(pager, record.decide(kept, pager, ''));
    }, config.recordPollMs);
    let script;
    let kept;
    try {
      script = await programs.runProgram(config.node, [SCRIPT], {
        echo: config.echo, sink: hooks.scriptSink, timeoutMs: config.listTimeoutMs(job.pagers.length), tether: true,
        spawn: { cwd: folder, env: password.scriptEnvironment(config.env, config.settings['password variable'], secret.password) },
      });
    } finally {
      kept = watcher.stop();
    }
    try {
      fs.writeFileSync(path.join(folder, 'script.txt'), script.output);
    } catch { /* the console showed it */ }
    const how = howItEnded(script);
    for (const pager of job.pagers) {
      const decided = record.decide(kept, pager, how);
      // The times of a pager logged as its decision came, now complete.
      if (results.has(pager)) {
        const known = results.get(pager);
        for (const key of ['started', 'saveClicked', 'decided', 'step']) if (decided[key]) known[key] = decided[key];
      } else {
        log(pager, decided);
      }
    }
    return { when, folder, results };
  } finally {
    recovery.active.delete(folder);
  }
}

module.exports = {
  SCRIPT, DONE_LINE, attempt, pagerArgument, generatorArguments, generatorOutcome, howItEnded, lastLine, pageBlocker,
};
