'use strict';
// The other half of tests/tools/browser_shim.cpp: the script, run by the
// Windows Node.js under Wine, launches the shim at a Windows browser path;
// the shim sends its command line here, and this starts Debian's Chromium
// with those arguments (its own profile folder instead of the Windows one,
// and the flags that running as root in a network namespace needs) and
// sends Chromium's standard error back to the shim. puppeteer-core reads the
// DevTools address from it and drives this Chromium over 127.0.0.1. When the
// shim ends or the connection drops, Chromium is ended; close() ends them all.
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const BROWSER = process.env.REHEARSAL_BROWSER || '/usr/bin/chromium';
const EXTRA_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic', '--no-first-run',
];

// The shim's command line, as Windows writes it: the program, then the
// arguments; puppeteer-core's arguments hold no blanks.
function browserArgs(commandLine, profile) {
  const words = (commandLine.match(/"[^"]*"|\S+/g) || []).slice(1).map((word) => word.replace(/^"|"$/g, ''));
  return words.filter((word) => !word.startsWith('--user-data-dir='))
    .concat([`--user-data-dir=${profile}`], EXTRA_ARGS);
}

// The temporary folder, or /tmp when its path is too long for the socket
// that Chromium puts there (the tests run under a long TMPDIR too).
function shortTemporaryFolder() {
  return Buffer.byteLength(os.tmpdir()) <= 40 ? os.tmpdir() : '/tmp';
}

function startBroker() {
  const browsers = new Set();
  const launches = [];
  const server = net.createServer((socket) => {
    let line = '';
    let browser = null;
    socket.on('data', (chunk) => {
      if (browser) return;
      line += chunk.toString('utf8');
      const end = line.indexOf('\n');
      if (end < 0) return;
      const profile = fs.mkdtempSync(path.join(shortTemporaryFolder(), 'broker-profile-'));
      const args = browserArgs(line.slice(0, end).trim(), profile);
      launches.push(args);
      // Chromium puts a socket into its temporary folder, whose path must
      // fit in 107 bytes: its temporary files go into the profile.
      const env = Object.assign({}, process.env, { TMPDIR: profile });
      browser = childProcess.spawn(BROWSER, args, { stdio: ['ignore', 'ignore', 'pipe'], env });
      browsers.add(browser);
      browser.stderr.on('data', (data) => { if (!socket.destroyed) socket.write(data); });
      browser.on('close', () => {
        browsers.delete(browser);
        fs.rmSync(profile, { recursive: true, force: true });
        socket.end();
      });
      browser.on('error', () => socket.destroy());
    });
    const stop = () => { if (browser && browser.exitCode === null) browser.kill('SIGKILL'); };
    socket.on('close', stop);
    socket.on('error', stop);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      launches,
      close: () => new Promise((done) => {
        for (const browser of browsers) browser.kill('SIGKILL');
        server.close(() => done());
      }),
    }));
  });
}

module.exports = { startBroker, browserArgs };
