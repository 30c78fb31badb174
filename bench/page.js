'use strict';
// make bench-page: how long one page takes on the rehearsal portal, the
// script of this tree against the script of the previous release, side by
// side in one run on one machine and one portal.
//
//   node bench/page.js --current PROGRAM --previous PROGRAM [--runs N] [--goal RATIO]
//       [--list-runs N] [--pager-goal SECONDS] [--pager-ratio-goal RATIO]
//
// Both generators are built for the rehearsal portal (http://127.0.0.1:8089,
// password variable KAVIIMS_PASSWORD). Each writes its script once; then the
// two scripts run one after the other, N pairs, the order alternating from
// pair to pair, so that load that comes and goes weighs on both alike. The
// times of a run, from the script's start (spawn) to:
//   browser started  the line of step 2 (the browser's process id)
//   signed in        the line of step 20 (position chosen, the menu next)
//   board open       the line of step 108 (the board's fields next)
//   message typed    the line of step 111 (the save click next)
//   save answered    the portal's answer to the save (it records the page
//                    and answers in the same turn of its event loop)
//   ended            the script's exit
// The medians of each phase are printed for both scripts, and the median of
// the per-pair ratios of "save answered" is checked against the goal. Every
// run must page 501689 with the message given, exit 0; any other run fails
// the benchmark. Exit code: 0 goal met, 1 goal missed or a run failed.
// --runs 0 leaves the pairs out.
//
// Then the cost of each further pager, for both generators side by side:
// each writes a list script of 1 pager and one of 5 (one sign-in for the
// list); a generator that writes no list script (it takes one pager only)
// pages the 5 with 5 scripts, one after the other, each signing in, as its
// desk would. The runs of both take turns, --list-runs rounds, the order
// alternating from round to round; each must page its pagers once each and
// exit 0. The time from the first script's start to its last save answered,
// 5 pagers against 1, divided by 4, is the cost of each further pager (the
// board's 1 s menu wait included): from the medians of each, and as the
// median and the range of the rounds' own figures. This tree's is checked
// against --pager-goal seconds and, when the previous generator writes list
// scripts too, the median of the rounds' ratios (this tree / previous)
// against --pager-ratio-goal. --list-runs 0 leaves it out.
//
// Run it only inside tests/private-network.sh: it drives a browser, and the
// scripts send datagrams.
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const PORTAL_DIR = path.join(__dirname, '..', 'tools', 'rehearsal-portal');
const { createPortal } = require(path.join(PORTAL_DIR, 'server'));

const PORT = 8089;
const PASSWORD_VARIABLE = 'KAVIIMS_PASSWORD';
const PAGER = '501689';
const MESSAGE = 'Bench page';
const STEP_LINE = /^sendpageViaKAVIIMs\.js:(\d+) /;
const PHASES = [
  ['browser started', 2],
  ['signed in', 20],
  ['board open', 108],
  ['message typed', 111],
  ['save answered', null],
  ['ended', null],
];

// The lists of the further-pager measurement.
const LISTS = { one: ['501689'], five: ['501689', '501690', '4711', '4712', '7'] };

