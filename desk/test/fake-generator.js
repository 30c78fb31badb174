'use strict';
// A stand-in for the generator in the desk module's tests: prints what the
// program prints and, as FAKE_GENERATOR says, writes a stand-in script, a
// report, or nothing. The stand-in script records the page it was given in
// FAKE_PAGES (one JSON line), prints the lines and exits with the code that
// FAKE_PLAN gives for this attempt (attempts are counted in FAKE_COUNTER).
//   node fake-generator.js PAGER MESSAGE [SYSLOG-SERVER]
const fs = require('fs');

const [pager = '', message = '', server = ''] = process.argv.slice(2);
const mode = process.env.FAKE_GENERATOR || 'done';
// The environment each process was given, for the password's tests.
if (process.env.FAKE_GENERATOR_ENV) fs.writeFileSync(process.env.FAKE_GENERATOR_ENV, JSON.stringify(process.env));
const out = (line) => process.stdout.write(`${line}\r\n`);

out(' Generate_SendPageViaKAVIIMS v2022.8.16.1833 *');
if (mode === 'crash') {
  process.stderr.write('console gone\n');
  process.exit(1);
}
out(` iPagerNo=${mode === 'wrong-pager' ? 0 : Number(pager)}`);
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
} else {
  const page = JSON.stringify({ pager, message, server });
  fs.writeFileSync('SendPageViaKAVIIMS.js', `'use strict';
const fs = require('fs');
const plan = JSON.parse(process.env.FAKE_PLAN || '[{"exit":0,"lines":[]}]');
let n = 0;
if (process.env.FAKE_COUNTER) {
  fs.appendFileSync(process.env.FAKE_COUNTER, 'x');
  n = fs.readFileSync(process.env.FAKE_COUNTER, 'utf8').length - 1;
}
const step = plan[Math.min(n, plan.length - 1)];
if (process.env.FAKE_PAGES) fs.appendFileSync(process.env.FAKE_PAGES, ${JSON.stringify(page)} + '\\n');
if (process.env.FAKE_SCRIPT_ENV) fs.writeFileSync(process.env.FAKE_SCRIPT_ENV, JSON.stringify(process.env));
for (const line of step.lines) console.log(line);
if (step.hang) setInterval(() => {}, 1000);
else process.exit(step.exit);
`);
  out(' Done! Run:- node SendPageViaKAVIIMS.js');
}
