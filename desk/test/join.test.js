'use strict';
// Joining a running portal session (join.js, attempt.js): a command that
// finds its account's session in use hands its job to that session, whose
// script takes it up in turn with its own pagers; each command still tells
// its own pagers' truth, and so does pages.log when either of them dies.
// Commands run as processes of their own, in bundles holding the desk's
// modules, with the stand-in generator and list script (fake-generator.js,
// fake-list-script.js: one sign-in, its queue read before each pager, one
// pager of each waiting job in turn). Run inside a private network
// namespace, like the other desk tests.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { logLines, pagesOf, until } = helpers;
const lock = helpers.desk('lock');
const join = helpers.desk('join');
const made = helpers.leftovers(after);
const nameOf = (bundle) => lock.lockName(lock.lockKey(bundle, {}));

function makeBundle(config = {}) {
  const bundle = helpers.runnerBundle(made.folders, {
    prefix: 'desk-join-', keepGoing: false, config: Object.assign({ recordPollMs: '100', lockWaitMs: '60000' }, config),
  });
  const files = { pages: path.join(bundle, 'received.jsonl'), spans: path.join(bundle, 'spans'), signIns: path.join(bundle, 'sign-ins') };
  fs.writeFileSync(files.spans, '');
  return { bundle, files };
}

// send-page in the bundle as a process of its own, the stand-ins' files
// its own (startCommand's { child, done, out() }).
function start(bundle, files, argv, env = {}) {
  return helpers.startCommand(bundle, argv, Object.assign({
    FAKE_PAGES: files.pages, FAKE_SPANS: files.spans, FAKE_SIGNINS: files.signIns, FAKE_PIDS: path.join(bundle, 'pids'),
  }, env), { pids: made.pids });
}

// The holder takes jobs: its lock names its session.
async function joinable(bundle, holder) {
  await until(async () => {
    const info = (await lock.ask(nameOf(bundle))).info;
    return info && info.pid === holder.child.pid && typeof info.join === 'string';
  }, 'the first command\'s session takes jobs');
}

const signInsOf = (files) => (fs.existsSync(files.signIns) ? fs.readFileSync(files.signIns, 'utf8').split('\n').filter(Boolean) : []);
const runOf = (line) => line[4];

