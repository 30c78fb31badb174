'use strict';
// The rehearsal portal: a local stand-in for the paging portal that serves
// its screens in the order the generated script walks them, with the same
// element ids, frames and keyboard behaviour, and records every page that is
// saved on its paging board.
//
//   node server.js --port 8089 --user NAME [--password-env VAR] [--record FILE]
//                  [--host 127.0.0.1] [--no-board] [--no-save-button]
//                  [--fault NAME[=MS]]...
//
// save-kills-browser needs the killBrowser hook of createPortal's options
// (rehearse.js gives it); without it the save is recorded and never answered.
// --fault stages a fault of a portal under load; FAULTS below lists them.
// The member password is read from the environment variable named by
// --password-env (default KAVIIMS_PASSWORD), never from the command line.
// Saved pages are printed as "PAGE {json}" lines and kept in --record.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

const BOARD_PATH = '/eoc7/boards/board.aspx?tableid=64&viewid=410&uvid=1.402&inputviewid=0';
const POSITIONS = ['Duty Officer', 'Tarrowind KAVIIM', 'Logistics Officer'];
const MENU = ['Home', 'Boards', 'Plugins', 'Maps', 'Reports', 'Paging Portal', 'Sign out'];

// The faults the portal can stage, by name, with what they do; those with a
// time take it in milliseconds (NAME=MS), the default given here; those with
// a count name what they count third (NAME=N).
const FAULTS = {
  'black-hole': 'takes every connection and never answers',
  'hang-after-signin': 'answers until the sign-in form is posted, then never again',
  'slow-answers': ['every answer this late', 5000],
  'slow-board': ['the paging board this late', 3000],
  'signin-500': 'the sign-in page answers HTTP 500',
  'board-500': 'the paging board answers HTTP 500',
  'board-reset': 'the paging board\'s connection is reset halfway through the page',
  'save-500': 'the save answers HTTP 500 and records nothing',
  'save-unanswered': 'the save is never answered and records nothing',
  'save-unanswered-recorded': 'the save records the page and is never answered',
  'save-confirm': 'the save button asks confirm() first and saves only when confirmed',
  'late-save-button': ['the save button appears this late', 8000],
  'signin-alert': 'the sign-in page shows an alert() when it opens',
  'signin-freeze': 'the sign-in button runs a script that never returns: the page freezes',
  'signin-no-password': 'the sign-in page has no password field',
  'lossy-fields': ['the board\'s pager and comments fields lose a key typed less than this long after the one before', 8],
  'slow-save': ['the save is recorded and answered this late', 5000],
  'save-kills-browser': 'the save goes out as the button is pressed, the page stays busy, and the browser is killed once the page is recorded',
  'save-signin-302': 'the save is answered 302 to the sign-in page, as for no session, and records nothing',
  'save-signin-200': 'the save is answered 200 with the sign-in form and records nothing',
  'save-401': 'the save is answered HTTP 401 and records nothing',
  'save-403': 'the save is answered HTTP 403 and records nothing',
  // The portal's own no to a save, with its session still there.
  'save-409': 'the save is answered HTTP 409 (the portal refuses it) and records nothing',
  'one-session': 'one session per account: a sign-in ends the account\'s earlier sessions, whose next request goes to the sign-in page',
  'signin-refuses-password': 'the sign-in refuses the member\'s password, the right one too, as after a change of password at the portal',
  'renamed-pager-field': 'the paging board\'s pager field has another id (pager_number_to instead of pager_id_to)',
  'session-ends-after': ['a session ends once it has recorded this many saves (0: as its first save comes), and its next request goes to the sign-in page', 0, 'saves'],
  // The edges of a save's answer, for one pager of a list (pagerFaults) or
  // for every save.
  'save-302-session-ends': 'the save records the page, ends the session and is answered 302 to the main page, whose request then goes to the sign-in page',
  'save-late-body': ['the save records the page and its answer (200) begins this late, its body 4 s after that', 9000],
  // The list's watchdog as the save button appears: the sign-in screens
  // late enough that the board is typed shortly before the bound, and the
  // button shown only once the script has said that it timed out.
  'slow-signin-screens': ['the sign-in page, the answer to the sign-in form and the position page each this late', 48000],
  'save-button-on-signal': 'the board\'s save button appears only when the rehearsal calls showSaveButton() (rehearse.js: saveButtonOn)',
  // A menu that does not open the paging board again while it is on show:
  // the board of the save before stays, its fields as they were typed.
  'board-stays': 'the menu\'s Paging Portal leaves the paging board on show as it is, the fields of the save before in it',
  // Enter in a one-line field submits its form, as a browser does when the
  // form has a submit button; this form's submit saves what it holds.
  'one-line-comments': 'the board\'s comments field is a one-line input in its form, and the form saves the page when submitted (Enter in the field)',
};

