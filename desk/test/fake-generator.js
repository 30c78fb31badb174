'use strict';
// A stand-in for the generator in the desk's module tests: prints what the
// program prints and, as FAKE_GENERATOR says, writes a stand-in list script
// (fake-list-script.js, as the generator's list script behaves towards the
// desk: its record, its console lines, its exit code), a report, or
// nothing. Like the generator it takes argument 1 as a list when it holds a
// comma, keeps a pager named twice once ("4711,4711" is the list of 4711
// alone) and refuses a list with a pager outside 1 to the largest or with
// too many pagers (limits.js, from DESK_LIMITS). Argument 1 without a comma
// is refused here: the desk gives every page as a list.
// FAKE_GENERATOR_BY_PAGER gives the mode per argument 1; FAKE_GENERATOR_CALLS
// gets a line with argument 1 at every call.
//   node fake-generator.js PAGER,PAGER[,PAGER...] MESSAGE [SYSLOG-SERVER]
const fs = require('fs');
const path = require('path');
const limits = require(process.env.DESK_LIMITS);

const [pager = '', message = '', server = ''] = process.argv.slice(2);
const mode = JSON.parse(process.env.FAKE_GENERATOR_BY_PAGER || '{}')[pager] || process.env.FAKE_GENERATOR || 'done';
if (process.env.FAKE_GENERATOR_CALLS) fs.appendFileSync(process.env.FAKE_GENERATOR_CALLS, `${pager}\n`);
// The environment each process was given, for the password's tests.
if (process.env.FAKE_GENERATOR_ENV) fs.writeFileSync(process.env.FAKE_GENERATOR_ENV, JSON.stringify(process.env));
const out = (line) => process.stdout.write(`${line}\r\n`);

const list = [];
let problem = pager.includes(',') ? '' : 'the stand-in generator takes a list only';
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
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
}
