'use strict';
// What the desk's suites under Wine share (wine.test.js, wine-password.test.js):
// their settings from tests/bundle_test.sh, the Windows Node.js and the
// browser shim put into the test's Wine prefix, the browser broker, the
// rehearsal portal on 127.0.0.1:8089, and Windows commands run under Wine
// with the desk's environment.
//
// Each suite runs in a Wine prefix and a Wine server of its own
// (tests/wine-session.sh), in its own private network namespace.
const childProcess = require('child_process');
const dgram = require('dgram');
const fs = require('fs');
const path = require('path');
const { createPortal } = require('../../tools/rehearsal-portal/server');
const { startBroker } = require('../../tools/rehearsal-portal/browser-broker');

const desk = process.env.DESK_DIR;
const wineRun = process.env.DESK_WINE_RUN;
const prefix = process.env.KAV_WINEPREFIX;
const skip = !desk || !wineRun || !prefix || !process.env.DESK_WINE_NODE || !process.env.DESK_BROWSER_SHIM
  ? 'needs the unpacked bundle, Wine, a Windows node.exe and the browser shim' : false;
const PORT = 8089;
const EDGE = 'Program Files (x86)/Microsoft/Edge/Application/msedge.exe';

// The Windows Node.js at C:\nodejs and the browser shim at the Edge path;
// the broker that starts Debian's Chromium for the shim. Returns what
// undoes it all.
async function setUpDesk() {
  const made = [];
  function place(from, folder, name) {
    let top = folder;
    while (!fs.existsSync(path.dirname(top))) top = path.dirname(top);
    if (!fs.existsSync(folder)) made.push(top);
    fs.mkdirSync(folder, { recursive: true });
    fs.copyFileSync(from, path.join(folder, name));
    made.push(path.join(folder, name));
  }
  place(process.env.DESK_WINE_NODE, path.join(prefix, 'drive_c', 'nodejs'), 'node.exe');
  place(process.env.DESK_BROWSER_SHIM, path.dirname(path.join(prefix, 'drive_c', EDGE)), path.basename(EDGE));
  const broker = await startBroker();
  return {
    broker,
    async undo() {
      await broker.close();
      for (const file of made.reverse()) fs.rmSync(file, { recursive: true, force: true });
    },
  };
}

// A syslog server on 127.0.0.1:514 that keeps each datagram's text in its
// datagrams.
async function listenSyslog() {
  const syslog = dgram.createSocket('udp4');
  syslog.datagrams = [];
  syslog.on('message', (message) => syslog.datagrams.push(message.toString('utf8')));
  await new Promise((resolve) => syslog.bind(514, '127.0.0.1', resolve));
  return syslog;
}

// The rehearsal portal on 127.0.0.1:8089, its password read from the
// variable passwordEnv.
async function listenPortal(options) {
  const portal = createPortal(Object.assign({
    host: '127.0.0.1', port: PORT, user: 'rehearsal.member', board: true, saveButton: true,
  }, options), () => {});
  await new Promise((resolve) => portal.server.listen(PORT, '127.0.0.1', resolve));
  return portal;
}

async function closePortal(portal) {
  if (!portal) return;
  const closing = new Promise((resolve) => portal.server.close(resolve));
  portal.server.closeAllConnections();
  await closing;
}

// Runs a Windows command under Wine in the desk's folder (or cwd) (args[0] a Windows
// program or command; direct: args as they are, not under tools/wine-run.sh)
// with the desk's environment, env's values on top (undefined removes one).
// Resolves to { code, text } with standard output and error together, when
// the output is closed, or closeAfterExitMs after the command ended when a
// Windows process that outlives it keeps its output open.
function runWine(args, { env = {}, broker, stdio = ['ignore', 'pipe', 'pipe'], direct = false, timeoutMs = 300000,
  closeAfterExitMs = null, cwd = desk } = {}) {
  const fullEnv = Object.assign({}, process.env, {
    WINEPATH: 'C:\\nodejs',
    // Wine says it is Windows 7; this Node.js checks for 8.1 or later.
    NODE_SKIP_PLATFORM_CHECK: '1',
  }, broker ? { DESK_TEST_BROWSER_BROKER: String(broker.port) } : {}, env);
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete fullEnv[key];
  const [file, ...rest] = direct ? args : ['sh', wineRun].concat(args);
  return new Promise((resolve) => {
    const child = childProcess.spawn(file, rest, { cwd, env: fullEnv, stdio });
    const out = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => out.push(chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    let closed = false;
    const close = (code) => {
      if (closed) return;
      closed = true;
      clearTimeout(timer);
      resolve({ code, text: Buffer.concat(out).toString('utf8') });
    };
    if (closeAfterExitMs !== null) child.on('exit', (code) => setTimeout(() => close(code), closeAfterExitMs).unref());
    child.on('close', close);
  });
}

// Ends the prefix's Wine server, which writes the registry to its files,
// once every program of the prefix has ended; then starts it again for what
// follows (tests/wine-session.sh --restart).
function restartWineServer() {
  childProcess.execFileSync('sh', [path.join(__dirname, '..', '..', 'tests', 'wine-session.sh'), '--restart'],
    { stdio: 'ignore', timeout: 120000 });
}

module.exports = { desk, wineRun, prefix, skip, setUpDesk, listenSyslog, listenPortal, closePortal, runWine, restartWineServer };
