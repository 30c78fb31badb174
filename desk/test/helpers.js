'use strict';
// What the desk module's tests share: the desk's modules as a bundle holds
// them (desk/*.js beside the limits.js that the build wrote from
// cmake/Limits.cmake, named by DESK_LIMITS, or found in build/tests), the
// stand-in configuration of a page, and readers of what a run leaves
// (pages.log, the stand-in portal's pages, files holding a text).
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

// A bundle folder as a desk has it (in program/ the desk's modules and
// node_modules with puppeteer-core's package.json; at its top SETTINGS.txt,
// groups.txt when given) and a runner.js at its top that runs
// program/send-page.js as send-page.cmd does, with the stand-in generator;
// kept in folders (leftovers') for removal. options: prefix (of the folder's
// name), account { address, login } (SETTINGS.txt's portal and login),
// groups (groups.txt's text), config (more of send-page's configuration, as
// source text: name -> expression), keepGoing (send-page goes on when its
// output is gone).
function runnerBundle(folders, options = {}) {
  const bundle = fs.mkdtempSync(path.join(os.tmpdir(), options.prefix || 'desk-bundle-'));
  folders.push(bundle);
  const program = path.join(bundle, 'program');
  fs.mkdirSync(path.join(program, 'node_modules', 'puppeteer-core'), { recursive: true });
  fs.writeFileSync(path.join(program, 'node_modules', 'puppeteer-core', 'package.json'), '{"version":"24.43.1"}');
  const account = options.account;
  fs.writeFileSync(path.join(bundle, 'SETTINGS.txt'), (account
    ? `Portal address: ${account.address}\r\nLogin name: ${account.login}\r\n` : '') + 'Password variable: DESK_TEST_PASSWORD\r\n');
  if (options.groups !== undefined) fs.writeFileSync(path.join(bundle, 'groups.txt'), options.groups);
  copyModules(program);
  const config = Object.assign({
    generator: 'process.execPath',
    generatorArgs: `(r) => [${JSON.stringify(FAKE)}, '--list', r.pager, r.message]`,
    generatorSpawn: '() => ({})',
    retryPauseMs: '10',
    recordPollMs: '20',
    lockPollMs: '100',
  }, options.config || {});
  const fields = Object.entries(config).map(([name, value]) => `    ${name}: ${value},`).join('\n');
  fs.writeFileSync(path.join(bundle, 'runner.js'), (options.keepGoing === false ? '' : "require('./program/send-page.js').keepGoingWithoutOutput();\n") +
    `require('./program/send-page.js').main(process.argv.slice(2), {\n${fields}\n  }).then((code) => { process.exitCode = code; });`);
  return bundle;
}

module.exports = { FAKE, leftovers, runnerBundle, LIMITS, MODULES, desk, deskPath, copyModules, config, logLines, pagesOf, filesWhere, until, withPortal };
