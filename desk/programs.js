'use strict';
// The programs that send-page starts (the generator, the script): each in a
// run folder of its own, its output handed on as it comes, under a time
// bound that ends it and everything it started.
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { StringDecoder } = require('string_decoder');
const { procStat, stamp } = require('./common');

const TETHER = path.join(__dirname, 'tether.js');
// How long a program ended for its time-out may still hold its output open
// (in a process that could not be ended) before runProgram answers.
const ENDED_OUTPUT_MS = 5000;

// A new folder runs\<date>-<time>-<n>, made here and by no other run: the
// create fails when the name exists, and the next number is tried.
function makeRunFolder(bundle, now) {
  const runs = path.join(bundle, 'runs');
  fs.mkdirSync(runs, { recursive: true });
  for (let n = 1; ; n += 1) {
    const folder = path.join(runs, `${stamp(now)}-${n}`);
    try {
      fs.mkdirSync(folder);
      return folder;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
  }
}

// The system's processes on POSIX: Map pid -> { ppid, pgid }, from /proc
// where there is one, otherwise from ps.
function processTable() {
  const table = new Map();
  let names = null;
  try {
    names = fs.readdirSync('/proc').filter((name) => /^[0-9]+$/.test(name));
  } catch { /* no /proc: ps below */ }
  if (names && names.length) {
    for (const name of names) {
      // State, ppid, pgrp; none for a process that ended meanwhile.
      const fields = procStat(name);
      if (fields) table.set(Number(name), { ppid: Number(fields[1]), pgid: Number(fields[2]) });
    }
    return table;
  }
  try {
    const out = childProcess.execFileSync('ps', ['-A', '-o', 'pid=', '-o', 'ppid=', '-o', 'pgid='], { encoding: 'utf8', timeout: 10000 });
    for (const line of out.split('\n')) {
      const match = /^\s*([0-9]+)\s+([0-9]+)\s+([0-9]+)\s*$/.exec(line);
      if (match) table.set(Number(match[1]), { ppid: Number(match[2]), pgid: Number(match[3]) });
    }
  } catch { /* nothing found: the group alone is ended */ }
  return table;
}

// The processes below pid: Map pid -> its process group.
function descendants(pid) {
  const table = processTable();
  const found = new Map();
  for (const queue = [pid]; queue.length;) {
    const parent = queue.shift();
    for (const [other, { ppid, pgid }] of table) {
      if (ppid === parent && !found.has(other) && other !== pid) {
        found.set(other, pgid);
        queue.push(other);
      }
    }
  }
  return found;
}

// Ends, on POSIX, everything below pid and the process groups they are in
// (puppeteer starts the browser in a group of its own, which ending the
// script's group leaves running), but not the group own (the caller's, or
// the one it ends itself): each is stopped as it is found, so that none
// starts another unseen, then all are killed.
function endDescendants(pid, own) {
  const found = new Map();
  for (let round = 0; round < 10; round += 1) {
    let more = false;
    for (const [other, pgid] of descendants(pid)) {
      if (found.has(other)) continue;
      found.set(other, pgid);
      more = true;
      try {
        process.kill(other, 'SIGSTOP');
      } catch { /* ended meanwhile */ }
    }
    if (!more) break;
  }
  for (const pgid of new Set(found.values())) {
    if (pgid > 1 && pgid !== own) {
      try {
        process.kill(-pgid, 'SIGKILL');
      } catch { /* ended meanwhile */ }
    }
  }
  for (const other of found.keys()) {
    try {
      process.kill(other, 'SIGKILL');
    } catch { /* ended meanwhile */ }
  }
}

// Ends a program that ran past its time and everything it started (the
// script's browser): on Windows taskkill /T, and each process found below it
// beforehand, for a Windows whose taskkill does not end the tree (Wine's);
// elsewhere what it started in groups of their own, then its own process
// group (runProgram).
async function endProgram(child) {
  if (process.platform !== 'win32') {
    // Only while its number is still its own (not yet reaped): what it
    // started and left is in its group, or reparented out of reach.
    if (child.exitCode === null && child.signalCode === null) endDescendants(child.pid, child.pid);
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      child.kill('SIGKILL');
    }
    return;
  }
  const run = (file, args) => new Promise((resolve) => {
    childProcess.execFile(file, args, { windowsHide: true, timeout: 30000, encoding: 'buffer' },
      (error, stdout) => resolve(error ? Buffer.alloc(0) : stdout));
  });
  // wmic writes "Node,ParentProcessId,ProcessId" lines, or (Wine's) a table
  // of the two numbers, in UTF-16 or in the console's code page.
  const output = await run('wmic', ['process', 'get', 'ParentProcessId,ProcessId', '/format:csv']);
  const table = output.includes(0) ? output.toString('utf16le') : output.toString('latin1');
  const children = new Map();
  for (const line of table.split(/\r?\n|\r/)) {
    const match = /^\s*(?:[^,\s]*,)?([0-9]+)[,\s]+([0-9]+)\s*$/.exec(line.replace(/^\uFEFF/, ''));
    if (!match) continue;
    if (!children.has(match[1])) children.set(match[1], []);
    children.get(match[1]).push(match[2]);
  }
  const below = [];
  for (let queue = [String(child.pid)]; queue.length;) {
    for (const pid of children.get(queue.shift()) || []) {
      if (!below.includes(pid) && pid !== String(child.pid)) {
        below.push(pid);
        queue.push(pid);
      }
    }
  }
  await run('taskkill', ['/pid', String(child.pid), '/T', '/F']);
  for (const pid of below) await run('taskkill', ['/pid', pid, '/F']);
  child.kill();
}

