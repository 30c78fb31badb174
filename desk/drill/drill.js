'use strict';
// The drill: one page of the desk kit in kit\ against the stand-in portal in
// portal\, both on this machine, with a fault of the portal chosen by name,
// so that a desk sees each outcome (SENT, NOT SENT, UNKNOWN) and what the
// desk card says to do about it. Nobody is paged.
//
//   drill FAULT [PAGER] ["MESSAGE"]      (drill.cmd in the folder above)
//   drill --history [N]                  the drill's last N attempts
//
// The kit was built for the portal address http://127.0.0.1:<port> and a
// login name of its own (kit\SETTINGS.txt), so that its portal lock is never
// a real desk's; its pages.log is kit\pages.log. The drill's password is made
// up here for each run and handed to send-page in the kit's own password
// variable, in its environment only; the kit holds no credential helper, so
// that the Windows credential store is neither read nor written. Every line
// the drill prints begins with DRILL, send-page's own lines too.
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');

// This file and the portal are in the drill folder's program\; the kit, a
// desk's folder as the release zip lays it out, is at the drill folder's top.
const KIT = path.join(__dirname, '..', 'kit');
const PORTAL_DIR = path.join(__dirname, 'portal');
const DEFAULT_PAGER = '4711';
const DEFAULT_MESSAGE = 'Drill page, please ignore';

// Each fault: what it stages on the stand-in portal (null: no portal at
// all), what it stands for, and the outcome a desk sees from it.
const FAULTS = {
  healthy: { faults: [], what: 'the portal works', outcome: 'SENT' },
  'portal-down': { faults: null, what: 'the portal does not answer at all (nothing listens)', outcome: 'NOT SENT' },
  'password-refused': { faults: [['signin-refuses-password', true]], what: 'the portal refuses the desk\'s password', outcome: 'NOT SENT' },
  'save-unanswered': { faults: [['save-unanswered', true]], what: 'save is pressed and the portal never answers it', outcome: 'UNKNOWN' },
  'session-ends': { faults: [['session-ends-after', 0]], what: 'the portal ends the desk\'s session just before the save', outcome: 'NOT SENT' },
  'slow-board': { faults: [['slow-board', 3000]], what: 'the paging board opens 3 s late', outcome: 'SENT' },
};

// The desk card's part for each exit code of send-page (desk\exit-codes.js):
// the heading its block starts with.
const CARD_HEADINGS = { 0: 'PAGE SENT to', 1: 'PAGE NOT SENT to', 2: 'PAGE NOT SENT to', 3: 'PAGE OUTCOME UNKNOWN', 4: 'PAGE NOT SENT to' };
const OUTCOMES = { 0: 'SENT', 1: 'NOT SENT', 2: 'NOT SENT', 3: 'UNKNOWN', 4: 'NOTHING SENT (the command was refused)' };

const USAGE = `Usage: drill FAULT [PAGER] ["MESSAGE"], FAULT one of: ${Object.keys(FAULTS).join(', ')}; or drill --history [N]`;

function say(line = '') {
  try {
    process.stdout.write(`DRILL  ${line}\n`);
  } catch (error) {
    // A console that went away: the drill goes on and stops its portal.
  }
}

// kit\SETTINGS.txt's "Name: value" lines, names in lower case.
function readSettings(file) {
  const settings = {};
  for (const line of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
    const match = /^([A-Za-z ]+): (.*)$/.exec(line);
    if (match) settings[match[1].toLowerCase()] = match[2].trim();
  }
  return settings;
}

// The desk card's block that starts with heading: its lines up to the next
// one that is not indented.
function cardBlock(cardText, heading) {
  const lines = cardText.split(/\r?\n/);
  const start = lines.findIndex((line) => line.startsWith(heading));
  if (start < 0) return [];
  const block = [lines[start]];
  for (const line of lines.slice(start + 1)) {
    if (line !== '' && !line.startsWith(' ')) break;
    block.push(line);
  }
  while (block.length && block.at(-1).trim() === '') block.pop();
  return block;
}

// The stand-in portal's address as the kit was built for: host 127.0.0.1 only.
function portalPort(settings) {
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/?$/.exec(settings['portal address'] || '');
  if (!match) throw new Error(`kit\\SETTINGS.txt names the portal address "${settings['portal address'] || ''}", not http://127.0.0.1:<port>: this is not a drill kit`);
  return Number(match[1]);
}

// Whether nothing listens on 127.0.0.1:port (the port can be taken).
function portFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// send-page's lines, each shown as it comes, DRILL before it.
function relay(stream) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) say(line.replace(/\r$/, ''));
  });
  return new Promise((resolve) => stream.on('end', () => {
    if (rest !== '') say(rest.replace(/\r$/, ''));
    resolve();
  }));
}