// The faults that may stand for one pager alone (pagerFaults).
const PAGER_FAULTS = ['save-500', 'save-unanswered', 'save-302-session-ends', 'save-late-body'];

// "--fault NAME[=MS]" (or NAME=N) into the map of staged faults: name ->
// milliseconds, count or true.
function parseFault(text, faults = new Map()) {
  const [name, ms] = String(text).split('=');
  const known = FAULTS[name];
  if (!known) throw new Error(`unknown fault ${name}: one of ${Object.keys(FAULTS).join(', ')}`);
  if (Array.isArray(known)) {
    const value = ms === undefined ? known[1] : Number(ms);
    if (!Number.isInteger(value) || value < 0) {
      throw new Error(known[2] ? `--fault ${name}=N needs a number of ${known[2]}` : `--fault ${name}=MS needs milliseconds`);
    }
    faults.set(name, value);
  } else {
    if (ms !== undefined) throw new Error(`--fault ${name} takes no time`);
    faults.set(name, true);
  }
  return faults;
}

function parseArgs(argv) {
  const options = {
    host: '127.0.0.1',
    port: 8089,
    user: '',
    passwordEnv: 'KAVIIMS_PASSWORD',
    record: '',
    board: true,
    saveButton: true,
    faults: new Map(),
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--host') options.host = value();
    else if (arg === '--port') options.port = Number(value());
    else if (arg === '--user') options.user = value();
    else if (arg === '--password-env') options.passwordEnv = value();
    else if (arg === '--record') options.record = value();
    else if (arg === '--no-board') options.board = false;
    else if (arg === '--no-save-button') options.saveButton = false;
    else if (arg === '--fault') parseFault(value(), options.faults);
    else throw new Error(`unknown option ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port < 1 || options.port > 65535) {
    throw new Error('--port must be a port number');
  }
  if (!options.user) throw new Error('--user is required');
  return options;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const pageCache = new Map();
function page(name, values = {}) {
  if (!pageCache.has(name)) {
    pageCache.set(name, fs.readFileSync(path.join(__dirname, 'pages', `${name}.html`), 'utf8'));
  }
  return pageCache.get(name).replace(/\{\{(\w+)\}\}/g, (_, key) => values[key] ?? '');
}

function readBody(request, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error('request body too large'));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function passwordMatches(given, expected) {
  const a = crypto.createHash('sha256').update(given).digest();
  const b = crypto.createHash('sha256').update(expected).digest();
  return crypto.timingSafeEqual(a, b);
}

function createPortal(options, log = console.log) {
  const expectedPassword = process.env[options.passwordEnv];
  if (expectedPassword === undefined) {
    throw new Error(`the environment variable ${options.passwordEnv} holds no password`);
  }
  const sessions = new Map();
  const pages = [];
  // Successful sign-ins, for the tests ("one sign-in").
  let signins = 0;
  // Requests to the save, whatever their answer (a probe must make none).
  let saveRequests = 0;
  const faults = options.faults || new Map();
  let hung = faults.has('black-hole');
  // save-button-on-signal: the board pages waiting for their save button,
  // until showSaveButton().
  let saveButtonShown = false;
  const waitingForSaveButton = [];

  function session(request) {
    const cookie = request.headers.cookie || '';
    const match = /(?:^|;\s*)session=([0-9a-f]+)/.exec(cookie);
    return match ? sessions.get(match[1]) : undefined;
  }

  // Ends a session: its next request is answered as one without a session.
  function endSession(member, why) {
    sessions.delete(member.id);
    log(`SESSION-ENDED ${JSON.stringify({ user: member.user, why })}`);
  }

  // session-ends-after=N: true (and the session ended) once it has recorded N saves.
  function sessionOver(member) {
    if (!faults.has('session-ends-after') || member.saves < faults.get('session-ends-after')) return false;
    endSession(member, `${member.saves} saves`);
    return true;
  }

  function send(response, status, body, headers = {}) {
    response.writeHead(status, Object.assign({ 'Content-Type': 'text/html; charset=utf-8' }, headers));
    response.end(body);
  }

  function redirect(response, location, headers = {}) {
    send(response, 302, '', Object.assign({ Location: location }, headers));
  }

  // A request that is never answered: its connection stays open until the
  // portal closes.
  function hold(route) {
    log(`HELD ${route}`);
  }

  async function handle(request, response) {
    const url = new URL(request.url, `http://${request.headers.host || 'localhost'}`);
    const route = `${request.method} ${url.pathname}`;
    const member = session(request);
    if (options.onRequest) options.onRequest(route);

    if (url.pathname === '/eoc7/boards/save.aspx') saveRequests++;
    if (route === 'POST /adfs/ls/' && faults.has('hang-after-signin')) hung = true;
    if (hung) return hold(route);
    if (faults.has('slow-answers')) await sleep(faults.get('slow-answers'));

    if (faults.has('slow-signin-screens') && ['GET /adfs/ls/', 'POST /adfs/ls/', 'GET /eoc7/position.aspx'].includes(route)) {
      await sleep(faults.get('slow-signin-screens'));
    }
    if (route === 'GET /') return redirect(response, '/adfs/ls/');
    if (route === 'GET /adfs/ls/') {
      if (faults.has('signin-500')) return send(response, 500, 'Internal Server Error', { 'Content-Type': 'text/plain' });
      let script = faults.has('signin-alert') ? '<script>alert("The portal is under heavy load.");</script>' : '';
      if (faults.has('signin-no-password')) {
        script += '<script>document.getElementById("passwordInput").remove();</script>';
      }
      if (faults.has('signin-freeze')) {
        script += '<script>document.getElementById("submitButton").onclick = () => { for (;;) {} };</script>';
      }
      return send(response, 200, page('signin', { script }));
    }
    if (route === 'POST /adfs/ls/') {
      const form = new URLSearchParams(await readBody(request));
      const user = form.get('UserName') || '';
      const password = form.get('Password') || '';
      if (user !== options.user || !passwordMatches(password, expectedPassword) || faults.has('signin-refuses-password')) {
        log(`SIGNIN-REFUSED ${JSON.stringify({ user })}`);
        return send(response, 200, page('signin', { error: 'Incorrect user ID or password.' }));
      }
      const id = crypto.randomBytes(16).toString('hex');
      if (faults.has('one-session')) {
        for (const earlier of [...sessions.values()].filter((m) => m.user === user)) endSession(earlier, 'another sign-in');
      }
      sessions.set(id, { id, user, position: '', saves: 0 });
      signins++;
      log(`SIGNIN ${JSON.stringify({ user })}`);
      return redirect(response, '/eoc7/terms.aspx', { 'Set-Cookie': `session=${id}; Path=/; HttpOnly` });
    }

    // Everything below needs a signed-in member.
    if (!member) return redirect(response, '/adfs/ls/');
    if (route === 'GET /eoc7/terms.aspx') return send(response, 200, page('terms'));
    if (route === 'POST /eoc7/terms.aspx') return redirect(response, '/eoc7/error.aspx');
    if (route === 'GET /eoc7/error.aspx') return send(response, 200, page('error'));
    if (route === 'POST /eoc7/error.aspx') return redirect(response, '/eoc7/position.aspx');
    if (route === 'GET /eoc7/position.aspx') {
      const options_ = POSITIONS.map((p) => `    <option value="${escapeHtml(p)}">${escapeHtml(p)}</option>`).join('\n');
      return send(response, 200, page('position', { options: options_ }));
    }
    if (route === 'POST /eoc7/position.aspx') {
      const form = new URLSearchParams(await readBody(request));
      member.position = form.get('position') || '';
      log(`POSITION ${JSON.stringify({ user: member.user, position: member.position })}`);
      return redirect(response, '/eoc7/main.aspx');
    }
    if (route === 'GET /eoc7/main.aspx') {
      const menu = MENU.map((item) => {
        const href = item === 'Paging Portal' && options.board ? BOARD_PATH : '';
        return `  <li data-href="${escapeHtml(href)}">${escapeHtml(item)}</li>`;
      }).join('\n');
      return send(response, 200, page('main', {
        user: escapeHtml(member.user), position: escapeHtml(member.position), menu,
        boardStays: String(faults.has('board-stays')),
      }));
    }
    if (route === 'GET /eoc7/boards/board.aspx' && `${url.pathname}${url.search}` === BOARD_PATH) {
      if (faults.has('slow-board')) await sleep(faults.get('slow-board'));
      if (faults.has('board-500')) return send(response, 500, 'Internal Server Error', { 'Content-Type': 'text/plain' });
      if (faults.has('board-reset')) {
        // Headers and the first half of the page, then a TCP reset.
        const body = page('board');
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
        response.write(body.slice(0, body.indexOf('<iframe')));
        await sleep(200);
        log('RESET board');
        if (response.socket.resetAndDestroy) response.socket.resetAndDestroy();
        else response.socket.destroy();
        return undefined;
      }
      return send(response, 200, page('board'));
    }
    if (route === 'GET /eoc7/boards/boardbody.aspx') {
      // --no-save-button: a board whose save button is missing, to see the script fail inside the board.
      const button = '<button id="mySaveButton" type="button">Save</button>';
      // one-line-comments: a text input for the comments, and a hidden submit button that makes Enter in it submit the form.
      const oneLine = faults.has('one-line-comments');
      const commentsField = oneLine
        ? '<input id="pager_comments" name="pager_comments" type="text" autocomplete="off"><button id="submitPage" type="submit" hidden></button>'
        : '<textarea id="pager_comments" name="pager_comments"></textarea>';
      let saveButton = options.saveButton === false ? '' : button;
      if (saveButton && faults.has('late-save-button')) {
        saveButton = `<template id="lateSaveButton">${button}</template>`;
      }
      const body = page('boardbody', {
        saveButton,
        lateSaveButton: String(saveButton && faults.has('late-save-button') ? faults.get('late-save-button') : -1),
        confirmSave: String(faults.has('save-confirm')),
        lossyKeys: String(faults.has('lossy-fields') ? faults.get('lossy-fields') : -1),
        saveOnPress: String(faults.has('save-kills-browser')),
        saveButtonOnSignal: String(faults.has('save-button-on-signal')),
        commentsField,
        formSubmit: oneLine ? "save('submit'); return false" : 'return false',
      });
      // renamed-pager-field: the same board, its pager field (and the board's own script) under another id.
      return send(response, 200, faults.has('renamed-pager-field') ? body.replace(/pager_id_to/g, 'pager_number_to') : body);
    }
    if (route === 'GET /eoc7/boards/savebutton') {
      if (saveButtonShown) return send(response, 200, 'now', { 'Content-Type': 'text/plain' });
      waitingForSaveButton.push(response);
      return undefined;
    }
    if (route === 'POST /eoc7/boards/save.aspx') {
      if (sessionOver(member)) return redirect(response, '/adfs/ls/');
      if (faults.has('save-unanswered')) return hold(route);
      if (faults.has('save-500')) {
        log('SAVE-FAILED 500');
        return send(response, 500, 'Internal Server Error', { 'Content-Type': 'text/plain' });
      }
      // The answers of a portal whose session check fails: nothing recorded.
      if (faults.has('save-signin-302')) {
        log('SAVE-FAILED 302 sign-in');
        return redirect(response, '/adfs/ls/');
      }
      if (faults.has('save-signin-200')) {
        log('SAVE-FAILED 200 sign-in form');
        return send(response, 200, page('signin', { script: '' }));
      }
      for (const status of [401, 403, 409]) {
        if (faults.has(`save-${status}`)) {
          log(`SAVE-FAILED ${status}`);
          return send(response, status, http.STATUS_CODES[status], { 'Content-Type': 'text/plain' });
        }
      }
      let body;
      try {
        body = JSON.parse(await readBody(request));
      } catch (error) {
        return send(response, 400, 'bad request', { 'Content-Type': 'text/plain' });
      }
      // options.pagerFaults (a Map, pager number -> one of PAGER_FAULTS)
      // stages a save fault for one pager alone, so that a call-out meets it
      // on one page among many.
      const pagerFault = options.pagerFaults && options.pagerFaults.get(String(body.pagerNumber ?? ''));
      // A fault of every save, or of this pager's.
      const saveFault = (name) => faults.has(name) || pagerFault === name;
      const faultValue = (name) => (faults.has(name) ? faults.get(name) : FAULTS[name][1]);
      if (pagerFault === 'save-unanswered') return hold(route);
      if (pagerFault === 'save-500') {
        log(`SAVE-FAILED 500 ${String(body.pagerNumber)}`);
        return send(response, 500, 'Internal Server Error', { 'Content-Type': 'text/plain' });
      }
      const saved = {
        user: member.user,
        position: member.position,
        pagerChoice: String(body.pagerChoice ?? ''),
        pagerNumber: String(body.pagerNumber ?? ''),
        comments: String(body.comments ?? ''),
      };
      // lossy-fields: the shortest time between two keys typed, in ms.
      if (body.shortestKeyGap !== undefined) saved.shortestKeyGap = body.shortestKeyGap;
      // one-line-comments: a save made by the form's submit, not by the save button.
      if (body.via === 'submit') saved.via = 'submit';
      pages.push(saved);
      member.saves++;
      log(`PAGE ${JSON.stringify(saved)}`);
      if (options.record) fs.writeFileSync(options.record, JSON.stringify(pages, null, 2) + '\n');
      sessionOver(member);
      if (saveFault('save-302-session-ends')) {
        if (sessions.has(member.id)) endSession(member, 'right after a save');
        return redirect(response, '/eoc7/main.aspx');
      }
      if (saveFault('save-late-body')) {
        await sleep(faultValue('save-late-body'));
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.flushHeaders();
        log(`LATE-BODY ${saved.pagerNumber}`);
        await sleep(4000);
        response.end(JSON.stringify({ ok: true }));
        return undefined;
      }
      if (faults.has('save-unanswered-recorded')) return hold(route);
      if (faults.has('save-kills-browser')) {
        log('KILL browser');
        if (options.killBrowser) options.killBrowser();
        return hold(route);
      }
      if (faults.has('slow-save')) await sleep(faults.get('slow-save'));
      return send(response, 200, JSON.stringify({ ok: true }), { 'Content-Type': 'application/json' });
    }
    return send(response, 404, page('signin', { error: 'Not found' }));
  }

  const server = http.createServer((request, response) => {
    handle(request, response).catch((error) => {
      log(`ERROR ${error.message}`);
      if (!response.headersSent) send(response, 500, 'error', { 'Content-Type': 'text/plain' });
      else response.end();
    });
  });
  return {
    server,
    pages,
    // The number of successful sign-ins so far.
    get signins() { return signins; },
    // save-button-on-signal: the board pages show their save button from now on.
    showSaveButton() {
      saveButtonShown = true;
      log('SAVE-BUTTON shown');
      for (const response of waitingForSaveButton.splice(0)) send(response, 200, 'now', { 'Content-Type': 'text/plain' });
    },
    // The number of requests to the save so far.
    get saveRequests() { return saveRequests; },
  };
}

if (require.main === module) {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
    const { server } = createPortal(options);
    server.listen(options.port, options.host, () => {
      console.log(`LISTENING http://${options.host}:${options.port}`);
    });
  } catch (error) {
    console.error(`rehearsal portal: ${error.message}`);
    process.exit(2);
  }
}

module.exports = { createPortal, parseArgs, parseFault, FAULTS, PAGER_FAULTS, BOARD_PATH };
