'use strict';
// A stand-in for the generator in the desk's module tests: prints what the
// program prints and, as FAKE_GENERATOR says, writes a stand-in list script
// (fake-list-script.js, as the generator's list script behaves towards the
// desk: its record, its console lines, its exit code), a report, or
// nothing. Like the generator it takes argument 1 as a list when it holds a
// comma or follows --list (then it writes PagerJob.json too, the job as the
// script types it), keeps a pager named twice once ("4711,4711" is the list of 4711
// alone) and refuses a list with a pager outside 1 to the largest or with
// too many pagers (limits.js, from DESK_LIMITS). Argument 1 without a comma
// is refused here: the desk gives every page as a list.
// FAKE_GENERATOR_BY_PAGER gives the mode per argument 1; FAKE_GENERATOR_CALLS
// gets a line with argument 1 at every call.
//   node fake-generator.js [--list] PAGER[,PAGER...] MESSAGE [SYSLOG-SERVER]
//   node fake-generator.js --probe [SYSLOG-SERVER]
// FAKE_GENERATOR_ARGS gets a line with all its arguments (JSON) at every
// call. Given --probe it writes a stand-in probe script (ProbeKAVIIMS.js)
// that prints the lines of FAKE_PROBE ({"exit":N,"lines":[...]}, then the
// bytes of its "pieces" (hex) one write each; a probe that passes when
// unset), notes in FAKE_PROBE_RAN that it ran and, with
// FAKE_LOCK_NAME, writes to FAKE_PROBE_LOCK what the portal lock's holder
// answered while it ran; FAKE_GENERATOR=probe-clicks-save makes that script
// hold a click on the board's save button.
const fs = require('fs');
const path = require('path');
const limits = require(process.env.DESK_LIMITS);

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
  // Bytes written apart, each after a pause, so that they come through the
  // pipe as chunks of their own (a character split across two of them).
  for (const piece of plan.pieces || []) {
    process.stdout.write(Buffer.from(piece, 'hex'));
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  if (plan.hang) setInterval(() => {}, 1000);
  else process.exit(plan.exit);
})();
`);
  out(' Done! Run:- node ProbeKAVIIMS.js');
}

const listOption = process.argv[2] === '--list';
const [pager = '', message = '', server = ''] = process.argv.slice(listOption ? 3 : 2);
const mode = JSON.parse(process.env.FAKE_GENERATOR_BY_PAGER || '{}')[pager] || process.env.FAKE_GENERATOR || 'done';
if (process.env.FAKE_GENERATOR_CALLS) fs.appendFileSync(process.env.FAKE_GENERATOR_CALLS, `${pager}\n`);
// The environment each process was given, for the password's tests.
if (process.env.FAKE_GENERATOR_ENV) fs.writeFileSync(process.env.FAKE_GENERATOR_ENV, JSON.stringify(process.env));
const out = (line) => process.stdout.write(`${line}\r\n`);

const list = [];
let problem = pager.includes(',') || listOption ? '' : 'the stand-in generator takes a list only';
pager.split(',').forEach((item, i) => {
  if (problem) return;
  if (!/^[0-9]+$/.test(item) || Number(item) < 1 || Number(item) > limits.LARGEST_PAGER) {
    problem = `item ${i + 1} ("${item}") is not a pager number from 1 to ${limits.LARGEST_PAGER}`;
  } else if (!list.includes(String(Number(item)))) {
    list.push(String(Number(item)));
  }
});
if (!problem && list.length > limits.MAX_PAGERS) problem = `it holds ${list.length} pagers, more than ${limits.MAX_PAGERS}`;

out(' Generate_SendPageViaKAVIIMS v2022.8.16.1833 *');
if (mode === 'crash') {
  process.stderr.write('console gone\n');
  process.exit(1);
}
out(` iPagerNo=${mode === 'wrong-pager' ? 0 : problem ? pager : list.join(',')}`);
out(` sMsg=${message}`);
out(` sSyslogSrv=${server}`);
out('');

if (problem) {
  out(` The pager list cannot be used: ${problem}`);
  out(' Failed!');
} else if (mode === 'failed-report') {
  fs.writeFileSync('E!Generate_SendPageViaKAVIIMS-20261217094107123.xml', '<xml></xml>');
  out(' Failed!');
} else if (mode === 'failed-silent') {
  out(' Failed!');
} else if (mode === 'done-no-script') {
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
} else {
  const script = fs.readFileSync(path.join(__dirname, 'fake-list-script.js'), 'utf8')
    .replace('/*@@PAGERS@@*/ []', JSON.stringify(list)).replace('/*@@PAGE@@*/ {}', JSON.stringify({ message, server }));
  fs.writeFileSync('SendPageViaKAVIIMS.js', script);
  if (mode !== 'no-job-file') fs.writeFileSync('PagerJob.json', `${JSON.stringify({ pagers: list, message: message.trim() })}\r\n`);
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
}