function parseArgs(argv) {
  const options = { runs: 9, goal: 0.55, listRuns: 3, pagerGoal: 1.6, pagerRatioGoal: 0.8 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--current') options.current = argv[++i];
    else if (arg === '--previous') options.previous = argv[++i];
    else if (arg === '--runs') options.runs = Number(argv[++i]);
    else if (arg === '--goal') options.goal = Number(argv[++i]);
    else if (arg === '--list-runs') options.listRuns = Number(argv[++i]);
    else if (arg === '--pager-goal') options.pagerGoal = Number(argv[++i]);
    else if (arg === '--pager-ratio-goal') options.pagerRatioGoal = Number(argv[++i]);
    else throw new Error(`unknown option ${arg}`);
  }
  if (!options.current || !options.previous) throw new Error('--current and --previous are required');
  if (!Number.isInteger(options.runs) || options.runs < 0) throw new Error('--runs takes a whole number');
  if (options.runs === 0 && options.listRuns === 0) throw new Error('--runs 0 and --list-runs 0 leave nothing to time');
  if (!Number.isInteger(options.listRuns) || options.listRuns < 0) throw new Error('--list-runs takes a whole number');
  return options;
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Runs the generator in a folder of its own; returns the script's path.
function generate(program, label, root, pager = PAGER) {
  const work = path.join(root, label);
  fs.mkdirSync(work);
  const result = childProcess.spawnSync(program, [pager, MESSAGE], { cwd: work, encoding: 'utf8', timeout: 30000 });
  const script = path.join(work, 'SendPageViaKAVIIMS.js');
  if (result.status !== 0 || !fs.existsSync(script)) {
    throw new Error(`${label}: the generator wrote no script (${result.status}): ${result.stdout}${result.stderr}`);
  }
  return script;
}

// One run of a script: the time of each phase in milliseconds from the spawn
// (or from started, a process.hrtime.bigint() of an earlier moment).
function runScript(script, env, portalEvents, started = process.hrtime.bigint()) {
  return new Promise((resolve) => {
    const seen = new Map();
    const since = () => Number(process.hrtime.bigint() - started) / 1e6;
    // "save answered" is the first page's; "last save answered" the last's.
    portalEvents.onPage = () => {
      if (!seen.has('save answered')) seen.set('save answered', since());
      seen.set('last save answered', since());
    };
    const child = childProcess.spawn(process.execPath, ['-r', path.join(PORTAL_DIR, 'launch-preload.js'), script],
      { cwd: path.dirname(script), env, stdio: ['ignore', 'pipe', 'pipe'] });
    let pending = '';
    let output = '';
    child.stdout.on('data', (chunk) => {
      const at = since();
      output += chunk;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const match = STEP_LINE.exec(line);
        if (!match) continue;
        for (const [name, step] of PHASES) {
          if (step === Number(match[1]) && !seen.has(name)) seen.set(name, at);
        }
      }
    });
    child.stderr.on('data', (chunk) => { output += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 240000);
    child.on('close', (code) => {
      clearTimeout(timer);
      seen.set('ended', since());
      portalEvents.onPage = null;
      resolve({ code, seen, output });
    });
  });
}

// Whether the script that a generator wrote for the list of 5 is a list
// script: it names every pager of the list, in order, in one literal.
function isListScript(script) {
  return fs.readFileSync(script, 'utf8').includes(LISTS.five.map((p) => `"${p}"`).join(','));
}

// The scripts that page a list with one generator: one list script, or (a
// generator that takes one pager only) one script per pager.
function listScripts(program, name, root) {
  const five = generate(program, `${name}-list-five`, root, LISTS.five.join(','));
  if (isListScript(five)) {
    return {
      list: true,
      one: [generate(program, `${name}-list-one`, root, `${LISTS.one.join(',')},${LISTS.one[0]}`)],
      five: [five],
    };
  }
  const pages = new Map([...new Set(LISTS.one.concat(LISTS.five))]
    .map((pager) => [pager, generate(program, `${name}-page-${pager}`, root, pager)]));
  return { list: false, one: LISTS.one.map((p) => pages.get(p)), five: LISTS.five.map((p) => pages.get(p)) };
}

// Runs the scripts one after the other; the times from the first one's start.
async function runScripts(scripts, env, portalEvents) {
  const started = process.hrtime.bigint();
  let last;
  let output = '';
  let code = 0;
  for (const script of scripts) {
    const result = await runScript(script, env, portalEvents, started);
    output += result.output;
    if (result.seen.has('last save answered')) last = result.seen.get('last save answered');
    if (result.code !== 0) {
      code = result.code;
      break;
    }
  }
  return { code, last, output };
}

function range(values) {
  const finite = values.filter((v) => Number.isFinite(v));
  return finite.length ? `${format(Math.min(...finite))} to ${format(Math.max(...finite))}` : '-';
}

// The cost of each further pager, both generators side by side (see the
// opening comment): true when every run paged its list and the goals were met.
async function furtherPagers(options, root, env, portal, portalEvents) {
  const trees = {
    current: listScripts(options.current, 'current', root),
    previous: listScripts(options.previous, 'previous', root),
  };
  const lasts = { current: { one: [], five: [] }, previous: { one: [], five: [] } };
  let right = true;
  for (let run = 0; run < options.listRuns; run++) {
    const order = run % 2
      ? [['previous', 'five'], ['previous', 'one'], ['current', 'five'], ['current', 'one']]
      : [['current', 'one'], ['current', 'five'], ['previous', 'one'], ['previous', 'five']];
    for (const [tree, label] of order) {
      const scripts = trees[tree][label];
      const before = portal.pages.length;
      const signinsBefore = portal.signins;
      const result = await runScripts(scripts, env, portalEvents);
      const paged = portal.pages.slice(before).map((page) => page.pagerNumber);
      const ok = result.code === 0 && JSON.stringify(paged) === JSON.stringify(LISTS[label])
        && (signinsBefore === undefined || portal.signins - signinsBefore === scripts.length);
      if (!ok) {
        right = false;
        console.log(`${tree} list of ${LISTS[label].length} round ${run + 1}: exit ${result.code}, paged ${paged.join(',')}: FAILED`);
        console.log(result.output.split('\n').slice(-8).join('\n'));
      }
      lasts[tree][label].push(ok ? result.last : undefined);
      console.log(`round ${run + 1} ${tree.padEnd(8)} ${LISTS[label].length} pager${label === 'one' ? ' ' : 's'}`
        + ` (${scripts.length} script${scripts.length > 1 ? 's' : ''}): last save answered ${format(result.last)}`);
    }
  }
  const further = (one, five) => (five - one) / (LISTS.five.length - 1);
  const figures = {};
  for (const tree of ['current', 'previous']) {
    const { one, five } = lasts[tree];
    figures[tree] = {
      one: median(one.filter((v) => v !== undefined)),
      five: median(five.filter((v) => v !== undefined)),
      rounds: one.map((v, i) => further(v, five[i])),
    };
    figures[tree].each = further(figures[tree].one, figures[tree].five);
  }
  const ratios = figures.current.rounds.map((c, i) => c / figures.previous.rounds[i]).filter((r) => Number.isFinite(r));
  const ratio = ratios.length ? median(ratios) : NaN;
  const kind = (tree) => (trees[tree].list ? 'one list script' : 'a script a pager');
  console.log('');
  console.log(`Each further pager, ${options.listRuns} rounds (seconds from the first script's start to the last save answered):`);
  console.log('');
  console.log('| | Previous release | This tree | Ratio |');
  console.log('|---|---:|---:|---:|');
  console.log(`| scripts | ${kind('previous')} | ${kind('current')} | |`);
  console.log(`| 1 pager (median) | ${format(figures.previous.one)} | ${format(figures.current.one)} | |`);
  console.log(`| 5 pagers (median) | ${format(figures.previous.five)} | ${format(figures.current.five)} | |`);
  console.log(`| **each further pager** | ${format(figures.previous.each)} | ${format(figures.current.each)} |`
    + ` ${(figures.current.each / figures.previous.each).toFixed(2)} |`);
  console.log(`| each further pager, the rounds' median | ${format(median(figures.previous.rounds))} |`
    + ` ${format(median(figures.current.rounds))} | ${Number.isFinite(ratio) ? ratio.toFixed(2) : '-'} |`);
  console.log(`| each further pager, the rounds' range | ${range(figures.previous.rounds)} | ${range(figures.current.rounds)} |`
    + ` ${ratios.length ? `${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}` : '-'} |`);
  console.log('');
  const met = figures.current.each <= options.pagerGoal * 1000;
  console.log(`This tree's each further pager ${format(figures.current.each)}; goal <= ${options.pagerGoal.toFixed(2)} s: ${met ? 'met' : 'MISSED'}`);
  let ratioMet = true;
  if (trees.previous.list) {
    ratioMet = ratio <= options.pagerRatioGoal;
    console.log(`Each further pager, median of the rounds' ratios (this tree / previous): ${ratio.toFixed(2)};`
      + ` goal <= ${options.pagerRatioGoal}: ${ratioMet ? 'met' : 'MISSED'}`);
  } else {
    console.log('The previous release writes no list script: its figure is a page of its own for each pager; no ratio goal.');
  }
  console.log(`Machine: ${os.cpus().length} CPUs, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  return right && met && ratioMet;
}

function format(ms) {
  return ms === undefined ? '-' : `${(ms / 1000).toFixed(2)} s`;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-page-'));
  const password = crypto.randomBytes(12).toString('base64url');
  process.env[PASSWORD_VARIABLE] = password;  // what the portal expects
  const portalEvents = { onPage: null };
  const portal = createPortal({
    host: '127.0.0.1', port: PORT, user: 'rehearsal.member', passwordEnv: PASSWORD_VARIABLE,
    record: path.join(root, 'pages.json'), board: true, saveButton: true, faults: new Map(),
  }, (line) => { if (line.startsWith('PAGE ') && portalEvents.onPage) portalEvents.onPage(); });
  await new Promise((resolve) => portal.server.listen(PORT, '127.0.0.1', resolve));
  let failed = false;
  try {
    const scripts = {
      previous: generate(options.previous, 'previous', root),
      current: generate(options.current, 'current', root),
    };
    const env = Object.assign({}, process.env, {
      NODE_PATH: process.env.REHEARSAL_NODE_MODULES || path.join(PORTAL_DIR, 'node_modules'),
    });
    const runs = { previous: [], current: [] };
    for (let pair = 0; pair < options.runs; pair++) {
      const order = pair % 2 ? ['previous', 'current'] : ['current', 'previous'];
      for (const label of order) {
        const before = portal.pages.length;
        const run = await runScript(scripts[label], env, portalEvents);
        const pages = portal.pages.slice(before);
        const page = pages[0] || {};
        const right = pages.length === 1 && page.pagerNumber === PAGER && page.comments.endsWith(` ${MESSAGE}`);
        if (run.code !== 0 || !right) {
          failed = true;
          console.log(`${label} run ${pair + 1}: exit ${run.code}, pages ${JSON.stringify(pages)}: FAILED`);
          console.log(run.output.split('\n').slice(-8).join('\n'));
        }
        runs[label].push(run.seen);
        console.log(`pair ${pair + 1} ${label.padEnd(8)}: save answered ${format(run.seen.get('save answered'))}, ended ${format(run.seen.get('ended'))}`);
      }
    }

    if (options.runs > 0) {
      console.log('');
      console.log(`Median of ${options.runs} runs each (seconds from the script's start):`);
      console.log('');
      console.log('| Phase | Previous release | This tree | Ratio |');
      console.log('|---|---:|---:|---:|');
      for (const [name] of PHASES) {
        const previous = runs.previous.map((seen) => seen.get(name)).filter((v) => v !== undefined);
        const current = runs.current.map((seen) => seen.get(name)).filter((v) => v !== undefined);
        const p = previous.length ? median(previous) : undefined;
        const c = current.length ? median(current) : undefined;
        const ratio = p && c ? (c / p).toFixed(2) : '-';
        console.log(`| ${name} | ${format(p)} | ${format(c)} | ${ratio} |`);
      }
      const ratios = runs.current.map((seen, i) => seen.get('save answered') / runs.previous[i].get('save answered'))
        .filter((r) => Number.isFinite(r));
      const ratio = ratios.length ? median(ratios) : NaN;
      const met = ratio <= options.goal;
      console.log('');
      console.log(`Save answered, median of the per-pair ratios (this tree / previous): ${ratio.toFixed(2)}; goal <= ${options.goal}: ${met ? 'met' : 'MISSED'}`);
      console.log(`Machine: ${os.cpus().length} CPUs, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
      if (!met) failed = true;
    }
    if (options.listRuns > 0 && !await furtherPagers(options, root, env, portal, portalEvents)) failed = true;
  } finally {
    portal.server.closeAllConnections?.();
    await new Promise((resolve) => portal.server.close(resolve));
    fs.rmSync(root, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

if (require.main === module) {
  main().catch((error) => {
    console.error(`bench-page: ${error.message}`);
    process.exit(2);
  });
}

module.exports = { median, parseArgs };
