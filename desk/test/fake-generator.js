'use strict';
// A stand-in for the generator in the desk module's tests: prints what the
// program prints and, as FAKE_GENERATOR says, writes a stand-in script, a
// report, or nothing. The stand-in script records the page it was given in
// FAKE_PAGES (one JSON line), prints the lines and exits with the code that
// FAKE_PLAN gives for this attempt (attempts are counted in FAKE_COUNTER).
// For a call-out, FAKE_PLAN_BY_PAGER and FAKE_GENERATOR_BY_PAGER give them
// per pager ({"4711": [...]}), with attempts counted per pager; FAKE_SPANS
// gets a line "start|end PAGER TIME" when a script starts and ends (a plan's
// "barrier" waits for that many starts).
//
// Given a comma list of pagers it writes a stand-in list script
// (fake-list-script.js, as the list script behaves: PagerResults.txt, its
// console lines, its exit code), and FAKE_GENERATOR_CALLS gets a line with
// argument 1 at every call.
//   node fake-generator.js PAGER[,PAGER...] MESSAGE [SYSLOG-SERVER]
//   node fake-generator.js --probe [SYSLOG-SERVER]
// FAKE_GENERATOR_ARGS gets a line with all its arguments (JSON) at every
// call. Given --probe it writes a stand-in probe script (ProbeKAVIIMS.js)
// that prints the lines of FAKE_PROBE ({"exit":N,"lines":[...]}; a probe
// that passes when unset), notes in FAKE_PROBE_RAN that it ran and, with
// FAKE_LOCK_NAME, writes to FAKE_PROBE_LOCK what the portal lock's holder
// answered while it ran; FAKE_GENERATOR=probe-clicks-save makes that script
// hold a click on the board's save button.
const fs = require('fs');
const path = require('path');

if (process.env.FAKE_GENERATOR_ARGS) fs.appendFileSync(process.env.FAKE_GENERATOR_ARGS, `${JSON.stringify(process.argv.slice(2))}\n`);
if (process.argv[2] === '--probe') {
  probe(process.argv.slice(3));
  process.exit(0);
}

function probe(args) {
  const out = (line) => process.stdout.write(`${line}\r\n`);
  const mode = process.env.FAKE_GENERATOR || 'done';
  out(' Generate_SendPageViaKAVIIMS v2022.8.16.1833 *');
  out(' Probe: the portal\'s sign-in and paging board; nothing is typed, nothing is saved');
  out(` sSyslogSrv=${args[0] || ''}`);
  out('');
  if (mode === 'failed-silent') {
    out(' Failed!');
    return;
  }
  const F = 'sendpageViaKAVIIMs.js';
  const passed = {
    exit: 0,
    lines: [`${F}:5 - PROBE browser: started`, `${F}:19 - PROBE sign-in: signed in as rehearsal.member`,
      `${F}:107 - PROBE pager field: #pager_id_to is there, enabled and shown`, `${F}:1000 - PROBE PASSED`],
  };
  const plan = process.env.FAKE_PROBE ? JSON.parse(process.env.FAKE_PROBE) : passed;
  const click = mode === 'probe-clicks-save' ? '// await frame2.click("#mySaveButton",{clickCount:1});\n' : '';
  fs.writeFileSync('ProbeKAVIIMS.js', `'use strict';
${click}const fs = require('fs');
const net = require('net');
const plan = ${JSON.stringify(plan)};
if (process.env.FAKE_PROBE_RAN) fs.appendFileSync(process.env.FAKE_PROBE_RAN, JSON.stringify({ password: process.env.DESK_TEST_PASSWORD || null }) + '\\n');
(async () => {
  if (process.env.FAKE_LOCK_NAME) {
    const answer = await new Promise((resolve) => {
      let text = '';
      const socket = net.connect(process.env.FAKE_LOCK_NAME);
      socket.on('data', (chunk) => { text += chunk; });
      socket.on('end', () => resolve(text));
      socket.on('error', (error) => resolve('error ' + error.code));
    });
    fs.writeFileSync(process.env.FAKE_PROBE_LOCK, answer);
  }
  for (const line of plan.lines) console.log(line);
  if (plan.hang) setInterval(() => {}, 1000);
  else process.exit(plan.exit);
})();
`);
  out(' Done! Run:- node ProbeKAVIIMS.js');
}

