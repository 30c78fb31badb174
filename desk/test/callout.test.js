'use strict';
// Call-outs (callout.js), the screen (screen.js) and the history
// (history.js), with the stand-in generator and scripts of
// fake-generator.js: the screen's lines from the recorded console output
// of real scripts (recorded/), the exit-code rule, the bound on pages at
// once, pages.log and --history, and the local time's offset in time zones
// east and west of UTC. Run inside a private network namespace, like
// send-page.test.js.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { config, logLines, pagesOf } = helpers;
const desk = helpers.desk('send-page');
const callout = helpers.desk('callout');
const { Screen, stepOf, stateOfStep } = helpers.desk('screen');
const RECORDED = path.join(__dirname, 'recorded');
const S = 'sendpageViaKAVIIMs.js';
const SAVE = `${S}:111 - Click #mySaveButton. (1 sec)`;

const { folders } = helpers.leftovers(after);
const makeBundle = (groups) => helpers.bundle(folders, { prefix: 'desk-callout-', groups });

// A clock that moves on one second each time it is read.
function ticking(start = new Date(2026, 11, 17, 9, 41, 7)) {
  let t = start.getTime();
  return () => new Date((t += 1000) - 1000);
}

describe('the screen', () => {
  it('knows the step lines', () => {
    const cases = [
      [`${S}:20 - Click the NAV dropdown button (1 sec)`, 20, 'signed in'],
      [`${S}:21 - Wait for NAV dropdown menu to appear. (1 sec)`, 21, 'signed in'],
      [`${S}:19 - Wait for confirmation-modal (2 sec)`, 19, null],
      [`${S}:100 - Scroll to Paging Portal and wait 2 sec (2 sec)`, 100, null],
      [`${S}:102 - frame _url=http://127.0.0.1:8089/x (0 sec)`, 102, null],
      [`${S}:103 - Got a HIT on the frame URL! (0 sec)`, 103, 'board open'],
      [`${S}:110 - Click Pager Comments field. (1 sec)`, 110, 'board open'],
      [SAVE, 111, 'save clicked'],
      [`${S}:112 - Wait 10 sec for page to be sent before closing browser.`, 112, 'save clicked'],
      [`${S}:210 Error: x`, 210, null],
      [`${S}:1000 - All done.`, 1000, null],
      [`${S}1 - Opening`, null, null],
      ['frame2 :20 - not a step line', null, null],
      [`${S}:20x - no`, null, null],
    ];
    for (const [line, step, state] of cases) {
      assert.equal(stepOf(line), step, line);
      assert.equal(stateOfStep(step)?.text ?? null, state, line);
    }
  });

  // The console of real scripts, kept by send-page in their run folders'
  // script.txt (recorded/README.txt says how they were made).
  const recordings = [
    // file, the states it shows
    ['sent.txt', ['signed in', 'board open', 'save clicked']],
    ['save-500.txt', ['signed in', 'board open', 'save clicked']],
    ['wrong-password.txt', []],
    ['no-board.txt', ['signed in']],
  ];
  for (const [file, states] of recordings) {
    for (const size of [1, 7, 4096]) {
      it(`${file} in pieces of ${size} bytes`, () => {
        const lines = [];
        const clock = ticking();
        const screen = new Screen({ say: (l) => lines.push(l), now: clock, pagers: ['4711', '501689'] });
        screen.started('4711');
        const sink = screen.output('4711', { steps: true });
        const output = fs.readFileSync(path.join(RECORDED, file));
        for (let i = 0; i < output.length; i += size) sink(output.subarray(i, i + size), process.stdout);
        assert.deepEqual(lines.map((l) => l.slice(17)), ['started'].concat(states));
        // Seconds since the start, the pager in a column as wide as the widest.
        lines.forEach((line) => assert.match(line, /^ {2,4}[0-9]+ s {2}4711 {4}[a-z]/));
      });
    }
  }

  it('never goes back, and starts again with a new attempt', () => {
    const lines = [];
    const screen = new Screen({ say: (l) => lines.push(l), now: ticking(), pagers: ['1'] });
    screen.started('1');
    for (const step of [20, 103, 19, 21, 111, 103, 20, 112]) screen.step('1', `${S}:${step} - x`);
    screen.started('1', 'started again (1 of 2)');
    screen.step('1', `${S}:20 - x`);
    screen.ended('1', 'UNKNOWN');
    // The clock moves on a second at each reading, the first at the start.
    assert.deepEqual(lines, [
      '    1 s  1  started', '    2 s  1  signed in', '    3 s  1  board open', '    4 s  1  save clicked',
      '    5 s  1  started again (1 of 2)', '    6 s  1  signed in', '    7 s  1  OUTCOME UNKNOWN',
    ]);
  });

  it('--verbose shows the output as it comes, each line with its pager in a call-out', () => {
    const written = [];
    const stream = { write: (text) => written.push(String(text)) };
    const one = new Screen({ say: () => {}, now: ticking(), pagers: ['1'], verbose: true });
    one.output('1', { steps: true })(Buffer.from('a\r\nb'), stream);
    assert.deepEqual(written, ['a\r\nb']);
    written.length = 0;
    const many = new Screen({ say: () => {}, now: ticking(), pagers: ['1', '2'], verbose: true, several: true });
    const sink = many.output('2', { steps: false });
    sink(Buffer.from('Café '), stream);
    sink(Buffer.from([0xc3]), stream);
    sink(Buffer.from([0xa9, 0x0d, 0x0a]), stream);
    assert.deepEqual(written, ['[2] Café é\r\n']);
    const quiet = new Screen({ say: () => {}, now: ticking(), pagers: ['1'] });
    written.length = 0;
    quiet.output('1', { steps: true })(Buffer.from('a\r\n'), stream);
    assert.deepEqual(written, []);
  });
});

