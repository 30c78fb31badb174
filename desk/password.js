'use strict';
// The portal's password for send-page: where a page takes it from, and the
// commands that keep it in the Windows credential store.
//
//   send-page --set-password     asks for it twice (not shown) and stores it
//   send-page --forget-password  removes it from the store
//
// send-page-password.exe (desk/credential/) does the storing: the password
// is kept by Windows for this account, never in a file of the bundle. A page
// takes it from the store when one is stored there, otherwise from the
// variable named in SETTINGS.txt (set by hand, OPERATING.md section 3). The
// store wins: it is what --set-password wrote last, while a variable may be
// a permanent one left from before a change of password.
//
// The password is given to the script's process alone, in that variable, for
// that run: the generator and the helper itself get an environment without
// it, and it is never written to the console, a capture or pages.log.
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { EXIT } = require('./exit-codes');

const PROGRAM = 'send-page-password.exe';
// send-page-password's exit codes.
const HELPER = { DONE: 0, NOT_FOUND: 1, NOTHING_STORED: 4, STORE_FAILED: 5, NOT_A_PIPE: 6 };
const USER_VARIABLE_WARNING =
  'password: also in the user environment (HKCU\\Environment), readable by every program of this account: remove it';

// The command that runs the helper: [file, ...first arguments], or null
// where there is no credential store (anything but Windows).
function defaultCommand(program, platform = process.platform) {
  return platform === 'win32' ? [path.join(program, PROGRAM)] : null;
}

function variableOf(settings) {
  return settings['password variable'] || '';
}

// Environment variables' names are not case-sensitive on Windows: every
// spelling of the name goes.
function withoutVariable(env, variable) {
  const copy = {};
  for (const [key, value] of Object.entries(env)) {
    if (!variable || key.toUpperCase() !== variable.toUpperCase()) copy[key] = value;
  }
  return copy;
}

// The environment of the script's process: the person's, with the password
// in the variable the script reads, under that name alone.
function scriptEnvironment(env, variable, password) {
  return Object.assign(withoutVariable(env, variable), { [variable]: password });
}

function valueOf(env, variable) {
  if (!variable) return '';
  for (const [key, value] of Object.entries(env)) {
    if (key.toUpperCase() === variable.toUpperCase() && value) return value;
  }
  return '';
}

function oneLine(text) {
  return String(text || '').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
}

// Runs the helper, its output kept (stdin: 'ignore') or its input the
// person's console (stdin: 'inherit'). Never throws.
function runHelper(command, args, env, stdin = 'ignore') {
  const result = childProcess.spawnSync(command[0], command.slice(1).concat(args), {
    env, stdio: [stdin, 'pipe', 'pipe'], windowsHide: stdin !== 'inherit', timeout: stdin === 'inherit' ? 600000 : 30000,
  });
  return {
    code: result.error ? null : result.status,
    error: result.error,
    stdout: result.stdout || Buffer.alloc(0),
    stderr: result.stderr ? result.stderr.toString('utf8') : '',
  };
}

function helperMissing(command) {
  return command && !fs.existsSync(command[0]);
}

function helperProblem(result) {
  if (result.error) return `${PROGRAM} could not be run (${result.error.code || result.error.message})`;
  return oneLine(result.stderr.replace(/send-page-password: /g, '')) || `${PROGRAM} ended with exit code ${result.code}`;
}

// The password for one page: { password, source } or { problem }.
function forRun(config) {
  const variable = variableOf(config.settings);
  // The script reads the password from this variable only.
  if (!variable) return { problem: 'SETTINGS.txt names no password variable' };
  const fromVariable = valueOf(config.env, variable);
  const command = config.passwordCommand;
  let storeProblem = '';
  if (command && !helperMissing(command)) {
    const result = runHelper(command, ['get'], withoutVariable(config.env, variable));
    if (result.code === HELPER.DONE) {
      const password = result.stdout.toString('utf8');
      result.stdout.fill(0);
      if (password) return { password, source: 'store' };
      storeProblem = 'the Windows credential store holds an empty password';
    } else if (result.code !== HELPER.NOT_FOUND) {
      // The helper's own words: "the Windows credential store could not be read (…)".
      storeProblem = helperProblem(result);
    }
  } else if (command) {
    storeProblem = `${PROGRAM} is missing in the bundle's program folder`;
  }
  if (fromVariable) return { password: fromVariable, source: 'variable' };
  if (storeProblem) return { problem: `${storeProblem}, and the password variable ${variable} is not set` };
  if (command) {
    return { problem: `no password: none is stored (send-page --set-password) and the password variable ${variable} is not set` };
  }
  return { problem: `the password variable ${variable} is not set` };
}

