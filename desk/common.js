'use strict';
// The small helpers and the argument checks that the desk's modules share:
// text made printable, numbers padded, a page's outcome as its exit code,
// whether a process runs, a file of the desk's own removed,
// and what the generator would refuse (limits.js, written when the program
// is built, holds the limits both use).
const fs = require('fs');
const { EXIT } = require('./exit-codes');
const limits = require('./limits');

// Windows limits a process's command line to 32767 characters; the program's
// path and the other arguments need the rest.
const MAX_MESSAGE = 30000;

// A page's outcome (its words in pages.log and on the screen) -> its exit code.
const OUTCOME_CODES = Object.freeze({
  SENT: EXIT.SENT, 'NOT SENT': EXIT.NOT_SENT, 'GENERATOR FAILED': EXIT.GENERATOR_FAILED, UNKNOWN: EXIT.UNKNOWN,
});

// Nothing went out: a page not sent (before its click, or refused by the
// portal) and one whose script was never written may be sent again; never
// one whose outcome is unknown.
function safeToRetry(outcome) {
  return outcome === 'NOT SENT' || outcome === 'GENERATOR FAILED';
}

function codeOf(outcome) {
  return OUTCOME_CODES[outcome] === undefined ? EXIT.NOT_SENT : OUTCOME_CODES[outcome];
}

// Control characters shown as blanks, one for one.
function printable(text) {
  return String(text).replace(/[\u0000-\u001f\u007f]/g, ' ');
}

// Runs of control characters as one blank, and no blanks at the ends.
function sanitize(text) {
  return String(text).replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
}

// The message holds what the script types as blanks: each line break (CR
// LF, CR or LF) and each tab becomes one.
function typedAsBlanks(message) {
  return /[\r\n\t]/.test(message || '');
}

// The fields of /proc/<pid>/stat after the command's name (state, ppid,
// pgrp, …, its start time at index 19), or null where there is none. The
// name, in parentheses, may hold blanks and parentheses itself.
function procStat(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// True while a process of that number runs (one of another user's counts).
function alive(pid) {
  if (!Number.isInteger(pid) || pid <= 0) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// Removes a file (one that is gone already is no problem). Not fs.rmSync,
// which names another error (ENOTDIR) for a file it may not remove.
function removeFile(file) {
  try {
    fs.unlinkSync(file);
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
}

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// 20261217-094107, in local time: a run folder's and a call-out's name.
function stamp(date) {
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}` +
    `-${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`;
}

// A pager number as the generator takes it in a list (digits alone, from
// SMALLEST_PAGER to LARGEST_PAGER), or why not.
function pagerProblem(pager) {
  if (!/^[0-9]+$/.test(pager)) return `the pager number "${printable(pager)}" is not digits only`;
  if (Number(pager) > limits.LARGEST_PAGER) return `the pager number ${pager} is larger than ${limits.LARGEST_PAGER}`;
  if (Number(pager) < limits.SMALLEST_PAGER) {
    return `the pager number ${pager} is not a pager: pagers are numbered from ${limits.SMALLEST_PAGER} to ${limits.LARGEST_PAGER}`;
  }
  return null;
}

function messageProblem(message) {
  // The script trims blanks and control characters from both ends.
  if (message.replace(/[\u0000-\u0020\u007f]/g, '') === '') return 'the message is empty';
  if (message.includes('"')) {
    return 'the message holds a double quote ("), which the generator\'s command line cannot carry: ' +
      'write it as two single quotes (\'\') or leave it out (a backslash right before a double quote ' +
      'also gives one: end the message with something else)';
  }
  if (message.length > MAX_MESSAGE) return `the message is longer than ${MAX_MESSAGE} characters`;
  // "5016 89" is the pager 501689 typed with a blank far more often than a
  // page to 5016 that says "89": a message of digits alone is taken for such
  // a typo. A call-back number goes out with a word beside it.
  if (/^[0-9\s]+$/.test(message)) {
    return `the message "${printable(message).trim()}" is digits only: if it is part of the pager number, ` +
      'type the pager number without blanks; otherwise put a word in the message (e.g. "Call 5551234")';
  }
  return null;
}

function syslogServerProblem(server) {
  if (!/^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$/.test(server)) {
    return `the syslog server "${printable(server)}" is not a host name or IPv4 address ` +
      '(a message with blanks must be in double quotes, and cannot hold a double quote itself)';
  }
  return null;
}

// What a list script's run may take by its own watchdog for n pagers (every
// sign-in again included), and the browser's time to end.
function listTimeoutMs(n) {
  return (limits.LIST_BOUND_FIRST_SEC + limits.LIST_BOUND_EACH_SEC * (n - 1) +
    limits.LIST_SIGNINS_AGAIN * limits.LIST_BOUND_SIGNIN_SEC + limits.LIST_BROWSER_END_SEC) * 1000;
}

module.exports = {
  MAX_MESSAGE, OUTCOME_CODES, codeOf, safeToRetry, procStat, printable, sanitize, typedAsBlanks, alive, removeFile, pad, stamp,
  pagerProblem, messageProblem, syslogServerProblem, listTimeoutMs,
};
