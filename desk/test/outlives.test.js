'use strict';
// What happens to a page when its send-page, its caller or another command
// misbehaves: send-page killed after the click (a later command writes the
// recovered line), the recovery's rules on run folders made by hand, a
// caller that stops reading after the first line (the page goes out), two
// bundles of one account in two folders at once against a portal that keeps
// one session per account (the sign-ins never overlap), a lock holder whose
// bound is longer than the waiter's own wait (a fake clock past 20 minutes)
// or that is past its own (a short real one), a holder that cannot be asked
// who it is, pager 0 in
// a list and in a group (exit 4, nothing started), and the time-out of a
// program that ended but left a child holding its output. Commands run as
// processes of their own where their death or their output is the point.
// Run inside a private network namespace, like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { config, logLines, pagesOf, until } = helpers;
const desk = helpers.desk('send-page');
const lock = helpers.desk('lock');
const recovery = helpers.desk('recovery');
const { runProgram } = helpers.desk('programs');

const { folders: bundles, pids } = helpers.leftovers(after);

// A bundle with the desk's modules and a runner (send-page as a desk runs
// it, with the stand-in generator); account: SETTINGS.txt's portal and login.
function makeBundle(account = null, groups = undefined) {
  return helpers.runnerBundle(bundles, { prefix: 'desk-outlives-', account, groups });
}

// Starts send-page in the bundle (startCommand's { child, done, out() }).
const start = (bundle, argv, env = {}) => helpers.startCommand(bundle, argv, env, { pids });

function only(folder) {
  const runs = fs.readdirSync(path.join(folder, 'runs'));
  assert.equal(runs.length, 1, runs.join());
  return path.join(folder, 'runs', runs[0]);
}

describe('send-page killed after the click', () => {
  it('its script ends with it; the next command writes the line it owed, UNKNOWN recovered, once', async () => {
    const bundle = makeBundle();
    const pages = path.join(bundle, 'received.jsonl');
    const pidFile = path.join(bundle, 'pids');
    const first = start(bundle, ['4711', 'Flood'], {
      FAKE_LIST_PLAN: JSON.stringify({ 4711: 'hold-after-save' }), FAKE_LIST_RELEASE: path.join(bundle, 'never'),
      FAKE_PAGES: pages, FAKE_PIDS: pidFile,
    });
    const clicked = () => {
      try {
        return /\tSAVE CLICKED\t/.test(fs.readFileSync(path.join(only(bundle), 'PagerResults.txt'), 'utf8'));
      } catch {
        return false;
      }
    };
    await until(clicked, 'the save clicked');
    await until(() => fs.existsSync(pidFile), 'the script\'s pid');
    const script = Number(fs.readFileSync(pidFile, 'utf8').trim());
    pids.push(script);
    first.child.kill('SIGKILL');
    await first.done;
    await until(() => !recovery.alive(script), 'the script ended with its send-page', 5000);
    assert.deepEqual(logLines(bundle), []);
    assert.deepEqual(pagesOf(pages).map((p) => p.pager), ['4711']);
    // The next command (here --history) writes it.
    const next = await start(bundle, ['--history']).done;
    assert.equal(next.code, 0, next.out);
    const run = path.relative(bundle, only(bundle));
    assert.match(next.out, new RegExp(`^RECOVERED for pages.log from ${run}: 4711 UNKNOWN \\(run of [0-9]{4}-[0-9]{2}-[0-9]{2} ` +
      `[0-9:]{8}[+-][0-9]{2}:[0-9]{2}\\): send-page had ended; the script stopped ` +
      'before its last line after the click on save, before the portal\'s answer\\r$', 'm'));
    assert.match(next.out, /^\S+ +4711 +UNKNOWN \(recovered\) +- +runs\/[0-9-]+ +send-page had ended;/m);
    const log = logLines(bundle);
    assert.deepEqual(log.map((l) => [l[1], l[2], l[4], l[5], l[6]]), [['4711', 'UNKNOWN', run, '-', 'recovered']]);
    // Once: a later command finds nothing more to write.
    const again = await start(bundle, ['--check']).done;
    assert.ok(!/RECOVERED/.test(again.out), again.out);
    assert.equal(logLines(bundle).length, 1);
  });
});

