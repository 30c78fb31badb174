'use strict';
// The portal lock (lock.js): two send-page commands of one portal account
// never use the portal at once. Commands run as processes of their own, in a bundle
// holding the desk's modules, with the stand-in generator and list scripts
// of fake-generator.js: the second waits (and says for whom), then runs; a
// holder killed with SIGKILL leaves a socket file that the next one breaks;
// the bounded wait runs out and the pages are not sent, never signed in
// beside the holder; a first command killed halfway loses nothing. The
// queue of waiters, on a clock that moves only when every waiter waits on
// it: served in the order they asked, each within its own bound, past
// tickets that no longer count; a queue folder that cannot be used. Run
// inside a private network namespace, like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { FAKE, logLines, pagesOf, until } = helpers;
const lock = helpers.desk('lock');
// A bundle's lock, when its SETTINGS.txt names no account: its folder's.
const nameOf = (bundle, settings = {}) => lock.lockName(lock.lockKey(bundle, settings));

const bundles = [];
const scripts = [];
after(() => {
  // Stand-in scripts left running by a command that was killed.
  for (const pid of scripts) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch { /* ended */ }
  }
  for (const bundle of bundles) fs.rmSync(bundle, { recursive: true, force: true });
});

function makeBundle() {
  // The lock's wait from DESK_TEST_LOCK_WAIT_MS, its tries' pause from
  // DESK_TEST_LOCK_POLL_MS.
  const bundle = helpers.runnerBundle(bundles, {
    prefix: 'desk-lock-', keepGoing: false,
    config: {
      recordPollMs: '200', lockWaitMs: 'Number(process.env.DESK_TEST_LOCK_WAIT_MS || 60000)',
      lockPollMs: 'Number(process.env.DESK_TEST_LOCK_POLL_MS || 100)',
    },
  });
  const files = {
    pages: path.join(bundle, 'received.jsonl'), spans: path.join(bundle, 'spans'), pids: path.join(bundle, 'pids'),
  };
  fs.writeFileSync(files.spans, '');
  return { bundle, files };
}

// Starts send-page in the bundle, the stand-ins' files its own
// (startCommand's { child, done, out() }).
function start(bundle, files, argv, env = {}) {
  return helpers.startCommand(bundle, argv, Object.assign({
    FAKE_PAGES: files.pages, FAKE_SPANS: files.spans, FAKE_PIDS: files.pids,
  }, env));
}

function spans(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' '))
    .map(([what, pagers, time]) => ({ what, pagers, time: Number(time) }));
}

function remember(files) {
  if (fs.existsSync(files.pids)) for (const pid of fs.readFileSync(files.pids, 'utf8').split('\n').filter(Boolean)) scripts.push(Number(pid));
}

