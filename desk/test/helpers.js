'use strict';
// What the desk module's tests share: the desk's modules as a bundle holds
// them (desk/*.js beside the limits.js that the build wrote from
// cmake/Limits.cmake, named by DESK_LIMITS, or found in build/tests), the
// stand-in configuration of a page, a bundle's folder and send-page started
// in one as a process of its own, and readers of what a run leaves
// (pages.log, the stand-in portal's pages, files holding a text).
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const FAKE = path.join(__dirname, 'fake-generator.js');
const SOURCE = path.join(__dirname, '..');
const LIMITS = path.resolve(process.env.DESK_LIMITS ||
  (process.env.DESK_DIR ? path.join(process.env.DESK_DIR, 'limits.js') : path.join(SOURCE, '..', 'build', 'tests', 'desk', 'limits.js')));
const MODULES = fs.readdirSync(SOURCE).filter((name) => name.endsWith('.js')).concat(['limits.js']).sort();

// The desk's modules, staged once for the test file's process, at the first
// use.
let staged = null;
function stage() {
  if (staged) return staged;
  if (!fs.existsSync(LIMITS)) {
    throw new Error(`${LIMITS} is not there: build first (make test-posix-build), or name the build's desk/limits.js in DESK_LIMITS`);
  }
  process.env.DESK_LIMITS = LIMITS;
  staged = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-modules-'));
  for (const name of MODULES) fs.copyFileSync(name === 'limits.js' ? LIMITS : path.join(SOURCE, name), path.join(staged, name));
  const folder = staged;
  process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  return staged;
}

// The staged file of one of the desk's modules, and the module.
function deskPath(name) {
  return path.join(stage(), name.endsWith('.js') ? name : `${name}.js`);
}

function desk(name) {
  return require(deskPath(name));
}

// Copies the desk's modules into a folder (a bundle of a test's own).
function copyModules(folder) {
  for (const name of MODULES) fs.copyFileSync(path.join(stage(), name), path.join(folder, name));
}

// send-page's configuration for a bundle, with the stand-in generator
// (fake-generator.js) and the screen's lines caught in `lines`.
function config(bundle, env = {}, more = {}) {
  const lines = [];
  const base = {
    // A test's own folder holds the desk's program at its top too.
    bundle,
    program: bundle,
    echo: false,
    env: Object.assign({ PATH: process.env.PATH, DESK_TEST_PASSWORD: 'pw', DESK_LIMITS: LIMITS }, env),
    generator: process.execPath,
    generatorArgs: (r) => [FAKE, '--list', r.pager, r.message].concat(r.syslogServer ? [r.syslogServer] : []),
    probeArgs: (server) => [FAKE, '--probe'].concat(server ? [server] : []),
    generatorSpawn: () => ({}),
    retryPauseMs: 10,
    recordPollMs: 20,
    say: (line) => lines.push(line),
  };
  return { overrides: Object.assign(base, more), lines };
}

// pages.log's lines, each split into its fields.
function logLines(bundle) {
  const file = path.join(bundle, 'pages.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\r\n').filter(Boolean).map((line) => line.split('\t'));
}

// The pages that the stand-in scripts recorded, one JSON line each.
function pagesOf(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : [];
}

// Every file under a folder for which holds(file) is true.
function filesWhere(folder, holds) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile() && holds(file)) found.push(file);
    }
  };
  walk(folder);
  return found;
}

async function until(test, what, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (await test()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`not within ${ms} ms: ${what}`);
}