// --set-password and --forget-password: the helper's own lines, and
// send-page's exit code (exit-codes.js): done, nothing stored (USAGE), or
// the store failed (CHECK_FAILED).
function keep(config, output, command) {
  if (!config.passwordCommand) {
    output.say(`NOTHING STORED: the Windows credential store is on Windows only; set the password variable ${variableOf(config.settings)} instead (see OPERATING.md)`);
    return EXIT.CHECK_FAILED;
  }
  if (helperMissing(config.passwordCommand)) {
    output.say(`NOTHING STORED: ${PROGRAM} is missing in the bundle's program folder: unpack the bundle again`);
    return EXIT.CHECK_FAILED;
  }
  // The prompts go to the console itself; the last lines come back here.
  const result = runHelper(config.passwordCommand, [command],
    withoutVariable(config.env, variableOf(config.settings)), command === 'set' ? 'inherit' : 'ignore');
  for (const line of (result.stdout.toString('utf8') + result.stderr).split(/\r?\n/)) {
    if (line.trim()) output.say(line.replace(/^send-page-password: /, ''));
  }
  if (result.code === HELPER.DONE) return EXIT.SENT;
  if (result.code === HELPER.NOTHING_STORED) return EXIT.USAGE;
  if (result.error) output.say(`NOTHING STORED: ${helperProblem(result)}`);
  return EXIT.CHECK_FAILED;
}

function setPassword(config, output) {
  return keep(config, output, 'set');
}

function forgetPassword(config, output) {
  return keep(config, output, 'erase');
}

// The self-check's lines about the password: where a page would take it
// from (never its value), and a warning when the account's permanent
// variables hold it in clear.
function checkItems(config) {
  const variable = variableOf(config.settings);
  if (!variable) return [{ ok: false, text: 'password: SETTINGS.txt names no password variable' }];
  const fromVariable = valueOf(config.env, variable) !== '';
  const command = config.passwordCommand;
  const items = [];
  if (!command) {
    items.push(fromVariable ? { ok: true, text: `password: ${variable} is set` }
      : { ok: false, text: `password: ${variable} is not set for this account` });
    return items;
  }
  if (helperMissing(command)) {
    items.push({ ok: false, text: `password: ${PROGRAM} is missing in the bundle's program folder` +
      (fromVariable ? ` (the variable ${variable} is set)` : '') });
    return items;
  }
  const env = withoutVariable(config.env, variable);
  const status = runHelper(command, ['status'], env);
  const [target = '', account = ''] = status.stdout.toString('utf8').split(/\r?\n/);
  const where = `${target}, for ${account}`;
  if (status.code === HELPER.DONE) {
    items.push({ ok: true, text: `password: from the Windows credential store (${where})` +
      (fromVariable ? `; the variable ${variable} is set too and is not used` : '') });
  } else if (status.code === HELPER.NOT_FOUND) {
    items.push(fromVariable
      ? { ok: true, text: `password: from the variable ${variable} (none stored: send-page --set-password keeps it in the Windows credential store)` }
      : { ok: false, text: `password: none stored (${where}) and the variable ${variable} is not set: run send-page --set-password` });
  } else {
    items.push({ ok: fromVariable, warn: fromVariable,
      text: `password: ${helperProblem(status)}` +
        (fromVariable ? `; the variable ${variable} is used` : '') });
  }
  const permanent = runHelper(command, ['user-variable', variable], env);
  if (permanent.code === HELPER.DONE) items.push({ ok: true, warn: true, text: USER_VARIABLE_WARNING });
  else if (permanent.code !== HELPER.NOT_FOUND) {
    items.push({ ok: true, warn: true, text: `password: HKCU\\Environment could not be read (${helperProblem(permanent)})` });
  }
  return items;
}

module.exports = {
  PROGRAM, HELPER, USER_VARIABLE_WARNING, defaultCommand, withoutVariable, scriptEnvironment, forRun,
  setPassword, forgetPassword, checkItems,
};
