'use strict';
// A script ends with its send-page, and so does what it started in a
// process group of its own (puppeteer's browser, started detached): a
// stand-in script starts a stand-in browser with setsid (detached), which
// starts a renderer in its group; then the send-page that ran the script is
// killed (its tether, tether.js, ends them), or its time-out ends the
// program (programs.js's endProgram). Run inside a private network
// namespace, like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { until } = helpers;
const programs = helpers.desk('programs');
const { procStat } = helpers.desk('common');

const { folders, pids } = helpers.leftovers(after);

// Gone: no such process, or one that ended and waits to be reaped.
function gone(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code === 'ESRCH';
  }
  const fields = procStat(pid);
  return !fields || fields[0] === 'Z';
}

function groupOf(pid) {
  return Number(procStat(pid)[2]);
}

// The stand-in script: starts its browser detached, which starts a renderer
// in the browser's group; the pids go to PIDS once all three run.
function writeScript(folder) {
  const script = path.join(folder, 'script.js');
  fs.writeFileSync(script, `const { spawn } = require('child_process');
const browser = spawn(process.execPath, ['-e', \`
  const { spawn } = require('child_process');
  const renderer = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  require('fs').writeFileSync(process.env.PIDS + '.tmp', JSON.stringify({ browser: process.pid, renderer: renderer.pid }));
  require('fs').renameSync(process.env.PIDS + '.tmp', process.env.PIDS);
  setInterval(() => {}, 1000);\`], { detached: true, stdio: 'ignore' });
require('fs').writeFileSync(process.env.PIDS + '.script', String(process.pid));
setInterval(() => {}, 1000);
`);
  return script;
}

function readPids(file) {
  const started = JSON.parse(fs.readFileSync(file, 'utf8'));
  started.script = Number(fs.readFileSync(`${file}.script`, 'utf8'));
  pids.push(started.script, started.browser, started.renderer);
  return started;
}

const cases = [
  // what, how the stand-in send-page runs the script: (script, env, pids file) => { started (the pids), end() }
  ['send-page killed: its tether ends the script, the browser in its own group, and its renderer', async (script, env, file) => {
    const sendPage = childProcess.spawn(process.execPath, ['-e', `
      require(${JSON.stringify(helpers.deskPath('programs'))}).runProgram(process.execPath, [${JSON.stringify(script)}],
        { tether: true, timeoutMs: 3600000, sink: () => {} });`], { env, stdio: 'ignore' });
    pids.push(sendPage.pid);
    await until(() => fs.existsSync(file), 'the stand-in browser and its renderer');
    return { started: readPids(file), end: async () => sendPage.kill('SIGKILL') };
  }],
  ['the time-out: endProgram ends the script, the browser in its own group, and its renderer', async (script, env, file) => {
    // As runProgram starts a tethered program: a group of its own.
    const child = childProcess.spawn(process.execPath, [path.join(path.dirname(helpers.deskPath('programs')), 'tether.js'), process.execPath, script],
      { env, stdio: ['pipe', 'ignore', 'ignore'], detached: true });
    pids.push(child.pid);
    await until(() => fs.existsSync(file), 'the stand-in browser and its renderer');
    return { started: readPids(file), end: () => programs.endProgram(child) };
  }],
];

describe('what a script started ends with it', () => {
  for (const [what, run] of cases) {
    it(what, async () => {
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-tether-'));
      folders.push(folder);
      const file = path.join(folder, 'pids');
      const { started, end } = await run(writeScript(folder), Object.assign({}, process.env, { PIDS: file }), file);
      // The browser runs in a group of its own, as puppeteer's does.
      assert.notEqual(groupOf(started.browser), groupOf(started.script));
      assert.equal(groupOf(started.renderer), groupOf(started.browser));
      await end();
      for (const name of ['script', 'browser', 'renderer']) {
        await until(() => gone(started[name]), `the stand-in ${name} (${started[name]}) ended`, 10000);
      }
    });
  }

  it('the processes below a process are found, through every generation', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-tether-'));
    folders.push(folder);
    const file = path.join(folder, 'pids');
    const script = childProcess.spawn(process.execPath, [writeScript(folder)], { env: Object.assign({}, process.env, { PIDS: file }), stdio: 'ignore' });
    pids.push(script.pid);
    await until(() => fs.existsSync(file), 'the stand-in browser and its renderer');
    const started = readPids(file);
    const below = programs.descendants(script.pid);
    assert.deepEqual([...below.keys()].sort(), [started.browser, started.renderer].sort());
    assert.equal(below.get(started.renderer), started.browser);
    script.kill('SIGKILL');
  });
});
