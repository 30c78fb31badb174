'use strict';
// pages.log and send-page --history [N].
//
// pages.log, in the bundle's folder, holds one line per attempt, fields
// apart by a tab: the local date and time with its offset from UTC, the
// pager, the outcome, the reason (- when none), the run folder, and the
// call-out's name (- for a page on its own; lines written before call-outs
// have no such field), and for a line that a later send-page wrote from the
// run's record (recovery.js) a seventh field, "recovered". Each line is
// written in one append, so that lines of runs that end together never mix,
// and starts on a line of its own: a last line without its line end (cut
// short by a full disk or a power cut) is ended in the same append. Such a
// cut line is read as what it is (a line cut short, never a shorter truth),
// and a line that an older writer ran into it is read again on its own.
//
// send-page --history [N] prints the last N attempts (default 20) as a table,
// the newest last; a recovered line's outcome says "(recovered)".
const fs = require('fs');
const path = require('path');
const { pad, sanitize } = require('./common');
const { EXIT } = require('./exit-codes');

const LOG = 'pages.log';
// The outcome column of a line cut short.
const CUT = 'CUT LINE';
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

// A line's time, as isoLocal writes it.
const TIME_TEXT = '[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}';
const TIME = new RegExp(`^${TIME_TEXT}$`);
const RUN = /^(?:-|runs[\\/][0-9]{8}-[0-9]{6}-[0-9]+)$/;
// Where a line's time stands inside a line that is not whole: the start of
// a line written after a cut one, by a writer that did not end the cut one.
const TIME_INSIDE = new RegExp(`${TIME_TEXT}\t`, 'g');

// Whether a line has every field that a whole line has, each as a whole
// one reads (a cut within the call-out's name cannot be told).
function whole(fields) {
  return fields.length >= 5 && fields.length <= 7 && TIME.test(fields[0]) && /^(?:[0-9]+|-)$/.test(fields[1]) &&
    /^[A-Z][A-Z ]*[A-Z]$/.test(fields[2]) && RUN.test(fields[4]) && (fields.length < 7 || fields[6] === 'recovered');
}

// pages.log's text as its lines: { fields, cut } each, blank lines left out.
function readLines(text) {
  const lines = [];
  for (const line of text.split(/\r?\n/)) {
    let rest = line;
    while (rest.trim() !== '') {
      const fields = rest.split('\t');
      if (whole(fields)) {
        lines.push({ fields, cut: false });
        break;
      }
      TIME_INSIDE.lastIndex = 1;
      const next = TIME_INSIDE.exec(rest);
      if (!next) {
        lines.push({ fields, cut: true });
        break;
      }
      lines.push({ fields: rest.slice(0, next.index).split('\t'), cut: true });
      rest = rest.slice(next.index);
    }
  }
  return lines;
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
  for (const { fields } of readLines(text)) {
    if (fields.length >= 5) logged.add(`${fields[4].replace(/\\/g, '/')}\t${fields[1]}`);
  }
  return logged;
}

// Appends one line in one write, ended first the last line when it lacks
// its line end: null, or what went wrong.
function append(bundle, line) {
  let fd;
  try {
    fd = fs.openSync(path.join(bundle, LOG), 'a+');
    let text = line;
    const size = fs.fstatSync(fd).size;
    if (size > 0) {
      const last = Buffer.alloc(1);
      fs.readSync(fd, last, 0, 1, size - 1);
      if (last[0] === 0x0d) text = `\n${line}`;
      else if (last[0] !== 0x0a) text = `\r\n${line}`;
    }
    fs.writeFileSync(fd, text);
    return null;
  } catch (error) {
    return `could not add to ${LOG} (${error.code || error.message})`;
  } finally {
    if (fd !== undefined) {
      try {
        fs.closeSync(fd);
      } catch { /* written or not, as said above */ }
    }
  }
}

// The rows of the last count attempts, oldest first.
// A cut line: its time and pager where they stand whole, its text as the
// reason.
function lastAttempts(text, count) {
  return readLines(text).slice(-count).map(({ fields, cut }) => {
    if (cut) {
      return [TIME.test(fields[0]) ? fields[0] : '-', /^[0-9]+$/.test(fields[1] || '') ? fields[1] : '-', CUT, '-',
        RUN.test(fields[4] || '') ? fields[4] : '-', `the line was cut short: ${sanitize(fields.join(' '))}`];
    }
    const [time, pager, outcome, reason = '-', run = '-', callout = '-', mark = ''] = fields;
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

// The table on the screen (output.say), or why there is none.
function showHistory(request, config, output) {
  let text;
  try {
    text = fs.readFileSync(path.join(config.bundle, LOG), 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') {
      output.say(`send-page: ${LOG} cannot be read (${error.code || error.message})`);
      // As for a page that did not go out: what was asked was not done.
      return EXIT.NOT_SENT;
    }
    text = '';
  }
  const rows = lastAttempts(text, request.count);
  if (rows.length === 0) {
    output.say(`No pages yet: ${path.join(config.bundle, LOG)} is empty or not there.`);
    return EXIT.SENT;
  }
  for (const line of table(rows)) output.say(line);
  return EXIT.SENT;
}

module.exports = {
  LOG, CUT, isoLocal, logLine, log, readLines, loggedRuns, append, lastAttempts, table, showHistory,
};
