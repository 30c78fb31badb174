'use strict';
// One rehearsal: starts the rehearsal portal and a syslog listener on
// 127.0.0.1:514, runs the generator in a fresh folder, runs the generated
// script unchanged in Debian's Chromium and reports what the portal received,
// what the script printed and which datagrams it sent.
//
//   node rehearse.js --program PATH [--work DIR] [--port 8089] [--user NAME]
//                    [--no-board] [--no-save-button] [--portal-down] [--wrong-password]
//                    [--no-password] [--windows-program] -- ARGS...
//
// Run it only inside a private network namespace (make rehearse does): the
// script broadcasts nothing, but it drives a browser and sends datagrams.
const childProcess = require('child_process');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { createPortal } = require('./server');

const PORTAL_PORT = 8089;
const PASSWORD_VARIABLE = 'KAVIIMS_PASSWORD';

function run(command, args, options) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = childProcess.spawn(command, args, Object.assign({ stdio: ['ignore', 'pipe', 'pipe'] }, options));
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    let timedOut = false;
    const timer = options.timeoutMs
      ? setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, options.timeoutMs)
      : null;
    child.on('close', (code, signal) => {
      if (timer) clearTimeout(timer);
      resolve({
        code, signal, timedOut,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
        durationMs: Date.now() - started,
      });
    });
  });
}

function listenSyslog(port = 514) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    const datagrams = [];
    socket.on('message', (message) => datagrams.push(message.toString('utf8')));
    socket.on('error', reject);
    socket.bind(port, '127.0.0.1', () => resolve({ socket, datagrams }));
  });
}

async function rehearse(options) {
  const work = options.work || fs.mkdtempSync(path.join(os.tmpdir(), 'rehearsal-'));
  fs.mkdirSync(work, { recursive: true });
  const password = crypto.randomBytes(12).toString('base64url');
  const user = options.user || 'rehearsal.member';
  const portalLog = [];

  process.env[PASSWORD_VARIABLE] = password;  // what the portal expects
  let portal = null;
  if (!options.portalDown) {
    portal = createPortal({
      host: '127.0.0.1', port: options.port || PORTAL_PORT, user,
      passwordEnv: PASSWORD_VARIABLE, record: path.join(work, 'pages.json'), board: !options.noBoard,
      saveButton: !options.noSaveButton,
    }, (line) => portalLog.push(line));
    await new Promise((resolve) => portal.server.listen(options.port || PORTAL_PORT, '127.0.0.1', resolve));
  }
  const syslog = await listenSyslog();

  try {
    const generate = options.generate
      ? await options.generate(work)
      : await run(options.program, options.args || [], { cwd: work, timeoutMs: 30000 });
    const scriptPath = path.join(work, 'SendPageViaKAVIIMS.js');
    if (!fs.existsSync(scriptPath)) {
      return { work, generate, error: 'the generator wrote no script' };
    }

    const env = Object.assign({}, process.env, {
      // The compatibility measurement points this at other puppeteer-core versions.
      NODE_PATH: process.env.REHEARSAL_NODE_MODULES || path.join(__dirname, 'node_modules'),
    });
    delete env[PASSWORD_VARIABLE];
    if (!options.noPassword) env[PASSWORD_VARIABLE] = options.wrongPassword ? `${password}-wrong` : password;

    const script = await run(process.execPath,
      ['-r', path.join(__dirname, 'launch-preload.js'), scriptPath],
      { cwd: work, env, timeoutMs: options.timeoutMs || 240000 });
    // Datagrams still on their way.
    await new Promise((resolve) => setTimeout(resolve, 200));
    return {
      work,
      generate,
      script,
      pages: portal ? portal.pages.slice() : [],
      portalLog,
      datagrams: syslog.datagrams.slice(),
    };
  } finally {
    syslog.socket.close();
    if (portal) await new Promise((resolve) => portal.server.close(resolve));
    if (portal) portal.server.closeAllConnections?.();
  }
}

function parseArgs(argv) {
  const options = { args: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') { options.args = argv.slice(i + 1); break; }
    if (arg === '--program') options.program = argv[++i];
    else if (arg === '--work') options.work = argv[++i];
    else if (arg === '--user') options.user = argv[++i];
    else if (arg === '--no-board') options.noBoard = true;
    else if (arg === '--no-save-button') options.noSaveButton = true;
    else if (arg === '--portal-down') options.portalDown = true;
    else if (arg === '--wrong-password') options.wrongPassword = true;
    else if (arg === '--no-password') options.noPassword = true;
    else throw new Error(`unknown option ${arg}`);
  }
  if (!options.program) throw new Error('--program is required');
  return options;
}

if (require.main === module) {
  (async () => {
    const options = parseArgs(process.argv.slice(2));
    const result = await rehearse(options);
    if (result.error) {
      console.error(`rehearsal: ${result.error}`);
      console.error(result.generate.stdout + result.generate.stderr);
      process.exit(1);
    }
    process.stdout.write('--- generator ---\n' + result.generate.stdout.replace(/\r\n/g, '\n'));
    process.stdout.write('--- script ---\n' + result.script.stdout + result.script.stderr);
    console.log(`--- script ended: code ${result.script.code}, ${result.script.durationMs} ms${result.script.timedOut ? ' (timed out)' : ''}`);
    console.log('--- portal ---');
    for (const line of result.portalLog) console.log(line);
    console.log(`--- datagrams to 127.0.0.1:514 (${result.datagrams.length}) ---`);
    for (const datagram of result.datagrams) console.log(datagram);
    console.log(`--- pages received: ${result.pages.length} (files in ${result.work}) ---`);
    process.exit(result.pages.length > 0 ? 0 : 1);
  })().catch((error) => {
    console.error(`rehearsal: ${error.message}`);
    process.exit(2);
  });
}

module.exports = { rehearse, run };
