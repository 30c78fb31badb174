'use strict';
// send-page --check [SYSLOG-SERVER]: what a desk needs before a shift, one
// line per item (ok, WARN or FAIL), then CHECK PASSED or CHECK FAILED.
// Its syslog server item names the server in force (the command line's, or
// SETTINGS.txt's: send-page.js's syslogServerInForce) and warns when there
// is none.
const dns = require('dns');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const { printable, syslogServerProblem } = require('./common');
const { EXIT } = require('./exit-codes');
const password = require('./password');


function versionAtLeast(version, minimum) {
  const a = version.replace(/^v/, '').split('.').map(Number);
  const b = minimum.split('.').map(Number);
  for (let i = 0; i < 3; i += 1) {
    if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) > (b[i] || 0);
  }
  return true;
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function checkNode(program, nodeVersion) {
  const installed = readJson(path.join(program, 'node_modules', 'puppeteer-core', 'package.json'));
  const wanted = installed && installed.engines && installed.engines.node;
  const match = wanted && /^>=\s*([0-9]+(?:\.[0-9]+){0,2})$/.exec(wanted.trim());
  if (!match) return { ok: true, warn: true, text: `Node.js ${nodeVersion} (what puppeteer-core asks for could not be read)` };
  if (versionAtLeast(nodeVersion, match[1])) {
    return { ok: true, text: `Node.js ${nodeVersion} (puppeteer-core ${installed.version} asks for ${wanted})` };
  }
  return { ok: false, text: `Node.js ${nodeVersion} is too old: puppeteer-core ${installed.version} asks for ${wanted}; install a supported Node.js LTS` };
}

function checkModules(program) {
  const pinned = ((readJson(path.join(program, 'package.json')) || {}).dependencies || {})['puppeteer-core'];
  const installed = readJson(path.join(program, 'node_modules', 'puppeteer-core', 'package.json'));
  if (!installed) return { ok: false, text: 'node_modules: puppeteer-core is not installed: run npm ci in the bundle\'s program folder' };
  if (pinned && installed.version !== pinned) {
    return { ok: false, text: `node_modules: puppeteer-core ${installed.version}, not the pinned ${pinned}: run npm ci in the bundle's program folder` };
  }
  return { ok: true, text: `node_modules: puppeteer-core ${installed.version}${pinned ? ', as pinned' : ''}` };
}

function checkGenerator(generator) {
  if (fs.existsSync(generator)) return { ok: true, text: `program: ${path.basename(generator)}` };
  return { ok: false, text: `program: ${generator} is missing` };
}

function checkBrowser(paths, chrome64) {
  const found = paths.find((file) => fs.existsSync(file));
  if (found) return { ok: true, text: `browser: ${found}` };
  if (chrome64 && fs.existsSync(chrome64)) {
    return { ok: false, warn: true, text: `browser: only ${chrome64} is installed, which the program does not look for: install Edge (or a 32-bit Chrome)` };
  }
  return { ok: false, text: `browser: none of ${paths.join(', ')}` };
}

function checkPortal(address, timeoutMs) {
  return new Promise((resolve) => {
    if (!address) {
      resolve({ ok: false, text: 'portal: SETTINGS.txt names no portal address' });
      return;
    }
    let url;
    try {
      url = new URL(address);
    } catch {
      resolve({ ok: false, text: `portal: ${address} is not an address` });
      return;
    }
    const client = url.protocol === 'https:' ? https : http;
    let done = false;
    const finish = (result) => { if (!done) { done = true; resolve(result); } };
    const request = client.get(url, { timeout: timeoutMs }, (response) => {
      response.resume();
      finish({ ok: true, text: `portal: ${address} answers (HTTP ${response.statusCode})` });
      request.destroy();
    });
    request.on('timeout', () => {
      request.destroy();
      finish({ ok: false, text: `portal: ${address} did not answer within ${Math.round(timeoutMs / 1000)} s` });
    });
    request.on('error', (error) => {
      finish({ ok: false, text: `portal: ${address} does not answer (${error.code || error.message})` });
    });
  });
}

function checkSyslogServer(server, timeoutMs) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, text: `syslog server: ${server} did not resolve within ${Math.round(timeoutMs / 1000)} s` }), timeoutMs);
    dns.lookup(server, { family: 4 }, (error, address) => {
      clearTimeout(timer);
      if (error) resolve({ ok: false, text: `syslog server: ${server} does not resolve (${error.code})` });
      else resolve({ ok: true, text: `syslog server: ${server} is ${address}` });
    });
  });
}

// The syslog server item: which server is in force and whether it
// resolves; a warning when none is.
async function checkSyslog(request, timeoutMs) {
  const setting = request.syslogSetting || '';
  if (!request.syslogServer) {
    if (setting) return { ok: false, text: `syslog server: SETTINGS.txt's Syslog server cannot be used: ${syslogServerProblem(setting)}` };
    return {
      ok: true, warn: true,
      text: 'syslog server: none in force (neither the command line nor SETTINGS.txt names one): the alerts go to 127.0.0.1 and are lost',
    };
  }
  const from = request.syslogFrom === 'SETTINGS.txt' ? 'from SETTINGS.txt'
    : `from the command line${setting && setting !== request.syslogServer ? `, over SETTINGS.txt's ${printable(setting)}` : ''}`;
  const item = await checkSyslogServer(request.syslogServer, timeoutMs);
  return Object.assign(item, { text: `${item.text} (in force, ${from})` });
}

// A failed item is FAIL, even one that also warns; WARN never fails.
function statusOf(item) {
  if (!item.ok) return 'FAIL';
  return item.warn ? 'WARN' : 'ok';
}

// Resolves { code, items: [{ status (ok, WARN or FAIL), text, ok }], failed,
// line (the last line) }, the lines said as they are (output.say).
async function selfCheck(request, config, output) {
  const items = [
    checkNode(config.program, config.nodeVersion),
    checkModules(config.program),
    checkGenerator(config.generator),
    checkBrowser(config.browserPaths, config.chrome64),
    ...password.checkItems(config),
    await checkPortal(config.settings['portal address'], config.portalTimeoutMs),
    await checkSyslog(request, config.lookupTimeoutMs),
  ].map((item) => Object.assign({ status: statusOf(item) }, item));
  for (const item of items) output.say(`${item.status.padEnd(4)} ${item.text}`);
  const failed = items.filter((item) => item.status === 'FAIL').length;
  const line = failed ? `CHECK FAILED: ${failed} of ${items.length} items` : `CHECK PASSED: ${items.length} items`;
  output.say(line);
  return { code: failed ? EXIT.CHECK_FAILED : EXIT.SENT, items, failed, line };
}

module.exports = { versionAtLeast, selfCheck };
