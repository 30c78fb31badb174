'use strict';
// The drill zip under Wine as a training room runs it: unpacked into a new
// folder, drill.cmd typed into Wine's cmd on a Windows Node.js, for a set of
// faults; each shows send-page's outcome and the desk card's action for it,
// every line marked DRILL, and writes the drill's own pages.log in its kit;
// a real desk's folder beside it (its pages.log, its runs) is left as it was,
// its password stored in the Windows credential store (for the same portal
// host as the drill's) is still there and unchanged afterwards, and a real
// desk's portal lock, held, does not hold the drill up.
// DRILL_FAULTS (names, blank between) runs only those faults.
//
// Needs, from tests/drill_test.sh: DESK_DIR (the unpacked drill, inside the
// Wine prefix), DESK_WINE_RUN, DESK_WINE_NODE, DESK_BROWSER_SHIM,
// KAV_WINEPREFIX and DRILL_REAL_DESK (a real desk's bundle folder, with its
// credential helper); a private network namespace with a Wine server of
// its own.
const assert = require('assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { before, after, describe, it } = require('node:test');
const { desk: drill, skip, setUpDesk, runWine } = require('../../test/wine-helpers');
const { cardBlock } = require('../drill');

const realDesk = process.env.DRILL_REAL_DESK;
const TYPE_ON_CONSOLE = path.join(__dirname, '..', '..', '..', 'tests', 'tools', 'type_on_console.py');
// The real desk's password: random, with no "|" (type_on_console.py's
// separator). Never shown: compared in memory alone.
const realPassword = `${crypto.randomBytes(12).toString('base64url')}&^%x`;
const CARD = fs.readFileSync(path.join(__dirname, '..', '..', '..', 'docs', 'DESK-CARD.txt'), 'utf8');

// The faults the test runs, each with the outcome a desk sees, send-page's
// last line and exit code, and the card's block for it.
const CASES = [
  { fault: 'healthy', pager: '4711', code: 0, outcome: 'SENT', last: /^PAGE SENT to 4711$/, card: 'PAGE SENT to', recorded: 1 },
  { fault: 'portal-down', pager: '4712', code: 1, outcome: 'NOT SENT', last: /^PAGE NOT SENT to 4712: /, card: 'PAGE NOT SENT to', recorded: null },
  { fault: 'password-refused', pager: '4713', code: 1, outcome: 'NOT SENT', last: /^PAGE NOT SENT to 4713: /, card: 'PAGE NOT SENT to', recorded: 0 },
  { fault: 'save-unanswered', pager: '4714', code: 3, outcome: 'UNKNOWN', last: /^PAGE OUTCOME UNKNOWN for 4714: /, card: 'PAGE OUTCOME UNKNOWN', recorded: 0 },
  { fault: 'session-ends', pager: '4715', code: 1, outcome: 'NOT SENT', last: /^PAGE NOT SENT to 4715: /, card: 'PAGE NOT SENT to', recorded: 0 },
  { fault: 'slow-board', pager: '4716', code: 0, outcome: 'SENT', last: /^PAGE SENT to 4716$/, card: 'PAGE SENT to', recorded: 1 },
];
const only = (process.env.DRILL_FAULTS || '').split(/\s+/).filter(Boolean);

let tools = null;
let batchCount = 0;

// drill.cmd as typed at a cmd prompt, from a batch file in the drill's
// folder; its output from a file (the Windows Node.js under Wine cannot
// write to a Unix pipe).
function drillCmd(line, env = {}) {
  batchCount += 1;
  const name = `typed-${batchCount}.cmd`;
  const output = `typed-${batchCount}.txt`;
  fs.writeFileSync(path.join(drill, name), `@echo off\r\n${line} >"${output}" 2>&1\r\n`);
  const started = Date.now();
  return runWine(['cmd', '/c', name], { env, broker: tools.broker, timeoutMs: 300000, closeAfterExitMs: 5000 })
    .then(({ code, text }) => {
      const seconds = (Date.now() - started) / 1000;
      fs.rmSync(path.join(drill, name), { force: true });
      text += fs.existsSync(path.join(drill, output)) ? fs.readFileSync(path.join(drill, output), 'utf8') : '';
      fs.rmSync(path.join(drill, output), { force: true });
      const lines = text.replace(/\r/g, '').split('\n').filter((l) => l.trim() !== '');
      process.stdout.write(`# ${line}: exit ${code} in ${seconds.toFixed(1)} s\n`);
      for (const shown of lines) process.stdout.write(`#   ${shown}\n`);
      return { code, lines, text, seconds };
    });
}

// Windows path of a file in the prefix's drive C.
function windowsPath(file) {
  return `C:\\${path.relative(path.join(process.env.KAV_WINEPREFIX, 'drive_c'), file).split(path.sep).join('\\')}`;
}

// A real desk's portal lock (its account: the rehearsal portal's address and
// login name), held by a Windows Node.js through the kit's own lock.js until
// stop() is called.
async function holdRealDesksLock() {
  const dir = path.join(process.env.KAV_WINEPREFIX, 'drive_c', 'holder');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'hold.js'), `'use strict';
const fs = require('fs');
const lock = require(process.argv[2]);
lock.acquire({ key: 'account\\nhttp://127.0.0.1:8089\\nrehearsal.member', pagers: ['501689'], say: () => {},
  boundMs: 60000, waitMs: 1000 }).then((taken) => {
  fs.writeFileSync('held.txt', taken.held ? 'held' : 'not held: ' + taken.why);
  const timer = setInterval(() => {
    if (!fs.existsSync('stop.txt')) return;
    clearInterval(timer);
    taken.release();
  }, 200);
});
`);
  const ended = runWine(['C:\\nodejs\\node.exe', 'hold.js', windowsPath(path.join(drill, 'kit', 'program', 'lock.js'))],
    { cwd: dir, timeoutMs: 300000 });
  const held = path.join(dir, 'held.txt');
  for (let i = 0; i < 600 && !fs.existsSync(held); i++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(fs.existsSync(held) ? fs.readFileSync(held, 'utf8') : 'no answer', 'held');
  return {
    async stop() {
      fs.writeFileSync(path.join(dir, 'stop.txt'), 'stop');
      const { code, text } = await ended;
      assert.equal(code, 0, text);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function logLines(folder) {
  const file = path.join(folder, 'pages.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\r\n').filter(Boolean).map((line) => line.split('\t'));
}

// Every file of a folder, with its bytes and time of change.
function snapshot(folder) {
  const files = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath || entry.path, entry.name);
    files[path.relative(folder, file)] = { bytes: fs.readFileSync(file).toString('base64'), mtimeMs: fs.statSync(file).mtimeMs };
  }
  return files;
}

// The real desk's credential helper, run by itself in its folder: its exit
// code and what it wrote (for "get": the password, on a pipe).
function realHelper(command) {
  return runWine([path.join(realDesk, 'program', 'send-page-password.exe'), command], { cwd: realDesk, timeoutMs: 120000 });
}

// send-page --set-password in the real desk's folder, on a console of its
// own (a terminal, which Wine takes for a console), the password typed at
// its two prompts.
async function storeRealPassword() {
  const side = fs.mkdtempSync(path.join(os.tmpdir(), 'drill-real-desk-'));
  try {
    const shown = path.join(side, 'console.txt');
    const result = await runWine(['python3', TYPE_ON_CONSOLE, shown, '\\(not shown\\):|again:', `${realPassword}|${realPassword}`,
      'sh', process.env.DESK_WINE_RUN, 'cmd', '/c', 'send-page.cmd', '--set-password'], { cwd: realDesk, direct: true });
    const screen = fs.existsSync(shown) ? fs.readFileSync(shown, 'utf8') : '';
    assert.ok(!screen.includes(realPassword) && !result.text.includes(realPassword), 'the typed password was shown');
    assert.match(result.text, /exit=0 typed=2/, `${result.text}\n${screen}`);
  } finally {
    fs.rmSync(side, { recursive: true, force: true });
  }
}

describe('the drill under Wine', { skip: skip || (!realDesk && 'needs DRILL_REAL_DESK'), concurrency: false }, () => {
  let realBefore = null;
  before(async () => {
    tools = await setUpDesk();
    // The real desk's password, stored as the admin guide has it stored.
    assert.equal((await realHelper('status')).code, 1, 'a password was stored before the test');
    await storeRealPassword();
    assert.equal((await realHelper('status')).code, 0, 'send-page --set-password stored nothing');
    // A real desk's folder beside it, with its pages.log and a run.
    fs.mkdirSync(path.join(realDesk, 'runs', '20261217-094107-1'), { recursive: true });
    fs.writeFileSync(path.join(realDesk, 'pages.log'), '2026-12-17T09:41:07+00:00\t501689\tSENT\t-\truns\\20261217-094107-1\t-\r\n');
    fs.writeFileSync(path.join(realDesk, 'runs', '20261217-094107-1', 'script.txt'), 'a real run\r\n');
    realBefore = snapshot(realDesk);
  });

  after(async () => {
    // Nothing is left stored, whatever happened.
    if (tools) {
      await realHelper('erase');
      await tools.undo();
    }
  });

  it('says how it is used when no fault is named', { timeout: 120000 }, async () => {
    const result = await drillCmd('drill.cmd no-such-fault');
    assert.equal(result.code, 4, result.text);
    assert.match(result.text, /^DRILL {2}Usage: drill FAULT \[PAGER\] \["MESSAGE"\], FAULT one of: healthy, portal-down, /m);
  });

  for (const c of CASES.filter((x) => !only.length || only.includes(x.fault))) {
    it(`${c.fault}: ${c.outcome} and the card's action`, { timeout: 300000 }, async () => {
      const kit = path.join(drill, 'kit');
      const before = logLines(kit).length;
      // While a real desk's page holds its portal lock, a drill goes on at
      // once: the drill's lock is its own account's.
      const holder = c.fault === 'healthy' ? await holdRealDesksLock() : null;
      // The person's own environment holds a real desk's password variable:
      // the drill neither shows nor uses it.
      const result = await drillCmd(`drill.cmd ${c.fault} ${c.pager} "Drill at gate 4 & rising"`,
        { KAVIIMS_PASSWORD: 'a-real-desks-password', KAVIIMS_DRILL_PASSWORD: 'not-the-drills' });
      if (holder) await holder.stop();
      assert.equal(result.code, c.code, result.text);
      assert.doesNotMatch(result.text, /waiting for another send-page/);
      for (const line of result.lines) assert.match(line, /^DRILL /, `a line without DRILL: ${JSON.stringify(line)}\n${result.text}`);
      const shown = result.lines.map((line) => line.replace(/^DRILL {2}/, ''));
      assert.ok(shown.some((line) => c.last.test(line)), `no ${c.last} in\n${result.text}`);
      assert.ok(shown.includes(`OUTCOME: ${c.outcome} (send-page's exit code ${c.code})`), result.text);
      const block = cardBlock(CARD, c.card);
      assert.ok(block.length >= 2, `the card has no block for ${c.card}`);
      const at = shown.indexOf('What the desk card says to do:');
      assert.ok(at > 0, result.text);
      assert.deepEqual(shown.slice(at + 1, at + 1 + block.length), block.map((line) => `  ${line}`), result.text);
      if (c.recorded === null) assert.ok(!shown.some((line) => line.startsWith('The stand-in portal\'s record')), result.text);
      else assert.ok(shown.includes(`The stand-in portal's record of sent pages holds ${c.recorded} page(s) for ${c.pager}` +
        (c.code === 3 ? ': at a real desk you look this up in the portal before sending again.' : '.')), result.text);
      assert.equal(shown.at(-1), 'The stand-in portal is stopped. Nobody was paged.', result.text);
      assert.ok(!result.text.includes('a-real-desks-password') && !result.text.includes('not-the-drills'), 'a password is shown');
      // The drill's own pages.log, in its kit.
      const log = logLines(kit).slice(before);
      assert.equal(log.length, 1, JSON.stringify(log));
      assert.deepEqual(log[0].slice(1, 3), [c.pager, c.outcome]);
      // Nothing of a real desk's changed.
      assert.deepEqual(snapshot(realDesk), realBefore);
    });
  }

  it('--history shows the drill\'s own pages.log', { timeout: 120000 }, async () => {
    const result = await drillCmd('drill.cmd --history 20');
    assert.equal(result.code, 0, result.text);
    for (const line of result.lines) assert.match(line, /^DRILL /, result.text);
    const log = logLines(path.join(drill, 'kit'));
    assert.ok(log.length > 0, 'the drill wrote no pages.log');
    for (const [, pager, outcome] of log) {
      assert.ok(result.lines.some((line) => line.includes(pager) && line.includes(outcome)), `${pager} ${outcome}\n${result.text}`);
    }
    assert.ok(!result.text.includes('501689'), 'a real desk\'s history is shown');
  });

  it('the real desk\'s stored password is still there, unchanged, and its folder as it was', { timeout: 120000 }, async () => {
    const status = await realHelper('status');
    assert.equal(status.code, 0, `the real desk's password is no longer stored: ${status.text}`);
    const got = await realHelper('get');
    assert.equal(got.code, 0, 'the helper could not read the real desk\'s password back');
    // Compared, never shown: a failure says only that it differs.
    assert.ok(got.text.replace(/\r?\n$/, '') === realPassword, 'the real desk\'s stored password was changed');
    assert.deepEqual(snapshot(realDesk), realBefore);
  });
});
