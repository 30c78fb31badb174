'use strict';
// The documents agree with the code and the shipped files: the reference's
// one exit-code table is exit-codes.js's, every option of send-page's usage
// text is in the reference, its table of the zip's files names every desk
// module, the admin guide quotes the shipped groups.txt and
// the scheduled task's command as they are, every link of the guide and the
// card to a section of the reference or the design finds its heading, the desk
// card prints on two pages, and README.md stays short.
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { describe, it } = require('node:test');
const helpers = require('./helpers');

const { EXIT_CODES } = helpers.desk('exit-codes');
const { USAGE } = helpers.desk('arguments');

const ROOT = path.join(__dirname, '..', '..');
const read = (name) => fs.readFileSync(path.join(ROOT, name), 'utf8');
const DOCS = ['README.md', 'CHANGELOG.md'].concat(fs.readdirSync(path.join(ROOT, 'docs'))
  .filter((name) => name.endsWith('.md')).map((name) => `docs/${name}`));

// The rows of the markdown table that follows the line `heading`, as arrays
// of cells (the header and its rule left out).
function tableAfter(text, heading) {
  const lines = text.split(/\r?\n/);
  const start = lines.indexOf(heading);
  assert.ok(start >= 0, `no line "${heading}"`);
  let i = start + 1;
  while (i < lines.length && !lines[i].startsWith('|')) i += 1;
  const rows = [];
  for (; i < lines.length && lines[i].startsWith('|'); i += 1) rows.push(lines[i]);
  assert.ok(rows.length > 2, `no table after "${heading}"`);
  return rows.slice(2).map((row) => row.replace(/^\|\s*|\s*\|$/g, '').split(/\s+\|\s+/));
}

// The text of the fenced block that follows the line `heading`.
function blockAfter(text, heading) {
  const lines = text.split(/\r?\n/);
  const start = lines.indexOf(heading);
  assert.ok(start >= 0, `no line "${heading}"`);
  const open = lines.indexOf('```', start);
  const close = lines.indexOf('```', open + 1);
  assert.ok(open > start && close > open, `no code block after "${heading}"`);
  return lines.slice(open + 1, close).join('\n');
}

// The anchor GitHub gives a heading: its text as shown (code marks, emphasis
// and a link's address left out), in lower case, every character but a
// letter, a digit, a blank, "-" and "_" dropped, each blank made "-"; a
// heading whose anchor came before gets "-1", "-2", ...
function anchorsOf(text) {
  const anchors = new Set();
  const seen = new Map();
  let fenced = false;
  for (const line of text.split(/\r?\n/)) {
    if (/^(```|~~~)/.test(line)) fenced = !fenced;
    const heading = !fenced && /^#{1,6}\s+(.*?)\s*#*\s*$/.exec(line);
    if (!heading) continue;
    const shown = heading[1].replace(/\[([^\]]*)\]\([^)]*\)/g, '$1').replace(/[`*]/g, '');
    const base = shown.toLowerCase().replace(/[^\p{L}\p{N}\p{M} _-]/gu, '').replace(/ /g, '-');
    const count = seen.get(base) || 0;
    seen.set(base, count + 1);
    anchors.add(count === 0 ? base : `${base}-${count}`);
  }
  return anchors;
}

// The headings of a document as shown, in lower case.
function headingsOf(text) {
  return text.split(/\r?\n/).filter((line) => /^#{1,6}\s/.test(line))
    .map((line) => line.replace(/^#+\s+/, '').replace(/[`*]/g, '').trim().toLowerCase());
}

// The markdown links of a text outside its code blocks and code spans, as
// { target, anchor, text }: `target` the document linked ('' for one of its
// own sections), `anchor` what follows "#" (null for none).
function linksOf(text) {
  const prose = text.replace(/^```[\s\S]*?^```/gm, '').replace(/`[^`\n]*`/g, (span) => span.replace(/[\[\]()]/g, ' '));
  return [...prose.matchAll(/\[((?:[^\[\]]|\[[^\]]*\])*)\]\(([^)\s]*)\)/g)].map((m) => {
    const [target, anchor] = m[2].split('#');
    return { text: m[1].replace(/\s+/g, ' '), target, anchor: anchor === undefined ? null : anchor };
  });
}

describe('the reference\'s exit codes', () => {
  const reference = read('docs/REFERENCE.md');
  const rows = tableAfter(reference, '## Exit codes');

  it('are exit-codes.js\'s table, code, name and meaning, in its order', () => {
    const documented = rows.map(([code, name, meaning]) => ({ code: Number(code), name: name.replace(/`/g, ''), meaning }));
    assert.deepEqual(documented, EXIT_CODES.map(({ code, name, meaning }) => ({ code, name, meaning })));
  });

  it('stand in one table of one document', () => {
    for (const name of DOCS) {
      const tables = read(name).split(/\r?\n/).filter((line) => /^\|\s*(Exit code|Code)\s*\|/i.test(line));
      assert.equal(tables.length, name === 'docs/REFERENCE.md' ? 1 : 0, `${name}: ${tables.join(' / ')}`);
    }
  });
});

