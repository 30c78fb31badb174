'use strict';
// The recovery's guard (recovery.js): one recoverer at a time, so that each
// line that ended runs owe pages.log is written exactly once: 40 commands
// (processes) let go together after a recoverer that was killed (its stale
// ticket) write every owed line once; the guard's states (none, done, held,
// stale in each way, an older send-page's guard file) decide who recovers.
// Run inside a private network namespace, like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { logLines } = helpers;
const recovery = helpers.desk('recovery');

const { folders, pids } = helpers.leftovers(after);

// A process id that no process has (one that ran and ended).
function gonePid() {
  return Number(childProcess.spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']).stdout.toString());
}

// A process that runs until the test ends.
function runningPid() {
  const child = childProcess.spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  pids.push(child.pid);
  return child.pid;
}

// A bundle with the desk's modules and `runs` run folders whose send-page
// and script are gone, each owing pages.log the lines of `pagers`: the
// owed lines as "<run folder>\t<pager>".
function bundleOwing(runs, pagers) {
  const bundle = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-recovery-'));
  folders.push(bundle);
  helpers.copyModules(bundle);
  const gone = gonePid();
  const time = new Date(Date.now() - 60000).toISOString();
  const owed = [];
  for (let r = 1; r <= runs; r += 1) {
    const name = `20261217-0941${String(r).padStart(2, '0')}-1`;
    const folder = path.join(bundle, 'runs', name);
    fs.mkdirSync(folder, { recursive: true });
    const lines = [`${time}\t-\tRUN\t0\tpid=${gone}`].concat(pagers.map((p) => `${time}\t${p}\tSAVE CLICKED\t111\t`));
    fs.writeFileSync(path.join(folder, 'PagerResults.txt'), `#PagerResults 2\r\n${lines.join('\r\n')}\r\n`);
    fs.writeFileSync(path.join(folder, 'send-page-run.json'), JSON.stringify({ pid: gone, pagers }));
    for (const pager of pagers) owed.push(`runs/${name}\t${pager}`);
  }
  return { bundle, owed: owed.sort() };
}

function guardFolder(bundle) {
  return path.join(bundle, recovery.GUARD);
}

// A ticket in the guard's folder.
function ticket(bundle, number, content) {
  fs.mkdirSync(guardFolder(bundle), { recursive: true });
  const file = path.join(guardFolder(bundle), String(number));
  fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  return file;
}

function written(bundle) {
  return logLines(bundle).map((l) => `${l[4]}\t${l[1]}`).sort();
}

const options = { now: () => new Date(), longestMs: 3 * 3600000 };

describe('40 recoveries at once after a recoverer that was killed', () => {
  it('every owed line is written exactly once', async () => {
    const { bundle, owed } = bundleOwing(4, ['5', '6', '7']);
    // The killed recoverer's ticket: its process is gone.
    ticket(bundle, 7, { pid: gonePid(), start: null, taken: Date.now() });
    const go = path.join(bundle, 'go');
    // Each waits for the others, then recovers; pages.log's lines are read
    // slowly, so that recoveries without the guard would overlap whatever
    // the machine's speed.
    const runner = path.join(bundle, 'recover.js');
    fs.writeFileSync(runner, `const fs = require('fs');
const history = require('./history');
const recovery = require('./recovery');
const read = history.loggedRuns;
history.loggedRuns = (bundle) => {
  const logged = read(bundle);
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300);
  return logged;
};
fs.writeFileSync(process.argv[2] + '.ready-' + process.pid, '');
while (!fs.existsSync(process.argv[2])) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2);
const done = recovery.recover(__dirname, { now: () => new Date(), longestMs: 3 * 3600000 });
process.stdout.write(JSON.stringify({ written: done.written.length, problems: done.problems, warnings: done.warnings }));
`);
    const children = Array.from({ length: 40 }, () => {
      const child = childProcess.spawn(process.execPath, [runner, go], { cwd: bundle, stdio: ['ignore', 'pipe', 'inherit'] });
      pids.push(child.pid);
      let out = '';
      child.stdout.on('data', (chunk) => { out += chunk; });
      return new Promise((resolve) => child.on('close', (code) => resolve({ code, out })));
    });
    await helpers.until(() => fs.readdirSync(bundle).filter((n) => n.startsWith('go.ready-')).length === 40, '40 recoveries ready', 60000);
    fs.writeFileSync(go, '');
    const results = await Promise.all(children);
    assert.ok(results.every((r) => r.code === 0), JSON.stringify(results));
    const answers = results.map((r) => JSON.parse(r.out));
    assert.deepEqual(written(bundle), owed);
    assert.equal(answers.reduce((sum, a) => sum + a.written, 0), owed.length);
    assert.deepEqual(answers.filter((a) => a.written).length, 1, JSON.stringify(answers));
    assert.deepEqual(answers.flatMap((a) => a.problems.concat(a.warnings)), []);
    // The guard is left done, the stale ticket gone.
    const tickets = fs.readdirSync(guardFolder(bundle));
    assert.deepEqual(tickets, ['8']);
    assert.equal(JSON.parse(fs.readFileSync(path.join(guardFolder(bundle), '8'), 'utf8')).done, true);
  });
});

describe('the guard\'s states', () => {
  const minutes = (n) => Date.now() - n * 60000;
  // A process start that no process of the id has (Linux's /proc counts it).
  const otherStart = () => (recovery.processStart(process.pid) === null ? null : '1');
  const cases = [
    // what, the guard before (bundle => void), recovers (the owed lines written), the guard's ticket after (null: as before)
    ['no guard yet', () => {}, true, '1'],
    ['a done ticket', (b) => ticket(b, 3, { pid: process.pid, taken: Date.now(), done: true }), true, '4'],
    ['a ticket of a process that runs: held', (b) => ticket(b, 3, { pid: runningPid(), start: null, taken: Date.now() }), false, null],
    ['a ticket of a process that is gone: stale', (b) => ticket(b, 3, { pid: gonePid(), start: null, taken: Date.now() }), true, '4'],
    ['a ticket whose process number now belongs to a later process: stale', (b) => ticket(b, 3,
      { pid: runningPid(), start: otherStart(), taken: Date.now() }), recovery.processStart(process.pid) !== null, null],
    ['a ticket taken longer ago than any recovery takes: stale', (b) => ticket(b, 3,
      { pid: runningPid(), start: null, taken: minutes(recovery.GUARD_STALE_MS / 60000 + 1) }), true, '4'],
    ['a ticket just made, not yet written: held', (b) => ticket(b, 3, ''), false, null],
    ['a ticket made and never written, two minutes ago: stale', (b) => {
      const file = ticket(b, 3, '');
      fs.utimesSync(file, new Date(minutes(2)), new Date(minutes(2)));
    }, true, '4'],
    ['the highest ticket decides, numbers compared as numbers', (b) => {
      ticket(b, 9, { pid: gonePid(), taken: Date.now() });
      ticket(b, 10, { pid: runningPid(), start: null, taken: Date.now() });
    }, false, null],
    ['an older send-page\'s guard file of that name', (b) => fs.writeFileSync(guardFolder(b), ''), true, '1'],
  ];
  // Cases that say what could not be done: the guard before, recovers, the warnings' patterns (from the guard's folder).
  const said = [
    ['a ticket that cannot be read (a folder of that name): held, and said so', (b) => fs.mkdirSync(path.join(guardFolder(b), '3'),
      { recursive: true }), false, (g) => [`^the recovery guard ${g}.3 cannot be read \\(EISDIR\\): lines that earlier runs owe pages.log are not looked for now$`]],
    ['the same, older than any recovery takes: taken over, and what could not be removed said', (b) => {
      const file = path.join(guardFolder(b), '3');
      fs.mkdirSync(file, { recursive: true });
      const old = new Date(minutes(recovery.GUARD_STALE_MS / 60000 + 1));
      fs.utimesSync(file, old, old);
    }, true, (g) => [`^the old recovery guard ${g}.3 could not be removed \\((EISDIR|EPERM)\\)$`]],
  ];
  for (const [what, before, recovers, patterns] of said) {
    it(what, () => {
      const { bundle, owed } = bundleOwing(1, ['5', '6']);
      before(bundle);
      const done = recovery.recover(bundle, options);
      const expected = patterns(guardFolder(bundle).replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
      assert.equal(done.warnings.length, expected.length, done.warnings.join('\n'));
      expected.forEach((pattern, i) => assert.match(done.warnings[i], new RegExp(pattern)));
      assert.deepEqual(written(bundle), recovers ? owed : []);
      // Said each time: the next recovery says it again.
      assert.deepEqual(recovery.recover(bundle, options).warnings.length, expected.length);
    });
  }
  for (const [what, before, recovers, after] of cases) {
    it(what, () => {
      const { bundle, owed } = bundleOwing(1, ['5', '6']);
      before(bundle);
      const was = fs.statSync(guardFolder(bundle), { throwIfNoEntry: false });
      const kept = was && was.isDirectory() ? fs.readdirSync(guardFolder(bundle)).sort() : null;
      const done = recovery.recover(bundle, options);
      assert.deepEqual(done.warnings, []);
      assert.deepEqual(written(bundle), recovers ? owed : []);
      assert.equal(done.written.length, recovers ? owed.length : 0);
      const tickets = fs.readdirSync(guardFolder(bundle)).sort();
      if (recovers) {
        if (after) assert.deepEqual(tickets, [after]);
        else assert.equal(tickets.length, 1);
        assert.equal(JSON.parse(fs.readFileSync(path.join(guardFolder(bundle), tickets[0]), 'utf8')).done, true);
        // Once: the next recovery finds nothing more.
        assert.deepEqual(recovery.recover(bundle, options).written, []);
        assert.deepEqual(written(bundle), owed);
      } else {
        assert.deepEqual(tickets, kept);
      }
    });
  }
});
