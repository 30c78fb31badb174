'use strict';
// For the browser suite alone, loaded with node --require before the list
// script (rehearse.js: shortWrite): one line of the script's record,
// PagerResults.txt, is written short, as on a disk that fills in the middle
// of a write. The first write to the record whose text holds
// REHEARSAL_SHORT_WRITE puts only the first half of its bytes on disk, and
// fs.writeSync returns that count, as the system call does.
const fs = require('fs');
const path = require('path');

const wanted = process.env.REHEARSAL_SHORT_WRITE;
const recordFds = new Set();
let cut = false;

const openSync = fs.openSync;
fs.openSync = function openRecord(file, ...rest) {
  const fd = openSync.call(this, file, ...rest);
  if (path.basename(String(file)) === 'PagerResults.txt') recordFds.add(fd);
  return fd;
};

const writeSync = fs.writeSync;
fs.writeSync = function writeShort(fd, buffer, ...rest) {
  if (!cut && wanted && recordFds.has(fd) && Buffer.isBuffer(buffer) && buffer.toString('utf8').includes(wanted)) {
    cut = true;
    return writeSync.call(this, fd, buffer, 0, Math.floor(buffer.length / 2));
  }
  return writeSync.call(this, fd, buffer, ...rest);
};