describe('the reference\'s commands', () => {
  const reference = read('docs/REFERENCE.md');
  const options = [...new Set(USAGE.match(/--[a-z][a-z-]*/g))];

  it('the usage text names the options of every command', () => {
    for (const option of ['--sessions', '--retries', '--verbose', '--group', '--history', '--check', '--set-password', '--forget-password']) {
      assert.ok(options.includes(option), option);
    }
  });

  for (const option of options) {
    it(`describe ${option}`, () => {
      const section = reference.slice(reference.indexOf('## Commands'), reference.indexOf('## Exit codes'));
      assert.ok(section.includes(`\`${option}`), `${option} is not in the reference's commands`);
    });
  }
});

describe('the reference\'s bundle folder', () => {
  const reference = read('docs/REFERENCE.md');
  const section = reference.slice(reference.indexOf('### The bundle\'s folder'), reference.indexOf('### `SETTINGS.txt`'));
  // What the zip ships of desk/: every module (cmake/Dist.cmake takes every
  // .js file there) and the limits.js that the build writes.
  const shipped = fs.readdirSync(path.join(ROOT, 'desk')).filter((name) => name.endsWith('.js')).concat(['limits.js']);

  for (const name of shipped) {
    it(`names ${name}`, () => {
      assert.ok(section.includes(`\`${name}\``), `${name} is shipped in the zip but not in the reference's table of its files`);
    });
  }
});

describe('the admin guide quotes the shipped files', () => {
  const guide = read('docs/OPERATING.md');

  it('groups.txt as shipped', () => {
    assert.equal(blockAfter(guide, 'The zip\'s `groups.txt`, as shipped:'), read('desk/groups.txt').replace(/\r\n/g, '\n').replace(/\n$/, ''));
  });

  it('the scheduled task\'s command as in send-page-task.xml', () => {
    const task = read('desk/send-page-task.xml.in');
    const command = /<Command>([^<]*)<\/Command>/.exec(task)[1];
    const args = /<Arguments>([^<]*)<\/Arguments>/.exec(task)[1].replace(/&quot;/g, '"');
    assert.equal(blockAfter(guide, '`send-page-task.xml` runs, in the bundle\'s folder:'), `${command} ${args}`);
  });

  it('the task sample speaks of the credential store, not of a password variable', () => {
    const task = read('desk/send-page-task.xml.in');
    assert.doesNotMatch(task, /password\s+variable/);
    assert.match(task, /credential\s+store/);
  });

  it('the task sample\'s comments are XML comments (no "--" inside, which Task Scheduler refuses)', () => {
    const task = read('desk/send-page-task.xml.in');
    const comments = [...task.matchAll(/<!--([\s\S]*?)-->/g)].map((m) => m[1]);
    assert.ok(comments.length > 0);
    for (const comment of comments) assert.ok(!comment.includes('--') && !comment.endsWith('-'), comment);
  });
});

