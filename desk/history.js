'use strict';
// pages.log and send-page --history [N].
//
// pages.log, in the bundle's folder, holds one line per attempt, fields
// apart by a tab: the local date and time with its offset from UTC, the
// pager, the outcome, the reason (- when none), the run folder, and the
// call-out's name (- for a page on its own; lines written before call-outs
// have no such field). Each line is written in one append, so that lines of
// runs that end together never mix.
//
// send-page --history [N] prints the last N attempts (default 20) as a table,
// the newest last.
const fs = require('fs');
const path = require('path');

const LOG = 'pages.log';
const DEFAULT_COUNT = 20;
const MAX_COUNT = 100000;
const COLUMNS = ['TIME', 'PAGER', 'OUTCOME', 'CALL-OUT', 'RUN FOLDER', 'REASON'];

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// The local date and time with its offset from UTC: 2026-12-17T09:41:07+01:00
// (east of UTC a +, west of it a -).
function isoLocal(date) {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

function clean(text) {
  return String(text).replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
}

// The line for one attempt, with its CR LF.
function logLine(bundle, when, pager, outcome, reason, folder, callout) {
  const run = folder ? path.relative(bundle, folder) : '';
  return [isoLocal(when), pager, outcome, clean(reason) || '-', run || '-', clean(callout || '') || '-'].join('\t') + '\r\n';
}

function append(bundle, line) {
  try {
    fs.appendFileSync(path.join(bundle, LOG), line);
    return null;
  } catch (error) {
    return `could not add to ${LOG} (${error.code || error.message})`;
  }
}

// "--history [N]" (argv without the option itself).
function parseHistoryArguments(args) {
  if (args.length > 1) return { error: '--history takes at most a number of attempts' };
  if (args.length === 1 && (!/^[0-9]+$/.test(args[0]) || Number(args[0]) < 1 || Number(args[0]) > MAX_COUNT)) {
    return { error: `--history takes a number of attempts from 1 to ${MAX_COUNT}` };
  }
  return { mode: 'history', count: args.length ? Number(args[0]) : DEFAULT_COUNT };
}

// The rows of the last count attempts, oldest first.
function lastAttempts(text, count) {
  const lines = text.split(/\r?\n/).filter((line) => line.trim() !== '');
  return lines.slice(-count).map((line) => {
    const [time = '', pager = '', outcome = '', reason = '-', run = '-', callout = '-'] = line.split('\t');
    return [time, pager, outcome, callout, run, reason];
  });
}

// Columns as wide as their widest cell, two blanks apart; the reason last,
// as long as it is.
function table(rows) {
  const all = [COLUMNS].concat(rows);
  const widths = COLUMNS.map((_, c) => Math.max(...all.map((row) => row[c].length)));
  return all.map((row) => row.map((cell, c) => (c === row.length - 1 ? cell : cell.padEnd(widths[c]))).join('  ').trimEnd());
}

function showHistory(request, config) {
  let text;
  try {
    text = fs.readFileSync(path.join(config.bundle, LOG), 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') {
      config.say(`send-page: ${LOG} cannot be read (${error.code || error.message})`);
      return 1;
    }
    text = '';
  }
  const rows = lastAttempts(text, request.count);
  if (rows.length === 0) {
    config.say(`No pages yet: ${path.join(config.bundle, LOG)} is empty or not there.`);
    return 0;
  }
  for (const line of table(rows)) config.say(line);
  return 0;
}

module.exports = { LOG, DEFAULT_COUNT, isoLocal, logLine, append, parseHistoryArguments, lastAttempts, table, showHistory };