describe('the recovery', () => {
  const H = '#PagerResults 2\r\n';
  const line = (time, pager, event, step = '0', detail = '') => `${time}\t${pager}\t${event}\t${step}\t${detail}\r\n`;
  // A process that runs until the test ends: a script that still runs.
  function running() {
    const child = childProcess.spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
    pids.push(child.pid);
    return child.pid;
  }
  // A process id that no process has (one that ran and ended).
  function gone() {
    const result = childProcess.spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']);
    return Number(result.stdout.toString());
  }

  const now = Date.now();
  const recent = new Date(now - 60000).toISOString();
  const old = new Date(now - 3 * 3600000).toISOString();
  const cases = [
    // what: the record (or null), send-page-run.json, lines already in pages.log, the lines expected ([pager, outcome, reason])
    ['a finished record: its decisions', (pid) => H + line(recent, '-', 'RUN', '0', `pid=${pid.gone}`) +
      line(recent, '5', 'STARTED') + line(recent, '5', 'SAVE CLICKED', '111') + line(recent, '5', 'SENT', '112') +
      line(recent, '6', 'STARTED') + line(recent, '6', 'NOT SENT', '102', 'no paging board frame (step 102)') +
      line(recent, '-', 'END', '0', '1'), (pid) => ({ pid: pid.gone, pagers: ['5', '6', '7'], callout: 'EOC' }), [],
    [['5', 'SENT', '-'], ['6', 'NOT SENT', 'no paging board frame (step 102)'],
      ['7', 'NOT SENT', 'send-page had ended; the script ended with exit code 1: it never reached the click on save']]],
    ['a line already in pages.log is not written again', (pid) => H + line(recent, '-', 'RUN', '0', `pid=${pid.gone}`) +
      line(recent, '5', 'SENT', '112') + line(recent, '6', 'SAVE CLICKED', '111'), (pid) => ({ pid: pid.gone, pagers: ['5', '6'] }), ['5'],
    [['6', 'UNKNOWN', 'send-page had ended; the script stopped before its last line after the click on save, before the portal\'s answer']]],
    ['a script that still runs is left to its send-page', (pid) => H + line(recent, '-', 'RUN', '0', `pid=${pid.running}`) +
      line(recent, '5', 'SAVE CLICKED', '111'), (pid) => ({ pid: pid.gone, pagers: ['5'] }), [], []],
    ['a send-page that still runs writes its own lines', (pid) => H + line(recent, '-', 'RUN', '0', `pid=${pid.gone}`) +
      line(recent, '5', 'SENT', '112') + line(recent, '-', 'END', '0', '0'), (pid) => ({ pid: pid.running, pagers: ['5'] }), [], []],
    ['a run older than the longest bound, whatever runs under its numbers', (pid) => H + line(old, '-', 'RUN', '0', `pid=${pid.running}`) +
      line(old, '5', 'SAVE CLICKED', '111'), (pid) => ({ pid: pid.running, pagers: ['5'] }), [],
    [['5', 'UNKNOWN', 'send-page had ended; the script stopped before its last line after the click on save, before the portal\'s answer']]],
    ['the older record is not read by the recovery', () => '5 SAVE CLICKED\r\n', (pid) => ({ pid: pid.gone, pagers: ['5'] }), [], []],
    ['no record: nothing', () => null, (pid) => ({ pid: pid.gone, pagers: ['5'] }), [], []],
  ];
  for (const [what, recordOf, infoOf, logged, expected] of cases) {
    it(what, async () => {
      const bundle = makeBundle();
      const pid = { gone: gone(), running: running() };
      const folder = path.join(bundle, 'runs', '20261217-094107-1');
      fs.mkdirSync(folder, { recursive: true });
      const text = recordOf(pid);
      if (text !== null) fs.writeFileSync(path.join(folder, 'PagerResults.txt'), text);
      fs.writeFileSync(path.join(folder, 'send-page-run.json'), JSON.stringify(infoOf(pid)));
      const run = path.join('runs', '20261217-094107-1');
      fs.writeFileSync(path.join(bundle, 'pages.log'), logged.map((p) => `2026-12-17T09:41:07+00:00\t${p}\tSENT\t-\t${run}\t-\r\n`).join(''));
      const { overrides, lines } = config(bundle);
      assert.equal(await desk.main(['--history'], overrides), 0, lines.join('\n'));
      const written = logLines(bundle).slice(logged.length);
      assert.deepEqual(written.map((l) => [l[1], l[2], l[3]]), expected);
      assert.ok(written.every((l) => l.length === 7 && l[6] === 'recovered' && l[4] === run), JSON.stringify(written));
      if (expected.length && infoOf(pid).callout) assert.ok(written.every((l) => l[5] === infoOf(pid).callout));
      const recoveredLines = lines.filter((l) => l.startsWith('RECOVERED for pages.log'));
      assert.equal(recoveredLines.length, expected.length, lines.join('\n'));
      // Each names its run's time: the record's RUN line.
      if (expected.length) {
        const began = helpers.desk('history').isoLocal(new Date(helpers.desk('record').read(folder).run.time)).replace('T', ' ');
        for (const l of recoveredLines) assert.ok(l.includes(` (run of ${began})`), `${l}\n${began}`);
      }
      // The guard is left done: the next command takes it at once.
      const tickets = fs.readdirSync(path.join(bundle, 'pages.log.recovering'));
      assert.equal(tickets.length, 1, tickets.join());
      assert.equal(JSON.parse(fs.readFileSync(path.join(bundle, 'pages.log.recovering', tickets[0]), 'utf8')).done, true);
    });
  }
});