describe('the exit code of a call-out', () => {
  it('follows the rule', () => {
    for (const [outcomes, code] of [
      [['SENT'], 0], [['SENT', 'SENT', 'SENT'], 0],
      [['SENT', 'NOT SENT'], 1], [['GENERATOR FAILED', 'SENT'], 1], [['NOT SENT', 'NOT SENT'], 1],
      [['SENT', 'UNKNOWN'], 3], [['NOT SENT', 'UNKNOWN', 'GENERATOR FAILED'], 3], [['UNKNOWN'], 3],
    ]) assert.equal(callout.calloutExit(outcomes), code, outcomes.join());
  });

  // What a call-out did: its exit code and screen, the generator's calls,
  // pages.log, the pages that reached the stand-in portal and the run folders.
  async function callOut(argv, env = {}, more = {}, groups = undefined) {
    const bundle = makeBundle(groups);
    const files = {
      pages: path.join(bundle, 'received.jsonl'), calls: path.join(bundle, 'calls'), counter: path.join(bundle, 'counter'),
      spans: path.join(bundle, 'spans'), signIns: path.join(bundle, 'sign-ins'),
    };
    fs.writeFileSync(files.spans, '');
    const { overrides, lines } = config(bundle, Object.assign({
      FAKE_PAGES: files.pages, FAKE_GENERATOR_CALLS: files.calls, FAKE_COUNTER: files.counter,
      FAKE_SPANS: files.spans, FAKE_SIGNINS: files.signIns,
    }, env), Object.assign({ now: ticking() }, more));
    const code = await desk.main(argv, overrides);
    const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
    return {
      code, lines, bundle, log: logLines(bundle), calls: read(files.calls), signIns: read(files.signIns),
      pages: pagesOf(files.pages).map((p) => p.pager), spans: files.spans,
      runs: fs.existsSync(path.join(bundle, 'runs')) ? fs.readdirSync(path.join(bundle, 'runs')).sort() : [],
      // Each pager's state lines, in order.
      states: (pager) => lines.filter((l) => /^ +[0-9]+ s {2}\S/.test(l) && l.slice(9).split(/ {2,}/)[0] === pager)
        .map((l) => l.slice(9).replace(/^\S+ +/, '')),
    };
  }

  const NAME = 'list-20261217-094107';
  const sent = (p) => `PAGE SENT to ${p}`;
  const notSent = (p, why) => `PAGE NOT SENT to ${p}: ${why}`;
  const unknown = (p, why) => `PAGE OUTCOME UNKNOWN for ${p}: ${why} — check the portal before sending again`;
  const board = ['started', 'board open', 'save clicked'];
  const cases = [
    // what each pager meets (FAKE_LIST_PLAN), more environment, exit, final lines, each pager's states
    [{}, {}, 0, [sent(1), sent(2), sent(3)], { 1: board.concat('sent (confirmed)') }],
    [{ 2: 'not-sent' }, {}, 1, [sent(1), notSent(2, 'no paging board frame (step 102)'), sent(3)],
      { 2: ['started', 'NOT SENT'], 3: board.concat('sent (confirmed)') }],
    [{ 1: 'not-sent', 2: 'unknown', 3: 'save-500' }, {}, 3,
      [notSent(1, 'no paging board frame (step 102)'), unknown(2, 'no answer to the save within 10 sec (step 112)'),
        unknown(3, 'the portal answered the save with HTTP 500 (step 112)')],
      { 2: board.concat('OUTCOME UNKNOWN'), 3: board.concat('OUTCOME UNKNOWN') }],
    [{ 1: 'save-400' }, {}, 1, [notSent(1, 'the portal answered the save with HTTP 400 (step 112)'), sent(2), sent(3)],
      { 1: board.concat('NOT SENT') }],
    // A record line written short after a click: every pager without a
    // decision is unknown from then on, the ones never reached too.
    [{ 2: 'short-after-save' }, {}, 3, [sent(1), unknown(2, 'the results record is damaged (line 7): the script ended with exit code 3, ' +
      'and no decision for this pager could be read'), unknown(3, 'the results record is damaged (line 7): the script ended with exit code 3, ' +
      'and no decision for this pager could be read')], { 2: board.concat('OUTCOME UNKNOWN') }],
    // The outcome in PagerResults.txt alone.
    [{ 2: 'file-sent' }, {}, 0, [sent(1), sent(2), sent(3)], { 2: board.concat('sent (confirmed)') }],
    // The record read before the console lines that led to it: the screen
    // says what the record says, in its order, and nothing after it.
    [{ 2: 'console-late' }, {}, 0, [sent(1), sent(2), sent(3)], { 2: board.concat('sent (confirmed)') }],
    // Exit 0 without a pager's outcome: never sent without its line.
    [{ 2: 'silent' }, { FAKE_LIST_EXIT: '0' }, 3,
      [sent(1), unknown(2, 'the script ended with exit code 0 after the click on save, before the portal\'s answer'), sent(3)],
      { 2: board.concat('OUTCOME UNKNOWN') }],
    [{}, { FAKE_LIST_SIGNIN: 'fail' }, 1, [1, 2, 3].map((p) => notSent(p, 'sign-in did not complete, step 10 wrong password')),
      { 1: ['NOT SENT'] }],
    [{}, { FAKE_GENERATOR: 'failed-silent' }, 1, [1, 2, 3].map((p) => notSent(p, 'the generator failed; it wrote no report')),
      { 1: ['NOT SENT (the generator failed)'] }],
  ];
  for (const [plan, env, code, finals, states] of cases) {
    it(`one session, ${JSON.stringify(plan)} ${JSON.stringify(env)}: exit ${code}`, async () => {
      const run = await callOut(['1,2,3', 'Flood'], Object.assign({ FAKE_LIST_PLAN: JSON.stringify(plan) }, env));
      assert.equal(run.code, code, run.lines.join('\n'));
      assert.equal(run.lines[0], `CALL-OUT ${NAME}: 3 pagers, in one portal session: 1 2 3`);
      // One generator call with the list, one run folder, one sign-in.
      assert.deepEqual(run.calls, ['1,2,3']);
      assert.equal(run.runs.length, 1);
      assert.equal(run.signIns.length, env.FAKE_GENERATOR ? 0 : 1);
      assert.deepEqual(run.lines.slice(-4, -1), finals);
      const of = (outcome) => [1, 2, 3].filter((p, i) => finals[i].startsWith(outcome)).map(String);
      const list = (some) => (some.length ? ` (${some.join(', ')})` : '');
      assert.equal(run.lines.at(-1), `CALL-OUT ${NAME}: ${of('PAGE SENT').length} of 3 sent, ${of('PAGE NOT').length} not sent` +
        `${list(of('PAGE NOT'))}, ${of('PAGE OUTCOME').length} unknown${list(of('PAGE OUTCOME'))}`);
      // pages.log: a line per pager, the session's run folder, the call-out's name.
      assert.deepEqual(run.log.map((l) => l[1]).sort(), ['1', '2', '3']);
      assert.ok(run.log.every((l) => l.length === 6 && l[4] === path.join('runs', run.runs[0]) && l[5] === NAME), JSON.stringify(run.log));
      assert.deepEqual(['1', '2', '3'].map((p) => run.log.find((l) => l[1] === p)[2]), finals.map((f) => (f.startsWith('PAGE SENT') ? 'SENT'
        : f.startsWith('PAGE OUTCOME') ? 'UNKNOWN' : env.FAKE_GENERATOR ? 'GENERATOR FAILED' : 'NOT SENT')));
      for (const [pager, expected] of Object.entries(states)) assert.deepEqual(run.states(pager), expected, pager);
      // The session's own lines: its sign-in.
      if (!env.FAKE_GENERATOR) assert.match(run.lines[1], /^ +[0-9]+ s {2}session {2}signing in: 1 2 3$/);
      assert.equal(run.lines.filter((l) => /session {2}signed in$/.test(l)).length, env.FAKE_LIST_SIGNIN || env.FAKE_GENERATOR ? 0 : 1);
    });
  }

  it('a session that signs in again shows it, and pages each pager once', async () => {
    const run = await callOut(['--group', 'EOC', 'Flood'], { FAKE_LIST_PLAN: JSON.stringify({ 12: 'session-ended' }) }, {}, 'EOC: 11 12 13\r\n');
    assert.equal(run.code, 0, run.lines.join('\n'));
    assert.deepEqual(run.signIns, ['11,12,13', '11,12,13']);
    const session = run.lines.filter((l) => / s {2}session {2}/.test(l)).map((l) => l.replace(/^ +[0-9]+ s {2}session {2}/, ''));
    assert.deepEqual(session, ['signing in: 11 12 13', 'signed in', 'The portal\'s session ended: signing in again (1 of 2).', 'signed in again']);
    assert.deepEqual(run.states('12'), board.concat('sent (confirmed)'));
    assert.deepEqual(run.pages.sort(), ['11', '12', '13']);
    assert.equal(run.lines.at(-1), 'CALL-OUT EOC: 3 of 3 sent, 0 not sent, 0 unknown');
  });

  // A script that dies or is stopped halfway: a pager with its save clicked
  // and no outcome is unknown, one without a line was never clicked (not
  // sent), and only those are paged again, all in one new session.
  const halfway = [
    // what the pagers meet, --retries, the generator's calls, final lines
    [{ 2: 'die-after-save' }, 0, ['1,2,3'],
      [sent(1), unknown(2, 'the script was ended by SIGKILL after the click on save, before the portal\'s answer'),
        notSent(3, 'the script was ended by SIGKILL: it never reached the click on save')]],
    [{ 2: 'die-after-save' }, 1, ['1,2,3', '3'],
      [sent(1), unknown(2, 'the script was ended by SIGKILL after the click on save, before the portal\'s answer'), sent(3)]],
    [{ 1: ['die-before-save', 'sent'] }, 1, ['1,2,3', '1,2,3'], [sent(1), sent(2), sent(3)]],
    [{ 1: 'die-before-save' }, 0, ['1,2,3'], [1, 2, 3].map((p) => notSent(p, 'the script was ended by SIGKILL: it never reached the click on save'))],
    // The console's words alone (nothing in the record) decide nothing: not
    // clicked, and paged again.
    [{ 2: ['console-only', 'sent'] }, 1, ['1,2,3', '2'], [sent(1), sent(2), sent(3)]],
    [{ 3: 'hang-after-save' }, 1, ['1,2,3'],
      [sent(1), sent(2), unknown(3, 'the script did not end in time and was stopped after the click on save, before the portal\'s answer')]],
    [{ 2: ['hang-before-save', 'sent'] }, 1, ['1,2,3', '2,3'], [sent(1), sent(2), sent(3)]],
  ];
  for (const [plan, retries, calls, finals] of halfway) {
    it(`a script stopped halfway, ${JSON.stringify(plan)} --retries ${retries}`, async () => {
      const run = await callOut(['--retries', String(retries), '1,2,3', 'Flood'], { FAKE_LIST_PLAN: JSON.stringify(plan) },
        { listTimeoutMs: () => 3000 });
      assert.deepEqual(run.calls, calls, run.lines.join('\n'));
      assert.deepEqual(run.lines.slice(-4, -1), finals);
      assert.equal(run.code, finals.some((f) => f.startsWith('PAGE OUTCOME')) ? 3 : finals.every((f) => f.startsWith('PAGE SENT')) ? 0 : 1);
      // Every page that reached the portal was paged once.
      assert.equal(new Set(run.pages).size, run.pages.length, run.pages.join());
      assert.equal(run.log.length, calls.reduce((n, c) => n + new Set(c.split(',')).size, 0));
    });
  }

  it('a single pager keeps a single page\'s codes: 2 for a generator failure', async () => {
    const bundle = makeBundle();
    const { overrides, lines } = config(bundle, { FAKE_GENERATOR: 'failed-silent' });
    assert.equal(await desk.main(['4711', 'x'], overrides), 2);
    assert.equal(lines.at(-1), 'PAGE NOT SENT to 4711: the generator failed; it wrote no report');
    assert.ok(!lines.some((l) => l.startsWith('CALL-OUT')));
    assert.equal(logLines(bundle)[0][5], '-');
  });
});

