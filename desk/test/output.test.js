'use strict';
// Where a command's output goes (output.js), with --json and without, and
// send-page's settings: frozen, the given ones in place of the defaults,
// the console's writers not among them.
const assert = require('assert/strict');
const os = require('os');
const { PassThrough } = require('stream');
const { describe, it } = require('node:test');
const helpers = require('./helpers');

const { consoleWriters, createOutput, writeQuietly } = helpers.desk('output');
const desk = helpers.desk('send-page');

// An output on writers that note what reaches each of them.
function caught(json) {
  const got = { say: [], out: [], err: [] };
  const output = createOutput({
    say: (line) => got.say.push(line), out: (text) => got.out.push(text), err: (text) => got.err.push(text),
  }, json);
  return { output, got };
}

describe('the output of a command', () => {
  const stream = new PassThrough();
  const cases = [
    // what is written, and where it reaches without --json and with it
    ['say', (o) => o.say('  1 s  4711  started'),
      { say: ['  1 s  4711  started'], out: [], err: [] }, { say: [], out: [], err: [] }],
    ['tell', (o) => o.tell('waiting for \u001b[1m4711\u0007 to finish'),
      { say: ['waiting for \u001b[1m4711\u0007 to finish'], out: [], err: [] },
      { say: [], out: [], err: ['waiting for \u001b[1m4711\u0007 to finish\r\n'] }],
    ['out', (o) => o.out('{}\n'), { say: [], out: ['{}\n'], err: [] }, { say: [], out: ['{}\n'], err: [] }],
    ['err', (o) => o.err('x'), { say: [], out: [], err: ['x'] }, { say: [], out: [], err: ['x'] }],
    ['echo', (o) => o.echo(stream, 'the script\'s own line\r\n'),
      { say: [], out: [], err: [] }, { say: [], out: [], err: ['the script\'s own line\r\n'] }],
  ];
  for (const [what, write, plain, json] of cases) {
    it(`${what}: without --json and with it`, () => {
      for (const [asked, expected] of [[false, plain], [true, json]]) {
        const { output, got } = caught(asked);
        write(output);
        assert.deepEqual(got, expected, `--json ${asked}`);
        assert.equal(output.json, asked);
        // Only a line told with --json is a warning of the document, made printable.
        assert.deepEqual(output.warnings, asked && what === 'tell' ? ['waiting for  [1m4711  to finish'] : [], `--json ${asked}`);
      }
    });
  }

  it('echoes on the stream the output came on without --json', () => {
    const { output } = caught(false);
    const chunks = [];
    const on = new PassThrough();
    on.on('data', (chunk) => chunks.push(chunk.toString('utf8')));
    output.echo(on, 'Pager 4711: started\r\n');
    assert.deepEqual(chunks, ['Pager 4711: started\r\n']);
  });

  it('drops what a closed stream cannot take', () => {
    const gone = new PassThrough();
    gone.destroy();
    assert.doesNotThrow(() => writeQuietly(gone, 'x'));
    const throwing = { destroyed: false, write: () => { throw new Error('EPIPE'); } };
    assert.doesNotThrow(() => writeQuietly(throwing, 'x'));
  });

  it('takes the writers given, the console\'s for the others', () => {
    const said = [];
    const writers = consoleWriters({ say: (line) => said.push(line) });
    writers.say('a line');
    assert.deepEqual(said, ['a line']);
    assert.equal(typeof writers.out, 'function');
    assert.equal(typeof writers.err, 'function');
    assert.notEqual(writers.out, writers.err);
  });

  it('is frozen: no part of the command can change where the output goes', () => {
    for (const json of [false, true]) {
      const { output } = caught(json);
      assert.ok(Object.isFrozen(output));
      assert.throws(() => { output.say = () => {}; }, TypeError);
    }
  });
});

describe('send-page\'s settings', () => {
  it('are frozen, with what is given in place of the defaults', () => {
    const settings = { 'password variable': 'X' };
    const config = desk.defaultConfig({ bundle: os.tmpdir(), settings, retryPauseMs: 7, passwordCommand: null });
    assert.ok(Object.isFrozen(config));
    assert.throws(() => { config.tell = () => {}; }, TypeError);
    assert.throws(() => { config.retryPauseMs = 1; }, TypeError);
    assert.deepEqual([config.bundle, config.settings, config.retryPauseMs, config.passwordCommand], [os.tmpdir(), settings, 7, null]);
    // The defaults of what was not given.
    assert.equal(config.lockPollMs, 1000);
    assert.equal(typeof config.generatorArgs, 'function');
    assert.equal(typeof config.generatorSpawn, 'function');
  });

  it('leave the console\'s writers to the output', () => {
    const config = desk.defaultConfig({ bundle: os.tmpdir(), settings: {}, say: () => {}, out: () => {}, err: () => {} });
    for (const writer of ['say', 'tell', 'out', 'err', 'echoOutput']) assert.equal(config[writer], undefined, writer);
  });
});