describe('the lock\'s name', () => {
  const account = { 'portal address': 'https://kaviims.example.org', 'login name': 'desk.member@example.org' };
  it('one per portal account, a named pipe on Windows, a socket in the temporary folder elsewhere', () => {
    const key = lock.lockKey('C:\\Paging\\Bundle-1', account, 'win32');
    const cases = [
      // key, platform, temporary folder, the name's pattern
      [key, 'win32', undefined, /^\\\\\.\\pipe\\send-page-[0-9a-f]{24}$/],
      [key, 'linux', '/var/tmp', /^\/var\/tmp\/send-page-[0-9a-f]{24}\.lock$/],
      // A temporary folder too deep (a long TMPDIR): /tmp.
      [key, 'linux', `/var/tmp/${'t'.repeat(80)}`, /^\/tmp\/send-page-[0-9a-f]{24}\.lock$/],
    ];
    for (const [k, platform, temporary, pattern] of cases) {
      const name = lock.lockName(k, platform, temporary);
      assert.match(name, pattern);
      assert.ok(Buffer.byteLength(name) <= 100, name);
    }
    // Two temporary folders too deep have a lock each, as two short ones
    // do; the same one, the same lock.
    const deep = (n) => `/var/tmp/${String(n).repeat(90)}`;
    assert.notEqual(lock.lockName(key, 'linux', deep(1)), lock.lockName(key, 'linux', deep(2)));
    assert.notEqual(lock.lockName(key, 'linux', '/var/tmp/a'), lock.lockName(key, 'linux', '/var/tmp/b'));
    assert.equal(lock.lockName(key, 'linux', deep(1)), lock.lockName(key, 'linux', `${deep(1)}/`));
    // Two bundles of one account (an old and a new version, a mapped drive
    // and its UNC path) share it; the address's case and a trailing slash
    // do not count.
    const same = [
      ['C:\\Paging\\Bundle-1', account],
      ['D:\\Paging\\Bundle-2', account],
      ['\\\\server\\paging\\Bundle-1', { 'portal address': 'HTTPS://KAVIIMS.example.org/', 'login name': 'Desk.Member@example.org' }],
    ];
    for (const [folder, settings] of same) assert.equal(lock.lockName(lock.lockKey(folder, settings, 'win32'), 'win32'), lock.lockName(key, 'win32'), folder);
    // Another login or another portal: another lock.
    for (const settings of [Object.assign({}, account, { 'login name': 'other.member@example.org' }),
      Object.assign({}, account, { 'portal address': 'https://rehearsal.example.org' })]) {
      assert.notEqual(lock.lockName(lock.lockKey('C:\\Paging\\Bundle-1', settings, 'win32'), 'win32'), lock.lockName(key, 'win32'));
    }
    // Settings that name no account: the folder's lock (no case on Windows).
    assert.equal(lock.lockName(lock.lockKey('C:\\Paging\\Bundle-1', {}, 'win32'), 'win32'),
      lock.lockName(lock.lockKey('c:\\paging\\BUNDLE-1', {}, 'win32'), 'win32'));
    assert.notEqual(lock.lockName(lock.lockKey('C:\\Paging\\Bundle-1', {}, 'win32'), 'win32'),
      lock.lockName(lock.lockKey('C:\\Paging\\Bundle-2', {}, 'win32'), 'win32'));
  });
});

describe('the lock in one process', () => {
  it('held, asked, waited for with a line naming the holder, bounded, then taken when released', async () => {
    const { bundle } = makeBundle();
    const said = [];
    const key = lock.lockKey(bundle, {});
    const first = await lock.acquire({ key, pagers: ['501689', '501690'], say: (l) => said.push(l), waitMs: 1000 });
    assert.equal(first.held, true);
    assert.ok(fs.existsSync(nameOf(bundle)));
    const { info } = await lock.ask(nameOf(bundle));
    assert.equal(info.pid, process.pid);
    assert.deepEqual(info.pagers, ['501689', '501690']);
    assert.match(info.started, /^[0-9]{2}:[0-9]{2}:[0-9]{2}$/);
    // A second one runs out of its wait.
    const began = Date.now();
    const second = await lock.acquire({ key, pagers: ['4711'], say: (l) => said.push(l), waitMs: 1200, pollMs: 100 });
    assert.equal(second.held, false);
    assert.ok(second.timedOut);
    assert.ok(Date.now() - began >= 1100, `${Date.now() - began} ms`);
    assert.deepEqual(said, [`waiting for another send-page (process ${process.pid}, started ${info.started}, pagers 501689 501690) to finish with the portal`]);
    assert.equal(second.why, `another send-page (process ${process.pid}, started ${info.started}, pagers 501689 501690) still held the portal after 1 s`);
    // Released while a third one waits: the third takes it.
    said.length = 0;
    const third = lock.acquire({ key, pagers: ['4711'], say: (l) => said.push(l), waitMs: 10000, pollMs: 100 });
    // Released while the third polls (every 100 ms): a few polls in.
    setTimeout(() => first.release(), 300);
    const taken = await third;
    assert.equal(taken.held, true);
    assert.deepEqual(said.slice(1), ['the other send-page is done with the portal: going on']);
    taken.release();
    assert.equal(lock.describeHolder({ pid: 1, started: '12:01:05', pagers: Array.from({ length: 9 }, (_, i) => String(i + 1)) }),
      'another send-page (process 1, started 12:01:05, pagers 1 2 3 4 5 6 ... (9))');
  });
});

