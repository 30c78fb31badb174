'use strict';
// The portal lock: one send-page of a bundle at a time uses the portal, so
// that two commands started together never sign in to the portal at once
// (the portal keeps one session per account: a second sign-in ends the
// first one's session).
//
// The lock is an operating-system object that disappears with its holder,
// so that a holder that crashed or was killed never blocks anyone:
//   - on Windows a named pipe, \\.\pipe\send-page-<hash of the bundle's
//     folder>: a second server on the same name fails to listen (and, for
//     Wine, which lets it listen, the name is asked before and after: the
//     lock is held when the name answers with the command's own nonce);
//   - elsewhere a Unix socket, send-page.lock in the bundle's folder: a
//     socket file whose connect is refused was left by a holder that is
//     gone, and is removed and taken (one at a time: send-page.lock.break
//     is created exclusively by the one that breaks it).
// The holder answers each connection with what it is doing (its process,
// when it started, its pagers), for the waiting one's screen line. A
// waiting command tries again every second, up to a bound; when the bound
// runs out it goes on without the lock (an emergency page is not dropped
// because another command hangs), and says so.
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const SOCKET = 'send-page.lock';
// A breaker that died while breaking a stale socket leaves its file: after
// this long it no longer counts.
const BREAK_STALE_MS = 30000;
// Unix socket paths are at most 107 bytes on Linux (103 on some systems).
const MAX_SOCKET_PATH = 100;

function lockName(bundle, platform = process.platform, temporary = os.tmpdir()) {
  const folder = path.resolve(bundle);
  const hash = crypto.createHash('sha256').update(platform === 'win32' ? folder.toLowerCase() : folder).digest('hex').slice(0, 24);
  if (platform === 'win32') return `\\\\.\\pipe\\send-page-${hash}`;
  const inBundle = path.join(folder, SOCKET);
  // A bundle folder too deep for a socket path: a socket of its own name in
  // the temporary folder instead, or in /tmp when that is too deep as well
  // (a longer path would be cut short without a word, to another name).
  const own = `send-page-${hash}.lock`;
  for (const name of [inBundle, path.join(temporary, own)]) if (Buffer.byteLength(name) <= MAX_SOCKET_PATH) return name;
  return path.join('/tmp', own);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Listens on name: the server, or the error's code (EADDRINUSE: held).
function listen(name, info) {
  return new Promise((resolve) => {
    const server = net.createServer((socket) => {
      socket.on('error', () => {});
      socket.end(`${JSON.stringify(info)}\n`);
    });
    server.once('error', (error) => resolve({ code: error.code || 'EUNKNOWN' }));
    server.listen(name, () => {
      server.removeAllListeners('error');
      server.on('error', () => {});
      // The lock must never keep the command alive.
      server.unref();
      resolve({ server });
    });
  });
}

// Asks the holder on name what it does: { info } or { code } (ECONNREFUSED:
// a socket file without a holder; ENOENT: nobody there).
function ask(name, timeoutMs = 3000) {
  return new Promise((resolve) => {
    let text = '';
    let done = false;
    const finish = (result) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      resolve(result);
    };
    const socket = net.connect(name);
    const timer = setTimeout(() => finish({ info: {} }), timeoutMs);
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('end', () => {
      let info = {};
      try {
        info = JSON.parse(text);
      } catch { /* a holder that said nothing readable */ }
      finish({ info });
    });
    socket.on('error', (error) => finish({ code: error.code || 'EUNKNOWN' }));
  });
}

// A socket file whose holder is gone is removed, by one breaker at a time.
async function breakStale(name) {
  const breaker = `${name}.break`;
  try {
    fs.closeSync(fs.openSync(breaker, 'wx'));
  } catch (error) {
    if (error.code !== 'EEXIST') return;
    try {
      if (Date.now() - fs.statSync(breaker).mtimeMs > BREAK_STALE_MS) fs.rmSync(breaker, { force: true });
    } catch { /* gone meanwhile */ }
    return;
  }
  try {
    // Still refused, twice, now that this one alone may break it: nobody
    // listens there (a holder between its bind and its listen is answered
    // by the second try).
    if ((await ask(name)).code === 'ECONNREFUSED') {
      await sleep(100);
      if ((await ask(name)).code === 'ECONNREFUSED') fs.rmSync(name, { force: true });
    }
  } finally {
    fs.rmSync(breaker, { force: true });
  }
}

function clock(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

function duration(ms) {
  return ms < 120000 ? `${Math.round(ms / 1000)} s` : `${Math.round(ms / 60000)} minutes`;
}

// The waiting line's words for a holder.
function describeHolder(info) {
  const parts = [];
  if (info.pid) parts.push(`process ${info.pid}`);
  if (info.started) parts.push(`started ${info.started}`);
  if (Array.isArray(info.pagers) && info.pagers.length) {
    const shown = info.pagers.slice(0, 6).join(' ');
    parts.push(`pager${info.pagers.length === 1 ? '' : 's'} ${shown}${info.pagers.length > 6 ? ` ... (${info.pagers.length})` : ''}`);
  }
  return `another send-page${parts.length ? ` (${parts.join(', ')})` : ''}`;
}

// Takes the bundle's portal lock, waiting up to options.waitMs.
//   options: pagers (this command's), now(), say(line) for the waiting
//   lines, waitMs, pollMs (default 1000), name (default lockName(bundle)).
// Resolves { held: true, release() } or, when the wait ran out or the lock
// could not be made at all, { held: false, why, release() }.
async function acquire(bundle, options) {
  const name = options.name || lockName(bundle);
  const pollMs = options.pollMs || 1000;
  const now = options.now || (() => new Date());
  const info = { pid: process.pid, started: clock(now()), pagers: options.pagers || [], nonce: crypto.randomBytes(8).toString('hex') };
  const deadline = Date.now() + options.waitMs;
  let shown = '';
  let waited = false;
  for (;;) {
    // Asked first, then taken, then asked again: Wine lets a second server
    // listen on a pipe name that Windows refuses, so the lock is held only
    // when the name answers with this command's own nonce.
    let holder = await ask(name);
    let stale = false;
    if (holder.code === 'ECONNREFUSED' && process.platform !== 'win32') {
      await breakStale(name);
      // Broken: taken at once. Not (another breaks it, or it cannot be
      // removed): waited for like a holder, within the bound.
      if (!fs.existsSync(name)) continue;
      stale = true;
    }
    if (!holder.info && !stale) {
      const taken = await listen(name, info);
      if (taken.server) {
        const check = await ask(name);
        if (check.info && check.info.nonce === info.nonce) {
          if (waited) options.say('the other send-page is done with the portal: going on');
          let released = false;
          return {
            held: true,
            release: () => {
              if (released) return;
              released = true;
              taken.server.close();
            },
          };
        }
        taken.server.close();
        holder = check;
      } else if (taken.code !== 'EADDRINUSE') {
        return { held: false, why: `the portal lock ${name} could not be made (${taken.code})`, release: () => {} };
      }
    }
    if (holder.info) {
      const words = describeHolder(holder.info);
      if (words !== shown) {
        options.say(`waiting for ${words} to finish with the portal`);
        shown = words;
      }
      waited = true;
    }
    if (Date.now() >= deadline) {
      return {
        held: false, timedOut: true, release: () => {},
        why: `${shown || 'another send-page'} still held the portal after ${duration(options.waitMs)}`,
      };
    }
    await sleep(Math.min(pollMs, Math.max(0, deadline - Date.now())));
  }
}

module.exports = { SOCKET, lockName, acquire, ask, describeHolder };
