'use strict';
// What the desk module's tests share: the stand-in configuration of a page,
// and readers of what a run leaves (pages.log, the stand-in portal's pages,
// files holding a text).
const fs = require('fs');
const path = require('path');

const FAKE = path.join(__dirname, 'fake-generator.js');

// send-page's configuration for a bundle, with the stand-in generator
// (fake-generator.js) and the screen's lines caught in `lines`.
function config(bundle, env = {}, more = {}) {
  const lines = [];
  const base = {
    bundle,
    echo: false,
    env: Object.assign({ PATH: process.env.PATH, DESK_TEST_PASSWORD: 'pw' }, env),
    generator: process.execPath,
    generatorArgs: (r) => [FAKE, r.pager, r.message].concat(r.syslogServer ? [r.syslogServer] : []),
    probeArgs: (server) => [FAKE, '--probe'].concat(server ? [server] : []),
    generatorSpawn: () => ({}),
    retryPauseMs: 10,
    say: (line) => lines.push(line),
  };
  return { overrides: Object.assign(base, more), lines };
}

// pages.log's lines, each split into its fields.
function logLines(bundle) {
  const file = path.join(bundle, 'pages.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\r\n').filter(Boolean).map((line) => line.split('\t'));
}

// The pages that the stand-in scripts recorded, one JSON line each.
function pagesOf(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : [];
}

// Every file under a folder for which holds(file) is true.
function filesWhere(folder, holds) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile() && holds(file)) found.push(file);
    }
  };
  walk(folder);
  return found;
}

module.exports = { FAKE, config, logLines, pagesOf, filesWhere };