// A stand-in portal on loopback that answers every request with the
// redirect to its sign-in page, for fn(address) to check against.
async function withPortal(fn) {
  const server = http.createServer((request, response) => { response.writeHead(302, { Location: '/adfs/ls/' }); response.end(); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    return await fn(`http://127.0.0.1:${server.address().port}`);
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
}

// What a test file leaves behind, ended and removed when its tests are
// done: the processes it started (by their ids) and the folders it made.
// after: node:test's after of the calling file.
function leftovers(after) {
  const made = { folders: [], pids: [] };
  after(() => {
    for (const pid of made.pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch { /* ended */ }
    }
    for (const folder of made.folders) fs.rmSync(folder, { recursive: true, force: true });
  });
  return made;
}

// The puppeteer-core version the stand-in package says it is, the one a
// program's package.json pins.
const PUPPETEER = '24.43.1';

// A bundle's folder for a test, kept in folders (leftovers') for removal:
// its path. At its top SETTINGS.txt (the portal account's lines when given,
// the password variable, then the more lines given), groups.txt when given;
// and the program folder's files: node_modules with a stand-in
// puppeteer-core's package.json, the program's package.json when pinned.
// Without modules the program folder is the bundle's own folder, as
// config() hands send-page in the test's process; with them it is program/
// below it, as the release zip lays it out, holding the desk's modules, and
// a runner.js at the top runs program/send-page.js as send-page.cmd does,
// with the stand-in generator (startCommand starts it).
// options:
//   prefix     the start of the folder's name; tmp: the folder it is made in
//   account    { address, login }: SETTINGS.txt's portal and login (login:
//              a text, or a function of the bundle's folder)
//   variable   the password variable SETTINGS.txt names (null: none)
//   settings   more lines of SETTINGS.txt
//   groups     groups.txt's text
//   pinned     the program's package.json pinning puppeteer-core, as npm ci
//              installs it, the stand-in then saying the Node.js it asks for
//   puppeteer  the stand-in puppeteer-core's package.json (false: none)
//   modules    the desk's modules in program/, and the runner
//   config     more of the runner's send-page configuration, as source text:
//              name -> expression
//   keepGoing  false: the runner calls main, not cli, and so does not go on
//              when its output is gone
function bundle(folders, options = {}) {
  const top = fs.mkdtempSync(path.join(options.tmp || os.tmpdir(), options.prefix || 'desk-bundle-'));
  folders.push(top);
  const program = options.modules ? path.join(top, 'program') : top;
  fs.mkdirSync(program, { recursive: true });
  if (options.pinned) fs.writeFileSync(path.join(program, 'package.json'), JSON.stringify({ dependencies: { 'puppeteer-core': PUPPETEER } }));
  const puppeteer = options.puppeteer !== undefined ? options.puppeteer
    : Object.assign({ version: PUPPETEER }, options.pinned ? { engines: { node: '>=18' } } : {});
  if (puppeteer) {
    fs.mkdirSync(path.join(program, 'node_modules', 'puppeteer-core'), { recursive: true });
    fs.writeFileSync(path.join(program, 'node_modules', 'puppeteer-core', 'package.json'), JSON.stringify(puppeteer));
  }
  const account = options.account || {};
  const login = typeof account.login === 'function' ? account.login(top) : account.login;
  const variable = options.variable === undefined ? 'DESK_TEST_PASSWORD' : options.variable;
  const settings = [].concat(account.address ? [`Portal address: ${account.address}`] : [], login ? [`Login name: ${login}`] : [],
    variable ? [`Password variable: ${variable}`] : [], options.settings || []);
  fs.writeFileSync(path.join(top, 'SETTINGS.txt'), settings.concat(['']).join('\r\n'));
  if (options.groups !== undefined) fs.writeFileSync(path.join(top, 'groups.txt'), options.groups);
  if (options.modules) {
    copyModules(program);
    fs.writeFileSync(path.join(top, 'runner.js'), runnerText(options));
  }
  return top;
}

// runner.js: send-page's configuration in the bundle, the stand-in
// generator's as config() has it.
function runnerText(options) {
  const config = Object.assign({
    generator: 'process.execPath',
    generatorArgs: `(r) => [${JSON.stringify(FAKE)}, '--list', r.pager, r.message].concat(r.syslogServer ? [r.syslogServer] : [])`,
    probeArgs: `(server) => [${JSON.stringify(FAKE)}, '--probe'].concat(server ? [server] : [])`,
    generatorSpawn: '() => ({})',
    retryPauseMs: '10',
    recordPollMs: '20',
    lockPollMs: '100',
  }, options.config || {});
  const fields = `{\n${Object.entries(config).map(([name, value]) => `  ${name}: ${value},`).join('\n')}\n}`;
  const sendPage = "require('./program/send-page.js')";
  return options.keepGoing === false
    ? `${sendPage}.main(process.argv.slice(2), ${fields}).then((code) => { process.exitCode = code; });\n`
    : `${sendPage}.cli(process.argv.slice(2), ${fields});\n`;
}

// A bundle with the desk's modules and the runner (bundle's options).
function runnerBundle(folders, options = {}) {
  return bundle(folders, Object.assign({}, options, { modules: true }));
}

// send-page started by a bundle's runner.js as a process of its own, its
// password variable set (env: more of its environment, over the test's
// own): { child, done, out() (its standard output and error so far, as
// they came) }. done: a promise of { code, signal, out, stdout, stderr,
// bytes (standard output's own bytes) }. pids: where its process id is
// kept, for leftovers to end it.
function startCommand(folder, argv, env = {}, { pids } = {}) {
  const child = childProcess.spawn(process.execPath, [path.join(folder, 'runner.js')].concat(argv), {
    cwd: folder, stdio: ['ignore', 'pipe', 'pipe'], env: Object.assign({}, process.env, { DESK_TEST_PASSWORD: 'pw' }, env),
  });
  if (pids) pids.push(child.pid);
  const both = [];
  const stdout = [];
  const stderr = [];
  child.stdout.on('data', (chunk) => { both.push(chunk); stdout.push(chunk); });
  child.stderr.on('data', (chunk) => { both.push(chunk); stderr.push(chunk); });
  const text = (chunks) => Buffer.concat(chunks).toString('utf8');
  const done = new Promise((resolve) => child.on('close', (code, signal) => resolve({
    code, signal, out: text(both), stdout: text(stdout), stderr: text(stderr), bytes: Buffer.concat(stdout),
  })));
  return { child, done, out: () => text(both) };
}

module.exports = { FAKE, PUPPETEER, leftovers, bundle, runnerBundle, startCommand, LIMITS, MODULES, desk, deskPath, copyModules, config, logLines, pagesOf, filesWhere, until, withPortal };
