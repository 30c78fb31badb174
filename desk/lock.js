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
//     lock at once, with a warning (nobody can hold it then).
// The holder answers each connection with what it is doing (its process,
// when it started, its pagers) and its deadline: when its own time bound
// (its generator's and its scripts') runs out.
//
// Waiters are served in the order they asked: each takes a numbered ticket
// in the queue folder beside the lock (send-page-<hash>.queue, in the
// temporary folder on Windows), made exclusively with the next number, and
// only the lowest ticket that still counts may take the lock. A ticket no
// longer counts when its owner is gone (its process, and on Linux that
// process's start), when it is far past its owner's own bound, or, for the
// time being, when its owner has not marked it for a while (a waiter whose
// console is held in a selection stops, and must not stop the ones behind
// it). The lock itself, not the queue, keeps two commands apart: the queue
// only says whose turn it is. A queue folder that cannot be used leaves the
// command to wait as a command without a ticket (it takes the lock when it
// finds it free), with a warning.
//
// A waiting command says within seconds that it waits, for whom when the
// holder answers, and tries again every second, for its own bound from the
// moment it asked, whichever holders come and go. It never goes on without
// the lock while another command holds it, however late that one is or
// however it fails to answer: a second sign-in would end the holder's
// session in the middle of its page. When the bound runs out it ends with
// the lock not held and timedOut, and its pages are not sent (nothing
// reached the portal: they may be sent again).
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { alive, pad, procStat, removeFile } = require('./common');

// A breaker that died while breaking a stale socket leaves its file: after
// this long it no longer counts.
const BREAK_STALE_MS = 30000;
// Unix socket paths are at most 107 bytes on Linux (103 on some systems).
const MAX_SOCKET_PATH = 100;
// How long past a holder's own deadline it is still waited for (its last
// lines and its lock's release).
const GRACE_MS = 30000;
// A ticket this far past its owner's own bound is left by an owner that
// no longer waits (its process number now someone else's).
const TICKET_PAST_BOUND_MS = 60000;
// A ticket still without its content (its owner between the create and the
// write, or one that could not write it) counts for this long.
const TICKET_EMPTY_MS = 10000;
// A waiter marks its ticket at each try; one not marked for this long is
// passed over until it is marked again (its console held in a selection, its
// process stopped). Far longer than a try takes on a loaded machine.
const TICKET_QUIET_MS = 30000;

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

// Listens on name: the server, or the error's code (EADDRINUSE: held).
// The holder's answer: what it is doing, and what extra() adds (the
// session it lets others join; extendMs, how much longer than its first
// deadline it now may hold the portal, for the jobs it took up).
function answerOf(info, more) {
  const { extendMs, ...rest } = more;
  const answer = Object.assign({}, info, rest);
  if (Number.isFinite(info.deadline) && Number.isFinite(extendMs)) answer.deadline = info.deadline + extendMs;
  return answer;
}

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


// The queue folder beside the lock name.
function queueName(name, platform = process.platform, temporary = os.tmpdir()) {
  if (platform === 'win32') return path.win32.join(temporary, `${name.slice(name.lastIndexOf('\\') + 1)}.queue`);
  return `${name.replace(/\.lock$/, '')}.queue`;
}

// A process's start as the system counts it (Linux: /proc's start time in
// clock ticks since boot), or null where it cannot be read: with it, a
// ticket whose process number now belongs to another process is told apart.
function processStart(pid) {
  const fields = procStat(pid);
  return (fields && fields[19]) || null;
}

function ticketNumbers(folder) {
  return fs.readdirSync(folder).filter((name) => /^[0-9]{1,15}$/.test(name)).map(Number);
}

// Takes the next ticket in the queue folder: { file, number }, or
// { problem } when the folder cannot be used.
function joinQueue(folder, content) {
  const code = (error) => error.code || error.message;
  // Another command that takes the same number first: the next one. The
  // folder removed meanwhile by the last one to leave it: made again.
  for (let tries = 0; tries < 50; tries += 1) {
    try {
      fs.mkdirSync(folder);
    } catch (error) {
      if (error.code !== 'EEXIST') return { problem: code(error) };
    }
    let numbers;
    try {
      numbers = ticketNumbers(folder);
    } catch (error) {
      if (error.code === 'ENOENT') continue;
      return { problem: code(error) };
    }
    const number = numbers.reduce((a, b) => Math.max(a, b), 0) + 1;
    const file = path.join(folder, String(number));
    let fd;
    try {
      fd = fs.openSync(file, 'wx');
    } catch (error) {
      if (error.code === 'EEXIST' || error.code === 'ENOENT') continue;
      return { problem: code(error) };
    }
    try {
      fs.writeSync(fd, JSON.stringify(content));
    } catch (error) {
      fs.closeSync(fd);
      try {
        removeFile(file);
      } catch { /* then it no longer counts once its time is over */ }
      return { problem: code(error) };
    }
    fs.closeSync(fd);
    return { file, number };
  }
  return { problem: 'EEXIST' };
}

