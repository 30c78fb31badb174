'use strict';
// The bundle's folder as the release zip lays it out: send-page.js and its
// modules in program\, the bundle's folder its parent. send-page finds its
// files there (the generator, the credential helper, node_modules), writes
// what it keeps (runs, pages.log) at the top and nothing into program\, and
// the script in a run folder finds puppeteer-core in program\node_modules.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { describe, it, after } = require('node:test');
const helpers = require('./helpers');

const made = helpers.leftovers(after);

// A bundle's folder with the desk's modules in program\ and SETTINGS.txt at
// its top; puppeteer-core: a stand-in package in program\node_modules that
// says where it was loaded from.
function laidOut() {
  const top = helpers.bundle(made.folders, { prefix: 'desk-layout-', modules: true, puppeteer: { version: '24.43.1', main: 'index.js' } });
  const program = path.join(top, 'program');
  fs.writeFileSync(path.join(program, 'node_modules', 'puppeteer-core', 'index.js'), 'module.exports = { from: __dirname };');
  return { top, program };
}

// send-page's own configuration, worked out in a process of its own with
// this environment: its folders, the generator, the credential helper's
// command as on Windows, and the environment it hands its programs.
function configIn(program, env) {
  const script = `const desk = require(${JSON.stringify(path.join(program, 'send-page.js'))});
const password = require(${JSON.stringify(path.join(program, 'password.js'))});
const config = desk.defaultConfig();
process.stdout.write(JSON.stringify({ bundle: config.bundle, program: config.program, generator: config.generator,
  helper: password.defaultCommand(config.program, 'win32'), env: config.env }));`;
  const result = childProcess.spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8', cwd: os.tmpdir() });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

function baseEnv(more = {}) {
  const env = { PATH: process.env.PATH, DESK_LIMITS: process.env.DESK_LIMITS || helpers.LIMITS };
  return Object.assign(env, more);
}

describe('the bundle\'s folder and its program folder', () => {
  it('the modules find the bundle\'s folder as their parent, their own files beside them', () => {
    const { top, program } = laidOut();
    const config = configIn(program, baseEnv());
    assert.equal(config.bundle, top);
    assert.equal(config.program, program);
    assert.equal(config.generator, path.join(program, 'Generate_SendPageViaKAVIIMS.exe'));
    assert.deepEqual(config.helper, [path.join(program, 'send-page-password.exe')]);
  });

  for (const [what, more, expected] of [
    ['no NODE_PATH of the desk\'s own', {}, (program) => path.join(program, 'node_modules')],
    ['the desk\'s NODE_PATH kept after it', { NODE_PATH: '/elsewhere/node_modules' },
      (program) => `${path.join(program, 'node_modules')}${path.delimiter}/elsewhere/node_modules`],
  ]) {
    it(`the programs' NODE_PATH: program's node_modules first, ${what}`, () => {
      const { program } = laidOut();
      const { env } = configIn(program, baseEnv(more));
      assert.equal(env.NODE_PATH, expected(program));
      assert.equal(Object.keys(env).filter((key) => key.toUpperCase() === 'NODE_PATH').length, 1);
      assert.equal(env.DESK_LIMITS, baseEnv().DESK_LIMITS, 'the rest of the environment');
    });
  }

  it('a script in a run folder loads puppeteer-core from program\\node_modules with that environment, and not without it', () => {
    const { top, program } = laidOut();
    const run = path.join(top, 'runs', '20270104-020000-1');
    fs.mkdirSync(run, { recursive: true });
    fs.writeFileSync(path.join(run, 'script.js'), 'process.stdout.write(require("puppeteer-core").from);');
    const { env } = configIn(program, baseEnv());
    const found = childProcess.spawnSync(process.execPath, ['script.js'], { cwd: run, env, encoding: 'utf8' });
    assert.equal(found.status, 0, found.stderr);
    assert.equal(found.stdout, path.join(program, 'node_modules', 'puppeteer-core'));
    const without = childProcess.spawnSync(process.execPath, ['script.js'], { cwd: run, env: baseEnv(), encoding: 'utf8' });
    assert.notEqual(without.status, 0, 'found without NODE_PATH: the run folder is below program\\');
    assert.match(without.stderr, /Cannot find module 'puppeteer-core'/);
  });

  it('a page: runs and pages.log at the top, nothing written into program\\', async () => {
    const bundle = helpers.bundle(made.folders, { prefix: 'desk-layout-page-', modules: true });
    const program = path.join(bundle, 'program');
    const before = fs.readdirSync(program).sort();
    const pages = path.join(os.tmpdir(), `desk-layout-pages-${process.pid}.jsonl`);
    made.folders.push(pages);
    const result = await helpers.startCommand(bundle, ['4711', 'Layout check'], { FAKE_PAGES: pages }, { pids: made.pids }).done;
    assert.equal(result.code, 0, result.out);
    assert.deepEqual(fs.readdirSync(program).sort(), before);
    const log = helpers.logLines(bundle);
    assert.deepEqual(log.map((line) => [line[1], line[2]]), [['4711', 'SENT']]);
    assert.ok(fs.existsSync(path.join(bundle, log[0][4], 'PagerResults.txt')), log[0][4]);
    assert.match(log[0][4], /^runs[\\/]/);
  });
});