describe('two commands at once', () => {
  it('the second waits for a first that takes no jobs (sessions side by side), says for whom, then runs: never two sessions at once', async () => {
    const { bundle, files } = makeBundle();
    const signIns = path.join(bundle, 'sign-ins');
    const slow = { FAKE_LIST_PAUSE: '400', FAKE_SIGNINS: signIns };
    // The first's script holds on until the second has said that it waits,
    // however slowly the second starts on a busy machine.
    const go = path.join(bundle, 'go');
    const first = start(bundle, files, ['--sessions', '2', '501689,501690,501691', 'First call-out'], { ...slow, FAKE_LIST_HOLD: go });
    await until(async () => (await lock.ask(nameOf(bundle))).info?.pid === first.child.pid, 'the first holds the lock');
    const second = start(bundle, files, ['4711', 'Second page'], slow);
    await until(() => /waiting for another send-page/.test(second.out()), 'the second says that it waits');
    fs.writeFileSync(go, '');
    const [a, b] = await Promise.all([first.done, second.done]);
    assert.equal(a.code, 0, a.out);
    assert.equal(b.code, 0, b.out);
    assert.match(b.out, new RegExp(`^ +[0-9]+ s {2}waiting for another send-page \\(process ${first.child.pid}, started [0-9:]{8}, ` +
      'pagers 501689 501690 501691\\) to finish with the portal\\r$', 'm'));
    assert.match(b.out, /^ +[0-9]+ s {2}the other send-page is done with the portal: going on\r$/m);
    assert.match(b.out, /PAGE SENT to 4711\r\n$/);
    assert.ok(!/waiting for/.test(a.out), a.out);
    // The second's script started after the first's ended.
    const times = spans(files.spans);
    const firstEnd = Math.max(...times.filter((s) => s.what === 'end' && s.pagers.startsWith('50')).map((s) => s.time));
    const secondStart = times.find((s) => s.what === 'start' && s.pagers === '4711').time;
    assert.ok(secondStart >= firstEnd, JSON.stringify(times));
    assert.deepEqual(pagesOf(files.pages).map((p) => p.pager).sort(), ['4711', '501689', '501690', '501691']);
  });

  // Commands whose sessions take no other command's pages (call-outs in two
  // sessions side by side), so that each waits its turn.
  it('three commands that wait go in the order they asked, one after the other, though the last one tries most often', async () => {
    const { bundle, files } = makeBundle();
    const go = path.join(bundle, 'go');
    const first = start(bundle, files, ['--sessions', '2', '1,2', 'Holder'], { FAKE_LIST_HOLD: go });
    await until(async () => (await lock.ask(nameOf(bundle))).info?.pid === first.child.pid, 'the first holds the lock');
    const waiters = [];
    for (const [pagers, poll] of [['21,31', '1000'], ['22,32', '1000'], ['23,33', '50']]) {
      const waiter = start(bundle, files, ['--sessions', '2', pagers, 'Waiter'], { DESK_TEST_LOCK_POLL_MS: poll, FAKE_LIST_PAUSE: '100' });
      await until(() => /waiting for another send-page/.test(waiter.out()), `${pagers} says that it waits`);
      waiters.push(waiter);
    }
    fs.writeFileSync(go, '');
    const done = await Promise.all([first.done].concat(waiters.map((w) => w.done)));
    for (const d of done) assert.equal(d.code, 0, d.out);
    const times = spans(files.spans);
    const of = (what, pagers) => times.filter((s) => s.what === what && pagers.includes(s.pagers)).map((s) => s.time);
    const order = [['1', '2'], ['21', '31'], ['22', '32'], ['23', '33']];
    for (let i = 1; i < order.length; i += 1) {
      assert.ok(Math.min(...of('start', order[i])) >= Math.max(...of('end', order[i - 1])), JSON.stringify(times));
    }
    assert.match(done[3].out, /^ +[0-9]+ s {2}2 other send-page commands asked for the portal first: this one goes after them\r$/m);
  });

  it('a holder killed with SIGKILL leaves a socket file, which the next command breaks at once', async () => {
    const { bundle, files } = makeBundle();
    const first = start(bundle, files, ['1,2', 'x'], { FAKE_LIST_PLAN: JSON.stringify({ 1: 'hang-before-save' }) });
    await until(async () => (await lock.ask(nameOf(bundle))).info?.pid === first.child.pid, 'the first holds the lock');
    first.child.kill('SIGKILL');
    await first.done;
    remember(files);
    assert.ok(fs.existsSync(nameOf(bundle)), 'no socket file left');
    assert.equal((await lock.ask(nameOf(bundle))).code, 'ECONNREFUSED');
    const began = Date.now();
    const second = await start(bundle, files, ['4711', 'x'], { DESK_TEST_LOCK_WAIT_MS: '60000' }).done;
    assert.equal(second.code, 0, second.out);
    assert.ok(!/waiting for|WARNING/.test(second.out), second.out);
    assert.ok(Date.now() - began < 15000, `${Date.now() - began} ms`);
    assert.ok(!fs.existsSync(`${nameOf(bundle)}.break`));
  });

  // The bounded wait runs out while another command still holds the portal
  // (one that says who it is, one that takes the connection and never
  // answers, as a holder whose console is held in a selection): nothing is
  // signed in beside it; every pager is not sent, in pages.log too, and
  // nothing ran.
  const holders = [
    ['a holder that says who it is', async (bundle) => {
      const holder = childProcess.spawn(process.execPath, ['-e', `const lock = require(${JSON.stringify(helpers.deskPath('lock'))});
        lock.acquire({ key: lock.lockKey(${JSON.stringify(bundle)}, {}), pagers: ['999'], say: () => {}, waitMs: 1000, boundMs: 1000 })
        .then((l) => { console.log(l.held ? 'HELD' : 'NOT HELD'); setInterval(() => {}, 1000); });`], { stdio: ['ignore', 'pipe', 'inherit'] });
      scripts.push(holder.pid);
      assert.match(String(await new Promise((resolve) => holder.stdout.once('data', resolve))), /^HELD/);
      return {
        words: `another send-page \\(process ${holder.pid}, started [0-9:]{8}, pager 999\\)`,
        still: async () => (await lock.ask(nameOf(bundle))).info?.pid === holder.pid,
        end: () => holder.kill('SIGKILL'),
      };
    }],
    ['a holder that takes the connection and never answers', async (bundle) => {
      const sockets = [];
      const server = net.createServer((socket) => sockets.push(socket));
      await new Promise((resolve) => server.listen(nameOf(bundle), resolve));
      return {
        words: 'another send-page',
        still: () => server.listening && fs.existsSync(nameOf(bundle)),
        end: () => {
          for (const socket of sockets) socket.destroy();
          server.close();
        },
      };
    }],
  ];
  const commands = [
    // argv (a wait that ran out is not waited again), the pagers, the last line
    [['--retries', '2', '4711', 'x'], ['4711'], /PAGE NOT SENT to 4711: (.*)\r\n$/],
    [['--retries', '2', '4711,4712', 'x'], ['4711', '4712'], /CALL-OUT list-[0-9-]+: 0 of 2 sent, 2 not sent \(4711, 4712\), 0 unknown\r\n$/],
  ];
  for (const [what, makeHolder] of holders) {
    for (const [argv, pagers, last] of commands) {
      it(`the bounded wait runs out, ${what}: ${pagers.join(',')} not sent, never signed in beside it`, async () => {
        const { bundle, files } = makeBundle();
        const holder = await makeHolder(bundle);
        try {
          const began = Date.now();
          const page = await start(bundle, files, argv, { DESK_TEST_LOCK_WAIT_MS: '1500' }).done;
          assert.ok(Date.now() - began >= 1500);
          assert.equal(page.code, 1, page.out);
          assert.match(page.out, last);
          const why = new RegExp(`^${holder.words} still held the portal after [0-9]+ s$`);
          assert.match(page.out, new RegExp(`^ +[0-9]+ s {2}waiting for ${holder.words} to finish with the portal\\r$`, 'm'));
          assert.ok(!/going on without|signing in|trying again/m.test(page.out), page.out);
          for (const pager of pagers) {
            const line = page.out.split('\r\n').find((l) => l.startsWith(`PAGE NOT SENT to ${pager}: `));
            assert.match(line.slice(`PAGE NOT SENT to ${pager}: `.length), why);
          }
          // Nothing reached the portal, no script ran (the generator wrote
          // the job, ready to hand over); pages.log says not sent, and why,
          // for each pager.
          assert.deepEqual(pagesOf(files.pages), []);
          const runs = fs.existsSync(path.join(bundle, 'runs')) ? fs.readdirSync(path.join(bundle, 'runs')) : [];
          assert.ok(runs.every((run) => !fs.existsSync(path.join(bundle, 'runs', run, 'PagerResults.txt'))), runs.join());
          const log = logLines(bundle);
          assert.deepEqual(log.map((l) => [l[1], l[2]]), pagers.map((p) => [p, 'NOT SENT']), JSON.stringify(log));
          for (const l of log) assert.match(l[3], why);
          assert.ok(await holder.still(), 'the holder lost the lock');
        } finally {
          holder.end();
        }
      });
    }
  }

  it('nothing is lost when the first command is killed halfway: its script ends with it, its record tells, the second goes on', async () => {
    const { bundle, files } = makeBundle();
    // Its script holds on after the first pager until it is killed (20 s at
    // most), however slowly the second starts on a busy machine.
    // Two sessions side by side take no other command's job.
    const first = start(bundle, files, ['--sessions', '2', '11,12,13,14', 'First'],
      { FAKE_LIST_PAUSE: '500', FAKE_LIST_HOLD: path.join(bundle, 'never'), FAKE_LIST_HOLD_AT: '1' });
    // Killed once its first pager's line is in pages.log: send-page alone,
    // as a monitoring tool's time-out ends it.
    await until(() => ['11', '13'].every((p) => logLines(bundle).some((l) => l[1] === p)), 'pagers 11 and 13 in pages.log');
    const second = start(bundle, files, ['21,22', 'Second'], { FAKE_LIST_PAUSE: '10' });
    await until(() => /waiting for another send-page/.test(second.out()), 'the second waits');
    remember(files);
    const firstScripts = scripts.slice();
    first.child.kill('SIGKILL');
    // Its script ends with it (tether.js): nothing of it talks to the portal
    // once the lock is gone.
    await until(() => firstScripts.every((pid) => !helpers.desk('recovery').alive(pid)), 'the first one\'s script ended', 5000);
    const b = await second.done;
    assert.equal(b.code, 0, b.out);
    assert.match(b.out, /CALL-OUT list-[0-9-]+: 2 of 2 sent, 0 not sent, 0 unknown\r\n$/);
    // What the first sent is in pages.log, with its run folder, and in its
    // record; every page that reached the portal is in both.
    let log = logLines(bundle);
    const firstLines = log.filter((l) => ['11', '12', '13', '14'].includes(l[1]));
    assert.deepEqual(firstLines.map((l) => [l[1], l[2], l.length]).sort(), [['11', 'SENT', 6], ['13', 'SENT', 6]], JSON.stringify(log));
    const reached = pagesOf(files.pages).map((p) => p.pager);
    for (const line of firstLines) {
      const results = fs.readFileSync(path.join(bundle, line[4], 'PagerResults.txt'), 'utf8');
      assert.match(results, new RegExp(`\t${line[1]}\tSAVE CLICKED\t111\t`));
      assert.match(results, new RegExp(`\t${line[1]}\tSENT\t`));
    }
    assert.deepEqual(reached.filter((p) => p.startsWith('1')).sort(), ['11', '13']);
    assert.deepEqual(reached.filter((p) => p.startsWith('2')).sort(), ['21', '22']);
    // The next command writes the lines the first one owed: never clicked,
    // not sent, marked recovered.
    const third = await start(bundle, files, ['--history', '8']).done;
    assert.equal(third.code, 0, third.out);
    log = logLines(bundle);
    const folderOf = (pager) => firstLines.find((l) => l[1] === String(Number(pager) - 1))[4];
    assert.deepEqual(log.filter((l) => l.length === 7).map((l) => [l[1], l[2], l[4], l[6]]).sort(),
      ['12', '14'].map((p) => [p, 'NOT SENT', folderOf(p), 'recovered']));
    assert.match(third.out, /^\S+ +12 +NOT SENT \(recovered\) +list-[0-9-]+ +runs\/[0-9-]+ +send-page had ended; the script stopped before its last line: it never reached the click on save\r$/m);
  });
});

