'use strict';
// The desk's syslog server as a setting: SETTINGS.txt's "Syslog server:" is
// given to the generator by every command that names no server (a page, a
// call-out, a group, the probe), a server on the command line wins, a
// setting that is no host name is not used (with a warning), and --check
// says which server is in force or warns that there is none. The stand-in
// generator (fake-generator.js) records the arguments it was given. Run
// inside a private network namespace, like the other desk tests.
const assert = require('assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { config } = helpers;
const desk = helpers.desk('send-page');

const { folders } = helpers.leftovers(after);

// A bundle whose SETTINGS.txt holds these lines besides the password
// variable (and a portal address, for --check), with a group.
const makeBundle = (lines, portal = 'http://127.0.0.1:9') => helpers.bundle(folders, {
  prefix: 'desk-syslog-', pinned: true, account: { address: portal }, settings: lines, groups: 'EOC: 501689 4711\r\n',
});

// The generator's arguments at each call of a command in a bundle with
// these settings, and the command's screen lines.
async function generatorCalls(settings, argv) {
  const bundle = makeBundle(settings);
  const file = path.join(bundle, 'generator-args');
  const { overrides, lines } = config(bundle, { FAKE_GENERATOR_ARGS: file });
  const code = await desk.main(argv, overrides);
  const calls = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : [];
  return { code, calls, lines };
}

describe('the syslog server of SETTINGS.txt', () => {
  const SET = 'Syslog server: syslog.example.net';
  const CASES = [
    // settings lines, argv, the generator's arguments after the stand-in's own
    ['a page uses the setting', [SET], ['4711', 'Flood'], [['--list', '4711', 'Flood', 'syslog.example.net']]],
    ['a page\'s server wins', [SET], ['4711', 'Flood', '10.0.0.7'], [['--list', '4711', 'Flood', '10.0.0.7']]],
    ['a page without either names none', [], ['4711', 'Flood'], [['--list', '4711', 'Flood']]],
    ['an empty setting (as the bundle is made) names none', ['Syslog server:'], ['4711', 'Flood'], [['--list', '4711', 'Flood']]],
    ['a setting with blanks around it', ['Syslog server:   10.1.2.3  '], ['4711', 'Flood'], [['--list', '4711', 'Flood', '10.1.2.3']]],
    ['a call-out uses the setting', [SET], ['4711,501689', 'Flood'], [['--list', '4711,501689', 'Flood', 'syslog.example.net']]],
    ['a call-out\'s server wins', [SET], ['4711,501689', 'Flood', 'loghost'], [['--list', '4711,501689', 'Flood', 'loghost']]],
    ['a group uses the setting', [SET], ['--group', 'EOC', 'Flood'], [['--list', '501689,4711', 'Flood', 'syslog.example.net']]],
    ['a group\'s server wins', [SET], ['--group', 'EOC', 'Flood', 'loghost'], [['--list', '501689,4711', 'Flood', 'loghost']]],
    ['a retried page keeps the setting', [SET], ['--retries', '1', '4711', 'Flood'],
      [['--list', '4711', 'Flood', 'syslog.example.net'], ['--list', '4711', 'Flood', 'syslog.example.net']], { FAKE_LIST_PLAN: '{"4711":["not-sent","sent"]}' }],
    ['the probe uses the setting', [SET], ['--probe'], [['--probe', 'syslog.example.net']]],
    ['the probe\'s server wins', [SET], ['--probe', '10.0.0.7'], [['--probe', '10.0.0.7']]],
    ['the probe without either names none', [], ['--probe'], [['--probe']]],
  ];
  for (const [name, settings, argv, expected, env] of CASES) {
    it(name, async () => {
      const bundle = makeBundle(settings);
      const file = path.join(bundle, 'generator-args');
      const { overrides, lines } = config(bundle, Object.assign({ FAKE_GENERATOR_ARGS: file }, env || {}));
      await desk.main(argv, overrides);
      const calls = fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse);
      assert.deepEqual(calls, expected, lines.join('\n'));
      assert.ok(!lines.some((line) => line.startsWith('WARNING: SETTINGS.txt')), lines.join('\n'));
    });
  }

  it('leaves out a setting that is no host name, and says so', async () => {
    const { code, calls, lines } = await generatorCalls(['Syslog server: syslog example'], ['4711', 'Flood']);
    assert.equal(code, 0, lines.join('\n'));
    assert.deepEqual(calls, [['--list', '4711', 'Flood']]);
    assert.equal(lines[0], 'WARNING: SETTINGS.txt\'s Syslog server is not used: the syslog server "syslog example" is not a host name ' +
      'or IPv4 address (a message with blanks must be in double quotes, and cannot hold a double quote itself); ' +
      'the script\'s alerts go to 127.0.0.1');
  });
});

describe('--check and the syslog server in force', () => {
  async function check(settings, argv) {
    const server = http.createServer((request, response) => response.end('ok'));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const bundle = makeBundle(settings, `http://127.0.0.1:${server.address().port}`);
      const browser = path.join(bundle, 'msedge.exe');
      fs.writeFileSync(browser, '');
      fs.writeFileSync(path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), '');
      const { overrides, lines } = config(bundle, {}, {
        generator: path.join(bundle, 'Generate_SendPageViaKAVIIMS.exe'), browserPaths: [browser],
        nodeVersion: 'v20.20.2', portalTimeoutMs: 2000, lookupTimeoutMs: 2000,
      });
      const code = await desk.main(argv, overrides);
      return { code, lines, syslog: lines.filter((line) => line.slice(5).startsWith('syslog server')) };
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  }

  const CASES = [
    ['the setting', ['Syslog server: localhost'], ['--check'], 0,
      'ok   syslog server: localhost is 127.0.0.1 (in force, from SETTINGS.txt)'],
    ['the command line over the setting', ['Syslog server: syslog.example.net'], ['--check', 'localhost'], 0,
      'ok   syslog server: localhost is 127.0.0.1 (in force, from the command line, over SETTINGS.txt\'s syslog.example.net)'],
    ['the command line, no setting', [], ['--check', 'localhost'], 0,
      'ok   syslog server: localhost is 127.0.0.1 (in force, from the command line)'],
    ['none: a warning, and the check still passes', ['Syslog server:'], ['--check'], 0,
      'WARN syslog server: none in force (neither the command line nor SETTINGS.txt names one): the alerts go to 127.0.0.1 and are lost'],
    ['a setting that does not resolve', ['Syslog server: no-such-host.invalid'], ['--check'], 5,
      /^FAIL syslog server: no-such-host\.invalid does not resolve \(\w+\) \(in force, from SETTINGS\.txt\)$/],
    ['a setting that is no host name', ['Syslog server: two words'], ['--check'], 5,
      /^FAIL syslog server: SETTINGS\.txt's Syslog server cannot be used: the syslog server "two words" is not a host name/],
  ];
  for (const [name, settings, argv, code, expected] of CASES) {
    it(name, async () => {
      const result = await check(settings, argv);
      assert.equal(result.code, code, result.lines.join('\n'));
      assert.equal(result.syslog.length, 1, result.lines.join('\n'));
      if (expected instanceof RegExp) assert.match(result.syslog[0], expected);
      else assert.equal(result.syslog[0], expected);
      assert.match(result.lines.at(-1), code ? /^CHECK FAILED: 1 of 7 items$/ : /^CHECK PASSED: 7 items$/);
    });
  }
});