describe('sessions side by side', () => {
  // The most scripts that ran at the same time, from their start and end
  // times (in the same millisecond, a start before an end: a script ends
  // only once all have started).
  function mostAtOnce(spans) {
    const events = fs.readFileSync(spans, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' '))
      .map(([what, , time]) => [Number(time), what === 'start' ? 1 : -1]).sort((a, b) => a[0] - b[0] || b[1] - a[1]);
    let now = 0;
    let most = 0;
    for (const [, step] of events) {
      now += step;
      most = Math.max(most, now);
    }
    return most;
  }

  const cases = [
    // options, the generator's calls (one a session), the header's words
    [[], ['11,12,13,14,15'], 'in one portal session'],
    [['--sessions', '1'], ['11,12,13,14,15'], 'in one portal session'],
    [['--sessions', '2'], ['11,12,13', '14,15'], 'in 2 portal sessions side by side'],
    [['--sessions', '3'], ['11,12', '13,14', '15'], 'in 3 portal sessions side by side'],
    [['--sessions', '4', '--retries', '1'], ['11,12', '13', '14', '15'], 'in 4 portal sessions side by side'],
  ];
  for (const [options, calls, words] of cases) {
    it(`${options.join(' ') || 'no option'}: ${calls.length} session(s), each pager once`, async () => {
      const bundle = makeBundle('EOC: 11 12 13 14 15 12\r\n');
      const pages = path.join(bundle, 'received.jsonl');
      const spans = path.join(bundle, 'spans');
      const generatorCalls = path.join(bundle, 'calls');
      fs.writeFileSync(spans, '');
      // Each script waits until all sessions' scripts have started, so that
      // they overlap however slowly they start.
      const { overrides, lines } = config(bundle, {
        FAKE_PAGES: pages, FAKE_SPANS: spans, FAKE_GENERATOR_CALLS: generatorCalls, FAKE_LIST_BARRIER: String(calls.length),
        FAKE_LIST_PAUSE: '30',
      });
      assert.equal(await desk.main(options.concat(['--group', 'eoc', 'Flood']), overrides), 0, lines.join('\n'));
      assert.equal(lines[0], `CALL-OUT EOC: 5 pagers, ${words}: 11 12 13 14 15`);
      assert.deepEqual(fs.readFileSync(generatorCalls, 'utf8').split('\n').filter(Boolean).sort(), calls.slice().sort());
      assert.equal(mostAtOnce(spans), calls.length, fs.readFileSync(spans, 'utf8'));
      assert.deepEqual(pagesOf(pages).map((p) => p.pager).sort(), ['11', '12', '13', '14', '15']);
      assert.equal(lines.at(-1), 'CALL-OUT EOC: 5 of 5 sent, 0 not sent, 0 unknown');
      // pages.log: each pager with its own session's run folder.
      const log = logLines(bundle);
      assert.deepEqual(log.map((l) => l[1]).sort(), ['11', '12', '13', '14', '15']);
      assert.equal(new Set(log.map((l) => l[4])).size, calls.length);
      for (const call of calls) {
        assert.equal(new Set(log.filter((l) => call.split(',').includes(l[1])).map((l) => l[4])).size, 1, call);
      }
      assert.ok(log.every((l) => l[5] === 'EOC'));
      // The sessions' own lines carry their names.
      const labels = calls.length === 1 ? ['session'] : calls.map((_, k) => `session ${k + 1}`);
      calls.forEach((call, k) => {
        const own = [...new Set(call.split(','))].join(' ');
        assert.ok(lines.some((l) => l.endsWith(`  ${labels[k]}  signing in: ${own}`)), lines.join('\n'));
      });
    });
  }

  const parallel = [
    // argv, exit, the lines that must be there, the generator's calls
    [['--parallel', '3', '1,2,3', 'x'], 0, [callout.PARALLEL_WARNING, 'CALL-OUT list-20261217-094107: 3 pagers, in one portal session: 1 2 3'], ['1,2,3']],
    [['--parallel', '8', '--sessions', '2', '1,2,3', 'x'], 0, [callout.PARALLEL_WARNING], ['1,2', '3']],
    [['--parallel', '1', '4711', 'x'], 0, [callout.PARALLEL_WARNING, 'PAGE SENT to 4711'], ['4711']],
    [['1,2,3', 'x'], 0, ['CALL-OUT list-20261217-094107: 3 pagers, in one portal session: 1 2 3'], ['1,2,3']],
    [['--parallel', '9', '1,2,3', 'x'], 4, [/^NOTHING SENT: --parallel takes a number from 1 to 8\. Usage: /], []],
  ];
  for (const [argv, code, expected, calls] of parallel) {
    it(`--parallel: ${argv.join(' ')}`, async () => {
      const bundle = makeBundle();
      const generatorCalls = path.join(bundle, 'calls');
      const { overrides, lines } = config(bundle, { FAKE_GENERATOR_CALLS: generatorCalls }, { now: ticking() });
      assert.equal(await desk.main(argv, overrides), code, lines.join('\n'));
      for (const line of expected) {
        if (line instanceof RegExp) assert.match(lines.join('\n'), line);
        else assert.ok(lines.includes(line), `${line}\n${lines.join('\n')}`);
      }
      // The warning once, first, and only when --parallel was given.
      assert.equal(lines.filter((l) => l === callout.PARALLEL_WARNING).length, argv.includes('--parallel') && code !== 4 ? 1 : 0);
      if (code !== 4 && argv.includes('--parallel')) assert.equal(lines[0], callout.PARALLEL_WARNING);
      const made = fs.existsSync(generatorCalls) ? fs.readFileSync(generatorCalls, 'utf8').split('\n').filter(Boolean).sort() : [];
      assert.deepEqual(made, calls);
    });
  }

  it('--retries: only the pagers not sent (never clicked, or refused), in one new session, never one unknown', async () => {
    const bundle = makeBundle();
    const counter = path.join(bundle, 'counter');
    const generatorCalls = path.join(bundle, 'calls');
    const pages = path.join(bundle, 'received.jsonl');
    const plans = { 21: ['not-sent', 'sent'], 22: ['save-400', 'sent'], 23: 'not-sent', 24: 'unknown', 25: 'save-500', 26: 'die-after-save' };
    const { overrides, lines } = config(bundle, {
      FAKE_COUNTER: counter, FAKE_LIST_PLAN: JSON.stringify(plans), FAKE_GENERATOR_CALLS: generatorCalls, FAKE_PAGES: pages,
    });
    assert.equal(await desk.main(['--retries', '2', '21,22,23,24,25,26,27', 'x'], overrides), 3, lines.join('\n'));
    // 26 died after its save click: 27 was never reached and goes again.
    assert.deepEqual(fs.readFileSync(generatorCalls, 'utf8').split('\n').filter(Boolean), ['21,22,23,24,25,26,27', '21,22,23,27', '23']);
    assert.equal(logLines(bundle).length, 7 + 4 + 1);
    assert.match(lines.at(-1), /: 3 of 7 sent, 1 not sent \(23\), 3 unknown \(24, 25, 26\)$/);
    assert.ok(lines.some((l) => /^ +[0-9]+ s {2}trying again in 0 s \(1 of 2\), in one session: 21 22 23 27$/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => /^ +[0-9]+ s {2}22 +not sent, the portal did not take the save: the portal answered the save with HTTP 400 \(step 112\)$/.test(l)),
      lines.join('\n'));
    assert.ok(lines.some((l) => /^ +[0-9]+ s {2}trying again in 0 s \(2 of 2\), in one session: 23$/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => /^ +[0-9]+ s {2}21 +not sent, before the click on save: no paging board frame \(step 102\)$/.test(l)));
    assert.ok(lines.some((l) => /^ +[0-9]+ s {2}21 +started again \(1 of 2\)$/.test(l)));
    // The pages clicked are never typed again.
    const reached = pagesOf(pages).map((p) => p.pager);
    for (const pager of ['24', '26']) assert.equal(reached.filter((p) => p === pager).length, 1, pager);
  });

  const retried = [
    // what, pagers, plans, more environment, generator calls, exit, summary
    ['a record damaged after a click: run once', '31,32', { 31: 'short-after-save' }, {}, ['31,32'], 3, /: 0 of 2 sent, 0 not sent, 2 unknown \(31, 32\)$/],
    ['a generator that fails: run again', '31,32', {}, { FAKE_GENERATOR: 'failed-silent' }, ['31,32', '31,32', '31,32'], 1,
      /: 0 of 2 sent, 2 not sent \(31, 32\), 0 unknown$/],
  ];
  for (const [what, list, plans, env, calls, code, summary] of retried) {
    it(`--retries 2, ${what}`, async () => {
      const bundle = makeBundle();
      const generatorCalls = path.join(bundle, 'calls');
      const pages = path.join(bundle, 'received.jsonl');
      const { overrides, lines } = config(bundle, Object.assign({
        FAKE_LIST_PLAN: JSON.stringify(plans), FAKE_GENERATOR_CALLS: generatorCalls, FAKE_PAGES: pages,
      }, env));
      assert.equal(await desk.main(['--retries', '2', list, 'x'], overrides), code, lines.join('\n'));
      assert.deepEqual(fs.readFileSync(generatorCalls, 'utf8').split('\n').filter(Boolean), calls);
      assert.match(lines.at(-1), summary);
      assert.deepEqual(pagesOf(pages).map((p) => p.pager), env.FAKE_GENERATOR ? [] : ['31']);
    });
  }
});

