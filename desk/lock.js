'use strict';
// The portal lock: one send-page at a time uses a portal account, so that
// two commands started together never sign in to it at once (the portal
// keeps one session per account: a second sign-in ends the first one's
// session). The lock belongs to the account, not to a bundle's folder: its
// name comes from the portal address and the login name in force
// (SETTINGS.txt), so that two bundles of one account (an old and a new
// version side by side, a folder reached by two paths) share it; a bundle
// whose SETTINGS.txt names neither has a lock of its folder.
//
// The lock is an operating-system object that disappears with its holder,
// so that a holder that crashed or was killed never blocks anyone (and its
// script ends with it: see attempt.js and tether.js):
//   - on Windows a named pipe, \\.\pipe\send-page-<hash>: a second server
//     on the same name fails to listen (and, for Wine, which lets it listen,
//     the name is asked before and after: the lock is held when the name
//     answers with the command's own nonce);
//   - elsewhere a Unix socket, send-page-<hash>.lock in the temporary folder
//     (/tmp when that is too deep): a socket file whose connect is refused
//     was left by a holder that is gone, and is removed and taken (one at a
//     time: <name>.break is created exclusively by the one that breaks it);
//     one that cannot be removed leaves the command to go on without the
//     lock at once, with a warning.
// The holder answers each connection with what it is doing (its process,
// when it started, its pagers) and its deadline: when its own time bound
// (its generator's and its scripts') runs out. A waiting command says
// within seconds that it waits, for whom when the holder answers, and tries
// again every second: until the holder's deadline and a grace after it, or,
// for a holder that does not say (another Windows account's, one that
// cannot be asked), for its own bound, the longest that any command may
// take. When that runs out it goes on without the lock (an emergency page
// is not dropped because another command hangs), and says so.
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { alive, pad, removeFile } = require('./common');

// A breaker that died while breaking a stale socket leaves its file: after
// this long it no longer counts.
const BREAK_STALE_MS = 30000;
// Unix socket paths are at most 107 bytes on Linux (103 on some systems).
const MAX_SOCKET_PATH = 100;
// How long past a holder's own deadline it is still waited for (its last
// lines and its lock's release).
const GRACE_MS = 30000;

// What the lock is of: the account in force, or the bundle's folder when
// its settings name no account.
function lockKey(bundle, settings = {}, platform = process.platform) {
  const address = (settings['portal address'] || '').trim().replace(/\/+$/, '').toLowerCase();
  const login = (settings['login name'] || '').trim().toLowerCase();
  if (address && login) return `account\n${address}\n${login}`;
  const folder = path.resolve(bundle);
  return `folder\n${platform === 'win32' ? folder.toLowerCase() : folder}`;
}

