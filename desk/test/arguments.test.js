'use strict';
// The command line (arguments.js): every command's request and every
// refusal's words, --json taken out of the options, and the pager lists of
// a call-out. Nothing runs here: the requests are compared as they come.
const assert = require('assert/strict');
const { describe, it } = require('node:test');
const helpers = require('./helpers');

const args = helpers.desk('arguments');

describe('the request of each command', () => {
  const fifty = Array.from({ length: 50 }, (_, i) => String(1000 + i));
  const cases = [
    // argv, the fields the request must have or the words the refusal must hold
    [['501689', 'Flood warning'], { pager: '501689', message: 'Flood warning', syslogServer: '', retries: 0 }],
    [['1', 'x', '10.0.0.1'], { pager: '1', message: 'x', syslogServer: '10.0.0.1', retries: 0 }],
    [['0', 'x', '10.0.0.1'], /the pager number 0 is not a pager: pagers are numbered from 1 to 2147483647/],
    [['000', 'x'], /the pager number 000 is not a pager/],
    [['2147483647', 'x', 'syslog.example.org'], { pager: '2147483647', message: 'x', syslogServer: 'syslog.example.org', retries: 0 }],
    [['007', 'x'], { pager: '7', message: 'x', syslogServer: '', retries: 0 }],
    [['--retries', '2', '42', 'x'], { pager: '42', message: 'x', syslogServer: '', retries: 2 }],
    [['--check'], { mode: 'check', syslogServer: '' }],
    [['--check', 'localhost'], { mode: 'check', syslogServer: 'localhost' }],
    [[], /no pager number/],
    [['501689'], /no message/],
    [['abc', 'x'], /"abc" is not digits only/],
    [['/?'], /not digits only|no message/],
    [['-7', 'x'], /not digits only/],
    [['$1F', 'x'], /not digits only/],
    [['2147483648', 'x'], /larger than 2147483647/],
    [['501689', ''], /message is empty/],
    [['501689', ' \t '], /message is empty/],
    [['501689', 'He said "go now" twice'], /double quote/],
    [['5016', '89'], /message "89" is digits only/],
    [['501689', ' 555 1234 '], /message "555 1234" is digits only/],
    [['501689', 'Call 5551234'], { pager: '501689', message: 'Call 5551234', syslogServer: '', retries: 0 }],
    [['501689', 'x'.repeat(30001)], /longer than 30000/],
    [['5016', '89', 'Flood warning'], /syslog server "Flood warning" is not a host name/],
    [['501689', 'He said go', 'now twice'], /in double quotes/],
    [['1', 'a', 'b', 'c'], /4 arguments given, at most three/],
    [['501689', 'x', '-oops'], /not a host name/],
    [['--retries', '9', '1', 'x'], /--retries takes a number from 0 to 5/],
    [['--retries', 'x', '1', 'x'], /--retries takes a number/],
    [['--check', 'a', 'b'], /at most a syslog server/],
    [['--check', 'bad name'], /not a host name/],
    [['501689,501690,4711', 'Flood'], { pagers: ['501689', '501690', '4711'], several: true, sessions: 1, parallel: null, group: '' }],
    [['501689', 'Flood'], { pagers: ['501689'], pager: '501689', several: false }],
    [['501689,501689,0501689', 'x'], { pagers: ['501689'], several: true }],
    [['7,007,8', 'x'], { pagers: ['7', '8'], several: true }],
    [['7,007,0', 'x'], /the pager number 0 is not a pager: pagers are numbered from 1 to 2147483647/],
    [['5380021,0', 'x'], /the pager number 0 is not a pager/],
    [['0,00', 'x'], /the pager number 0 is not a pager/],
    [[fifty.join(','), 'x'], { pagers: fifty, several: true }],
    [[fifty.concat(['1000']).join(','), 'x'], { pagers: fifty }],
    [[fifty.concat(['2000']).join(','), 'x'], /51 pagers given, at most 50 a call-out/],
    [['501689,,4711', 'x'], /pager list "501689,,4711" has an empty place/],
    [['501689,', 'x'], /has an empty place: separate the pagers with commas, without blanks/],
    [[',4711', 'x'], /has an empty place/],
    [['501689,abc,4711', 'x'], /the pager number "abc" is not digits only/],
    [['1,2147483648', 'x'], /the pager number 2147483648 is larger/],
    [['501689, 4711', 'x'], /the pager number " 4711" is not digits only/],
    [['5016,4711', '89'], /message "89" is digits only/],
    [['1,2', 'x', 'bad host'], /syslog server "bad host" is not a host name/],
    [['1,2', 'a', 'b', 'c'], /4 arguments given, at most three/],
    [['--parallel', '1', '1,2', 'x'], { parallel: 1 }],
    [['--parallel', '8', '1,2', 'x'], { parallel: 8 }],
    [['--parallel', '0', '1,2', 'x'], /--parallel takes a number from 1 to 8/],
    [['--parallel', '9', '1,2', 'x'], /--parallel takes a number from 1 to 8/],
    [['--parallel', 'x', '1,2', 'x'], /--parallel takes a number/],
    [['--parallel'], /--parallel takes a number/],
    [['--sessions', '1', '1,2', 'x'], { sessions: 1, parallel: null }],
    [['--sessions', '4', '--group', 'EOC', 'x'], { sessions: 4, group: 'EOC' }],
    [['--sessions', '2', '4711', 'x'], { sessions: 2, pager: '4711', several: false }],
    [['--sessions', '0', '1,2', 'x'], /--sessions takes a number from 1 to 4/],
    [['--sessions', '5', '1,2', 'x'], /--sessions takes a number from 1 to 4/],
    [['--sessions', '1,2', 'x'], /--sessions takes a number from 1 to 4/],
    [['--sessions'], /--sessions takes a number/],
    [['--sessions', '2', '--sessions', '2', '1,2', 'x'], /--sessions is given twice/],
    [['--parallel', '3', '--sessions', '2', '1,2', 'x'], { parallel: 3, sessions: 2 }],
    [['--group', 'EOC', 'Flood'], { group: 'EOC', pagers: [], several: true, message: 'Flood', syslogServer: '' }],
    [['--group', 'fire-2_b', 'Flood', '10.0.0.1'], { group: 'fire-2_b', syslogServer: '10.0.0.1' }],
    [['--group', 'EOC'], /no message given/],
    [['--group'], /--group takes the name of a group/],
    [['--group', 'E O', 'x'], /--group takes the name of a group in groups\.txt/],
    [['--group', 'EOC', '4711', 'x', 'y'], /3 arguments given after --group EOC, at most two/],
    [['--group', 'EOC', 'Flood', 'now'], { syslogServer: 'now' }],
    [['--group', 'EOC', 'He said go', 'now twice'], /not a host name/],
    [['--group', 'EOC', '42'], /message "42" is digits only/],
    [['--verbose', '4711', 'x'], { verbose: true, pager: '4711' }],
    [['4711', 'x'], { verbose: false }],
    [['--parallel', '2', '--retries', '1', '--verbose', '1,2', 'x', '127.0.0.1'],
      { parallel: 2, retries: 1, verbose: true, pagers: ['1', '2'], syslogServer: '127.0.0.1' }],
    [['--retries', '1', '--parallel', '5', '--group', 'EOC', 'x'], { retries: 1, parallel: 5, group: 'EOC' }],
    [['--retries', '1', '--retries', '2', '1', 'x'], /--retries is given twice/],
    [['--bogus', '1', 'x'], /unknown option --bogus/],
    [['--history'], { mode: 'history', count: 20 }],
    [['--history', '5'], { mode: 'history', count: 5 }],
    [['--history', '0'], /--history takes a number of attempts from 1/],
    [['--history', 'x'], /--history takes a number/],
    [['--history', '1', '2'], /--history takes at most a number/],
  ];
  for (const [argv, expected] of cases) {
    it(JSON.stringify(argv).slice(0, 70), () => {
      const result = args.parseArguments(argv);
      if (expected instanceof RegExp) {
        assert.match(result.error || '', expected, JSON.stringify(result));
      } else {
        assert.equal(result.error, undefined, result.error);
        for (const [key, value] of Object.entries(expected)) assert.deepEqual(result[key], value, key);
      }
    });
  }
});

