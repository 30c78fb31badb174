'use strict';
// End to end: a list script takes up other commands' jobs from jobs.txt
// beside it while it runs (as a send-page that finds its account's session
// busy hands its job over), against the rehearsal portal with one session
// per account, each case in a namespace of its own (isolated.js). What the
// desk reads is checked: the portal's pages in their order, the one sign-in,
// the script's own record with its JOB lines, and each job's record in the
// job's own folder. REHEARSAL_PROGRAM as in e2e.test.js. Its cases are not
// sharded: the run of the whole folder (e2e_tests_1) runs them all, as it
// does probe.test.js's.
const assert = require('assert/strict');
const { describe, it } = require('node:test');
const { rehearseIsolated } = require('../isolated');
const { program, CONCURRENCY, F, MINUTE } = require('../suite');

// The list's bound for its own pagers and those of the jobs it takes, in ms
// (165 s, 60 s for each pager after the first).
function boundMs(pagers) {
  return (165 + 60 * (pagers - 1)) * 1000;
}

// A rehearsal of the list script made by --list, with the jobs and appends
// of rehearse.js's jobs and queue options.
function rehearse(own, options) {
  const jobPagers = Object.values(options.jobs || {}).reduce((n, job) => n + (job && job.pagers ? job.pagers.length : 0), 0);
  const bound = boundMs(own.length + jobPagers);
  return rehearseIsolated(Object.assign({ program, timeoutMs: bound + 30000, faults: ['one-session'] }, options,
    { args: ['--list', own.join(','), options.message || 'own message', '127.0.0.1'] }), bound + 90000);
}

// A script that was written by --list for its own pagers, ended by itself
// with exit code `code`, left nothing behind and signed in once.
function check(result, own, code) {
  assert.ok(!result.error, result.error);
  assert.equal(result.generate.code, 0, result.generate.stderr);
  assert.match(result.generate.stdout, new RegExp(`\\r\\n iPagerNo=${own.join(',')}\\r\\n`));
  assert.equal(result.script.timedOut, false, 'the rehearsal had to kill the script');
  assert.equal(result.script.code, code, result.script.stdout);
  assert.deepEqual(result.leftovers, { files: [], processes: [] });
  assert.equal(result.signins, 1);
  assert.equal(result.queueAppendsLeft, 0, 'an append of the queue was never made');
}

