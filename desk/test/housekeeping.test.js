'use strict';
// The desk's housekeeping never stops a page: where the desk's own files
// cannot be removed (a bundle folder, a recovery guard folder or a
// temporary folder that allows no deletes: chattr +a, an append-only
// folder, where files can be made but not removed or renamed; or one where
// nothing can be made: chattr +i), two pages in a row both go out, each
// with its pages.log line, and a WARNING line says what could not be done,
// on the screen and among --json's warnings. Needs root and a file system
// that takes chattr (ext4, xfs): skipped, and says so, elsewhere. Commands
// run as processes of their own, with the stand-in generator, inside a
// private network namespace like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { logLines, pagesOf } = helpers;
const lock = helpers.desk('lock');

const folders = [];
const flagged = [];
after(() => {
  for (const folder of flagged) childProcess.spawnSync('chattr', ['-a', '-i', folder]);
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

// chattr FLAG on folder, or why it cannot be done here.
function chattr(flag, folder) {
  const result = childProcess.spawnSync('chattr', [flag, folder], { encoding: 'utf8' });
  if (result.error) return `chattr cannot be run (${result.error.code})`;
  if (result.status !== 0) return `chattr ${flag} fails here (${result.stderr.trim()}): it needs root and ext4 or xfs`;
  flagged.push(folder);
  return null;
}

const chattrProblem = (() => {
  const probe = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-chattr-'));
  folders.push(probe);
  const problem = chattr('+a', probe);
  if (!problem) {
    fs.writeFileSync(path.join(probe, 'f'), '');
    let removed = true;
    try {
      fs.rmSync(path.join(probe, 'f'));
    } catch {
      removed = false;
    }
    if (removed) return 'chattr +a lets a file be removed here (root may be allowed to in this file system)';
  }
  return problem;
})();

function makeBundle() {
  return helpers.runnerBundle(folders, { prefix: 'desk-housekeeping-', config: { lockWaitMs: '600000' } });
}

// send-page in the bundle as a process of its own, to its end (startCommand's).
const run = (bundle, argv, env) => helpers.startCommand(bundle, argv, env).done;

// A run folder whose send-page and script are gone, owing pages.log pager 5.
function owing(bundle) {
  const folder = path.join(bundle, 'runs', '20261217-094107-1');
  fs.mkdirSync(folder, { recursive: true });
  const gone = Number(childProcess.spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']).stdout.toString());
  const t = new Date(Date.now() - 60000).toISOString();
  fs.writeFileSync(path.join(folder, 'PagerResults.txt'), `#PagerResults 2\r\n${t}\t-\tRUN\t0\tpid=${gone}\r\n${t}\t5\tSAVE CLICKED\t111\t\r\n`);
  fs.writeFileSync(path.join(folder, 'send-page-run.json'), JSON.stringify({ pid: gone, pagers: ['5'] }));
  return gone;
}

// A stale lock socket: its holder was killed.
async function staleSocket(name) {
  const holder = childProcess.spawn(process.execPath, ['-e', `require('net').createServer().listen(${JSON.stringify(name)}, () => console.log('up'));`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  holder.kill('SIGKILL');
  await new Promise((resolve) => holder.on('close', resolve));
  const refused = await new Promise((resolve) => {
    const socket = net.connect(name);
    socket.on('error', (error) => resolve(error.code));
    socket.on('connect', () => { socket.destroy(); resolve('connected'); });
  });
  assert.equal(refused, 'ECONNREFUSED');
}

const guardOf = (bundle) => path.join(bundle, 'pages.log.recovering');
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const cases = [
  // what, setup(bundle, temporary) -> the chattr problem or null, the WARNING lines of each of the two pages (regexes
  // from the bundle and the temporary folder), the pagers recovered by the first (RECOVERED lines)
  ['a bundle folder that allows no deletes', (bundle) => {
    owing(bundle);
    return chattr('+a', bundle);
  }, () => [[], []], ['5']],
  ['an older send-page\'s guard file in a bundle folder that allows no deletes', (bundle) => {
    owing(bundle);
    fs.writeFileSync(guardOf(bundle), '');
    return chattr('+a', bundle);
  }, (bundle) => {
    const line = new RegExp(`^WARNING: the recovery guard ${escape(guardOf(bundle))} could not be taken \\(EPERM\\): ` +
      'lines that earlier runs owe pages.log are not looked for now$');
    return [[line], [line]];
  }, []],
  ['a killed recoverer\'s ticket in a guard folder that allows no deletes', (bundle) => {
    owing(bundle);
    fs.mkdirSync(guardOf(bundle));
    fs.writeFileSync(path.join(guardOf(bundle), '3'), JSON.stringify({ pid: owing(bundle), taken: Date.now() }));
    return chattr('+a', guardOf(bundle));
  }, (bundle) => {
    const old = (n) => new RegExp(`^WARNING: the old recovery guard ${escape(path.join(guardOf(bundle), String(n)))} could not be removed \\(EPERM\\)$`);
    return [[old(3)], [old(4), old(3)]];
  }, ['5']],
  ['a guard folder where nothing can be made', (bundle) => {
    owing(bundle);
    fs.mkdirSync(guardOf(bundle));
    return chattr('+i', guardOf(bundle));
  }, (bundle) => {
    const line = new RegExp(`^WARNING: the recovery guard ${escape(guardOf(bundle))} could not be taken \\(EPERM\\): `);
    return [[line], [line]];
  }, []],
  ['a stale portal lock in a temporary folder that allows no deletes', async (bundle, temporary) => {
    await staleSocket(lock.lockName(lock.lockKey(bundle, {}), 'linux', temporary));
    return chattr('+a', temporary);
  }, (bundle, temporary) => {
    const name = escape(lock.lockName(lock.lockKey(bundle, {}), 'linux', temporary));
    return [[
      new RegExp(`^ *[0-9]+ s {2}WARNING: the portal lock's breaker file ${name}\\.break could not be removed \\(EPERM\\)$`),
      new RegExp(`^ *[0-9]+ s {2}WARNING: the stale portal lock ${name}, left by a command that ended, could not be removed \\(EPERM\\): ` +
        'going on without the portal lock$'),
    ], [
      new RegExp(`^ *[0-9]+ s {2}WARNING: the portal lock's breaker file ${name}\\.break, left by a command that ended, could not be removed ` +
        '\\(EPERM\\): going on without the portal lock$'),
    ]];
  }, []],
];

describe('housekeeping never stops a page', { skip: chattrProblem ? `skipped: ${chattrProblem}` : false }, () => {
  for (const [what, setup, warningsOf, recovered] of cases) {
    it(`${what}: two pages in a row both go out, and say what could not be done`, async () => {
      const bundle = makeBundle();
      let temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-tmp-'));
      folders.push(temporary);
      // Under a temporary folder too deep for a socket's path the lock is in
      // /tmp instead: the case needs it in a folder of its own there.
      if (path.dirname(lock.lockName(lock.lockKey(bundle, {}), 'linux', temporary)) !== temporary) {
        temporary = fs.mkdtempSync('/tmp/desk-tmp-');
        folders.push(temporary);
      }
      const problem = await setup(bundle, temporary);
      assert.equal(problem, null);
      const pages = path.join(temporary, '..', `${path.basename(temporary)}.pages`);
      folders.push(pages);
      const env = { TMPDIR: temporary, FAKE_PAGES: pages };
      const expected = warningsOf(bundle, temporary);
      const first = await run(bundle, ['4711', 'Flood'], env);
      assert.equal(first.code, 0, first.out);
      assert.match(first.stdout, /PAGE SENT to 4711\r\n$/);
      const lines = first.stdout.split('\r\n');
      const warnings = lines.filter((l) => /WARNING: /.test(l));
      assert.equal(warnings.length, expected[0].length, warnings.join('\n'));
      for (const line of expected[0]) assert.ok(warnings.some((w) => line.test(w)), `${line}\n${warnings.join('\n')}`);
      assert.deepEqual(lines.filter((l) => l.startsWith('RECOVERED')).map((l) => / ([0-9]+) [A-Z]+ \(run of /.exec(l)[1]), recovered);
      assert.ok(!/\n +at /.test(first.out), first.out);
      // The second with --json: the same warnings among its document's.
      const second = await run(bundle, ['--json', '4712', 'Flood'], env);
      assert.equal(second.code, 0, second.out);
      const document = JSON.parse(second.stdout);
      assert.equal(document.exitName, 'SENT');
      const said = document.warnings.filter((w) => /WARNING: /.test(w));
      assert.equal(said.length, expected[1].length, said.join('\n'));
      for (const line of expected[1]) assert.ok(said.some((w) => line.test(w)), `${line}\n${said.join('\n')}`);
      assert.deepEqual(second.stderr.split('\r\n').filter((l) => /WARNING: /.test(l)).map((l) => l.trim()), said);
      assert.ok(!document.warnings.some((w) => w.startsWith('RECOVERED')));
      assert.deepEqual(pagesOf(pages).map((p) => p.pager), ['4711', '4712']);
      const log = logLines(bundle);
      assert.deepEqual(log.filter((l) => !l[6]).map((l) => [l[1], l[2]]), [['4711', 'SENT'], ['4712', 'SENT']]);
      assert.deepEqual(log.filter((l) => l[6] === 'recovered').map((l) => l[1]), recovered);
    });
  }
});