// The kit's send-page with these arguments, its lines shown as they come;
// resolves to its exit code.
async function sendPage(args, env) {
  const child = childProcess.spawn(process.execPath, [path.join(KIT, 'program', 'send-page.js'), ...args],
    { cwd: KIT, env, stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
  // Ctrl+C reaches send-page too, which ends its script and says how far it
  // got; the drill waits for it and then stops its portal.
  process.on('SIGINT', () => {});
  const relayed = Promise.all([relay(child.stdout), relay(child.stderr)]);
  const code = await new Promise((resolve) => {
    child.on('error', (error) => {
      say(`send-page could not be started: ${error.message}`);
      resolve(5);
    });
    child.on('exit', (exitCode) => resolve(exitCode === null ? 3 : exitCode));
  });
  await relayed;
  return code;
}

async function main(argv) {
  // The drill's own history (kit\pages.log), as the card's step 1 for an
  // unknown outcome has it.
  if (argv[0] === '--history' && argv.length <= 2) {
    say(`The drill's history (${path.join(KIT, 'pages.log')}), not a desk's:`);
    return sendPage(argv, Object.assign({}, process.env));
  }
  const [faultName, pager = DEFAULT_PAGER, message = DEFAULT_MESSAGE, ...extra] = argv;
  const fault = FAULTS[faultName];
  if (!fault || extra.length) {
    say(USAGE);
    return 4;
  }
  const settings = readSettings(path.join(KIT, 'SETTINGS.txt'));
  const port = portalPort(settings);
  const variable = settings['password variable'];
  const user = settings['login name'];
  if (!variable || !user) throw new Error('kit\\SETTINGS.txt names no password variable or login name');

  say(`This is a drill: the page goes to a stand-in portal on this machine (http://127.0.0.1:${port}), and nobody is paged.`);
  say(`Fault: ${faultName}: ${fault.what}. A desk sees ${fault.outcome} from it.`);
  say(`The drill's pages.log: ${path.join(KIT, 'pages.log')}`);
  if (!await portFree(port)) {
    say(`Something else listens on 127.0.0.1:${port}: the drill cannot start its portal there. Close it and run the drill again.`);
    return 5;
  }

  // A password of this run's own: the portal takes it, send-page gets it in
  // its environment alone.
  const password = crypto.randomBytes(18).toString('base64url');
  const portalVariable = 'DRILL_STAND_IN_PORTAL_PASSWORD';
  let portal = null;
  if (fault.faults) {
    process.env[portalVariable] = password;
    const { createPortal } = require(path.join(PORTAL_DIR, 'server.js'));
    portal = createPortal({
      host: '127.0.0.1', port, user, passwordEnv: portalVariable, board: true, saveButton: true, faults: new Map(fault.faults),
    }, () => {});
    delete process.env[portalVariable];
    await new Promise((resolve, reject) => {
      portal.server.once('error', reject);
      portal.server.listen(port, '127.0.0.1', resolve);
    });
    say('The stand-in portal is started.');
  } else {
    say('The stand-in portal is not started: the portal is down.');
  }

  const env = Object.assign({}, process.env);
  for (const key of Object.keys(env)) if (key.toLowerCase() === variable.toLowerCase()) delete env[key];
  env[variable] = password;
  say(`send-page ${pager} "${message}"`);
  say('----------------------------------------------------------------------');
  const code = await sendPage([pager, message], env);
  say('----------------------------------------------------------------------');

  let recorded = null;
  if (portal) {
    recorded = portal.pages.filter((page) => page.pagerNumber === pager).length;
    const closing = new Promise((resolve) => portal.server.close(resolve));
    portal.server.closeAllConnections();
    await closing;
  }
  const outcome = OUTCOMES[code] || `exit code ${code}`;
  say(`OUTCOME: ${outcome} (send-page's exit code ${code})`);
  const heading = CARD_HEADINGS[code];
  let card = '';
  try {
    card = fs.readFileSync(path.join(KIT, 'DESK-CARD.txt'), 'utf8');
  } catch (error) {
    say(`The desk card kit\\DESK-CARD.txt could not be read (${error.code || error.message}).`);
  }
  const block = heading && card ? cardBlock(card, heading) : [];
  if (block.length) {
    say('What the desk card says to do:');
    for (const line of block) say(`  ${line}`);
  } else {
    say('The desk card has nothing for this outcome: read send-page\'s last line above and call the admin.');
  }
  if (recorded !== null) {
    say(`The stand-in portal's record of sent pages holds ${recorded} page(s) for ${pager}` +
      (code === 3 ? ': at a real desk you look this up in the portal before sending again.' : '.'));
  }
  say('The stand-in portal is stopped. Nobody was paged.');
  return code;
}

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => { process.exitCode = code; }, (error) => {
    say(`The drill could not run: ${error.message}`);
    process.exitCode = 5;
  });
}

module.exports = { FAULTS, cardBlock, readSettings, portalPort, main };