describe('--history', () => {
  const old = '2026-12-16T22:05:00-05:00\t4711\tNOT SENT\tsign-in did not complete, step 6 x\truns\\20261216-220500-1\r\n';
  function entry(i, outcome = 'SENT', name = '-') {
    return `2026-12-17T09:${String(i).padStart(2, '0')}:07+05:30\t${5000 + i}\t${outcome}\t-\truns\\20261217-09${String(i).padStart(2, '0')}07-1\t${name}\r\n`;
  }

  it('prints the last attempts as a table, newest last', async () => {
    const bundle = makeBundle();
    fs.writeFileSync(path.join(bundle, 'pages.log'), old + Array.from({ length: 24 }, (_, i) => entry(i, i % 5 ? 'SENT' : 'UNKNOWN', i > 20 ? 'EOC' : '-')).join(''));
    const { overrides, lines } = config(bundle);
    assert.equal(await desk.main(['--history'], overrides), 0);
    assert.equal(lines.length, 21);
    assert.match(lines[0], /^TIME {23}PAGER {2}OUTCOME {2}CALL-OUT {2}RUN FOLDER {14}REASON$/);
    assert.equal(lines[1], '2026-12-17T09:04:07+05:30  5004   SENT     -         runs\\20261217-090407-1  -');
    assert.equal(lines.at(-1), '2026-12-17T09:23:07+05:30  5023   SENT     EOC       runs\\20261217-092307-1  -');
    // Every column starts where its heading does.
    for (const heading of ['PAGER', 'OUTCOME', 'CALL-OUT', 'RUN FOLDER', 'REASON']) {
      const at = lines[0].indexOf(heading);
      assert.ok(lines.slice(1).every((l) => l[at - 1] === ' ' && l[at] !== ' '), heading);
    }
  });

  it('--history N, lines from before call-outs, and the reason last', async () => {
    const bundle = makeBundle();
    fs.writeFileSync(path.join(bundle, 'pages.log'), old + entry(1));
    const { overrides, lines } = config(bundle);
    assert.equal(await desk.main(['--history', '5'], overrides), 0);
    assert.deepEqual(lines, [
      'TIME                       PAGER  OUTCOME   CALL-OUT  RUN FOLDER              REASON',
      '2026-12-16T22:05:00-05:00  4711   NOT SENT  -         runs\\20261216-220500-1  sign-in did not complete, step 6 x',
      '2026-12-17T09:01:07+05:30  5001   SENT      -         runs\\20261217-090107-1  -',
    ]);
  });

  it('no pages.log yet, and a bad count', async () => {
    const bundle = makeBundle();
    const { overrides, lines } = config(bundle);
    assert.equal(await desk.main(['--history'], overrides), 0);
    assert.match(lines[0], /^No pages yet: .*pages\.log is empty or not there\.$/);
    assert.equal(await desk.main(['--history', '-3'], overrides), 4);
    assert.match(lines.at(-1), /^NOTHING SENT: --history takes a number of attempts from 1 to 100000\. Usage: /);
  });

  it('shows what a call-out wrote', async () => {
    const bundle = makeBundle('EOC: 31 32\r\n');
    const { overrides, lines } = config(bundle);
    assert.equal(await desk.main(['--group', 'EOC', 'x'], overrides), 0);
    lines.length = 0;
    assert.equal(await desk.main(['--history', '2'], overrides), 0);
    assert.equal(lines.length, 3);
    assert.ok(lines.slice(1).every((l) => /^\S+ {2}3[12] {5}SENT {5}EOC {7}runs[\\/][0-9-]+ {2}-$/.test(l)), lines.join('\n'));
  });
});

