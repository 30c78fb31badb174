'use strict';
// The admin guide's cmd steps, run under Wine as the guide writes them, in
// the unpacked offline release bundle: every line of its ```bat and ```cmd
// blocks and every command it tells the admin to type in the text
// (`send-page …`, `schtasks …`, `copy …`, `xcopy …`, `ren …`, `reg …`,
// `set "…"`, `runas …`), taken from docs/OPERATING.md itself, so that a step
// edited there is the step run here. Each is matched to what the guide says
// it does, and checked for that; the few that cannot run under Wine are
// listed with why, and checked against the bundle instead. The guide's
// example values (its bundle folder, the syslog servers 10.0.0.1 and
// 10.0.0.7, <old folder>, <test pager>, DOMAIN\paging-svc) stand for this
// desk's: they are replaced by the test's own before a step runs, nothing
// else is.
//
// Needs what desk/test/wine.test.js needs (DESK_DIR, DESK_WINE_RUN,
// DESK_WINE_NODE, DESK_BROWSER_SHIM, KAV_WINEPREFIX, a private network
// namespace with a Wine server of its own; tests/bundle_test.sh desk-guide).
const assert = require('assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { before, after, describe, it } = require('node:test');
const wine = require('./wine-helpers');
const { EXIT_CODES } = require('../exit-codes');

const { desk, prefix, skip } = wine;
const GUIDE = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'OPERATING.md'), 'utf8').replace(/\r\n/g, '\n');
const EXAMPLE_FOLDER = 'C:\\Paging\\Generate_SendPageViaKAVIIMS-2022.8.16.1833-kaviims.example.net-win64';
// A command in the text: one of these names with something after it (the
// name alone is the program's name, not a step).
const TYPED = /^((send-page(\.cmd)?|schtasks|xcopy|copy|ren|reg|runas) \S|set ")/;

// The guide's commands: each fenced cmd block as one step (its lines run in
// order, as typed one after the other in one window), and each command in
// the text outside the blocks, with the section it stands in.
function guideSteps(text) {
  const steps = [];
  let section = '';
  let fence = null;
  let block = [];
  for (const line of text.split('\n')) {
    const heading = !fence && /^(#{2,3}) (.*)$/.exec(line);
    if (heading) section = heading[2];
    const fenceLine = /^\s*```(\w*)\s*$/.exec(line);
    if (fenceLine) {
      if (fence === null) {
        fence = fenceLine[1];
        block = [];
      } else {
        if (fence === 'bat' || fence === 'cmd') steps.push({ section, kind: 'block', text: block.join('\n') });
        fence = null;
      }
      continue;
    }
    if (fence !== null) {
      block.push(line.replace(/^ {3}(?= *\S)/, '').trim());
      continue;
    }
  }
  // Commands in the text, code spans joined across line breaks.
  const prose = text.replace(/^\s*```[\s\S]*?^\s*```/gm, '');
  for (const [, span] of prose.matchAll(/`([^`]+)`/g)) {
    const command = span.replace(/\s*\n\s*/g, ' ').trim();
    if (TYPED.test(command)) steps.push({ section: null, kind: 'typed', text: command });
  }
  return steps;
}

const steps = guideSteps(GUIDE);
const windows = (file) => `C:\\${path.relative(path.join(prefix || '', 'drive_c'), file).split(path.sep).join('\\')}`;

// What cannot run under Wine, and why; what stands in for it is in the case.
const NOT_RUN = [
  [/^cd \/d .*\\program\nnpm ci$/, 'npm ci fetches from the npm registry, and the test has no network: the offline zip, unpacked here, '
    + 'holds what it installs; checked: its program\\ holds package-lock.json and node_modules\\puppeteer-core as pinned'],
  [/^runas /, 'Wine has one account; a window as another account cannot be started: checked that the guide then goes to the bundle\'s folder'],
  [/^set "NAME=value"$/, 'the form that the table\'s rows fill in, not a command: each row is run'],
  [/^send-page --json …$/, 'the form of the commands that follow it: its PowerShell lines are not run (no PowerShell here); '
    + '--json --probe and --json --check are run'],
];

// The guide's own words for a step, with the example values made this
// desk's.
function localised(text, extra = {}) {
  let out = text.split(EXAMPLE_FOLDER).join(windows(desk));
  for (const [from, to] of Object.entries(Object.assign({ '10.0.0.1': '127.0.0.1', '10.0.0.7': '127.0.0.1' }, extra))) {
    out = out.split(from).join(to);
  }
  return out;
}

let count = 0;
const scratch = path.join(path.dirname(desk || '.'), 'guide-test');

// Runs lines as typed at the prompt of one cmd window opened in `cwd`: fed
// to cmd on its standard input, which it reads as it reads the keyboard (a
// lone % stays, as at the prompt); or, batch: the lines saved as a batch
// file and that file called. Everything the window shows goes to a file
// (the Windows Node.js under Wine cannot write to a Unix pipe); the exit
// code is the last command's %ERRORLEVEL%.
async function typed(lines, { cwd = desk, env = {}, batch = false, timeoutMs = 300000 } = {}) {
  count += 1;
  fs.mkdirSync(scratch, { recursive: true });
  const input = path.join(scratch, `in-${count}.txt`);
  const output = path.join(scratch, `out-${count}.txt`);
  let keys = lines.split('\n');
  if (batch) {
    const file = path.join(scratch, `step-${count}.cmd`);
    fs.writeFileSync(file, `${keys.join('\r\n')}\r\n`);
    keys = [`call "${windows(file)}"`];
  }
  fs.writeFileSync(input, `${keys.concat(['exit %ERRORLEVEL%']).join('\r\n')}\r\n`);
  const result = await wine.runWine(['sh', '-c', 'exec sh "$0" cmd /q <"$1" >"$2" 2>&1', process.env.DESK_WINE_RUN, input, output], {
    env: Object.assign({ KAVIIMS_PASSWORD: password }, env), broker: tools.broker, timeoutMs, closeAfterExitMs: 5000, cwd, direct: true,
  });
  const text = `${result.text}${fs.existsSync(output) ? fs.readFileSync(output, 'utf8') : ''}`.replace(/\r/g, '');
  const shown = text.split('\n').filter((line) => line.trim() !== '' && !/^Microsoft Windows [\d.]+$/.test(line));
  process.stdout.write(`# ${lines.replace(/\n/g, ' | ')}: exit ${result.code}\n`);
  for (const line of shown) process.stdout.write(`#   ${line}\n`);
  return { code: result.code, text, lines: shown, last: shown.at(-1) || '' };
}

function logLines(folder = desk) {
  const file = path.join(folder, 'pages.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\r\n').filter(Boolean).map((line) => line.split('\t'));
}

// The guide's steps that pass `test`, each text once (all of them marked
// as run, or as checked in place of running).
function stepsWhere(test) {
  const found = steps.filter(test);
  assert.ok(found.length > 0, 'the guide has no such step');
  found.forEach((step) => handled.add(step));
  return found.filter((step, i) => found.findIndex(({ text }) => text === step.text) === i);
}

const password = crypto.randomBytes(12).toString('base64url');
let tools = null;
let portal = null;
let syslog = null;
// The steps that a case has run (or checked in place of running).
const handled = new Set();

async function startPortal(pagerFaults = new Map()) {
  await wine.closePortal(portal);
  process.env.GUIDE_PORTAL_PASSWORD = password;
  portal = await wine.listenPortal({ passwordEnv: 'GUIDE_PORTAL_PASSWORD', pagerFaults });
}

describe('the admin guide\'s cmd steps, under Wine', { skip, concurrency: false }, () => {
  before(async () => {
    tools = await wine.setUpDesk();
    syslog = await wine.listenSyslog();
    await startPortal();
  });

  after(async () => {
    await wine.closePortal(portal);
    if (syslog) syslog.close();
    if (tools) await tools.undo();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  it('the guide has its steps where the test looks for them', () => {
    assert.ok(steps.filter(({ kind }) => kind === 'block').length >= 10, JSON.stringify(steps));
    assert.ok(steps.some(({ text }) => text === 'send-page --check' || text.endsWith('\nsend-page --check')));
  });

  it('section 2: npm ci is not run (no network); the offline zip holds what it installs', () => {
    const [step] = stepsWhere(({ text }) => NOT_RUN[0][0].test(text));
    assert.ok(step.text.startsWith(`cd /d ${EXAMPLE_FOLDER}\\program`), step.text);
    const lock = JSON.parse(fs.readFileSync(path.join(desk, 'program', 'package-lock.json'), 'utf8'));
    const installed = JSON.parse(fs.readFileSync(path.join(desk, 'program', 'node_modules', 'puppeteer-core', 'package.json'), 'utf8'));
    assert.equal(installed.version, lock.packages['node_modules/puppeteer-core'].version);
  });

  it('section 3: runas is not run (one account under Wine); the guide then goes to the bundle\'s folder', () => {
    const [step] = stepsWhere(({ text }) => /^runas /.test(text));
    assert.equal(step.text, 'runas /user:DOMAIN\\paging-svc cmd');
    assert.match(GUIDE, /`runas \/user:DOMAIN\\paging-svc cmd`, then `cd \/d` to the bundle's folder/);
  });

  it('section 4: cd /d to the bundle, send-page --check: one line per item, CHECK PASSED, the syslog item', { timeout: 180000 }, async () => {
    const [step] = stepsWhere(({ kind, text }) => kind === 'block' && /\nsend-page --check$/.test(text));
    const result = await typed(localised(step.text), { cwd: path.join(prefix, 'drive_c') });
    assert.equal(result.code, 0, result.text);
    assert.match(result.last, /^CHECK PASSED: \d+ items$/);
    for (const item of ['Node.js', 'node_modules', 'program', 'browser', 'password', 'portal', 'syslog server']) {
      assert.ok(result.lines.some((line) => new RegExp(`^(ok  |WARN) ${item.replace('.', '\\.')}\\b`).test(line)), `${item}\n${result.text}`);
    }
    // The bundle has no syslog server: the guide's WARN line, then filled in.
    assert.ok(result.lines.some((line) => line.startsWith('WARN syslog server: none in force')), result.text);
  });

  it('section 2 step 3: SETTINGS.txt\'s Syslog server filled in as the guide writes it: --check names it in force', { timeout: 180000 }, async () => {
    const settings = path.join(desk, 'SETTINGS.txt');
    const before = fs.readFileSync(settings);
    const line = /fill it in with\s+Notepad: `(Syslog server: [^`]+)`/.exec(GUIDE)[1];
    try {
      fs.writeFileSync(settings, before.toString('utf8').replace(/^Syslog server:[^\r\n]*/m, localised(line)));
      const result = await typed('send-page --check');
      assert.equal(result.code, 0, result.text);
      assert.ok(result.lines.includes('ok   syslog server: 127.0.0.1 is 127.0.0.1 (in force, from SETTINGS.txt)'), result.text);
    } finally {
      fs.writeFileSync(settings, before);
    }
  });

  it('section 4: send-page --probe (and with its own syslog server): PROBE PASSED, nothing typed or saved, its alert server', { timeout: 300000 }, async () => {
    const pages = portal.pages.length;
    for (const step of stepsWhere(({ text }) => /^send-page --probe( 10\.0\.0\.7)?$/.test(text))) {
      syslog.datagrams.length = 0;
      const result = await typed(localised(step.text));
      assert.equal(result.code, 0, result.text);
      assert.equal(result.last, 'PROBE PASSED', result.text);
      assert.equal(portal.pages.length, pages, 'the probe saved a page');
      if (step.text.endsWith('10.0.0.7')) assert.ok(syslog.datagrams.some((d) => d.endsWith(':1000 - PROBE PASSED')), syslog.datagrams.join('\n'));
    }
    assert.ok(logLines().some(([, pager, outcome]) => pager === '-' && outcome === 'PROBE PASSED'), 'no probe line in pages.log');
  });

  it('section 3: the variable for one window, and each password of the cmd quoting table, at the prompt and in a batch file', { timeout: 300000 }, async () => {
    // A program that says whether the variable holds the password (by its
    // hash: the value itself is never shown).
    fs.mkdirSync(scratch, { recursive: true });
    const check = path.join(scratch, 'holds.js');
    fs.writeFileSync(check, 'const c=require("crypto");const v=process.env.KAVIIMS_PASSWORD;'
      + 'console.log(c.createHash("sha256").update(v===undefined?"":v).digest("hex")===process.argv[2]?"HOLDS":"DIFFERS");');
    const hash = (value) => crypto.createHash('sha256').update(value).digest('hex');
    const cases = [];
    const [block] = stepsWhere(({ kind, text }) => kind === 'block' && /^set "KAVIIMS_PASSWORD=the-password"$/.test(text));
    cases.push({ line: block.text, value: 'the-password', asPrompt: true });
    const table = GUIDE.slice(GUIDE.indexOf('| Password | At the cmd prompt | In a batch file |'));
    const tableLines = table.split('\n');
    const rows = tableLines.slice(2, tableLines.findIndex((line) => !line.startsWith('|')));
    assert.ok(rows.length >= 4, 'no cmd quoting table');
    for (const row of rows) {
      const [value, prompt, batch] = row.replace(/^\|\s*|\s*\|$/g, '').split(/\s+\|\s+/).map((cell) => cell.trim());
      const plain = value.replace(/^`|`$/g, '');
      const atPrompt = prompt.replace(/^`|`$/g, '');
      const inBatch = batch === 'the same' ? atPrompt : /^`([^`]+)`/.exec(batch)[1];
      cases.push({ line: atPrompt, value: plain, asPrompt: true }, { line: inBatch, value: plain, asPrompt: false });
    }
    for (const step of steps.filter(({ text }) => /^set "KAVIIMS_PASSWORD=/.test(text))) {
      if (cases.some(({ line }) => line === step.text)) handled.add(step);
    }
    for (const c of cases) {
      const result = await typed(`${c.line}\nC:\\nodejs\\node.exe "${windows(check)}" ${hash(c.value)}`,
        { batch: !c.asPrompt, env: { KAVIIMS_PASSWORD: undefined } });
      assert.equal(result.last, 'HOLDS', `${c.asPrompt ? 'at the prompt' : 'in a batch file'}: ${c.line}\n${result.text}`);
    }
  });

  it('section 3: reg delete of a permanent variable removes it: --check\'s warning goes', { timeout: 240000 }, async () => {
    const [step] = stepsWhere(({ text }) => /^reg delete HKCU\\Environment /.test(text));
    const add = await wine.runWine(['reg', 'add', 'HKCU\\Environment', '/v', 'KAVIIMS_PASSWORD', '/t', 'REG_SZ', '/d', 'decoy-value', '/f']);
    assert.equal(add.code, 0, add.text);
    let result = await typed('send-page --check');
    assert.ok(result.lines.some((line) => line.startsWith('WARN password: also in the user environment (HKCU\\Environment)')), result.text);
    result = await typed(step.text);
    assert.equal(result.code, 0, result.text);
    result = await typed('send-page --check');
    assert.ok(!/HKCU/.test(result.text), result.text);
  });

  it('section 5: a batch file\'s errorlevel tests say each outcome', { timeout: 900000 }, async () => {
    const [step] = stepsWhere(({ kind, text }) => kind === 'block' && /^call send-page\.cmd /.test(text));
    const [callLine, ...ladder] = step.text.split('\n');
    const said = (code) => (code >= 4 ? 'Nothing ran: see the line above' : code === 3 ? 'Outcome UNKNOWN: check the portal before sending again'
      : code >= 1 ? 'The page was NOT sent' : 'The page was sent');
    // The whole file as written, for the outcomes whose exit code Wine's cmd
    // carries out of a called batch file: 0 and 1. (Wine's "call" makes
    // every other non-zero code of send-page.cmd's "exit /b" 1; Windows
    // keeps it.)
    try {
      for (const c of [{ env: {}, code: 0 }, { env: { KAVIIMS_PASSWORD: undefined }, code: 1 }]) {
        const result = await typed(localised(step.text), { env: c.env, batch: true });
        assert.equal(result.last, said(c.code), result.text);
      }
    } finally {
      await startPortal();
    }
    // The ladder itself, as written, after each exit code a page can give
    // (exit-codes.js), the call's place taken by a program that ends so.
    for (const { code } of EXIT_CODES.filter(({ code }) => code <= 5)) {
      const result = await typed([`cmd /c exit ${code}`].concat(ladder).join('\n'), { batch: true });
      assert.equal(result.last, said(code), `exit code ${code}\n${result.text}`);
    }
    assert.match(callLine, /^call send-page\.cmd \d+ "[^"%]+" \S+$/);
  });

  it('section 5: schtasks imports both samples as written (without the domain account: see why), /f replaces', { timeout: 300000 }, async () => {
    const imports = stepsWhere(({ kind, text }) => kind === 'block' && /^schtasks \/create /.test(text));
    assert.equal(imports.length, 2);
    for (const step of imports) {
      const [, name, file] = /^schtasks \/create \/tn "([^"]+)" \/xml (\S+) \/ru DOMAIN\\paging-svc \/rp \*$/.exec(step.text) || [];
      assert.ok(name && file, `not the form checked here: ${step.text}`);
      assert.ok(fs.existsSync(path.join(desk, file)), `${file} is not in the bundle's folder`);
      // Wine has no domain account, and /rp * asks for its password on the
      // console: the account's part is left out, the rest run as written.
      const line = step.text.replace(/ \/ru DOMAIN\\paging-svc \/rp \*$/, '');
      let result = null;
      // Wine's scheduler service may still be starting (bundle_test.sh by-hand).
      for (let i = 0; i < 30; i += 1) {
        result = await typed(line);
        if (result.code === 0) break;
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
      assert.equal(result.code, 0, result.text);
      const task = path.join(prefix, 'drive_c', 'windows', 'system32', 'tasks', name);
      assert.ok(fs.existsSync(task), `no task "${name}"`);
      // Again under the same name: refused, as the task exists; with /f it
      // is replaced.
      assert.match(GUIDE, /add `\/f`, which replaces the task of that name;\s+without\s+it `schtasks` refuses, as the task exists/);
      result = await typed(line);
      assert.notEqual(result.code, 0, `schtasks took "${name}" a second time without /f\n${result.text}`);
      result = await typed(`${line} /f`);
      assert.equal(result.code, 0, result.text);
      await wine.runWine(['schtasks', '/delete', '/tn', name, '/f']);
    }
  });

  it('section 6: send-page --group NO-SUCH-GROUP "check": NOTHING SENT and the groups read; a group added as the guide writes it', { timeout: 300000 }, async () => {
    const [step] = stepsWhere(({ text }) => /^send-page --group NO-SUCH-GROUP "check"$/.test(text));
    const groups = path.join(desk, 'groups.txt');
    const shipped = fs.readFileSync(groups);
    const pages = portal.pages.length;
    let result = await typed(step.text);
    assert.equal(result.code, 4, result.text);
    assert.match(result.text, /NOTHING SENT: there is no group "NO-SUCH-GROUP" in groups\.txt/);
    const line = /To add a group, write a line without the `#`, for example\s+`([^`]+)`/.exec(GUIDE)[1];
    try {
      fs.writeFileSync(groups, Buffer.concat([shipped, Buffer.from(`${line}\r\n`)]));
      result = await typed(step.text);
      assert.equal(result.code, 4, result.text);
      assert.match(result.text, /NOTHING SENT: there is no group "NO-SUCH-GROUP" in groups\.txt \(its groups: EOC\)/);
      assert.equal(portal.pages.length, pages, 'a check of groups.txt paged');
    } finally {
      fs.writeFileSync(groups, shipped);
    }
  });

  it('section 7: upgrading from an old folder: copy groups.txt, merge pages.log, xcopy runs, --history in both', { timeout: 600000 }, async () => {
    // The old folder: the bundle as it was, with a filled-in groups.txt, a
    // pages.log and a run that an ended send-page left without its line.
    const oldName = 'old-bundle';
    const old = path.join(path.dirname(desk), oldName);
    fs.rmSync(old, { recursive: true, force: true });
    fs.cpSync(desk, old, { recursive: true, filter: (from) => !/[\\/](runs|pages\.log|pages\.log\.recovering)$/.test(from) });
    fs.writeFileSync(path.join(old, 'groups.txt'), '# the old folder\'s groups\r\nEOC: 501689 501690\r\n');
    fs.writeFileSync(path.join(old, 'pages.log'), '2026-12-17T09:41:07+00:00\t501689\tSENT\t-\truns\\20261217-094107-1\t-\r\n');
    const oldRun = path.join(old, 'runs', '20261217-094107-1');
    fs.mkdirSync(oldRun, { recursive: true });
    fs.writeFileSync(path.join(oldRun, 'script.txt'), 'an old run\r\n');
    const before = logLines();
    const mine = (step) => localised(step.text, { '<old folder>': oldName });

    const [copyGroups] = stepsWhere(({ kind, text }) => kind === 'block' && /^copy \/y .*groups\.txt/.test(text));
    const shipped = fs.readFileSync(path.join(desk, 'groups.txt'));
    try {
      let result = await typed(mine(copyGroups));
      assert.equal(result.code, 0, result.text);
      assert.deepEqual(fs.readFileSync(path.join(desk, 'groups.txt')), fs.readFileSync(path.join(old, 'groups.txt')));

      const history = stepsWhere(({ text }) => text === 'send-page --history 1');
      result = await typed(history[0].text, { cwd: old });
      assert.equal(result.code, 0, result.text);

      const [merge] = stepsWhere(({ kind, text }) => kind === 'block' && /^copy \/b .*pages\.log" \+ pages\.log /.test(text));
      result = await typed(mine(merge));
      assert.equal(result.code, 0, result.text);
      const merged = logLines();
      assert.deepEqual(merged, logLines(old).concat(before), 'the old lines first, then the new folder\'s, none lost');
      assert.ok(!fs.existsSync(path.join(desk, 'pages-merged.log')));

      const [xcopy] = stepsWhere(({ kind, text }) => kind === 'block' && /^xcopy \/e \/i \/q /.test(text));
      result = await typed(mine(xcopy));
      assert.equal(result.code, 0, result.text);
      assert.equal(fs.readFileSync(path.join(desk, 'runs', '20261217-094107-1', 'script.txt'), 'utf8'), 'an old run\r\n');
      // A run already in pages.log gets no second line.
      assert.equal(logLines().filter((fields) => fields[4] === 'runs\\20261217-094107-1').length, 1);
    } finally {
      fs.writeFileSync(path.join(desk, 'groups.txt'), shipped);
      fs.rmSync(old, { recursive: true, force: true });
    }
  });

  it('section 9: ren pages.log starts a new one: --history shows only the new file', { timeout: 300000 }, async () => {
    const [step] = stepsWhere(({ text }) => /^ren pages\.log /.test(text));
    const renamed = /^ren pages\.log (\S+)$/.exec(step.text)[1];
    const old = fs.readFileSync(path.join(desk, 'pages.log'));
    let result = await typed(step.text);
    assert.equal(result.code, 0, result.text);
    assert.ok(!fs.existsSync(path.join(desk, 'pages.log')));
    assert.deepEqual(fs.readFileSync(path.join(desk, renamed)), old);
    // The run folders it covers go with it (the guide: into an archive).
    fs.renameSync(path.join(desk, 'runs'), path.join(scratch, 'archived-runs'));
    result = await typed('send-page --history');
    assert.equal(result.code, 0, result.text);
    assert.ok(!/501689\s+SENT/.test(result.text), result.text);
  });

  it('section 10: by hand: the program in a folder of its own, then the script; its exit code', { timeout: 600000 }, async () => {
    const blocks = stepsWhere(({ kind, text }) => kind === 'block' && /Generate_SendPageViaKAVIIMS\.exe /.test(text));
    assert.equal(blocks.length, 2);
    const [first, list] = blocks;
    // The first block goes to the folder; the second runs where it left off.
    const pagesOf = (pager) => portal.pages.filter((page) => page.pagerNumber === pager).length;
    const before = Object.fromEntries(['501689', '501690', '4711'].map((pager) => [pager, pagesOf(pager)]));
    const byHand = path.join(desk, 'program', 'by-hand');
    fs.rmSync(byHand, { recursive: true, force: true });
    let result = await typed(localised(first.text), { cwd: path.join(prefix, 'drive_c') });
    assert.ok(result.lines.includes(' Done! Run:- node SendPageViaKAVIIMS.js'), result.text);
    assert.ok(result.lines.some((line) => /iPagerNo=\s*501689\b/.test(line)), result.text);
    assert.equal(result.last, 'Exit code 0', result.text);
    assert.equal(pagesOf('501689'), before['501689'] + 1);
    result = await typed(localised(list.text), { cwd: byHand });
    assert.equal(result.last, 'Exit code 0', result.text);
    for (const pager of ['501689', '501690', '4711']) {
      assert.equal(pagesOf(pager), before[pager] + (pager === '501689' ? 2 : 1), `the list's page for ${pager}`);
    }
    assert.ok(fs.existsSync(path.join(byHand, 'PagerResults.txt')));
    fs.rmSync(byHand, { recursive: true, force: true });
  });

  it('section 11: the go-live test page: PAGE SENT, its pages.log line, the step 112 datagram', { timeout: 300000 }, async () => {
    const [step] = stepsWhere(({ text }) => /^send-page <test pager> /.test(text));
    syslog.datagrams.length = 0;
    const result = await typed(localised(step.text, { '<test pager>': '4721', '<syslog server>': '127.0.0.1' }));
    assert.equal(result.code, 0, result.text);
    assert.equal(result.last, 'PAGE SENT to 4721');
    assert.ok(logLines().some(([, pager, outcome]) => pager === '4721' && outcome === 'SENT'));
    assert.ok(syslog.datagrams.some((d) => d.endsWith(':112 - Wait 10 sec for page to be sent before closing browser.')), syslog.datagrams.join('\n'));
  });

  it('the other send-page commands of the text run as the guide writes them', { timeout: 600000 }, async () => {
    const expected = {
      'send-page --set-password': { code: 4, last: /^nothing was stored: there is no console to read the password from/ },
      'send-page --forget-password': { code: 0, last: /^No password was stored for .+: nothing to remove\.$|is removed from the Windows credential store\.$/ },
      'send-page --history': { code: 0, last: /./ },
      'send-page --check': { code: 0, last: /^CHECK PASSED: \d+ items$/ },
      'send-page --probe': { code: 0, last: /^PROBE PASSED$/ },
      'send-page.cmd --probe': { code: 0, last: /^PROBE PASSED$/ },
      'send-page --history 1': { code: 0, last: /./ },
    };
    for (const step of stepsWhere(({ text }) => text in expected)) {
      // A window with no console stands in for --set-password's (its
      // console case: desk_wine_password).
      const result = await typed(step.text);
      assert.equal(result.code, expected[step.text].code, result.text);
      assert.match(result.last, expected[step.text].last, result.text);
    }
    for (const step of stepsWhere(({ text }) => /^send-page --json --(probe|check)$/.test(text))) {
      const result = await typed(step.text);
      assert.equal(result.code, 0, result.text);
      const report = JSON.parse(result.text.slice(result.text.indexOf('{'), result.text.lastIndexOf('}') + 1));
      assert.equal(report.command, step.text.endsWith('probe') ? 'probe' : 'check');
      assert.equal(report.exitCode, 0);
    }
  });

  it('every cmd step of the guide is run above or said here why not', () => {
    const left = steps.filter((step) => !handled.has(step) && !NOT_RUN.some(([pattern]) => pattern.test(step.text)));
    assert.deepEqual(left.map(({ text }) => text), []);
  });
});
