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

// The tables of the reference's sections that the admin guide links to,
// each against the code that holds the same facts.
describe('the reference\'s tables that the guide links to', () => {
  const reference = read('docs/REFERENCE.md');
  const guide = read('docs/OPERATING.md');
  const LIMITS = helpers.desk('limits');
  const deskSource = fs.readdirSync(path.join(ROOT, 'desk')).filter((name) => name.endsWith('.js'))
    .map((name) => read(`desk/${name}`)).join('\n');
  const scriptSource = fs.readdirSync(path.join(ROOT, 'generator', 'script')).filter((name) => name.endsWith('.tmpl'))
    .map((name) => read(`generator/script/${name}`)).join('\n');
  // String literals joined where the code adds them up ('a ' + 'b', "a "+"b").
  const joined = (text) => text.replace(/(['"`])\s*\+\s*\1/g, '').replace(/\\"/g, '"');
  const source = joined(`${deskSource}\n${scriptSource}`);
  const anchors = [...new Set(linksOf(guide).filter(({ target, anchor }) => target === 'REFERENCE.md' && anchor)
    .map(({ anchor }) => anchor))];

  // A section of the reference by its anchor: its heading's line to the next
  // heading of its level or above (its own sub-sections in it).
  function section(anchor) {
    const lines = reference.split('\n');
    let fenced = false;
    let start = -1;
    let level = 0;
    for (let i = 0; i < lines.length; i += 1) {
      if (/^```/.test(lines[i])) fenced = !fenced;
      const heading = !fenced && /^(#{1,6})\s/.exec(lines[i]);
      if (!heading) continue;
      if (start >= 0 && heading[1].length <= level) return lines.slice(start, i).join('\n');
      if (start < 0 && anchorsOf(lines[i]).has(anchor)) {
        start = i;
        level = heading[1].length;
      }
    }
    assert.ok(start >= 0, `no section #${anchor}`);
    return lines.slice(start).join('\n');
  }

  // The tables of a text: each an array of rows of cells, header left out.
  function tablesOf(text) {
    const tables = [];
    let rows = [];
    for (const line of text.replace(/^```[\s\S]*?^```/gm, '').split('\n').concat([''])) {
      if (line.startsWith('|')) rows.push(line);
      else if (rows.length) {
        tables.push(rows.slice(2).map((row) => row.replace(/^\|\s*|\s*\|$/g, '').split(/\s+\|\s+/)));
        rows = [];
      }
    }
    return tables;
  }

  const spans = (cell) => [...cell.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
  // The literal pieces of a quoted line: what stands between its
  // placeholders (<...>, …, N, an example's quoted text or number).
  // placeholders (<...>, …, N, an example's quoted text, number, signal,
  // variable's name or path), the punctuation beside them left out.
  const pieces = (text) => text.split(/<[^>]*>|…|\.\.\.|\bN\b|"[^"]*"|\d+|\bSIG[A-Z]+\b|\b[A-Z]+_[A-Z_]+\b|\S*\\\S*/)
    .map((piece) => piece.replace(/^[\s:;,.()]+|[\s:;,.()]+$/g, '')).filter((piece) => piece.length >= 6);
  // Pieces that the code builds out of parts, so that no literal of the code
  // holds them whole: each with where its parts are.
  const BUILT = {
    'sign-in did not complete, step': 'the list script puts "sign-in did not complete, " before the failed step\'s own reason',
    'the pager field holds': 'the list script names the field from its table of field names ("the "+name+" field holds ")',
    'the message field holds': 'as the pager field',
    'the save was not confirmed: confirm': 'the list script puts the dialog\'s kind and text after "the save was not confirmed: "',
    'the run timed out after': 'the list script\'s pagers left untried get "the run " before the watchdog\'s "timed out after …"',
    'the save request failed with net::ERR_': 'the browser\'s own error name follows "the save request failed with "',
    'then its sign-in page (step': 'the list script adds ", then its sign-in page" to the answer\'s status and place',
    'the generator failed; see its report': 'runs.js adds "; see its report …" to "the generator failed"',
    'the generator failed; it wrote no report': 'runs.js adds "; it wrote no report" to "the generator failed"',
    'break could not be removed': 'lock.js names the breaker file from the lock\'s name (`${name}.break`)',
    'break, left by a command that ended, could not be removed': 'as the breaker file above',
    'the paging board has no pager field (#pager_id_to): not there within': 'the probe\'s script names each field from its table of fields',
    'message field (#pager_comments': 'as the pager field',
    'save button (#mySaveButton': 'as the pager field',
    'the paging board\'s pager field (#pager_id_to) is disabled': 'the probe\'s script names the field and what is wrong with it',
    'ProbeKAVIIMS.js holds rows that click save: it was not run': 'probe.js names the script from its SCRIPT',
    'the script did not end in time and was stopped without a probe outcome': 'probe.js adds " without a probe outcome" to how the script ended (runs.js)',
    'send-page: PROBE FAILED': 'send-page puts its own name before the probe\'s last line when it sends the alert',
  };
  const built = new Set();
  function missingFrom(text, cells) {
    const missing = cells.flatMap(spans).flatMap(pieces).filter((piece) => !text.includes(piece));
    missing.filter((piece) => piece in BUILT).forEach((piece) => built.add(piece));
    return missing.filter((piece) => !(piece in BUILT));
  }

  // Which check stands for each linked section that holds a table; a section
  // whose tables have no source in the code says why instead.
  const CHECKS = {
    'exit-codes': () => {
      const [rows] = tablesOf(section('exit-codes'));
      assert.deepEqual(rows.map(([code]) => Number(code)), EXIT_CODES.map(({ code }) => code));
    },
    'paging-one-pager-a-list-a-group': () => {
      const [rows] = tablesOf(section('paging-one-pager-a-list-a-group'));
      const options = rows.map(([first]) => spans(first)[0]).filter((name) => name.startsWith('--')).map((name) => name.split(' ')[0]);
      assert.deepEqual(options.filter((option) => !USAGE.includes(option) && option !== '--parallel'), []);
      const cell = (name) => rows.find(([first]) => first.startsWith(`\`${name}`))[1];
      assert.match(cell('PAGER'), new RegExp(`from ${LIMITS.SMALLEST_PAGER} to ${LIMITS.LARGEST_PAGER}\\b`));
      assert.match(cell('PAGER,PAGER'), new RegExp(`at most ${LIMITS.MAX_PAGERS} pagers, each from ${LIMITS.SMALLEST_PAGER} to ${LIMITS.LARGEST_PAGER}\\b`));
      const arguments_ = read('desk/arguments.js');
      const max = (name) => Number(new RegExp(`const ${name} = (\\d+);`).exec(arguments_)[1]);
      assert.match(cell('--retries N'), new RegExp(`^0 to ${max('MAX_RETRIES')} `));
      assert.match(cell('--sessions N'), new RegExp(`^1 to ${max('MAX_SESSIONS')} `));
      assert.match(cell('--parallel N'), new RegExp(`^1 to ${max('MAX_PARALLEL')}:`));
      assert.deepEqual(missingFrom(joined(deskSource), [cell('--parallel N')]), []);
    },
    'recovered-lines-every-command-but-the-passwords': () => {
      const [rows] = tablesOf(section('recovered-lines-every-command-but-the-passwords'));
      assert.deepEqual(missingFrom(joined(deskSource), rows.map(([line]) => line)), []);
    },
    '--check-syslog-server': () => {
      const [rows] = tablesOf(section('--check-syslog-server'));
      const items = rows.map(([item]) => item.replace(/`/g, ''));
      for (const item of items) assert.match(deskSource, new RegExp(`text: [\`'](password: |)${item.replace('.', '\\.')}[: ]`), item);
      assert.match(section('--check-syslog-server'), new RegExp(`CHECK PASSED: ${items.length} items`));
    },
    '--probe-syslog-server-the-portal-probe': () => {
      const [rows] = tablesOf(section('--probe-syslog-server-the-portal-probe'));
      const steps = rows.map(([step]) => spans(step)[0]).filter(Boolean);
      for (const step of steps) assert.ok(source.includes(`"${step}"`) || source.includes(`'${step}'`), `no probe step "${step}" in the code`);
      assert.deepEqual(missingFrom(source, rows.map((row) => row[1])), []);
    },
    'last-lines-and-reasons': () => {
      const [rows] = tablesOf(section('last-lines-and-reasons'));
      assert.deepEqual(missingFrom(source, rows.map(([reason]) => reason)), []);
    },
    'the-json-document': () => {
      const schema = JSON.parse(read('docs/send-page-report.schema.json'));
      const names = new Set();
      (function walk(node) {
        if (Array.isArray(node)) node.forEach(walk);
        else if (node && typeof node === 'object') {
          if (node.properties && typeof node.properties === 'object') Object.keys(node.properties).forEach((name) => names.add(name));
          Object.values(node).forEach(walk);
        }
      }(schema));
      const documented = tablesOf(section('the-json-document')).flatMap((rows) => rows.flatMap(([field]) => spans(field)));
      assert.deepEqual(documented.filter((name) => !names.has(name)), []);
      assert.deepEqual([...names].filter((name) => !documented.includes(name) && !section('the-json-document').includes(`\`${name}\``)), []);
    },
    'the-bundles-folder-the-release-zip': () => {
      const [top, program] = tablesOf(section('the-bundles-folder-the-release-zip'));
      const dist = read('cmake/Dist.cmake');
      const topFiles = /set\(top_files([^)]*)\)/.exec(dist)[1].trim().split(/\s+/).map((file) => path.posix.basename(file))
        .concat(/set\(names ([^)]*)\)/.exec(dist)[1].split(/\s+/), ['SHA256SUMS.txt', 'program\\']);
      assert.deepEqual(top.flatMap(([file]) => spans(file)).sort(), topFiles.sort());
      const programFiles = fs.readdirSync(path.join(ROOT, 'desk')).filter((name) => name.endsWith('.js'))
        .concat(['limits.js', 'send-page-password.exe', 'Generate_SendPageViaKAVIIMS.exe', 'package.json', 'package-lock.json', 'node_modules\\']);
      assert.deepEqual(program.flatMap(([file]) => spans(file)).sort(), programFiles.sort());
    },
    'pagerresultstxt-the-outcome-record': () => {
      const [rows] = tablesOf(section('pagerresultstxt-the-outcome-record'));
      const events = JSON.parse(/const EVENTS = (\[[^\]]*\])/.exec(read('desk/record.js'))[1].replace(/'/g, '"'))
        .concat(JSON.parse(/const DECISIONS = (\[[^\]]*\])/.exec(read('desk/record.js'))[1].replace(/'/g, '"')));
      assert.deepEqual(rows.map(([event]) => event.replace(/`/g, '')).sort(), events.sort());
    },
    'the-probes-datagrams': () => {
      const [rows] = tablesOf(section('the-probes-datagrams'));
      assert.deepEqual(missingFrom(source.replace(/\s+/g, ' '), rows.map(([datagram]) => datagram)), []);
    },
    'deployment-settings': () => {
      const [rows] = tablesOf(section('deployment-settings'));
      const settings = read('cmake/Settings.cmake');
      const cached = [...settings.matchAll(/^set\((KAV_\w+) "([^"]*)" CACHE/gm)].map((m) => [m[1], m[2]]);
      assert.deepEqual(rows.map(([name]) => name.replace(/`/g, '')), cached.map(([name]) => name));
      for (const [[, shown], [name, value]] of rows.map((row) => [row[0], row[1]]).map((cells, i) => [cells, cached[i]])) {
        if (value) assert.equal(shown, `\`${value}\``, name);
        else assert.ok(!shown.startsWith('`'), `${name}: the default is empty, the table says ${shown}`);
      }
    },
    'time-bounds': () => {
      const [rows] = tablesOf(section('time-bounds'));
      const bound = (what) => rows.find(([first]) => first === what)[1];
      const { LIST_BOUND_FIRST_SEC: first, LIST_BOUND_EACH_SEC: each, LIST_BOUND_SIGNIN_SEC: signin, LIST_SIGNINS_AGAIN: again,
        LIST_BROWSER_END_SEC: end } = LIMITS;
      assert.ok(bound('the list script, n pagers').startsWith(`${first} s + ${each} s for each pager after the first + ${signin} s for each sign-in again`));
      assert.ok(bound('the list script, n pagers').endsWith(`${first} + ${each} (n − 1) + ${signin * again} s`));
      const guard = (n) => first + each * (n - 1) + signin * again + end;
      assert.ok(bound('`send-page`\'s guard on a script').startsWith(`the list script's bound + ${end} s: a page on its own ${guard(1)} s, `
        + `10 pagers ${Math.floor(guard(10) / 60)} minutes, ${LIMITS.MAX_PAGERS} pagers ${Math.floor(guard(LIMITS.MAX_PAGERS) / 60)} minutes`));
      assert.match(bound('the probe\'s script'), new RegExp(`watchdog at ${first} s .* guard on it ${first + end} s \\(${first} s \\+ ${end} s\\)`));
      assert.match(bound('one attempt of a single page'), new RegExp(` ${guard(1)} s for the script`));
    },
  };
  // Linked sections whose tables have no source in the code to check them against.
  const NO_SOURCE = {};

  it('every linked section that holds a table has its check here', () => {
    const withTables = anchors.filter((anchor) => tablesOf(section(anchor)).length > 0);
    assert.deepEqual(withTables.filter((anchor) => !(anchor in CHECKS) && !(anchor in NO_SOURCE)), []);
    assert.ok(withTables.length >= 10, withTables.join(' '));
  });

  for (const [anchor, check] of Object.entries(CHECKS)) {
    it(`#${anchor}: its table agrees with the code`, () => {
      assert.ok(anchors.includes(anchor), `the guide no longer links to #${anchor}`);
      check();
    });
  }

  it('every piece said to be built out of parts is still quoted and still not whole in the code', () => {
    assert.deepEqual(Object.keys(BUILT).filter((piece) => !built.has(piece)), []);
  });
});

// The guide's PowerShell lines are not run here: the machine that tests has
// no PowerShell. Each cmdlet and .NET member they name stands in this table,
// with what the step takes it for, so that a line that names another one is
// looked at before it ships; the quoting table's values are read by
// PowerShell's rule for single quotes.
describe('the admin guide\'s PowerShell lines', () => {
  const guide = read('docs/OPERATING.md');
  const blocks = [...guide.matchAll(/```powershell\n([\s\S]*?)\n\s*```/g)].map((m) => m[1]);
  // Windows PowerShell 5.1's own, as every supported Windows ships it.
  const NAMED = {
    'Get-Content': 'reads SHA256SUMS.txt and pages.log line by line',
    'ForEach-Object': 'each line of SHA256SUMS.txt, of pages.log',
    'Test-Path': '-LiteralPath: whether a listed file is there',
    'Get-FileHash': '-Algorithm SHA256 -LiteralPath: the hash that SHA256SUMS.txt lists, in capitals (-ne ignores case)',
    '[Environment]::SetEnvironmentVariable': '$null for the User scope removes the permanent variable',
    '[Console]::OutputEncoding': 'set to UTF-8: send-page --json writes UTF-8',
    '[Text.Encoding]::UTF8': 'the encoding set above',
    'Out-String': 'joins the document\'s lines before ConvertFrom-Json',
    'ConvertFrom-Json': 'reads --json\'s document',
    'Where-Object': 'the pagers not SENT; the run folders to remove',
    'Format-Table': 'shows pager, outcome, reason',
    'Get-ChildItem': 'runs -Directory: the run folders',
    'Sort-Object': 'CreationTime -Descending: the newest first',
    'Select-Object': '-First 50 -ExpandProperty Name: the 50 newest folders\' names',
    'Split-Path': '-Leaf: a run folder\'s name from pages.log\'s field',
    'Get-Date': '.AddDays(-90): the age limit',
    'Remove-Item': '-Recurse: a run folder with its files',
  };

  it('there are PowerShell lines to look at', () => {
    assert.ok(blocks.length >= 5, `${blocks.length} blocks`);
  });

  it('every cmdlet and .NET member they name is in the table, and the table names no other', () => {
    const named = new Set();
    for (const block of blocks) {
      for (const [name] of block.matchAll(/\b[A-Z][A-Za-z]*[a-z]-[A-Z][A-Za-z]+\b|\[[A-Za-z.]+\]::\w+/g)) named.add(name);
    }
    assert.deepEqual([...named].filter((name) => !(name in NAMED)), []);
    assert.deepEqual(Object.keys(NAMED).filter((name) => !named.has(name)), []);
  });

  it('each row of the quoting table sets the variable to its password, by PowerShell\'s single quotes', () => {
    const start = guide.indexOf('| Password | PowerShell |');
    assert.ok(start >= 0, 'no PowerShell quoting table');
    const lines = guide.slice(start).split('\n');
    const rows = lines.slice(2, lines.findIndex((line) => !line.startsWith('|')));
    assert.ok(rows.length >= 5, rows.join('\n'));
    for (const row of rows) {
      const [value, line] = row.replace(/^\|\s*|\s*\|$/g, '').split(/\s+\|\s+/).map((cell) => cell.replace(/^`|`$/g, ''));
      // In single quotes every character is itself; '' is one quote.
      const quoted = /^\$env:KAVIIMS_PASSWORD = '((?:[^']|'')*)'$/.exec(line);
      assert.ok(quoted, `not a single-quoted assignment: ${line}`);
      assert.equal(quoted[1].replace(/''/g, '\''), value, line);
    }
  });
});