describe('a caller that stops reading', () => {
  it('output closed after the first line: the page goes out, SENT in pages.log', async () => {
    const bundle = makeBundle();
    const pages = path.join(bundle, 'received.jsonl');
    const { child, done } = start(bundle, ['4711', 'Flood'], { FAKE_PAGES: pages, FAKE_LIST_PAUSE: '300' });
    let first = '';
    await new Promise((resolve) => child.stdout.on('data', (chunk) => {
      first += chunk;
      if (first.includes('\n')) {
        // The reader goes away (a monitoring tool that timed out).
        child.stdout.destroy();
        resolve();
      }
    }));
    const { code, stderr } = await done;
    assert.match(first, /^ +[0-9]+ s {2}4711 {2}started\r\n/);
    assert.equal(code, 0, stderr);
    assert.equal(stderr, '');
    assert.deepEqual(pagesOf(pages).map((p) => p.pager), ['4711']);
    assert.deepEqual(logLines(bundle).map((l) => [l[1], l[2]]), [['4711', 'SENT']]);
  });
});

describe('two bundles of one account', () => {
  it('in two folders at once, a portal of one session per account: both sent in one session, the second handed to the first', async () => {
    const account = { address: 'http://127.0.0.1:9', login: `desk.member.${process.pid}.${Date.now()}` };
    const old = makeBundle(account);
    const upgraded = makeBundle(account);
    const side = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-portal-'));
    bundles.push(side);
    const env = {
      FAKE_PORTAL: path.join(side, 'session'), FAKE_PORTAL_SPANS: path.join(side, 'spans'), FAKE_PAGES: path.join(side, 'pages'),
      FAKE_LIST_PAUSE: '300',
    };
    const [a, b] = await Promise.all([start(old, ['501689', 'Old folder'], env).done, start(upgraded, ['4711,4712', 'New folder'], env).done]);
    assert.equal(a.code, 0, a.out);
    assert.equal(b.code, 0, `${b.out}\n${a.out}`);
    assert.match(a.out, /PAGE SENT to 501689\r\n$/);
    assert.match(b.out, /2 of 2 sent/);
    assert.equal([a.out, b.out].filter((out) => /handed to the portal session of another send-page/.test(out)).length, 1, `${a.out}\n${b.out}`);
    // One portal session, the other folder's job taken up in it: its record
    // in its own folder.
    const spans = fs.readFileSync(env.FAKE_PORTAL_SPANS, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' '));
    assert.deepEqual(spans.map((s) => s[0]), ['in', 'out'], JSON.stringify(spans));
    assert.equal(spans[0][1], spans[1][1], JSON.stringify(spans));
    for (const [bundle, pagers] of [[old, ['501689']], [upgraded, ['4711', '4712']]]) {
      const lines = logLines(bundle);
      assert.deepEqual(lines.map((l) => l[1]).sort(), pagers);
      for (const line of lines) assert.match(fs.readFileSync(path.join(bundle, line[4], 'PagerResults.txt'), 'utf8'), new RegExp(`\t${line[1]}\tSENT\t`));
    }
    assert.deepEqual(pagesOf(env.FAKE_PAGES).map((p) => p.pager).sort(), ['4711', '4712', '501689']);
  });
});

