'use strict';
// pages.log (history.js): a line always starts on a line of its own, also
// after a last line cut short (a full disk, a power cut), and is written in
// one append (many writers at once: every line whole); --history shows a
// cut line as cut and the line after it as it is; the recovery writes no
// second line for a pager whose line stood after a cut one.
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const history = helpers.desk('history');
const recovery = helpers.desk('recovery');

const folders = [];
after(() => {
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

function bundle() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-history-'));
  folders.push(folder);
  return folder;
}

const T = '2027-01-03T10:41:07+01:00';
const RUN = path.join('runs', '20270103-104107-1');
const whole = (pager, outcome = 'SENT') => `${T}\t${pager}\t${outcome}\t-\t${RUN}\t-\r\n`;
const entry = (folder, pager) => ({ when: new Date(T), pager, outcome: 'SENT', reason: '', folder: path.join(folder, RUN), callout: '' });

describe('a line on a line of its own', () => {
  const cases = [
    // what, pages.log before, what stands before the new line afterwards, --history's outcomes afterwards
    ['no pages.log yet', null, '', ['SENT']],
    ['a whole last line', whole('5'), whole('5'), ['SENT', 'SENT']],
    ['a last line cut in its outcome', `${T}\t5\tSE`, `${T}\t5\tSE\r\n`, [history.CUT, 'SENT']],
    ['a last line cut in its run folder', `${T}\t5\tSENT\t-\truns/2027`, `${T}\t5\tSENT\t-\truns/2027\r\n`, [history.CUT, 'SENT']],
    ['a last line cut in its mark', `${T}\t5\tSENT\t-\t${RUN}\t-\trecov`, `${T}\t5\tSENT\t-\t${RUN}\t-\trecov\r\n`, [history.CUT, 'SENT']],
    ['a last line whose LF was cut', `${T}\t5\tSENT\t-\t${RUN}\t-\r`, whole('5'), ['SENT', 'SENT']],
    ['a cut line that an older writer ran the next line into', `${T}\t5\tUNK${whole('6')}`, `${T}\t5\tUNK${whole('6')}`,
      [history.CUT, 'SENT', 'SENT']],
  ];
  for (const [what, before, kept, outcomes] of cases) {
    it(what, () => {
      const folder = bundle();
      const file = path.join(folder, history.LOG);
      if (before !== null) fs.writeFileSync(file, before);
      const line = history.logLine(folder, entry(folder, '7'));
      assert.equal(history.log(folder, entry(folder, '7')), null);
      assert.equal(fs.readFileSync(file, 'utf8'), kept + line);
      const rows = history.lastAttempts(fs.readFileSync(file, 'utf8'), 20);
      assert.deepEqual(rows.map((r) => r[2]), outcomes);
      // The new line read whole, every time.
      assert.deepEqual(rows.at(-1), [line.split('\t')[0], '7', 'SENT', '-', RUN, '-']);
      for (const row of rows.filter((r) => r[2] === history.CUT)) {
        assert.equal(row[0], T);
        assert.equal(row[1], '5');
        assert.match(row[5], /^the line was cut short: 2027-01-03T10:41:07\+01:00 5 /);
      }
    });
  }

  it('--history shows the cut line as cut and reads the next one right', () => {
    const folder = bundle();
    fs.writeFileSync(path.join(folder, history.LOG), `${whole('4')}${T}\t5\tSENT\t-\truns/20`);
    history.log(folder, entry(folder, '6'));
    const said = [];
    assert.equal(history.showHistory({ count: 20 }, { bundle: folder }, { say: (l) => said.push(l) }), 0);
    assert.equal(said.length, 4, said.join('\n'));
    assert.match(said[2], new RegExp(`^${T.replace('+', '\\+')} +5 +${history.CUT} +- +- +the line was cut short: `));
    assert.match(said[3], new RegExp(`^[0-9T:+-]{25} +6 +SENT +- +runs.20270103-104107-1 +-$`));
  });
});

describe('the recovery after a cut line', () => {
  for (const [what, written] of [['the cut line ended by this writer', true], ['a line run into a cut one by an older writer', false]]) {
    it(`${what}: no second line for the pager after it, the cut one's recovered`, () => {
      const folder = bundle();
      helpers.copyModules(folder);
      const run = path.join(folder, RUN);
      fs.mkdirSync(run, { recursive: true });
      const gone = Number(childProcess.spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))']).stdout.toString());
      const t = new Date(Date.now() - 60000).toISOString();
      fs.writeFileSync(path.join(run, 'PagerResults.txt'), `#PagerResults 2\r\n${t}\t-\tRUN\t0\tpid=${gone}\r\n` +
        `${t}\t5\tSAVE CLICKED\t111\t\r\n${t}\t5\tSENT\t112\t\r\n${t}\t6\tSAVE CLICKED\t111\t\r\n${t}\t6\tSENT\t112\t\r\n`);
      fs.writeFileSync(path.join(run, 'send-page-run.json'), JSON.stringify({ pid: gone, pagers: ['5', '6'] }));
      const file = path.join(folder, history.LOG);
      fs.writeFileSync(file, `${T}\t5\tSEN`);
      if (written) history.log(folder, Object.assign(entry(folder, '6'), { folder: run }));
      else fs.appendFileSync(file, whole('6'));
      const done = recovery.recover(folder, { now: () => new Date(), longestMs: 3 * 3600000 });
      assert.deepEqual(done.written.map((e) => e.pager), ['5']);
      const lines = history.readLines(fs.readFileSync(file, 'utf8'));
      assert.deepEqual(lines.filter((l) => !l.cut).map((l) => [l.fields[1], l.fields[6] || '']), [['6', ''], ['5', 'recovered']]);
    });
  }
});