describe('the whole request of a command that is no page', () => {
  const cases = [
    // argv, the request as a whole or the words of the refusal
    [['--probe'], { mode: 'probe', syslogServer: '' }],
    [['--probe', '10.0.0.1'], { mode: 'probe', syslogServer: '10.0.0.1' }],
    [['--probe', 'syslog.example.net'], { mode: 'probe', syslogServer: 'syslog.example.net' }],
    [['--probe', 'a', 'b'], /--probe takes at most a syslog server/],
    [['--probe', 'bad name'], /syslog server "bad name" is not a host name/],
    [['--probe', '-x'], /not a host name/],
    [['--check'], { mode: 'check', syslogServer: '' }],
    [['--check', '10.0.0.1'], { mode: 'check', syslogServer: '10.0.0.1' }],
    [['--history'], { mode: 'history', count: 20 }],
    [['--history', '100000'], { mode: 'history', count: 100000 }],
    [['--history', '100001'], /^--history takes a number of attempts from 1 to 100000$/],
    [['--set-password'], { mode: 'set-password' }],
    [['--forget-password'], { mode: 'forget-password' }],
    [['--set-password', 'secret'], /^--set-password takes nothing more$/],
    [['--forget-password', 'x'], /^--forget-password takes nothing more$/],
  ];
  for (const [argv, expected] of cases) {
    it(JSON.stringify(argv), () => {
      const request = args.parseArguments(argv);
      if (expected instanceof RegExp) assert.match(request.error || '', expected, JSON.stringify(request));
      else assert.deepEqual(request, expected);
    });
  }
});

