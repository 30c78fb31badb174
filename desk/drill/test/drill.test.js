'use strict';
// drill.js on this machine's Node.js, in a folder laid out as the drill zip
// is: program/drill.js, the stand-in portal in program/portal/, and a kit/
// whose program/send-page.js is a stand-in that says what it found (the password variable, the portal)
// and ends with the exit code it is told. The real kit runs under Wine
// (wine.test.js beside this file).
const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { describe, it, before, after } = require('node:test');
const { FAULTS: DRILL_FAULTS, cardBlock, portalPort } = require('../drill');
const { FAULTS: PORTAL_FAULTS } = require('../../../tools/rehearsal-portal/server');

const source = path.join(__dirname, '..', '..', '..');
const CARD = fs.readFileSync(path.join(source, 'docs', 'DESK-CARD.txt'), 'utf8');

// The stand-in send-page: its arguments, whether its password variable is
// the one the portal takes (a sign-in), and the exit code of FAKE_CODE.
const FAKE_SEND_PAGE = `'use strict';
const http = require('http');
const [pager, message] = process.argv.slice(2);
const password = process.env.KAVIIMS_DRILL_PASSWORD || '';
console.log('fake send-page ' + pager + ' ' + message);
const body = 'UserName=drill.desk&Password=' + encodeURIComponent(password);
const request = http.request({ host: '127.0.0.1', port: Number(process.env.FAKE_PORT), method: 'POST',
  path: '/adfs/ls/', headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) } },
  (response) => { console.log('portal answered ' + response.statusCode + ' ' + (response.headers.location || '-')); response.resume(); response.on('end', finish); });
request.on('error', (error) => { console.error('portal: ' + error.code); finish(); });
request.end(body);
function finish() {
  console.log('PAGE ' + process.env.FAKE_LAST + ' ' + pager);
  process.exitCode = Number(process.env.FAKE_CODE);
}
`;

let folder;
let port;

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port: free } = server.address();
      server.close(() => resolve(free));
    });
  });
}

function drill(args, env = {}) {
  const result = childProcess.spawnSync(process.execPath, [path.join(folder, 'program', 'drill.js'), ...args],
    { env: Object.assign({}, process.env, { FAKE_PORT: String(port) }, env), encoding: 'utf8', timeout: 60000 });
  const lines = result.stdout.split('\n').filter((line) => line !== '');
  return { code: result.status, lines, shown: lines.map((line) => line.replace(/^DRILL {2}/, '')), text: result.stdout + result.stderr };
}

