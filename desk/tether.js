'use strict';
// Runs a program (the arguments after this file's name) as its child and
// ends both the moment the send-page that started this one goes away: its
// standard input is a pipe from send-page, which closes when send-page ends
// however it ends (killed included). On POSIX a script would otherwise go on
// without its send-page, and so without the portal lock that send-page held;
// on Windows a child of Node.js is in a job object that ends with its
// parent, and this file is not used.
//
// The program's exit code (or signal) is this process's, and it shares this
// process's group, so that ending the group (runProgram's time-out) ends it.
// What it started in groups of their own (puppeteer's browser) is found
// below it and ended too (programs.js's endDescendants).
const { spawn } = require('child_process');
const { endDescendants } = require('./programs');

const [file, ...args] = process.argv.slice(2);
let child;
try {
  child = spawn(file, args, { stdio: ['ignore', 'inherit', 'inherit'] });
} catch (error) {
  process.stderr.write(`the program could not be started (${error.code || error.message})\n`);
  process.exit(127);
}

let gone = false;
function parentGone() {
  if (gone) return;
  gone = true;
  try {
    endDescendants(process.pid, process.pid);
  } catch { /* the group below is ended all the same */ }
  try {
    // This process leads its group (runProgram starts it detached).
    process.kill(-process.pid, 'SIGKILL');
  } catch {
    child.kill('SIGKILL');
    process.exit(137);
  }
}
process.stdin.on('end', parentGone);
process.stdin.on('close', parentGone);
process.stdin.on('error', parentGone);
process.stdin.resume();

child.on('error', (error) => {
  process.stderr.write(`the program could not be started (${error.code || error.message})\n`);
  process.exit(127);
});
child.on('exit', (code, signal) => {
  process.stdin.removeAllListeners();
  process.stdin.destroy();
  if (signal) {
    process.removeAllListeners(signal);
    process.kill(process.pid, signal);
  } else {
    process.exit(code);
  }
});