// A clock that moves only when every task run on it waits on it: the time
// jumps to the next wake-up then, so that what each waiter sees depends on
// the clock alone, never on the machine's speed.
function virtualClock(start = Date.now()) {
  let t = start;
  let sleepers = [];
  let running = 0;
  const clock = {
    now: () => t,
    sleep: (ms) => new Promise((resolve) => sleepers.push({ at: t + ms, resolve })),
    // Runs the tasks (each awaits only this clock and the lock) to their end.
    run: async (...tasks) => {
      running += tasks.length;
      let over = false;
      const all = Promise.all(tasks.map((task) => Promise.resolve().then(task).finally(() => { running -= 1; })));
      all.then(() => { over = true; }, () => { over = true; });
      while (!over) {
        await new Promise((resolve) => setTimeout(resolve, 2));
        if (running > 0 && sleepers.length === running) {
          t = Math.max(t, Math.min(...sleepers.map((s) => s.at)));
          const due = sleepers.filter((s) => s.at <= t);
          sleepers = sleepers.filter((s) => s.at > t);
          for (const s of due) s.resolve();
        }
      }
      return all;
    },
  };
  return clock;
}

// A key of a folder of its own, for a lock no other test shares.
function freshKey() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-lock-key-'));
  bundles.push(folder);
  return lock.lockKey(folder, {});
}