const [pager = '', message = '', server = ''] = process.argv.slice(2);
const mode = JSON.parse(process.env.FAKE_GENERATOR_BY_PAGER || '{}')[pager] || process.env.FAKE_GENERATOR || 'done';
if (process.env.FAKE_GENERATOR_CALLS) fs.appendFileSync(process.env.FAKE_GENERATOR_CALLS, `${pager}\n`);
const list = pager.includes(',') ? pager.split(',').map((p) => String(Number(p))) : null;
// The environment each process was given, for the password's tests.
if (process.env.FAKE_GENERATOR_ENV) fs.writeFileSync(process.env.FAKE_GENERATOR_ENV, JSON.stringify(process.env));
const out = (line) => process.stdout.write(`${line}\r\n`);

out(' Generate_SendPageViaKAVIIMS v2022.8.16.1833 *');
if (mode === 'crash') {
  process.stderr.write('console gone\n');
  process.exit(1);
}
out(` iPagerNo=${mode === 'wrong-pager' ? 0 : list ? list.join(',') : Number(pager)}`);
out(` sMsg=${message}`);
out(` sSyslogSrv=${server}`);
out('');

if (mode === 'failed-report') {
  fs.writeFileSync('E!Generate_SendPageViaKAVIIMS-20261217094107123.xml', '<xml></xml>');
  out(' Failed!');
} else if (mode === 'failed-silent') {
  out(' Failed!');
} else if (mode === 'done-no-script') {
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
} else if (list) {
  const script = fs.readFileSync(path.join(__dirname, 'fake-list-script.js'), 'utf8')
    .replace('/*@@PAGERS@@*/ []', JSON.stringify(list)).replace('/*@@PAGE@@*/ {}', JSON.stringify({ message, server }));
  fs.writeFileSync('SendPageViaKAVIIMS.js', script);
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
} else {
  const page = JSON.stringify({ pager, message, server });
  const byPager = JSON.parse(process.env.FAKE_PLAN_BY_PAGER || '{}')[pager];
  fs.writeFileSync('SendPageViaKAVIIMS.js', `'use strict';
const fs = require('fs');
const plan = ${byPager ? JSON.stringify(byPager) : `JSON.parse(process.env.FAKE_PLAN || '[{"exit":0,"lines":[]}]')`};
const counter = process.env.FAKE_COUNTER && process.env.FAKE_COUNTER + ${JSON.stringify(byPager ? `.${pager}` : '')};
let n = 0;
if (counter) {
  fs.appendFileSync(counter, 'x');
  n = fs.readFileSync(counter, 'utf8').length - 1;
}
const step = plan[Math.min(n, plan.length - 1)];
const span = (what) => process.env.FAKE_SPANS && fs.appendFileSync(process.env.FAKE_SPANS, what + ' ${pager} ' + Date.now() + '\\n');
span('start');
if (process.env.FAKE_PIDS) fs.appendFileSync(process.env.FAKE_PIDS, process.pid + '\\n');
if (process.env.FAKE_PAGES) fs.appendFileSync(process.env.FAKE_PAGES, ${JSON.stringify(page)} + '\\n');
if (process.env.FAKE_SCRIPT_ENV) fs.writeFileSync(process.env.FAKE_SCRIPT_ENV, JSON.stringify(process.env));
(async () => {
  // step.barrier: wait (10 s at most) until that many scripts have started.
  const started = () => fs.readFileSync(process.env.FAKE_SPANS, 'utf8').split('\\n').filter((l) => l.startsWith('start ')).length;
  const barrier = step.barrier || Number(process.env.FAKE_LIST_BARRIER || 0);
  for (const end = Date.now() + 10000; barrier && started() < barrier && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  for (const line of step.lines) {
    if (step.pause) await new Promise((resolve) => setTimeout(resolve, step.pause));
    console.log(line);
  }
  if (step.hang) setInterval(() => {}, 1000);
  else {
    span('end');
    process.exit(step.exit);
  }
})();
`);
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
}