describe('the local time in pages.log', () => {
  // Fixed instants in time zones east and west of UTC, each worked out in a
  // Node.js of its own with TZ set.
  const cases = [
    ['Asia/Kolkata', Date.UTC(2026, 11, 17, 8, 41, 7), '2026-12-17T14:11:07+05:30'],
    ['America/New_York', Date.UTC(2026, 11, 17, 8, 41, 7), '2026-12-17T03:41:07-05:00'],
    ['America/New_York', Date.UTC(2026, 6, 1, 2, 0, 0), '2026-06-30T22:00:00-04:00'],
    ['America/St_Johns', Date.UTC(2026, 0, 1, 3, 0, 0), '2025-12-31T23:30:00-03:30'],
    ['Pacific/Kiritimati', Date.UTC(2026, 0, 1, 0, 0, 0), '2026-01-01T14:00:00+14:00'],
    ['UTC', Date.UTC(2026, 0, 1, 0, 0, 0), '2026-01-01T00:00:00+00:00'],
  ];
  for (const [zone, instant, expected] of cases) {
    it(`${zone}: ${expected}`, () => {
      const text = childProcess.execFileSync(process.execPath,
        ['-e', `process.stdout.write(require(${JSON.stringify(helpers.deskPath('history'))}).isoLocal(new Date(${instant})))`],
        { env: Object.assign({}, process.env, { TZ: zone }) }).toString();
      assert.equal(text, expected);
    });
  }

  it('pages.log says this process\'s offset, with its sign', async () => {
    const bundle = makeBundle();
    const when = new Date(Date.UTC(2026, 11, 17, 8, 41, 7));
    const { overrides } = config(bundle, {}, { now: () => when });
    assert.equal(await desk.main(['4711', 'x'], overrides), 0);
    const time = logLines(bundle)[0][0];
    const known = { 'Asia/Kolkata': '2026-12-17T14:11:07+05:30', 'America/New_York': '2026-12-17T03:41:07-05:00' };
    if (known[process.env.TZ]) assert.equal(time, known[process.env.TZ]);
    // Whatever the zone: the local time less the offset is the instant.
    const match = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d)$/.exec(time);
    assert.ok(match, time);
    const [y, mo, d, h, mi, s, sign, oh, om] = match.slice(1);
    const local = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s);
    assert.equal(local - (sign === '-' ? -1 : 1) * (+oh * 60 + +om) * 60000, when.getTime());
  });
});

describe('the guard', () => {
  it('ends a script that never ends, and what it started', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-guard-'));
    folders.push(dir);
    const beat = path.join(dir, 'beat');
    const script = path.join(dir, 'never-ends.js');
    fs.writeFileSync(script, `const { spawn } = require('child_process');
spawn(process.execPath, ['-e', 'setInterval(() => require("fs").appendFileSync(${JSON.stringify(beat)}, "x"), 100)'], { stdio: 'inherit' });
setInterval(() => {}, 1000);
`);
    const started = Date.now();
    const result = await helpers.desk('programs').runProgram(process.execPath, [script], { timeoutMs: 1500, spawn: {} });
    assert.ok(result.timedOut);
    assert.ok(Date.now() - started < 15000);
    // Fixed waits on purpose: a child that still runs shows only as a beat
    // file that grows. Half a second for a last write under way, then eight
    // of its 100 ms beats in which the file must not grow.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const size = fs.statSync(beat).size;
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(fs.statSync(beat).size, size, 'the script\'s child still runs');
  });
});
