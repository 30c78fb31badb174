'use strict';
// The operator guide's rsyslog rules for the program's failure datagram
// (priority 0, kern.emerg) and for the script's datagrams (kern, priorities
// 1, 2 and 5), taken from docs/OPERATING.md as printed there, in
// Debian's rsyslogd ahead of a stand-in for Debian's "*.emerg :omusrmsg:*"
// rule (a file here: nothing is written to anyone's terminal). The datagram
// is the program's own: it runs in a removed working folder, fails to write
// its script and broadcasts its report. Run inside a private network
// namespace with a default route through the loopback interface
// (tests/private-network.sh); PROGRAM names the program.
const assert = require('assert/strict');
const childProcess = require('child_process');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { it } = require('node:test');
const { startRsyslog } = require('../tools/rehearsal-portal/rsyslog');

const program = process.env.PROGRAM;
const guide = path.join(__dirname, '..', 'docs', 'OPERATING.md');
const skip = !program ? 'needs PROGRAM' : !process.env.KAV_TEST_PRIVATE_NETWORK ? 'needs the private network' : false;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A rule block of the guide's syslog section, between its code fences, by
// the start of its first comment line.
function guideRule(heading = '# Generate_SendPageViaKAVIIMS failures') {
  const lines = fs.readFileSync(guide, 'utf8').split('\n');
  const start = lines.findIndex((line) => line.startsWith(heading));
  assert.ok(start > 0 && lines[start - 1] === '```', 'the guide has no rsyslog rule block');
  const end = lines.indexOf('```', start);
  return lines.slice(start, end).join('\n');
}

function send(text, address) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    socket.send(text, 514, address, (error) => {
      socket.close();
      if (error) reject(error); else resolve();
    });
  });
}