describe('the links to the reference\'s and the design\'s sections', () => {
  const targets = { 'REFERENCE.md': 'docs/REFERENCE.md', 'DESIGN.md': 'docs/DESIGN.md', 'OPERATING.md': 'docs/OPERATING.md' };
  const anchors = Object.fromEntries(Object.entries(targets).map(([name, file]) => [name, anchorsOf(read(file))]));
  const guide = read('docs/OPERATING.md');
  const links = linksOf(guide).filter(({ target, anchor }) => anchor !== null && (target === '' || target in targets));

  it('the guide links to them', () => {
    for (const name of ['REFERENCE.md', 'DESIGN.md', '']) {
      assert.ok(links.some(({ target }) => target === name), `no link to a section of ${name || 'the guide itself'}`);
    }
  });

  it('every link of the guide to a section finds its heading', () => {
    const broken = links.filter(({ target, anchor }) => !anchors[target || 'OPERATING.md'].has(anchor));
    assert.deepEqual(broken.map(({ text, target, anchor }) => `[${text}](${target}#${anchor})`), []);
  });

  it('the guide names no section of the reference or the design without a link to it', () => {
    const unlinked = guide.match(/\b(REFERENCE|DESIGN)\.md,\s+\*[^*]+\*/g) || [];
    assert.deepEqual(unlinked, []);
  });

  it('every other document\'s links to a section of a document find their headings', () => {
    const broken = [];
    for (const name of DOCS.concat(['bench/README.md'])) {
      for (const { text, target, anchor } of linksOf(read(name))) {
        const linked = target === '' ? name : path.posix.join(path.posix.dirname(name), target);
        if (anchor === null || !linked.endsWith('.md')) continue;
        if (!fs.existsSync(path.join(ROOT, linked)) || !anchorsOf(read(linked)).has(anchor)) broken.push(`${name}: [${text}](${target}#${anchor})`);
      }
    }
    assert.deepEqual(broken, []);
  });

  it('every section the desk card names, "REFERENCE.md (exit codes)", is a heading there', () => {
    const card = fs.readFileSync(path.join(ROOT, 'docs', 'DESK-CARD.txt'), 'latin1').replace(/\r\n/g, ' ').replace(/\s+/g, ' ');
    const named = [...card.matchAll(/\b(REFERENCE|DESIGN|OPERATING)\.md \(([^)]+)\)/g)];
    assert.ok(named.length > 0, 'the card names no section');
    for (const [, doc, section] of named) {
      assert.ok(headingsOf(read(targets[`${doc}.md`])).includes(section.toLowerCase()), `${doc}.md has no heading "${section}"`);
    }
  });

  it('the anchors are GitHub\'s', () => {
    const text = '# A\n## 9. Housekeeping: runs and pages.log\n### `--probe [SYSLOG-SERVER]`: the portal probe\n'
      + '### The `SETTINGS.txt` file\n## A\n```\n# not a heading\n```\n';
    assert.deepEqual([...anchorsOf(text)], ['a', '9-housekeeping-runs-and-pageslog', '--probe-syslog-server-the-portal-probe', 'the-settingstxt-file', 'a-1']);
  });
});

describe('the desk card', () => {
  const card = fs.readFileSync(path.join(ROOT, 'docs', 'DESK-CARD.txt'), 'latin1');

  it('prints on one or two pages: at most 80 lines of at most 78 characters, plain ASCII', () => {
    const lines = card.split('\r\n');
    assert.equal(lines.pop(), '', 'the last line ends with CR LF');
    assert.ok(lines.length <= 80, `${lines.length} lines`);
    for (const line of lines) {
      assert.ok(line.length <= 78, `longer than 78: ${line}`);
      assert.match(line, /^[\x20-\x7e]*$/, `not plain ASCII, or a bare CR or LF: ${JSON.stringify(line)}`);
    }
  });

  it('names the three outcomes', () => {
    for (const outcome of ['PAGE SENT', 'PAGE NOT SENT', 'PAGE OUTCOME UNKNOWN']) assert.ok(card.includes(outcome), outcome);
  });
});

describe('README.md', () => {
  const readme = read('README.md').split('\n');

  it('is at most 200 lines, with at most 3 lines of measured times', () => {
    assert.ok(readme.length <= 201, `${readme.length} lines`);
    const timed = readme.filter((line) => /\b\d+ min \d+ s\b|\b\d{1,3}(,\d{3})+ s\b|\b\d+(\.\d+)? s of processor time/.test(line));
    assert.ok(timed.length <= 3, timed.join('\n'));
  });
});