// A record as "PAGER EVENT DETAIL" lines after its first line, which must be
// "#PagerResults 2"; each line five fields apart by tabs, CR LF line ends.
function eventsOf(text) {
  assert.ok(text !== null, 'no PagerResults.txt');
  assert.ok(text.endsWith('\r\n'), JSON.stringify(text.slice(-40)));
  const lines = text.slice(0, -2).split('\r\n');
  assert.equal(lines[0], '#PagerResults 2');
  return lines.slice(1).map((line) => {
    const fields = line.split('\t');
    assert.equal(fields.length, 5, JSON.stringify(line));
    assert.match(fields[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    return `${fields[1]} ${fields[2]}${fields[4] ? ` ${fields[4]}` : ''}`;
  });
}

// A job's record as a command reads it: RUN with the script's process and
// the job's number of pagers first, then for each pager its events, END last.
function jobEvents(result, name, pagerCount) {
  const events = eventsOf(result.jobRecords[name]);
  assert.equal(events[0], `- RUN pid=${result.scriptPid} pagers=${pagerCount}`);
  return events.slice(1);
}

function sentEvents(pager, place, of) {
  return [`${pager} STARTED ${place} of ${of}`, `${pager} SAVE CLICKED`, `${pager} SENT`];
}

// The comments a pager of a job carries: the date and time of when the job
// was asked, as the script types its own start's, and the job's message.
function commentsOf(asked, message) {
  const d = new Date(asked);
  return `${d.toLocaleDateString()} ${d.toLocaleTimeString()} ${message}`;
}

function paged(result) {
  return result.pages.map((page) => page.pagerNumber);
}

function askedOf(result, name) {
  return result.queued.find((line) => line.job === name).asked;
}

const DROPPED = 'the command ended before the session took its page up';
const LATE = "its command's time ran out before the session took its page up";

describe('the list script takes jobs from its queue', { skip: program ? false : 'needs REHEARSAL_PROGRAM', concurrency: CONCURRENCY }, () => {
  // A job of two pagers queued while the first of five own pagers is typed:
  // served in turn with the own pagers, one pager each, after at most one
  // more own pager; its record in its folder; its comments with the time it
  // was asked (an hour before the script) and its own message. Its drop,
  // once its first pager is started, changes nothing. A job whose time ran
  // out and one without PagerJob.json are never paged.
  it('pages a job queued during a list of 5 in turn with the own pagers, in one sign-in', { timeout: 6 * MINUTE }, async () => {
    const own = ['11', '22', '33', '44', '55'];
    const message = 'Tür zu, "now" \\ back';
    const result = await rehearse(own, {
      jobs: { joined: { pagers: ['501', '502'], message }, late: { pagers: ['601'], message: 'late' }, missing: null },
      queue: [
        { on: `${F}:300 - Pager 11: started`, lines: [{ job: 'joined', askedAgoMs: 3600000 }, { job: 'late', deadlineInMs: -1 }, { job: 'missing' }] },
        { on: `${F}:300 - Pager 501: started`, lines: [{ drop: 'joined' }] },
      ],
    });
    check(result, own, 0);
    // The own record: the jobs read as they were queued, among the own pagers.
    const ownEvents = eventsOf(result.results);
    const jobLines = ownEvents.filter((e) => / JOB /.test(e));
    assert.equal(jobLines.length, 3, ownEvents.join('\n'));
    assert.equal(jobLines[0], '- JOB joined taken');
    assert.equal(jobLines[1], '- JOB late taken');
    assert.match(jobLines[2], /^- JOB missing refused: its PagerJob\.json cannot be read: ENOENT/);
    // Round robin from the choice at which the job was read: before it, the
    // own pagers started by then; after it, a joined pager after each own
    // one while both wait. It was read by the second choice at the latest.
    const before = ownEvents.slice(0, ownEvents.indexOf(jobLines[0])).filter((e) => / STARTED /.test(e)).length;
    assert.ok(before >= 1 && before <= 2, ownEvents.join('\n'));
    assert.deepEqual(paged(result), [...own.slice(0, before), '501', own[before], '502', ...own.slice(before + 1)]);
    // The joined job's record, and what was typed for it.
    assert.deepEqual(jobEvents(result, 'joined', 2), [...sentEvents('501', 1, 2), ...sentEvents('502', 2, 2), '- END 0']);
    const asked = askedOf(result, 'joined');
    for (const page of result.pages.filter((p) => p.pagerNumber.startsWith('50'))) assert.equal(page.comments, commentsOf(asked, message));
    for (const page of result.pages.filter((p) => !p.pagerNumber.startsWith('50'))) assert.ok(page.comments.endsWith(' own message'), page.comments);
    // (The job's time is an hour before the script's own.)
    assert.notEqual(result.pages[0].comments, commentsOf(asked, 'own message'));
    // Its time ran out before it was taken up: not sent, never paged.
    assert.deepEqual(jobEvents(result, 'late', 1), [`601 NOT SENT ${LATE}`, '- END 1']);
    assert.equal(result.jobRecords.missing, null);
    // The own pagers' console lines and the last line as without a job; the
    // joined pagers have their :300 lines too.
    const lines = result.script.stdout.split('\n');
    for (const pager of ['501', '502']) {
      assert.ok(lines.includes(`${F}:300 - Pager ${pager}: Page sent.`), pager);
      assert.ok(result.datagrams.includes(`<5>${F}:300 - Pager ${pager}: Page sent.`), pager);
    }
    assert.ok(lines.includes(`${F}:300 - Pager 601: Page NOT sent: ${LATE}`));
    assert.equal(result.script.stdout.trimEnd().split('\n').pop(), `${F}:1000 - 5 of 5 pagers sent, 0 not sent (), 0 unknown ()`);
    assert.equal(ownEvents[ownEvents.length - 1], '- END 0');
  });

  // A job dropped before any of its pagers is started is never paged; two
  // jobs queued one second apart are saved in the order queued; a job whose
  // record cannot be made is never paged (no save without its record).
  it('never pages a job dropped before take-up, and saves two jobs in the order queued', { timeout: 6 * MINUTE }, async () => {
    const own = ['11', '22', '33', '44'];
    const result = await rehearse(own, {
      jobs: { dropped: { pagers: ['701', '702'], message: 'dropped' }, first: { pagers: ['801'], message: 'first' },
        second: { pagers: ['901'], message: 'second' }, blocked: { pagers: ['601'], message: 'blocked', blockResults: true } },
      queue: [
        { on: `${F}:300 - Pager 11: started`, lines: [{ job: 'dropped' }, { drop: 'dropped' }, { job: 'first' }, { job: 'blocked' }] },
        { afterMs: 1000, lines: [{ job: 'second' }] },
      ],
    });
    check(result, own, 0);
    assert.deepEqual(jobEvents(result, 'dropped', 2), [`701 NOT SENT ${DROPPED}`, `702 NOT SENT ${DROPPED}`, '- END 1']);
    assert.deepEqual(paged(result).filter((p) => p.startsWith('7')), []);
    const order = paged(result);
    assert.ok(order.includes('801') && order.includes('901'), order.join(','));
    assert.ok(order.indexOf('801') < order.indexOf('901'), order.join(','));
    assert.deepEqual(order.filter((p) => own.includes(p)), own);
    assert.deepEqual(jobEvents(result, 'first', 1), [...sentEvents('801', 1, 1), '- END 0']);
    assert.deepEqual(jobEvents(result, 'second', 1), [...sentEvents('901', 1, 1), '- END 0']);
    assert.equal(result.pages.find((p) => p.pagerNumber === '801').comments, commentsOf(askedOf(result, 'first'), 'first'));
    assert.ok(!order.includes('601'), order.join(','));
    assert.equal(result.jobRecords.blocked, null);
    assert.ok(eventsOf(result.results).includes('- JOB blocked taken'));
    assert.match(result.script.stdout, /\n[^\n]+:300 - Pager 601: Page NOT sent: the results file could not be written: EISDIR[^\n]*\n/);
  });

  // --list with one pager gives a list script of one pager. A job queued
  // while its last own pager is typed is taken up (the queue is read once
  // more when nothing is left); a job queued once it has ended is never
  // taken up: no RUN line in its folder.
  it('takes up a job queued during its last pager, and none queued after it ended', { timeout: 4 * MINUTE }, async () => {
    const result = await rehearse(['11'], {
      jobs: { during: { pagers: ['801'], message: 'just in time' }, after: { pagers: ['901'], message: 'too late' } },
      queue: [{ on: `${F}:300 - Pager 11: started`, lines: [{ job: 'during' }] }, { on: null, lines: [{ job: 'after' }] }],
    });
    check(result, ['11'], 0);
    assert.deepEqual(paged(result), ['11', '801']);
    assert.deepEqual(eventsOf(result.results).slice(1), ['11 STARTED 1 of 1', '11 SAVE CLICKED', '11 SENT', '- JOB during taken', '- END 0']);
    assert.deepEqual(jobEvents(result, 'during', 1), [...sentEvents('801', 1, 1), '- END 0']);
    assert.equal(result.jobRecords.after, null);
    assert.equal(result.queued.length, 2);
  });

  // The desk's line may reach the file in two writes: the part without its
  // "\n" is not read yet (neither taken nor refused); once the rest is
  // there, the line is taken up whole.
  it('takes up a job line only once its line end is there', { timeout: 4 * MINUTE }, async () => {
    const own = ['11', '22'];
    const result = await rehearse(own, {
      jobs: { split: { pagers: ['801'], message: 'in two writes' } },
      queue: [{ on: `${F}:300 - Pager 11: started`, lines: [{ job: 'split', cutAt: 25 }] },
        { on: `${F}:300 - Pager 22: started`, lines: [] }],
    });
    check(result, own, 0);
    assert.deepEqual(paged(result), ['11', '22', '801']);
    assert.deepEqual(eventsOf(result.results).filter((e) => / JOB /.test(e)), ['- JOB split taken']);
    assert.deepEqual(jobEvents(result, 'split', 1), [...sentEvents('801', 1, 1), '- END 0']);
  });
});