describe('drill.js', () => {
  before(async () => {
    port = await freePort();
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'drill-'));
    const program = path.join(folder, 'program');
    fs.mkdirSync(path.join(program, 'portal'), { recursive: true });
    fs.copyFileSync(path.join(source, 'desk', 'drill', 'drill.js'), path.join(program, 'drill.js'));
    fs.copyFileSync(path.join(source, 'tools', 'rehearsal-portal', 'server.js'), path.join(program, 'portal', 'server.js'));
    fs.cpSync(path.join(source, 'tools', 'rehearsal-portal', 'pages'), path.join(program, 'portal', 'pages'), { recursive: true });
    fs.mkdirSync(path.join(folder, 'kit', 'program'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'kit', 'SETTINGS.txt'),
      `Portal address: http://127.0.0.1:${port}\r\nLogin name: drill.desk\r\nPassword variable: KAVIIMS_DRILL_PASSWORD\r\n`);
    fs.copyFileSync(path.join(source, 'docs', 'DESK-CARD.txt'), path.join(folder, 'kit', 'DESK-CARD.txt'));
    fs.writeFileSync(path.join(folder, 'kit', 'program', 'send-page.js'), FAKE_SEND_PAGE);
  });

  after(() => fs.rmSync(folder, { recursive: true, force: true }));

  it('stages only faults the stand-in portal has', () => {
    for (const [name, fault] of Object.entries(DRILL_FAULTS)) {
      for (const [portalFault] of fault.faults || []) assert.ok(PORTAL_FAULTS[portalFault], `${name}: ${portalFault}`);
    }
    assert.deepEqual(Object.keys(DRILL_FAULTS),
      ['healthy', 'portal-down', 'password-refused', 'save-unanswered', 'session-ends', 'slow-board']);
  });

  it('takes the desk card\'s block for each outcome, up to the next heading', () => {
    for (const [heading, first, next] of [
      ['PAGE SENT to', 'The portal confirmed it. Nothing to do.', 'PAGE NOT SENT'],
      ['PAGE NOT SENT to', 'Nothing went out: the desk never pressed save, or the portal', 'PAGE OUTCOME UNKNOWN'],
      ['PAGE OUTCOME UNKNOWN', 'Save was pressed and the portal never confirmed it (no answer, a portal', 'A TEAM (CALL-OUT)'],
    ]) {
      const block = cardBlock(CARD, heading);
      assert.ok(block[0].startsWith(heading), block[0]);
      assert.equal(block[1].trim(), first);
      assert.ok(!block.some((line) => line.startsWith(next)), `${heading} runs into ${next}`);
      assert.notEqual(block.at(-1).trim(), '');
    }
    assert.deepEqual(cardBlock('A\r\n  a1\r\n\r\n  a2\r\n\r\nB\r\n  b1\r\n', 'A'), ['A', '  a1', '', '  a2']);
    assert.deepEqual(cardBlock('A\n  a1\n', 'C'), []);
  });

  it('takes a portal on 127.0.0.1 only', () => {
    assert.equal(portalPort({ 'portal address': 'http://127.0.0.1:8095' }), 8095);
    for (const address of ['https://kaviims.example.org', 'http://10.0.0.1:8095', 'http://127.0.0.1.example.org:8095',
      'https://127.0.0.1:8095', 'http://127.0.0.1', '']) {
      assert.throws(() => portalPort({ 'portal address': address }), /not a drill kit/, address);
    }
  });

  it('refuses an unknown fault and extra words, starting nothing', () => {
    for (const args of [[], ['no-such-fault'], ['healthy', '4711', 'msg', 'extra']]) {
      const result = drill(args, { FAKE_CODE: '0', FAKE_LAST: 'SENT to' });
      assert.equal(result.code, 4, result.text);
      assert.equal(result.lines.length, 1, result.text);
      assert.match(result.lines[0], /^DRILL {2}Usage: drill FAULT .*; or drill --history \[N\]$/);
    }
  });

  // fault, send-page's exit code, what the stand-in portal answers the
  // sign-in with, the outcome shown, the card's heading.
  const CASES = [
    ['healthy', 0, /^portal answered 302 /, 'SENT', 'PAGE SENT to'],
    ['password-refused', 1, /^portal answered 200 -$/, 'NOT SENT', 'PAGE NOT SENT to'],
    ['save-unanswered', 3, /^portal answered 302 /, 'UNKNOWN', 'PAGE OUTCOME UNKNOWN'],
    ['portal-down', 1, null, 'NOT SENT', 'PAGE NOT SENT to'],
  ];
  for (const [fault, code, signin, outcome, heading] of CASES) {
    it(`${fault}: the portal as staged, send-page's lines and the card's block, every line DRILL`, () => {
      const result = drill([fault, '4711', 'Drill & practice'],
        { FAKE_CODE: String(code), FAKE_LAST: outcome, KAVIIMS_DRILL_PASSWORD: 'the-persons-own' });
      assert.equal(result.code, code, result.text);
      for (const line of result.lines) assert.match(line, /^DRILL /, result.text);
      assert.ok(result.shown.includes('fake send-page 4711 Drill & practice'), result.text);
      assert.ok(result.shown.includes(`PAGE ${outcome} 4711`), result.text);
      if (signin) assert.ok(result.shown.some((line) => signin.test(line)), result.text);
      else assert.ok(result.shown.includes('portal: ECONNREFUSED'), result.text);
      assert.ok(result.shown.includes(`OUTCOME: ${outcome} (send-page's exit code ${code})`), result.text);
      const block = cardBlock(CARD, heading).map((line) => `  ${line}`);
      const at = result.shown.indexOf('What the desk card says to do:');
      assert.deepEqual(result.shown.slice(at + 1, at + 1 + block.length), block, result.text);
      assert.equal(result.shown.at(-1), 'The stand-in portal is stopped. Nobody was paged.');
      assert.ok(!result.text.includes('the-persons-own'), 'a password is shown');
    });
  }

  it('--history runs the kit\'s send-page --history, its lines marked DRILL, no portal started', () => {
    const result = drill(['--history', '3'], { FAKE_CODE: '0', FAKE_LAST: 'SENT to' });
    assert.equal(result.code, 0, result.text);
    for (const line of result.lines) assert.match(line, /^DRILL /, result.text);
    assert.ok(result.shown[0].startsWith('The drill\'s history ('), result.text);
    assert.ok(result.shown.includes('fake send-page --history 3'), result.text);
    assert.ok(result.shown.includes('portal: ECONNREFUSED'), result.text);
    assert.equal(drill(['--history', '3', '4'], { FAKE_CODE: '0', FAKE_LAST: 'SENT to' }).code, 4);
  });

  it('says so and stops when something else listens on the portal\'s port', async () => {
    const other = net.createServer();
    await new Promise((resolve) => other.listen(port, '127.0.0.1', resolve));
    try {
      const result = await new Promise((resolve) => {
        childProcess.execFile(process.execPath, [path.join(folder, 'program', 'drill.js'), 'healthy'],
          { env: Object.assign({}, process.env, { FAKE_PORT: String(port), FAKE_CODE: '0', FAKE_LAST: 'SENT to' }) },
          (error, stdout) => resolve({ code: error ? error.code : 0, stdout }));
      });
      assert.equal(result.code, 5, result.stdout);
      assert.match(result.stdout, new RegExp(`^DRILL {2}Something else listens on 127\\.0\\.0\\.1:${port}`, 'm'));
      assert.doesNotMatch(result.stdout, /fake send-page/);
    } finally {
      other.close();
    }
  });
});
