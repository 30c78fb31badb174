'use strict';
// pages.log and send-page --history [N].
//
// pages.log, in the bundle's folder, holds one line per attempt, fields
// apart by a tab: the local date and time with its offset from UTC, the
// pager, the outcome, the reason (- when none), the run folder, and the
// call-out's name (- for a page on its own; lines written before call-outs
// have no such field), and for a line that a later send-page wrote from the
// run's record (recovery.js) a seventh field, "recovered". Each line is
// written in one append, so that lines of runs that end together never mix.
//
// send-page --history [N] prints the last N attempts (default 20) as a table,
// the newest last; a recovered line's outcome says "(recovered)".
const fs = require('fs');
const path = require('path');
const { pad, sanitize } = require('./common');
const { EXIT } = require('./exit-codes');

const LOG = 'pages.log';
const DEFAULT_COUNT = 20;
const MAX_COUNT = 100000;
const COLUMNS = ['TIME', 'PAGER', 'OUTCOME', 'CALL-OUT', 'RUN FOLDER', 'REASON'];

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

// The line for one attempt, with its CR LF: entry { when, pager, outcome,
// reason, folder, callout, recovered }.
function logLine(bundle, entry) {
  const run = entry.folder ? path.relative(bundle, entry.folder) : '';
  const fields = [isoLocal(entry.when), entry.pager, entry.outcome, sanitize(entry.reason || '') || '-', run || '-',
    sanitize(entry.callout || '') || '-'];
  if (entry.recovered) fields.push('recovered');
  return fields.join('\t') + '\r\n';
}

// Adds one attempt's line: null, or what went wrong.
function log(bundle, entry) {
  return append(bundle, logLine(bundle, entry));
}

// The run folders and pagers that pages.log has a line for, as
// "<run folder>\t<pager>" (the folder with / between its parts).
function loggedRuns(bundle) {
  let text;
  try {
    text = fs.readFileSync(path.join(bundle, LOG), 'utf8');
  } catch {
    return new Set();
  }
  const logged = new Set();
  for (const line of text.split(/\r?\n/)) {
    const fields = line.split('\t');
    if (fields.length >= 5) logged.add(`${fields[4].replace(/\\/g, '/')}\t${fields[1]}`);
  }
  return logged;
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
    const [time = '', pager = '', outcome = '', reason = '-', run = '-', callout = '-', mark = ''] = line.split('\t');
    return [time, pager, mark === 'recovered' ? `${outcome} (recovered)` : outcome, callout, run, reason];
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
      // As for a page that did not go out: what was asked was not done.
      return EXIT.NOT_SENT;
    }
    text = '';
  }
  const rows = lastAttempts(text, request.count);
  if (rows.length === 0) {
    config.say(`No pages yet: ${path.join(config.bundle, LOG)} is empty or not there.`);
    return EXIT.SENT;
  }
  for (const line of table(rows)) config.say(line);
  return EXIT.SENT;
}

module.exports = { LOG, DEFAULT_COUNT, isoLocal, logLine, log, loggedRuns, append, parseHistoryArguments, lastAttempts, table, showHistory };