describe('the lock\'s wait', () => {
  // A clock that moves only when waited on: the lock's wait measured in it.
  function fakeClock(start = Date.now()) {
    let t = start;
    return { now: () => t, sleep: async (ms) => { t += ms; await new Promise((resolve) => setImmediate(resolve)); } };
  }

  it('a holder whose bound is longer than the waiter\'s own: the waiter waits its own bound, not the holder\'s, and ends without the lock', async () => {
    const bundle = makeBundle();
    const key = lock.lockKey(bundle, {});
    const clock = fakeClock();
    const holder = await lock.acquire({ key, pagers: Array.from({ length: 50 }, (_, i) => String(i + 1)), say: () => {},
      waitMs: 1000, clock, boundMs: 57 * 60000 });
    assert.equal(holder.held, true);
    try {
      const said = [];
      const began = clock.now();
      const waiter = await lock.acquire({ key, pagers: ['4711'], say: (l) => said.push(l), waitMs: 20 * 60000, pollMs: 60000, clock });
      const waited = clock.now() - began;
      assert.equal(waiter.held, false);
      assert.ok(waiter.timedOut);
      assert.ok(waited >= 20 * 60000, `${waited / 60000} minutes`);
      assert.ok(waited < 20 * 60000 + 60000, `${waited / 60000} minutes`);
      assert.match(said[0], /^waiting for another send-page \(process [0-9]+, started [0-9:]{8}, pagers 1 2 3 4 5 6 \.\.\. \(50\)\) to finish with the portal$/);
      assert.match(waiter.why, /still held the portal after 20 minutes$/);
      assert.equal((await lock.ask(lock.lockName(key))).info?.nonce !== undefined, true);
    } finally {
      holder.release();
    }
  });

  it('a holder that does not say its deadline: the waiter\'s own bound', async () => {
    const bundle = makeBundle();
    const key = lock.lockKey(bundle, {});
    const clock = fakeClock();
    const holder = await lock.acquire({ key, say: () => {}, waitMs: 1000, clock });
    try {
      const began = clock.now();
      const waiter = await lock.acquire({ key, say: () => {}, waitMs: 20 * 60000, pollMs: 60000, clock });
      assert.equal(waiter.held, false);
      assert.equal(clock.now() - began, 20 * 60000);
    } finally {
      holder.release();
    }
  });

  it('the default wait outlasts the longest command', () => {
    const config = desk.defaultConfig({ bundle: os.tmpdir(), settings: {} });
    assert.ok(config.lockWaitMs > config.generatorTimeoutMs + config.listTimeoutMs(50), String(config.lockWaitMs));
    assert.ok(config.lockWaitMs > 20 * 60000);
  });

  it('a real holder past its own bound: the page waits for it, says so, and is not sent at its own bound', async () => {
    const account = { address: 'http://127.0.0.1:9', login: `desk.short.${process.pid}.${Date.now()}` };
    const bundle = helpers.runnerBundle(bundles, { prefix: 'desk-outlives-', account, config: { lockWaitMs: '4000' } });
    const key = lock.lockKey(bundle, { 'portal address': account.address, 'login name': account.login });
    const holder = childProcess.spawn(process.execPath, ['-e', `const lock = require(${JSON.stringify(helpers.deskPath('lock'))});
      lock.acquire({ key: ${JSON.stringify(key)}, pagers: ['999'], say: () => {}, waitMs: 1000, boundMs: 500 - lock.GRACE_MS })
      .then((l) => { console.log(l.held ? 'HELD' : 'NOT HELD'); setInterval(() => {}, 1000); });`], { stdio: ['ignore', 'pipe', 'inherit'] });
    pids.push(holder.pid);
    try {
      const [said] = await Promise.all([new Promise((resolve) => holder.stdout.once('data', resolve))]);
      assert.match(String(said), /^HELD/);
      const began = Date.now();
      const page = await start(bundle, ['4711', 'x'], {}).done;
      const waited = Date.now() - began;
      assert.equal(page.code, 1, page.out);
      assert.ok(waited >= 4000, `${waited} ms`);
      const words = `another send-page \\(process ${holder.pid}, started [0-9:]{8}, pager 999\\)`;
      assert.match(page.out, new RegExp(`^ +[0-9]+ s {2}WARNING: ${words} is past its own time bound: waiting for it all the same, ` +
        'never signing in beside it, until [0-9:]{8} at most\\r$', 'm'));
      assert.match(page.out, new RegExp(`PAGE NOT SENT to 4711: ${words} still held the portal after [45] s\\r\\n$`));
      assert.ok(!/going on without/.test(page.out), page.out);
    } finally {
      holder.kill('SIGKILL');
    }
  });

  it('a holder that does not answer who it is: the waiter says within 5 s that it waits', async () => {
    const bundle = makeBundle();
    const name = lock.lockName(lock.lockKey(bundle, {}));
    // A holder that takes every connection and never answers (as one that
    // hangs, or that another account's rights keep from being read).
    const held = [];
    const server = net.createServer((socket) => held.push(socket));
    await new Promise((resolve) => server.listen(name, resolve));
    try {
      const said = [];
      const began = Date.now();
      const result = await lock.acquire({ key: lock.lockKey(bundle, {}), say: (l) => said.push({ l, at: Date.now() - began }), waitMs: 5500, pollMs: 200 });
      assert.equal(result.held, false);
      assert.ok(said.length >= 1);
      assert.ok(said[0].at < 5000, `${said[0].at} ms`);
      assert.equal(said[0].l, 'waiting for another send-page to finish with the portal');
      assert.match(result.why, /^another send-page still held the portal after [0-9]+ s$/);
    } finally {
      for (const socket of held) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    }
  });
});