describe('--json', () => {
  const cases = [
    // argv, what takeJson leaves or the words of its refusal, whether --json was asked for
    [['4711', 'x'], ['4711', 'x'], false],
    [['--json', '4711', 'x'], ['4711', 'x'], true],
    [['--retries', '1', '--json', '4711', 'x'], ['--retries', '1', '4711', 'x'], true],
    // Where a value stands, a --json is not taken: nor is it a group's name.
    [['--group', '--json', 'x'], /^--json goes before the other arguments/, true],
    [['--sessions', '2', '--json', '--verbose', '1,2', 'x'], ['--sessions', '2', '--verbose', '1,2', 'x'], true],
    [['--json', '--check', 'localhost'], ['--check', 'localhost'], true],
    [['--json', '--json', '4711', 'x'], /^--json is given twice$/, true],
    [['4711', 'x', '--json'], /^--json goes before the other arguments/, true],
    [['--json', '4711', '--json'], /^--json goes before the other arguments/, true],
  ];
  for (const [argv, expected, json] of cases) {
    it(JSON.stringify(argv), () => {
      const taken = args.takeJson(argv);
      assert.equal(taken.json, json);
      if (expected instanceof RegExp) assert.match(taken.error || '', expected, JSON.stringify(taken));
      else assert.deepEqual([taken.error, taken.args], [undefined, expected]);
    });
  }

  it('marks the request only when asked for, and is refused where no report is written', () => {
    assert.equal(args.parseArguments(['--json', '4711', 'x']).json, true);
    assert.ok(!('json' in args.parseArguments(['4711', 'x'])));
    assert.deepEqual(args.parseArguments(['--json', '--probe']), { mode: 'probe', syslogServer: '', json: true });
    for (const command of ['--history', '--set-password', '--forget-password']) {
      assert.deepEqual(args.parseArguments(['--json', command]),
        { error: `--json is not taken with ${command}`, json: true, mode: command.slice(2) });
    }
    // A refusal of the command itself still reaches the caller as a document.
    assert.deepEqual(args.parseArguments(['--json', '--history', 'x']),
      { error: '--history takes a number of attempts from 1 to 100000', json: true });
    assert.deepEqual(args.parseArguments(['4711', 'x', '--json']).json, true);
  });

  it('the usage text names every option the command line takes', () => {
    const named = new Set(args.USAGE.match(/--[a-z][a-z-]*/g));
    // --parallel is taken and ignored: it is no longer shown.
    for (const option of [...args.WITH_VALUE, '--json', '--verbose', '--check', '--probe', '--history', '--set-password', '--forget-password']) {
      assert.equal(named.has(option), option !== '--parallel', option);
    }
  });
});