// A sink for a program's output (runProgram's options.sink) that hands
// each chunk on to take(chunk, stream, lines) with the whole lines it
// completes: UTF-8, decoded per stream, so that a character split across
// two chunks arrives whole; a line's rest waits for the next chunk of its
// stream. Its end() hands on each stream's last line that had no line end
// (take('', stream, [line])), once the program has ended.
function wholeLines(take) {
  const pending = new Map();
  const sink = (chunk, stream) => {
    if (!pending.has(stream)) pending.set(stream, { decoder: new StringDecoder('utf8'), rest: '' });
    const state = pending.get(stream);
    const lines = (state.rest + state.decoder.write(chunk)).split('\n');
    state.rest = lines.pop();
    take(chunk, stream, lines);
  };
  sink.end = () => {
    for (const [stream, state] of pending) {
      const rest = state.rest + state.decoder.end();
      state.rest = '';
      if (rest) take('', stream, [rest]);
    }
  };
  return sink;
}

// Runs a program, handing its output to options.sink (or the console, with
// options.echo) as it comes and keeping it. Never rejects.
//   options.timeoutMs: then the program and what it started are ended;
//   options.control: given an object, runProgram sets its extend(ms), which
//   moves that time-out ms later (a session that took up more pagers);
//   options.tether: the program ends with send-page (tether.js) on a
//   system where it would outlive it (not Windows, where a child of Node.js
//   is in a job object that ends with its parent).
function runProgram(file, args, options) {
  return new Promise((resolve) => {
    const chunks = [];
    const tethered = Boolean(options.tether) && process.platform !== 'win32';
    let child;
    try {
      child = childProcess.spawn(tethered ? process.execPath : file, tethered ? [TETHER, file].concat(args) : args,
        Object.assign({
          // The tether's input stays open for as long as send-page runs.
          stdio: [tethered ? 'pipe' : 'ignore', 'pipe', 'pipe'],
          // A process group of its own, to end it whole (not on Windows, where
          // it would mean a console window of its own).
          detached: process.platform !== 'win32',
        }, options.spawn));
    } catch (error) {
      resolve({ code: null, signal: null, error, output: '' });
      return;
    }
    if (tethered) child.stdin.on('error', () => {});
    const take = (stream) => (chunk) => {
      chunks.push(chunk);
      if (options.sink) options.sink(chunk, stream);
      else if (options.echo) {
        try {
          stream.write(chunk);
        } catch { /* a console that is gone */ }
      }
    };
    child.stdout.on('data', take(process.stdout));
    child.stderr.on('data', take(process.stderr));
    let timedOut = false;
    let ended = false;
    let deadline = Date.now() + options.timeoutMs;
    let exited = null;
    let spawnError = null;
    const end = (code, signal) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      resolve({ code, signal, timedOut, error: spawnError, output: Buffer.concat(chunks).toString('utf8') });
    };
    child.on('exit', (code, signal) => { exited = { code, signal }; });
    const onTime = () => {
      if (exited) {
        // The program itself ended (its code stands); what it left running
        // keeps its output open, and is ended before this resolves (no
        // leftover of it may still talk to the portal once the lock goes).
        const { code, signal } = exited;
        endProgram(child).catch(() => {}).then(() => end(code, signal));
        return;
      }
      endProgram(child).catch(() => {});
      timedOut = true;
      // Its output may stay open in a process that could not be ended.
      child.once('exit', (code, signal) => setTimeout(() => end(code, signal), ENDED_OUTPUT_MS));
    };
    let timer = setTimeout(onTime, options.timeoutMs);
    if (options.control) {
      options.control.extend = (ms) => {
        if (ended || timedOut || exited) return;
        clearTimeout(timer);
        deadline += ms;
        timer = setTimeout(onTime, Math.max(0, deadline - Date.now()));
      };
    }
    child.on('error', (error) => { spawnError = error; });
    child.on('close', end);
  });
}

module.exports = { ENDED_OUTPUT_MS, makeRunFolder, processTable, descendants, endDescendants, endProgram, runProgram, wholeLines };