function read(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

async function until(predicate, what) {
  for (let i = 0; i < 100; i++) {
    if (predicate()) return;
    await sleep(100);
  }
  assert.fail(`${what} within 10 s`);
}

it('files the program\'s priority-0 datagram and keeps it off the terminals', { skip, timeout: 60000 }, async (t) => {
  const rule = guideRule();
  assert.match(rule, /\/var\/log\/kaviims-generator\.log/);
  // The guide's UDP input, on any address: the program broadcasts.
  const input = guideRule('# Receive syslog datagrams over UDP').split('\n').filter((line) => !line.startsWith('#'));
  assert.deepEqual(input.map((line) => line.split('(')[0]), ['module', 'input']);
  const rsyslog = await startRsyslog(null, (dir) => [
    rule.replace('/var/log/kaviims-generator.log', path.join(dir, 'kaviims-generator.log'))
      .replace('action(type="omfile" file=', 'action(type="omfile" template="filed" file='),
    `*.emerg action(type="omfile" file="${path.join(dir, 'terminals')}" template="filed")`,
  ], input);
  t.after(() => rsyslog.stop());
  const filed = path.join(rsyslog.dir, 'kaviims-generator.log');
  const terminals = path.join(rsyslog.dir, 'terminals');
  const messages = rsyslog.messages;

  // The program's failure: a working folder that is gone.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'rsyslog-filter-work-'));
  const run = childProcess.spawnSync('sh', ['-c', 'cd "$1" && rmdir "$1" && exec "$2" 4711 "never written"', 'sh', work, program],
    { encoding: 'utf8', timeout: 30000 });
  assert.match(run.stdout, /\r\n Failed!\r\n$/, run.stdout + run.stderr);
  // Another program's emergency still reaches the terminals.
  await send('<0>otherprog: disk on fire', '127.0.0.1');

  await until(() => read(filed).includes('EXCEPTION:Func=') && read(terminals).includes('disk on fire'),
    `the datagrams were not filed:\n${read(messages)}\n${read(terminals)}`);
  const line = read(filed).split('\n').find((l) => l.includes('EXCEPTION:Func='));
  assert.match(line, /^emerg kern <0>Generate_SendPageViaKAVIIMS:\d{5} EXCEPTION:Func=/);
  assert.doesNotMatch(read(terminals), /Generate_SendPageViaKAVIIMS/);
  assert.doesNotMatch(read(messages), /Generate_SendPageViaKAVIIMS/);
  assert.match(read(terminals), /^emerg kern <0>otherprog: disk on fire$/m);
});

it('files the script\'s datagrams apart from the kernel\'s', { skip, timeout: 60000 }, async (t) => {
  const rule = guideRule('# SendPageViaKAVIIMS.js datagrams');
  assert.match(rule, /\/var\/log\/kaviims-script\.log/);
  const rsyslog = await startRsyslog('127.0.0.1', (dir) => [
    guideRule().replace('/var/log/kaviims-generator.log', path.join(dir, 'kaviims-generator.log')),
    rule.replace('/var/log/kaviims-script.log', path.join(dir, 'kaviims-script.log'))
      .replace('action(type="omfile" file=', 'action(type="omfile" template="filed" file='),
    // Debian's "kern.* -/var/log/kern.log".
    `kern.* action(type="omfile" file="${path.join(dir, 'kern.log')}" template="filed")`,
  ]);
  t.after(() => rsyslog.stop());
  const filed = path.join(rsyslog.dir, 'kaviims-script.log');
  const kern = path.join(rsyslog.dir, 'kern.log');
  const F = 'sendpageViaKAVIIMs.js';
  const script = [
    `<5>${F}:6 - Goto 127.0.0.1 (15 sec)`,
    `<2>${F}:18 - err.message=No element found for selector: #btnContinue`,
    `<1>${F}:6 - net::ERR_CONNECTION_REFUSED at http://127.0.0.1:8089/`,
    `<1>${F}:1000 - Page NOT sent: sign-in did not complete, step 6 net::ERR_CONNECTION_REFUSED`,
    `<1>${F}:1000 - Page outcome UNKNOWN: no answer after the click on save (step 112)`,
    // The list script's, which every page of the desk runs.
    `<5>${F}:300 - Pager 4711: started (1 of 3)`,
    `<1>${F}:300 - Pager 4711: Page NOT sent: the portal answered the save with HTTP 404 (step 112)`,
    `<1>${F}:300 - Pager 22: Page outcome UNKNOWN: the portal answered the save with HTTP 500 (step 112)`,
    `<1>${F}:1000 - 1 of 3 pagers sent, 1 not sent (4711), 1 unknown (22)`,
  ];
  for (const text of script) await send(text, '127.0.0.1');
  await send('<1>kernel: [ 12.5] oops at the disk', '127.0.0.1');
  await until(() => script.every((text) => read(filed).includes(text)) && read(kern).includes('oops at the disk'),
    `the datagrams were not filed:\n${read(filed)}\n${read(kern)}\n${read(rsyslog.messages)}`);
  assert.match(read(filed), new RegExp(`^alert kern <1>${F}:1000 - Page NOT sent: `, 'm'));
  // The guide's alert words are on every list-script line that needs a person.
  for (const [line, words] of [[`${F}:300 - Pager 4711: Page NOT sent:`, 'Page NOT sent:'],
    [`${F}:300 - Pager 22: Page outcome UNKNOWN:`, 'Page outcome UNKNOWN:']]) {
    assert.match(read(filed), new RegExp(`^alert kern <1>${line.replace(/\./g, '\\.')}`, 'm'));
    assert.ok(fs.readFileSync(guide, 'utf8').includes(`\`${words}\``), `the guide names ${words}`);
  }
  assert.match(read(filed), new RegExp(`^alert kern <1>${F}:1000 - 1 of 3 pagers sent, 1 not sent \\(4711\\), 1 unknown \\(22\\)$`, 'm'));
  assert.doesNotMatch(read(kern), new RegExp(F.replace('.', '\\.')));
  assert.doesNotMatch(read(rsyslog.messages), new RegExp(F.replace('.', '\\.')));
  assert.match(read(kern), /^alert kern <1>kernel: \[ 12\.5\] oops at the disk$/m);
});
