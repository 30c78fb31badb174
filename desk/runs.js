'use strict';
// What every run of the portal's programs does, whatever the job (a page, a
// call-out's session, a job handed to another command's session, the
// probe): the checks before anything runs, a run folder of its own under
// runs\ (so that runs started side by side never share a file), the
// generator there without the password in its environment and its console
// kept in generate.txt, and the script there, tethered to send-page, the
// password in its environment alone, its console kept in script.txt.
// attempt.js (a page's job) and probe.js (the probe's) differ only in what
// they ask of the generator and how they read the outcome.
const fs = require('fs');
const path = require('path');
const limits = require('./limits');
const password = require('./password');
const programs = require('./programs');

function lastLine(text) {
  const lines = text.split(/\r?\n/);
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.length ? lines[lines.length - 1] : '';
}

// How long one attempt for n pagers in one session may take: its
// generator's bound and its guard on the list script.
function attemptMs(config, n) {
  return config.generatorTimeoutMs + config.listTimeoutMs(n);
}

// Longer than any run takes (an attempt for the most pagers, and a minute):
// a run begun longer ago is over, whatever its processes say.
function longestRunMs(config) {
  return attemptMs(config, limits.MAX_PAGERS) + 60000;
}

// What must be in place before a script can run (nothing runs without it):
// node_modules in the bundle's program folder.
function pageBlocker(program) {
  if (!fs.existsSync(path.join(program, 'node_modules', 'puppeteer-core', 'package.json'))) {
    return 'node_modules with puppeteer-core is missing in the bundle\'s program folder: run npm ci there (see OPERATING.md)';
  }
  return null;
}

// How the script ended, in words, for an outcome that it left unsaid.
function howItEnded(script) {
  if (script.error) return `the script could not be started (${script.error.code || script.error.message})`;
  if (script.timedOut) return 'the script did not end in time and was stopped';
  if (script.signal) return `the script was ended by ${script.signal}`;
  return `the script ended with exit code ${script.code}`;
}

// The checks and the run folder: { secret, folder }, or { blocked: why }
// (nothing can run) or { noFolder: why }.
function prepare(config, when) {
  const secret = password.forRun(config);
  const blocked = pageBlocker(config.program) || secret.problem;
  if (blocked) return { blocked };
  try {
    return { secret, folder: programs.makeRunFolder(config.bundle, when) };
  } catch (error) {
    return { noFolder: `could not make a run folder under ${path.join(config.bundle, 'runs')} (${error.code || error.message})` };
  }
}

// The generator in the run folder with args (and spawn, more of its
// spawn options); its console kept in generate.txt. Resolves { generator,
// captureProblem } (why generate.txt could not be written, or '').
async function generate(config, folder, args, { spawn = {}, sink, echo = config.echo } = {}) {
  const generator = await programs.runProgram(config.generator, args, {
    echo, sink, timeoutMs: config.generatorTimeoutMs,
    spawn: Object.assign({ cwd: folder, env: password.withoutVariable(config.env, config.settings['password variable']) }, spawn),
  });
  let captureProblem = '';
  try {
    fs.writeFileSync(path.join(folder, 'generate.txt'), generator.output);
  } catch (error) {
    captureProblem = ` (its console could not be kept in generate.txt: ${error.code || error.message})`;
  }
  return { generator, captureProblem };
}

// The script file of the run folder, tethered, with the password; its
// console kept in script.txt. options: sink, echo, timeoutMs, control
// (programs.runProgram's).
async function runScript(config, folder, file, secret, { sink, echo = config.echo, timeoutMs, control } = {}) {
  const script = await programs.runProgram(config.node, [file], {
    echo, sink, timeoutMs, tether: true, control,
    spawn: { cwd: folder, env: password.scriptEnvironment(config.env, config.settings['password variable'], secret.password) },
  });
  try {
    fs.writeFileSync(path.join(folder, 'script.txt'), script.output);
  } catch { /* the screen showed it */ }
  return script;
}

module.exports = { attemptMs, longestRunMs, lastLine, pageBlocker, howItEnded, prepare, generate, runScript };