describe('the queue: first come, first served, each waiter within its own bound', () => {
  it('the queue folder beside the lock: in the temporary folder on Windows, beside the socket elsewhere', () => {
    const key = lock.lockKey('C:\\Paging\\Bundle-1', {}, 'win32');
    const pipe = lock.lockName(key, 'win32');
    assert.equal(lock.queueName(pipe, 'win32', 'C:\\Users\\desk\\AppData\\Local\\Temp'),
      `C:\\Users\\desk\\AppData\\Local\\Temp\\${pipe.slice('\\\\.\\pipe\\'.length)}.queue`);
    const socket = lock.lockName(key, 'linux', '/var/tmp');
    assert.equal(lock.queueName(socket, 'linux'), socket.replace(/\.lock$/, '.queue'));
  });

  it('three waiters take the lock in the order they asked, one at a time; one that comes as the holder lets go, after them', async () => {
    const key = freshKey();
    const clock = virtualClock();
    const t0 = clock.now();
    const holder = await lock.acquire({ key, say: () => {}, waitMs: 1000, clock, boundMs: 60000 });
    assert.equal(holder.held, true);
    const taken = [];
    const said = {};
    let holding = 1;
    let most = 1;
    // Each holds the lock 5 s; a waiter that asks later polls so that it
    // is the first to try once the holder lets go (at 1550 ms): only its
    // place in the queue keeps it back.
    const waiter = (label, delay) => async () => {
      if (delay) await clock.sleep(delay);
      said[label] = [];
      const got = await lock.acquire({ key, pagers: [label], say: (l) => said[label].push(l), waitMs: 60000, pollMs: 1000, clock });
      taken.push(label);
      if (!got.held) return;
      holding += 1;
      most = Math.max(most, holding);
      await clock.sleep(5000);
      holding -= 1;
      got.release();
    };
    await clock.run(waiter('1', 0), waiter('2', 300), waiter('3', 600), async () => {
      await clock.sleep(1550);
      holding -= 1;
      holder.release();
    }, waiter('4', 1550));
    assert.deepEqual(taken, ['1', '2', '3', '4']);
    assert.equal(most, 1);
    assert.ok(clock.now() - t0 >= 1550 + 4 * 5000);
    assert.deepEqual(said['1'].slice(1), ['the other send-page is done with the portal: going on']);
    assert.equal(said['3'][1], '2 other send-page commands asked for the portal first: this one goes after them');
    assert.ok(said['4'].includes('3 other send-page commands asked for the portal first: this one goes after them'), said['4'].join('\n'));
    // The last one out leaves no queue folder behind.
    assert.ok(!fs.existsSync(lock.queueName(lock.lockName(key))));
  });

  it('two call-outs of 50 back to back: a third command\'s wait ends at its own bound, whichever holders come and go', async () => {
    const key = freshKey();
    const clock = virtualClock();
    const fifty = Array.from({ length: 50 }, (_, i) => String(i + 1));
    const bound = 57 * 60000;
    const first = await lock.acquire({ key, pagers: fifty, say: () => {}, waitMs: bound, clock, boundMs: bound });
    assert.equal(first.held, true);
    const said = [];
    let third;
    let waited;
    let second;
    await clock.run(async () => {
      second = await lock.acquire({ key, pagers: fifty, say: () => {}, waitMs: bound, pollMs: 60000, clock, boundMs: bound });
      assert.equal(second.held, true);
      await clock.sleep(bound - 60000);
      second.release();
    }, async () => {
      await clock.sleep(60000);
      const began = clock.now();
      third = await lock.acquire({ key, pagers: ['4711'], say: (l) => said.push(l), waitMs: bound, pollMs: 60000, clock });
      waited = clock.now() - began;
    }, async () => {
      await clock.sleep(bound - 60000);
      first.release();
    });
    assert.equal(third.held, false);
    assert.ok(third.timedOut);
    assert.equal(waited, bound);
    assert.match(third.why, /^another send-page \(process [0-9]+, started [0-9:]{8}, pagers 1 2 3 4 5 6 \.\.\. \(50\)\) still held the portal after 57 minutes$/);
    // It said that it waits for each holder in turn (the two call-outs'
    // lines are the same words).
    assert.match(said[0], /^waiting for another send-page .* to finish with the portal$/);
    assert.equal(said[1], '1 other send-page command asked for the portal first: this one goes after them');
  });

  it('a holder past its own deadline is waited for all the same, never signed in beside, to the waiter\'s own bound', async () => {
    const key = freshKey();
    const clock = virtualClock();
    const holder = await lock.acquire({ key, pagers: ['999'], say: () => {}, waitMs: 1000, clock, boundMs: 60000 });
    const said = [];
    let waiter;
    await clock.run(async () => {
      waiter = await lock.acquire({ key, pagers: ['4711'], say: (l) => said.push(l), waitMs: 10 * 60000, pollMs: 5000, clock });
    });
    assert.equal(waiter.held, false);
    assert.ok(waiter.timedOut);
    assert.match(waiter.why, /pager 999\) still held the portal after 10 minutes$/);
    assert.equal(said.length, 2, said.join('\n'));
    assert.match(said[1], /^WARNING: another send-page \(process [0-9]+, started [0-9:]{8}, pager 999\) is past its own time bound: waiting for it all the same, never signing in beside it, until [0-9:]{8} at most$/);
    assert.equal((await lock.ask(lock.lockName(key))).info.pagers[0], '999');
    holder.release();
  });

  // A ticket ahead that no longer counts (the lock free): taken at once.
  // Those that count: the waiter stays behind them to its bound.
  const own = (() => {
    const fields = helpers.desk('common').procStat(process.pid);
    return (fields && fields[19]) || null;
  })();
  const deadPid = childProcess.spawnSync(process.execPath, ['-e', '']).pid;
  const ago = (ms) => new Date(Date.now() - ms);
  const tickets = [
    // what, the ticket's text, its mtime (how long ago), counts, is removed
    ['its owner is gone', () => JSON.stringify({ pid: deadPid, start: null, asked: Date.now(), waitMs: 3600000 }), 0, false, true],
    ['its process number belongs to a later process', () => JSON.stringify({ pid: process.pid, start: 'x', asked: Date.now(), waitMs: 3600000 }), 0,
      own === null, own !== null],
    ['far past its owner\'s bound', () => JSON.stringify({ pid: process.pid, start: own, asked: Date.now() - 3600000 - lock.TICKET_PAST_BOUND_MS - 1000,
      waitMs: 3600000 }), 0, false, true],
    ['empty, long after it was made', () => '', lock.TICKET_EMPTY_MS + 2000, false, true],
    ['not marked by its waiter for a while', () => JSON.stringify({ pid: process.pid, start: own, asked: Date.now(), waitMs: 3600000 }),
      lock.TICKET_QUIET_MS + 2000, false, false],
    ['a live waiter\'s', () => JSON.stringify({ pid: process.pid, start: own, asked: Date.now(), waitMs: 3600000 }), 0, true, false],
    ['empty, just made', () => '', 0, true, false],
  ];
  for (const [what, text, mtimeAgo, counts, removed] of tickets) {
    it(`a ticket ahead: ${what}: ${counts ? 'waited behind' : 'does not count'}`, async () => {
      const key = freshKey();
      const queue = lock.queueName(lock.lockName(key));
      fs.mkdirSync(queue);
      bundles.push(queue);
      const ticket = path.join(queue, '7');
      fs.writeFileSync(ticket, text());
      if (mtimeAgo) fs.utimesSync(ticket, ago(mtimeAgo), ago(mtimeAgo));
      const said = [];
      const got = await lock.acquire({ key, say: (l) => said.push(l), waitMs: 300, pollMs: 100 });
      got.release();
      if (counts) {
        assert.equal(got.held, false);
        assert.ok(got.timedOut);
        assert.deepEqual(said, ['1 other send-page command asked for the portal first: this one goes after them']);
        assert.equal(got.why, '1 other send-page command that asked first still waited for the portal after 0 s');
      } else {
        assert.equal(got.held, true);
        assert.deepEqual(said, []);
      }
      assert.equal(fs.existsSync(ticket), !removed);
      // Its own ticket (the next number) is gone.
      assert.ok(!fs.existsSync(path.join(queue, '8')));
    });
  }

  it('a queue folder that cannot be used: a warning, then the lock as a command without a ticket takes it', async () => {
    const key = freshKey();
    const queue = lock.queueName(lock.lockName(key));
    // A file where the folder would be (as root, rights do not stop it).
    fs.writeFileSync(queue, '');
    bundles.push(queue);
    const warning = `WARNING: the portal lock's queue ${queue} cannot be used (ENOTDIR): waiting without a place in the queue`;
    const said = [];
    const free = await lock.acquire({ key, say: (l) => said.push(l), waitMs: 1000, pollMs: 100 });
    assert.equal(free.held, true);
    assert.deepEqual(said, [warning]);
    // Held by another: waited for, then taken when it lets go.
    said.length = 0;
    setTimeout(() => free.release(), 300);
    const after = await lock.acquire({ key, say: (l) => said.push(l), waitMs: 10000, pollMs: 100 });
    assert.equal(after.held, true);
    after.release();
    assert.equal(said[0], warning);
    assert.match(said[1], /^waiting for another send-page \(process [0-9]+, started [0-9:]{8}\) to finish with the portal$/);
    assert.equal(said.at(-1), 'the other send-page is done with the portal: going on');
  });
});