describe('a page asked while a call-out runs', () => {
  it('joins its session: one sign-in, its pager taken up after at most one more of the call-out, each command its own last line and log lines', async () => {
    const { bundle, files } = makeBundle();
    const first = start(bundle, files, ['1,2,3,4,5,6', 'Call-out'], { FAKE_LIST_PAUSE: '300' });
    await joinable(bundle, first);
    await until(() => pagesOf(files.pages).length >= 1, 'the call-out\'s first page');
    const second = start(bundle, files, ['4711', 'Joined page'], { FAKE_LIST_PAUSE: '300' });
    const [a, b] = await Promise.all([first.done, second.done]);
    assert.equal(a.code, 0, a.out);
    assert.equal(b.code, 0, b.out);
    assert.match(a.out, /CALL-OUT list-[0-9-]+: 6 of 6 sent, 0 not sent, 0 unknown\r\n$/);
    assert.match(a.out, new RegExp(`taking up the page of another send-page \\(process ${second.child.pid}\\) in this session: 4711`));
    assert.match(b.out, /PAGE SENT to 4711\r\n$/);
    assert.match(b.out, new RegExp(`handed to the portal session of another send-page \\(process ${first.child.pid}\\)`));
    assert.ok(!/waiting for/.test(b.out), b.out);
    assert.deepEqual(signInsOf(files), ['1,2,3,4,5,6']);
    // Each page reached the portal once, the joined one with its own message,
    // after at most one more of the call-out's pagers once it was handed over.
    const pages = pagesOf(files.pages);
    assert.deepEqual(pages.map((p) => p.pager).sort(), ['1', '2', '3', '4', '4711', '5', '6']);
    const joined = pages.find((p) => p.pager === '4711');
    assert.equal(joined.message, 'Joined page');
    const before = pages.slice(0, pages.indexOf(joined)).length;
    assert.ok(before <= 3, pages.map((p) => p.pager).join());
    // pages.log: one line a pager, the joined one in its own run folder with
    // its own record, no call-out name.
    const log = logLines(bundle);
    assert.equal(log.length, 7, JSON.stringify(log));
    const mine = log.filter((l) => l[1] === '4711');
    assert.deepEqual(mine.map((l) => [l[2], l[5]]), [['SENT', '-']]);
    assert.notEqual(runOf(mine[0]), runOf(log.find((l) => l[1] === '1')));
    const record = fs.readFileSync(path.join(bundle, runOf(mine[0]), 'PagerResults.txt'), 'utf8');
    assert.match(record, /^#PagerResults 2\r\n.*\t-\tRUN\t/);
    assert.match(record, /\t4711\tSENT\t/);
    assert.match(record, /\t-\tEND\t[0-9]+\t0\r\n$/);
  });

  it('--json from a joined command: its own pagers only, its own exit code', async () => {
    const { bundle, files } = makeBundle();
    const first = start(bundle, files, ['1,2,3,4', 'Call-out'], { FAKE_LIST_PAUSE: '250', FAKE_LIST_PLAN: '{"4712":"save-500"}' });
    await joinable(bundle, first);
    const second = start(bundle, files, ['--json', '4711,4712', 'Joined call-out'], { FAKE_LIST_PAUSE: '250', FAKE_LIST_PLAN: '{"4712":"save-500"}' });
    const [a, b] = await Promise.all([first.done, second.done]);
    assert.equal(a.code, 0, a.out);
    assert.equal(b.code, 3, b.out);
    const document = JSON.parse(b.out.slice(b.out.indexOf('{'), b.out.lastIndexOf('}') + 1));
    assert.deepEqual(document.pagers.map((p) => [p.pager, p.outcome, p.safeToRetry]), [['4711', 'SENT', false], ['4712', 'UNKNOWN', false]]);
    assert.equal(document.exitCode, 3);
    assert.match(a.out, /CALL-OUT list-[0-9-]+: 4 of 4 sent, 0 not sent, 0 unknown\r\n$/);
  });

  it('the session\'s time-out grows with the pages it takes up', async () => {
    // A guard on the script of twice its own two pagers' time, less than
    // theirs and the three pagers it takes up.
    const { bundle, files } = makeBundle({ listTimeoutMs: '() => 6000' });
    const first = start(bundle, files, ['1,2', 'Call-out'], { FAKE_LIST_PAUSE: '1500' });
    await joinable(bundle, first);
    const second = start(bundle, files, ['4711,4712,4713', 'Joined'], { FAKE_LIST_PAUSE: '1500' });
    const [a, b] = await Promise.all([first.done, second.done]);
    assert.equal(a.code, 0, a.out);
    assert.equal(b.code, 0, `${b.out}\n${a.out}`);
    assert.deepEqual(pagesOf(files.pages).map((p) => p.pager).sort(), ['1', '2', '4711', '4712', '4713']);
  });

  it('two pages asked during a call-out are saved in the order asked', async () => {
    const { bundle, files } = makeBundle();
    const first = start(bundle, files, ['1,2,3,4,5,6,7,8', 'Call-out'], { FAKE_LIST_PAUSE: '250' });
    await joinable(bundle, first);
    const second = start(bundle, files, ['4711', 'Earlier'], { FAKE_LIST_PAUSE: '250' });
    await until(() => /handed to the portal session/.test(second.out()), 'the second is handed over');
    const third = start(bundle, files, ['4712', 'Later'], { FAKE_LIST_PAUSE: '250' });
    const results = await Promise.all([first.done, second.done, third.done]);
    for (const r of results) assert.equal(r.code, 0, r.out);
    const order = pagesOf(files.pages).map((p) => p.pager);
    assert.ok(order.indexOf('4711') < order.indexOf('4712'), order.join());
    assert.equal(signInsOf(files).length, 1);
  });
});

describe('the truth across the hand-over', () => {
  it('a joined command killed before its page was taken up: dropped, never paged, pages.log says so', async () => {
    const { bundle, files } = makeBundle();
    const go = path.join(bundle, 'go');
    // The call-out's script holds before its second pager until told.
    const first = start(bundle, files, ['1,2,3', 'Call-out'], { FAKE_LIST_HOLD: go, FAKE_LIST_HOLD_AT: '1' });
    await joinable(bundle, first);
    await until(() => pagesOf(files.pages).length >= 1, 'the first page');
    const second = start(bundle, files, ['4711', 'Dropped']);
    await until(() => /handed to the portal session/.test(second.out()), 'the second is handed over');
    second.child.kill('SIGKILL');
    await second.done;
    fs.writeFileSync(go, '');
    const a = await first.done;
    assert.equal(a.code, 0, a.out);
    assert.ok(!pagesOf(files.pages).some((p) => p.pager === '4711'));
    const mine = logLines(bundle).filter((l) => l[1] === '4711');
    assert.deepEqual(mine.map((l) => [l[2], l[3], l[6]]), [['NOT SENT', 'the command ended before the session took its page up', 'recovered']]);
  });

  it('a joined command killed after its page was taken up: the page goes on, and its outcome reaches pages.log once', async () => {
    const { bundle, files } = makeBundle();
    const release = path.join(bundle, 'release');
    const first = start(bundle, files, ['1,2,3', 'Call-out'], { FAKE_LIST_PAUSE: '300', FAKE_LIST_PLAN: '{"4711":"hold-after-save"}', FAKE_LIST_RELEASE: release });
    await joinable(bundle, first);
    const second = start(bundle, files, ['4711', 'Taken up']);
    await until(() => pagesOf(files.pages).some((p) => p.pager === '4711'), 'the joined page reaches the portal');
    second.child.kill('SIGKILL');
    await second.done;
    fs.writeFileSync(release, '');
    const a = await first.done;
    assert.equal(a.code, 0, a.out);
    const mine = logLines(bundle).filter((l) => l[1] === '4711');
    assert.deepEqual(mine.map((l) => [l[2], l[6]]), [['SENT', 'recovered']]);
    // A later command's recovery writes it no second time.
    const later = await start(bundle, files, ['--history', '20']).done;
    assert.equal(later.code, 0, later.out);
    assert.equal(logLines(bundle).filter((l) => l[1] === '4711').length, 1);
  });

  it('the holder killed with a joined page clicked: the joined command says UNKNOWN from its record', async () => {
    const { bundle, files } = makeBundle();
    const first = start(bundle, files, ['1,2,3', 'Call-out'], { FAKE_LIST_PAUSE: '300', FAKE_LIST_PLAN: '{"4711":"hold-after-save"}', FAKE_LIST_RELEASE: path.join(bundle, 'never') });
    await joinable(bundle, first);
    const second = start(bundle, files, ['4711', 'Clicked']);
    await until(() => pagesOf(files.pages).some((p) => p.pager === '4711'), 'the joined page reaches the portal');
    first.child.kill('SIGKILL');
    const b = await second.done;
    assert.equal(b.code, 3, b.out);
    assert.match(b.out, /PAGE OUTCOME UNKNOWN for 4711: the portal session of another send-page \(process [0-9]+\) ended after the click on save/);
    const mine = logLines(bundle).filter((l) => l[1] === '4711');
    assert.deepEqual(mine.map((l) => l[2]), ['UNKNOWN']);
  });

  it('the holder killed before it took the page up: the joined command signs in itself and sends it', async () => {
    const { bundle, files } = makeBundle();
    const first = start(bundle, files, ['1,2,3', 'Call-out'], { FAKE_LIST_HOLD: path.join(bundle, 'never'), FAKE_LIST_HOLD_AT: '1' });
    await joinable(bundle, first);
    await until(() => pagesOf(files.pages).length >= 1, 'the first page');
    const second = start(bundle, files, ['4711', 'Fallback']);
    await until(() => /handed to the portal session/.test(second.out()), 'the second is handed over');
    first.child.kill('SIGKILL');
    const b = await second.done;
    assert.equal(b.code, 0, b.out);
    assert.match(b.out, /did not take this page up/);
    assert.equal(pagesOf(files.pages).filter((p) => p.pager === '4711').length, 1);
    assert.deepEqual(logLines(bundle).filter((l) => l[1] === '4711').map((l) => l[2]), ['SENT']);
    assert.equal(signInsOf(files).length, 2);
  });
});

describe('what the holder takes', () => {
  function runFolder(pagers, message = 'Flood') {
    const bundle = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-job-'));
    made.folders.push(bundle);
    const folder = path.join(bundle, 'runs', '20270104-101010-1');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'PagerJob.json'), JSON.stringify({ pagers, message }));
    return folder;
  }
  const good = (over = {}) => Object.assign({
    folder: runFolder(['4711']), pagers: ['4711'], message: 'Flood', syslogServer: '', callout: '', asked: 1000, deadline: 2000, pid: 42,
  }, over);
  const cases = [
    ['a job as a command would give it', good(), null],
    ['a pager out of range', good({ pagers: ['0'] }), /pager/],
    ['a pager twice', good({ pagers: ['4711', '04711'] }), /twice/],
    ['too many pagers', good({ pagers: Array.from({ length: 500 }, (_, i) => String(i + 1)) }), /at most/],
    ['a message with a double quote', good({ message: 'say "now"' }), /double quote/],
    ['a call-out name that is no name', good({ callout: '../x' }), /call-out/],
    ['another syslog server', good({ syslogServer: 'loghost' }), /syslog/],
    ['a folder that is no run folder', good({ folder: os.tmpdir() }), /run folder/],
    ['a folder whose job names other pagers', good({ folder: runFolder(['4712']) }), /other pagers/],
    ['a folder without its job', good({ folder: path.join(runFolder(['4711']), '..', 'missing') }), /cannot be read/],
    ['no times', good({ deadline: 500 }), /times/],
  ];
  for (const [name, job, expected] of cases) {
    it(name, () => {
      const problem = join.jobProblem(job, { syslogServer: '' });
      if (expected === null) assert.equal(problem, null);
      else assert.match(String(problem), expected);
    });
  }

  it('a job refused is answered so, and nothing is queued', async () => {
    const folder = runFolder(['4711']);
    const desk = new join.SessionDesk({ folder, syslogServer: '', boundEachMs: 1000 });
    assert.equal(await desk.open(), true);
    try {
      const answer = await join.hand(desk.advertise().join, good({ message: 'say "now"' }));
      assert.match(answer.refused, /double quote/);
      assert.ok(!fs.existsSync(path.join(folder, join.JOBS)));
      const taken = await join.hand(desk.advertise().join, good({ folder }));
      assert.ok(taken.queued, JSON.stringify(taken.refused));
      const queued = fs.readFileSync(path.join(folder, join.JOBS), 'utf8').split('\n').filter(Boolean).map(JSON.parse);
      assert.deepEqual(queued.map((q) => [q.job, q.folder]), [[taken.queued.id, folder]]);
      // The session may hold the portal a pager's bound longer.
      assert.deepEqual(desk.advertise(), { join: desk.endpoint.name, extendMs: 1000 });
      taken.connection.end();
      await until(() => fs.readFileSync(path.join(folder, join.JOBS), 'utf8').includes('"drop"'), 'the drop of a job whose command went');
    } finally {
      desk.close();
    }
    assert.deepEqual(desk.advertise(), { extendMs: 1000 });
  });

  it('the lock\'s holder names its session and its deadline grown by the jobs it took up', async () => {
    const key = `folder\n${runFolder(['4711'])}`;
    const extra = { join: '/the/session', extendMs: 0 };
    const held = await lock.acquire({ key, pagers: ['1'], say: () => {}, waitMs: 1000, boundMs: 5000, extra: () => extra });
    try {
      assert.equal(held.held, true);
      const first = (await lock.ask(lock.lockName(key))).info;
      assert.equal(first.join, '/the/session');
      assert.equal(first.extendMs, undefined);
      extra.extendMs = 120000;
      const later = (await lock.ask(lock.lockName(key))).info;
      assert.equal(later.deadline - first.deadline, 120000);
    } finally {
      held.release();
    }
  });

  it('the private folders that killed holders left are removed a day on, no other', () => {
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-sweep-'));
    made.folders.push(base);
    const old = new Date(Date.now() - join.LEFT_ENDPOINT_MS - 60000);
    for (const name of ['send-page-join-Old001', 'send-page-join-New001', 'send-page-other']) {
      fs.mkdirSync(path.join(base, name));
      fs.writeFileSync(path.join(base, name, 's'), '');
      if (name !== 'send-page-join-New001') fs.utimesSync(path.join(base, name), old, old);
    }
    join.sweepEndpoints(base);
    assert.deepEqual(fs.readdirSync(base).sort(), ['send-page-join-New001', 'send-page-other']);
  });

  it('another account cannot reach the endpoint', { skip: process.getuid && process.getuid() === 0 ? false : 'needs root to run as another user' }, async () => {
    const desk = new join.SessionDesk({ folder: runFolder(['4711']), syslogServer: '', boundEachMs: 1000 });
    assert.equal(await desk.open(), true);
    try {
      const name = desk.advertise().join;
      assert.equal(fs.statSync(path.dirname(name)).mode & 0o777, 0o700);
      const code = `require('net').connect(${JSON.stringify(name)}).on('error', (e) => { console.log(e.code); process.exit(0); })` +
        ".on('connect', () => { console.log('CONNECTED'); process.exit(0); });";
      const other = childProcess.spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', code], { encoding: 'utf8' });
      assert.equal(other.stdout.trim(), 'EACCES', other.stderr);
      // The account itself can.
      const own = await new Promise((resolve) => net.connect(name).on('connect', function () { this.destroy(); resolve('CONNECTED'); }).on('error', (e) => resolve(e.code)));
      assert.equal(own, 'CONNECTED');
    } finally {
      desk.close();
    }
  });
});