function lockName(key, platform = process.platform, temporary = os.tmpdir()) {
  const hash = crypto.createHash('sha256').update(key).digest('hex').slice(0, 24);
  if (platform === 'win32') return `\\\\.\\pipe\\send-page-${hash}`;
  const own = `send-page-${hash}.lock`;
  const inTemporary = path.join(temporary, own);
  if (Buffer.byteLength(inTemporary) <= MAX_SOCKET_PATH) return inTemporary;
  // A temporary folder too deep for a socket path (a longer path would be
  // cut short without a word, to another name): /tmp, under a name of the
  // account and that folder both, so that the commands that share the lock
  // are the same whatever the folder's length.
  const folder = crypto.createHash('sha256').update(`${key}\n${path.resolve(temporary)}`).digest('hex').slice(0, 24);
  return path.join('/tmp', `send-page-${folder}.lock`);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The holder's answer: what it is doing, and what extra() adds (the
// session it lets others join; extendMs, how much longer than its first
// deadline it now may hold the portal, for the jobs it took up).
function answerOf(info, more) {
  const { extendMs, ...rest } = more;
  const answer = Object.assign({}, info, rest);
  if (Number.isFinite(info.deadline) && Number.isFinite(extendMs)) answer.deadline = info.deadline + extendMs;
  return answer;
}

// Listens on name: the server, or the error's code (EADDRINUSE: held).
function listen(name, info, extra) {
  return new Promise((resolve) => {
    const server = net.createServer((socket) => {
      socket.on('error', () => {});
      socket.end(`${JSON.stringify(answerOf(info, extra ? extra() : {}))}\n`);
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

// A socket file whose holder is gone is removed, by one breaker at a time:
// { warning } for a file of the lock's own that could not be removed (the
// lock goes on), { cannot } when the stale socket stays for good (nobody
// can hold the lock: the command goes on without it).
async function breakStale(name) {
  const breaker = `${name}.break`;
  const code = (error) => error.code || error.message;
  try {
    fs.writeFileSync(breaker, String(process.pid), { flag: 'wx' });
  } catch (error) {
    if (error.code !== 'EEXIST') return { cannot: `the portal lock's breaker file ${breaker} could not be made (${code(error)})` };
    try {
      // Its breaker is through (one that could not remove it says so in
      // it), or gone, or it has had longer than any break takes.
      const text = fs.readFileSync(breaker, 'utf8');
      const pid = Number(text);
      const over = text === 'done' || (Number.isInteger(pid) && pid > 0 && !alive(pid)) ||
        Date.now() - fs.statSync(breaker).mtimeMs > BREAK_STALE_MS;
      if (over) removeFile(breaker);
    } catch (again) {
      // Gone meanwhile: another breaker is through.
      if (again.code !== 'ENOENT') {
        return { cannot: `the portal lock's breaker file ${breaker}, left by a command that ended, could not be removed (${code(again)})` };
      }
    }
    return {};
  }
  const result = {};
  try {
    // Still refused, twice, now that this one alone may break it: nobody
    // listens there (a holder between its bind and its listen is answered
    // by the second try).
    if ((await ask(name)).code === 'ECONNREFUSED') {
      await sleep(100);
      if ((await ask(name)).code === 'ECONNREFUSED') {
        try {
          removeFile(name);
        } catch (error) {
          result.cannot = `the stale portal lock ${name}, left by a command that ended, could not be removed (${code(error)})`;
        }
      }
    }
  } finally {
    try {
      removeFile(breaker);
    } catch (error) {
      result.warning = `the portal lock's breaker file ${breaker} could not be removed (${code(error)})`;
      try {
        fs.writeFileSync(breaker, 'done');
      } catch { /* then it counts once its time is over */ }
    }
  }
  return result;
}

function clock(date) {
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

// Takes the portal lock, waiting as above.
//   options: key (lockKey()), pagers (this command's), now() for the time
//   shown, say(line) for the waiting lines, boundMs (how long this command
//   may hold it: its deadline, told to a waiting one), waitMs (how long to
//   wait for a holder that does not say its deadline), pollMs (default
//   1000), name (default lockName(key)), clock ({ now(), sleep(ms) }: the
//   time the wait is measured in; the machine's by default), extra() (what
//   the holder adds to its answer: the session it lets others join),
//   leaveFor(info) (true for a holder that is not to be waited for: the
//   wait ends with { held: false, left: info }).
// Resolves { held: true, release() } or, when the wait ran out or the lock
// could not be made at all, { held: false, why, release() }.
async function acquire(options) {
  const name = options.name || lockName(options.key);
  const pollMs = options.pollMs || 1000;
  const now = options.now || (() => new Date());
  const time = options.clock || { now: () => Date.now(), sleep };
  const began = time.now();
  const info = {
    pid: process.pid, started: clock(now()), pagers: options.pagers || [], nonce: crypto.randomBytes(8).toString('hex'),
  };
  let shown = '';
  let waited = false;
  const warned = new Set();
  for (;;) {
    // Asked first, then taken, then asked again: Wine lets a second server
    // listen on a pipe name that Windows refuses, so the lock is held only
    // when the name answers with this command's own nonce.
    let holder = await ask(name);
    let stale = false;
    if (holder.info && options.leaveFor && options.leaveFor(holder.info)) return { held: false, left: holder.info, release: () => {} };
    if (holder.code === 'ECONNREFUSED' && process.platform !== 'win32') {
      const broken = await breakStale(name);
      if (broken.warning && !warned.has(broken.warning)) {
        warned.add(broken.warning);
        options.say(`WARNING: ${broken.warning}`);
      }
      // Broken: taken at once. A stale socket that stays for good: nobody
      // can take the lock, and the page goes on at once. Not broken yet
      // (another breaks it): waited for like a holder, within the bound.
      if (!fs.existsSync(name)) continue;
      if (broken.cannot) return { held: false, why: broken.cannot, release: () => {} };
      stale = true;
    }
    // Nobody there (ENOENT, or a pipe that is not there on Windows):
    // taken. Anything else that stops the asking (a holder of another
    // account, one that resets the connection) is a holder that cannot be
    // asked who it is.
    let held = Boolean(holder.info) || stale || !['ENOENT', 'ECONNREFUSED', undefined].includes(holder.code);
    if (!holder.info && !stale) {
      const taken = await listen(name, Object.assign({}, info, options.boundMs ? { deadline: time.now() + options.boundMs } : {}), options.extra);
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
        held = true;
      } else if (taken.code === 'EADDRINUSE') {
        held = true;
      } else {
        return { held: false, why: `the portal lock ${name} could not be made (${taken.code})`, release: () => {} };
      }
    }
    let until = began + options.waitMs;
    if (held) {
      const words = holder.info ? describeHolder(holder.info)
        : `another send-page, which cannot be asked who it is${holder.code ? ` (${holder.code})` : ''},`;
      if (words !== shown) {
        options.say(`waiting for ${words} to finish with the portal`);
        shown = words;
      }
      waited = true;
      // A holder that says its deadline is waited for until then at least.
      if (holder.info && Number.isFinite(holder.info.deadline)) until = holder.info.deadline + GRACE_MS;
    }
    if (time.now() >= until) {
      return {
        held: false, timedOut: true, release: () => {},
        why: `${(shown || 'another send-page').replace(/,$/, '')} still held the portal after ${duration(time.now() - began)}`,
      };
    }
    await time.sleep(Math.min(pollMs, Math.max(0, until - time.now())));
  }
}

module.exports = { GRACE_MS, lockKey, lockName, acquire, ask, describeHolder };
