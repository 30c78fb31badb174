'use strict';
// The rehearsal runner itself: its options, the syslog listener on another
// loopback address and the removal of its working folder. Runs inside a
// private network namespace (see CMake's tests); REHEARSAL_PROGRAM is the
// generator built for the rehearsal portal.
const assert = require('assert/strict');
const fs = require('fs');
const { describe, it } = require('node:test');
const { rehearse, parseArgs } = require('../rehearse');

const program = process.env.REHEARSAL_PROGRAM;
const F = 'sendpageViaKAVIIMs.js';

// The shards that make test runs side by side: each case runs in exactly
// one of them, and a shard that names none is refused, not a file of skips.
describe('the suites\' shards', () => {
  const { shardedIt } = require('../suite');
  const names = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  function casesRun(shard) {
    const ran = [];
    process.env.KAV_TEST_SHARD = shard;
    try {
      const shardIt = shardedIt('KAV_TEST_SHARD', (name, options) => { if (!options.skip) ran.push(name); });
      for (const name of names) shardIt(name, {}, () => {});
    } finally {
      delete process.env.KAV_TEST_SHARD;
    }
    return ran;
  }
  for (const count of [1, 2, 3]) {
    it(`${count} shards run every case once`, () => {
      const ran = Array.from({ length: count }, (_, k) => casesRun(`${k + 1}/${count}`));
      assert.deepEqual(ran.flat().sort(), names);
      assert.ok(ran.every((some) => some.length >= Math.floor(names.length / count)), JSON.stringify(ran));
    });
  }
  it('runs every case without a shard', () => assert.deepEqual(casesRun(''), names));
  for (const shard of ['0/2', '3/2', '1/0', 'x', '1/2 ', '1']) {
    it(`refuses ${JSON.stringify(shard)}`, () => assert.throws(() => casesRun(shard), /not K\/N/));
  }
});

describe('rehearse.js options', () => {
  const cases = [
    { argv: ['--program', 'p', '--', '1', 'm'], expect: { program: 'p', args: ['1', 'm'] } },
    { argv: ['--program', 'p', '--syslog-address', '127.0.0.2', '--', '1'],
      expect: { program: 'p', syslogAddress: '127.0.0.2', args: ['1'] } },
    { argv: ['--program', 'p', '--syslog-address', '127.255.1.0', '--work', '/w', '--no-board', '--'],
      expect: { program: 'p', syslogAddress: '127.255.1.0', work: '/w', noBoard: true, args: [] } },
    { argv: ['--program', 'p', '--fault', 'slow-board', '--fault', 'late-save-button=100', '--fault', 'save-500',
      '--dns-stub', 'silent', '--', '1'],
      expect: { program: 'p', faults: new Map([['slow-board', 3000], ['late-save-button', 100], ['save-500', true]]),
        dnsStub: 'silent', args: ['1'] } },
    { argv: ['--program', 'p', '--pager-fault', '12=save-500', '--pager-fault', '7=save-unanswered', '--', '7,12'],
      expect: { program: 'p', pagerFaults: { 12: 'save-500', 7: 'save-unanswered' }, args: ['7,12'] } },
  ];
  for (const { argv, expect } of cases) {
    it(`accepts ${argv.join(' ')}`, () => {
      assert.deepEqual(parseArgs(argv), expect);
    });
  }
  const refused = [
    [['--program', 'p', '--syslog-address', '10.0.0.1']],
    [['--program', 'p', '--syslog-address', '0.0.0.0']],
    [['--program', 'p', '--syslog-address', '255.255.255.255']],
    [['--program', 'p', '--syslog-address', '127.0.0.256']],
    [['--program', 'p', '--syslog-address', '127.0.0']],
    [['--program', 'p', '--syslog-address', 'localhost']],
    [['--program', 'p', '--syslog-address']],
    [['--program', 'p', '--port', '8090']],
    [['--no-board']],
    [['--program', 'p', '--fault', 'no-such-fault']],
    [['--program', 'p', '--fault', 'save-500=10']],
    [['--program', 'p', '--fault', 'slow-board=soon']],
    [['--program', 'p', '--fault', 'slow-board=-1']],
    [['--program', 'p', '--dns-stub', 'sometimes']],
    [['--program', 'p', '--pager-fault', '12=slow-save']],
    [['--program', 'p', '--pager-fault', 'x=save-500']],
    [['--program', 'p', '--pager-fault']],
  ];
  for (const [argv] of refused) {
    it(`refuses ${argv.join(' ')}`, () => {
      assert.throws(() => parseArgs(argv));
    });
  }
});

describe('a rehearsal', { skip: program ? false : 'needs REHEARSAL_PROGRAM' }, () => {
  it('hears the script on another loopback address and removes its folder', { timeout: 120000 }, async () => {
    // The portal is down: the script's first failure datagram comes at once.
    const result = await rehearse({
      program, args: ['1', 'never sent', '127.0.0.2'], portalDown: true, syslogAddress: '127.0.0.2',
    });
    assert.ok(!result.error, result.error);
    assert.equal(result.pages.length, 0);
    assert.ok(result.datagrams.some((d) => d.startsWith(`<1>${F}:6 - `)), result.datagrams.join('\n'));
    assert.ok(result.datagrams.some((d) => d.startsWith(`<5>${F}:0 - `) && d.includes('syslogSrvr=127.0.0.2')),
      result.datagrams.join('\n'));
    assert.match(result.work, /rehearsal-/);
    assert.equal(fs.existsSync(result.work), false, `${result.work} was left behind`);
  });

  it('keeps a folder given to it', { timeout: 30000 }, async () => {
    const work = fs.mkdtempSync('/tmp/rehearse-test-');
    try {
      fs.writeFileSync(`${work}/kept.txt`, 'kept');
      // A generator that writes nothing: the rehearsal ends before the browser.
      const result = await rehearse({ generate: async () => ({ code: 0, stdout: '', stderr: '' }), work });
      assert.equal(result.error, 'the generator wrote no script');
      assert.equal(fs.readFileSync(`${work}/kept.txt`, 'utf8'), 'kept');
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