// What a ticket is now: 'live' (it counts), 'quiet' (passed over while its
// owner does not mark it), 'stale' (it no longer counts, and may go) or
// 'gone'. nowMs: the wait's clock, which the tickets' times are in.
function ticketState(file, nowMs) {
  let stat;
  let text;
  try {
    stat = fs.statSync(file);
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return 'gone';
    return stat && Date.now() - stat.mtimeMs > TICKET_QUIET_MS ? 'quiet' : 'live';
  }
  let ticket = null;
  try {
    ticket = JSON.parse(text);
  } catch { /* not yet written, or damaged */ }
  if (!ticket || typeof ticket !== 'object') return Date.now() - stat.mtimeMs > TICKET_EMPTY_MS ? 'stale' : 'live';
  if (!alive(ticket.pid)) return 'stale';
  if (ticket.start && processStart(ticket.pid) !== null && processStart(ticket.pid) !== ticket.start) return 'stale';
  if (Number.isFinite(ticket.asked) && Number.isFinite(ticket.waitMs) && nowMs > ticket.asked + ticket.waitMs + TICKET_PAST_BOUND_MS) {
    return 'stale';
  }
  return Date.now() - stat.mtimeMs > TICKET_QUIET_MS ? 'quiet' : 'live';
}

// How many tickets that count are ahead of this one; those that no longer
// count are removed (what cannot be removed is passed over all the same).
function ticketsAhead(folder, number, nowMs) {
  let numbers;
  try {
    numbers = ticketNumbers(folder);
  } catch {
    // The folder is gone: nobody is queued ahead.
    return 0;
  }
  let ahead = 0;
  for (const other of numbers.filter((n) => n < number)) {
    const file = path.join(folder, String(other));
    const state = ticketState(file, nowMs);
    if (state === 'live') ahead += 1;
    if (state === 'stale') {
      try {
        removeFile(file);
      } catch { /* another user's, say: it does not count */ }
    }
  }
  return ahead;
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
//   may hold it: its deadline, told to a waiting one), waitMs (how long it
//   may wait, all told, from now), pollMs (default 1000), name (default
//   lockName(key)), queue (the queue folder, default queueName(name)),
//   clock ({ now(), sleep(ms) }: the time the wait is measured in; the
//   machine's by default), extra() (what the holder adds to its answer:
//   the session it lets others join), leaveFor(info) (true for a holder
//   that is not to be waited for: the wait ends with { held: false, left:
//   info }).
// Resolves { held: true, release() }; { held: false, timedOut: true, why,
// release() } when the wait ran out (nothing may go to the portal); or
// { held: false, why, release() } when the lock could not be made at all
// (nobody can hold it).
async function acquire(options) {
  const name = options.name || lockName(options.key);
  const pollMs = options.pollMs || 1000;
  const now = options.now || (() => new Date());
  const time = options.clock || { now: () => Date.now(), sleep };
  const began = time.now();
  const until = began + options.waitMs;
  // When the wait ends, as the waiting lines show it.
  const end = new Date(now().getTime() + options.waitMs);
  const info = {
    pid: process.pid, started: clock(now()), pagers: options.pagers || [], nonce: crypto.randomBytes(8).toString('hex'),
  };
  // The ticket is taken before anything is awaited: commands started one
  // after the other in one process are queued in that order too.
  const folder = options.queue || queueName(name);
  const queue = joinQueue(folder, { pid: process.pid, start: processStart(process.pid), asked: began, waitMs: options.waitMs });
  const leave = () => {
    if (!queue.file) return;
    try {
      removeFile(queue.file);
    } catch { /* it no longer counts once its owner is gone */ }
    queue.file = null;
    // The last one out leaves no folder behind (one that still holds a
    // ticket is not removed).
    try {
      fs.rmdirSync(folder);
    } catch { /* another's ticket is in it */ }
  };
  if (queue.problem) {
    options.say(`WARNING: the portal lock's queue ${folder} cannot be used (${queue.problem}): ` +
      'waiting without a place in the queue');
  }
  try {
    return await wait();
  } finally {
    leave();
  }

  async function wait() {
    let shown = '';
    let shownAhead = 0;
    let waited = false;
    const warned = new Set();
    const warn = (line) => {
      if (warned.has(line)) return;
      warned.add(line);
      options.say(`WARNING: ${line}`);
    };
    for (;;) {
      // Marked at each try: a waiter that stops marking it is passed over.
      if (queue.file) {
        try {
          const marked = new Date();
          fs.utimesSync(queue.file, marked, marked);
        } catch { /* passed over for a while, never for good */ }
      }
      const ahead = queue.file ? ticketsAhead(folder, queue.number, time.now()) : 0;
      // Asked first, then taken, then asked again: Wine lets a second server
      // listen on a pipe name that Windows refuses, so the lock is held only
      // when the name answers with this command's own nonce.
      let holder = await ask(name);
      let stale = false;
      // A holder whose session takes jobs is not waited for: whatever the
      // place in the queue, the command hands its job to it.
      if (holder.info && options.leaveFor && options.leaveFor(holder.info)) return { held: false, left: holder.info, release: () => {} };
      if (ahead === 0 && holder.code === 'ECONNREFUSED' && process.platform !== 'win32') {
        const broken = await breakStale(name);
        if (broken.warning) warn(broken.warning);
        // Broken: taken at once. A stale socket that stays for good: nobody
        // can take the lock, and the page goes on at once. Not broken yet
        // (another breaks it): waited for like a holder, within the bound.
        if (!fs.existsSync(name)) continue;
        if (broken.cannot) return { held: false, why: broken.cannot, release: () => {} };
        stale = true;
      }
      // Nobody there (ENOENT, or a pipe that is not there on Windows): taken
      // when it is this one's turn. Anything else that stops the asking (a
      // holder of another account, one that resets the connection) is a
      // holder that cannot be asked who it is.
      let held = Boolean(holder.info) || stale || !['ENOENT', 'ECONNREFUSED', undefined].includes(holder.code);
      if (ahead === 0 && !holder.info && !stale) {
        const taken = await listen(name, Object.assign({}, info, options.boundMs ? { deadline: time.now() + options.boundMs } : {}),
          options.extra);
        if (taken.server) {
          const check = await ask(name);
          if (check.info && check.info.nonce === info.nonce) {
            leave();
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
      if (held) {
        const words = holder.info ? describeHolder(holder.info)
          : `another send-page, which cannot be asked who it is${holder.code ? ` (${holder.code})` : ''},`;
        if (words !== shown) {
          options.say(`waiting for ${words} to finish with the portal`);
          shown = words;
        }
        waited = true;
        // A holder past its own deadline may still be saving a page: it is
        // waited for all the same, and never signed in beside.
        const deadline = holder.info && holder.info.deadline;
        if (Number.isFinite(deadline) && time.now() > deadline + GRACE_MS) {
          warn(`${words.replace(/,$/, '')} is past its own time bound: waiting for it all the same, ` +
            `never signing in beside it, until ${clock(end)} at most`);
        }
      }
      if (ahead > 0) {
        if (ahead !== shownAhead) {
          options.say(`${ahead} other send-page command${ahead === 1 ? '' : 's'} asked for the portal first: ` +
            'this one goes after them');
        }
        waited = true;
      }
      shownAhead = ahead;
      if (time.now() >= until) {
        const after = duration(time.now() - began);
        const why = shown || !ahead ? `${(shown || 'another send-page').replace(/,$/, '')} still held the portal after ${after}`
          : `${ahead} other send-page command${ahead === 1 ? '' : 's'} that asked first still waited for the portal after ${after}`;
        return { held: false, timedOut: true, release: () => {}, why };
      }
      await time.sleep(Math.min(pollMs, Math.max(0, until - time.now())));
    }
  }
}

module.exports = {
  GRACE_MS, TICKET_QUIET_MS, TICKET_EMPTY_MS, TICKET_PAST_BOUND_MS, lockKey, lockName, queueName, acquire, ask, describeHolder,
};