describe('many writers at once', () => {
  it('every line whole, each writer\'s lines all there, after a cut last line', async () => {
    const folder = bundle();
    helpers.copyModules(folder);
    fs.writeFileSync(path.join(folder, history.LOG), `${T}\t5\tSE`);
    const writers = 16;
    const each = 200;
    const go = path.join(folder, 'go');
    const writer = path.join(folder, 'writer.js');
    // A long reason, so that a line is many bytes; each writer's lines
    // carry its number and theirs.
    fs.writeFileSync(writer, `const fs = require('fs');
const path = require('path');
const history = require('./history');
const [go, me] = process.argv.slice(2);
fs.writeFileSync(go + '.ready-' + me, '');
while (!fs.existsSync(go)) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2);
for (let n = 0; n < ${each}; n += 1) {
  const problem = history.log(__dirname, { when: new Date(), pager: String(1000 + Number(me)), outcome: 'SENT',
    reason: 'writer ' + me + ' line ' + n + ' ' + 'x'.repeat(300), folder: path.join(__dirname, 'runs', '20270103-104107-' + me), callout: 'C' + me });
  if (problem) throw new Error(problem);
}
`);
    const children = Array.from({ length: writers }, (_, me) => new Promise((resolve) => {
      childProcess.spawn(process.execPath, [writer, go, String(me)], { stdio: 'inherit' }).on('close', resolve);
    }));
    await helpers.until(() => fs.readdirSync(folder).filter((n) => n.startsWith('go.ready-')).length === writers, 'the writers ready', 60000);
    fs.writeFileSync(go, '');
    assert.deepEqual(await Promise.all(children), Array(writers).fill(0));
    const text = fs.readFileSync(path.join(folder, history.LOG), 'utf8');
    const lines = history.readLines(text);
    assert.equal(lines.filter((l) => l.cut).length, 1);
    assert.deepEqual(lines[0].fields, [T, '5', 'SE']);
    const seen = new Map();
    for (const { fields } of lines.filter((l) => !l.cut)) {
      const match = /^writer ([0-9]+) line ([0-9]+) x{300}$/.exec(fields[3]);
      assert.ok(match, fields.join('|'));
      assert.equal(fields[1], String(1000 + Number(match[1])));
      assert.equal(fields[5], `C${match[1]}`);
      assert.equal(fields[4], path.join('runs', `20270103-104107-${match[1]}`));
      seen.set(match[1], (seen.get(match[1]) || []).concat(Number(match[2])));
    }
    assert.equal(seen.size, writers);
    for (const [, numbers] of seen) assert.deepEqual(numbers, Array.from({ length: each }, (_, n) => n));
    // Every line ends in CR LF. A writer that looks at the end while
    // another's line is being written may take it for a cut one and end it
    // again: a blank line, never a broken one.
    const pieces = text.split('\n');
    assert.equal(pieces.pop(), '');
    assert.ok(pieces.every((piece) => piece === '' || piece.endsWith('\r')), JSON.stringify(pieces.filter((p) => !p.endsWith('\r'))));
  });
});