describe('every check before anything runs', () => {
  const cases = [
    // argv, groups.txt, the refusal
    [['5380021,0', 'x'], undefined, /^NOTHING SENT: the pager number 0 is not a pager: pagers are numbered from 1 to 2147483647\. Usage: /],
    [['0', 'x'], undefined, /^NOTHING SENT: the pager number 0 is not a pager/],
    [['--group', 'EOC', 'x'], 'EOC: 5380021 0\r\n', /^NOTHING SENT: groups\.txt line 1, group EOC: the pager number 0 is not a pager/],
    [[Array.from({ length: 51 }, (_, i) => String(i + 1)).join(','), 'x'], undefined, /^NOTHING SENT: 51 pagers given, at most 50 a call-out\./],
  ];
  for (const [argv, groups, refusal] of cases) {
    it(`${argv.join(' ').slice(0, 40)}: exit 4, nothing started`, async () => {
      const bundle = makeBundle(null, groups);
      const calls = path.join(bundle, 'calls');
      const { overrides, lines } = config(bundle, { FAKE_GENERATOR_CALLS: calls });
      assert.equal(await desk.main(argv, overrides), 4);
      assert.equal(lines.length, 1, lines.join('\n'));
      assert.match(lines[0], refusal);
      assert.ok(!fs.existsSync(calls), 'the generator ran');
      assert.ok(!fs.existsSync(path.join(bundle, 'runs')));
      assert.ok(!fs.existsSync(path.join(bundle, 'pages.log')));
    });
  }

  it('the limits are the build\'s (limits.js from cmake/Limits.cmake)', () => {
    const limits = helpers.desk('limits');
    const cmake = fs.readFileSync(path.join(__dirname, '..', '..', 'cmake', 'Limits.cmake'), 'utf8');
    const value = (name) => Number(new RegExp(`^set\\(${name} ([0-9]+)\\)$`, 'm').exec(cmake)[1]);
    assert.equal(limits.LARGEST_PAGER, value('KAV_LARGEST_PAGER'));
    assert.equal(limits.MAX_PAGERS, value('KAV_MAX_PAGERS'));
    assert.equal(limits.LIST_BOUND_FIRST_SEC, value('KAV_LIST_BOUND_FIRST_SEC'));
    assert.equal(helpers.desk('arguments').MAX_PAGERS, limits.MAX_PAGERS);
    assert.equal(limits.BROWSER_PATHS.length, 3);
    assert.ok(limits.BROWSER_PATHS.every((p) => /^C:\\Program Files \(x86\)\\[^"]+\.exe$/.test(p)), limits.BROWSER_PATHS.join());
  });
});

describe('the time-out of a program', () => {
  it('holds when the program ended and left a child holding its output', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-leftover-'));
    bundles.push(dir);
    const pidFile = path.join(dir, 'child');
    const script = path.join(dir, 'ends-at-once.js');
    // The child keeps the program's output open for a minute; the program
    // ends at once with code 0.
    fs.writeFileSync(script, `const { spawn } = require('child_process');
const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 60000)'], { stdio: ['ignore', 'inherit', 'inherit'] });
require('fs').writeFileSync(${JSON.stringify(pidFile)}, String(child.pid));
process.exit(0);
`);
    const began = Date.now();
    const result = await runProgram(process.execPath, [script], { timeoutMs: 1500, spawn: {} });
    const took = Date.now() - began;
    assert.ok(took < 10000, `${took} ms`);
    assert.equal(result.code, 0);
    assert.equal(result.timedOut, false);
    // The leftover child was ended too.
    const child = Number(fs.readFileSync(pidFile, 'utf8'));
    pids.push(child);
    await until(() => !recovery.alive(child), 'the leftover child ended', 5000);
  });
});
