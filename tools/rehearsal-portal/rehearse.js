'use strict';
// One rehearsal: starts the rehearsal portal and a syslog listener (UDP port
// 514 of 127.0.0.1, or of the loopback address given with --syslog-address),
// runs the generator in a fresh folder, runs the generated script unchanged
// in Debian's Chromium and reports what the portal received, what the script
// printed and which datagrams it sent. The fresh folder is removed at the
// end; give --work DIR to keep the files in DIR.
//
//   node rehearse.js --program PATH [--work DIR] [--user NAME]
//                    [--syslog-address 127.x.y.z]
//                    [--no-board] [--no-save-button] [--portal-down]
//                    [--wrong-password] [--no-password]
//                    [--fault NAME[=MS]]... [--dns-stub nxdomain|silent]
//                    [--pager-fault PAGER=FAULT]...
//                    -- ARGS...
//
// --program     the generator, built for the portal's address
//               (http://127.0.0.1:8089) and the password variable
//               KAVIIMS_PASSWORD
// --user        the member login the portal expects (rehearsal.member)
// --syslog-address  where to listen for the script's datagrams, another
//               loopback address than 127.0.0.1 to run beside a syslog
//               daemon; give the same address as the syslog server in ARGS.
//               Datagrams the script sends without a syslog server go to
//               127.0.0.1 and are then not caught.
// --no-board, --no-save-button, --portal-down, --wrong-password, --no-password
//               stage a failure: a portal without the paging board, a board
//               without its save button, no portal at all, a wrong password,
//               the password variable unset
// --fault       a fault of a portal under load, by name (server.js lists
//               them): black-hole, hang-after-signin, slow-answers[=MS],
//               slow-board[=MS], signin-500, board-500, board-reset, save-500,
//               save-unanswered, save-unanswered-recorded, save-confirm,
//               late-save-button[=MS], signin-alert, signin-freeze,
//               signin-no-password, lossy-fields[=MS], slow-save[=MS],
//               save-kills-browser, save-signin-302, save-signin-200,
//               save-401, save-403, save-409, one-session, session-ends-after[=N],
//               save-302-session-ends, save-late-body[=MS],
//               slow-signin-screens[=MS], save-button-on-signal, board-stays,
//               signin-refuses-password, renamed-pager-field, one-line-comments
// --dns-stub    a DNS server on 127.0.0.1:53 that answers every lookup "no
//               such name" (nxdomain) or never answers (silent): the
//               namespace's resolver file names 127.0.0.1 (make rehearse's
//               does), so a syslog server given by name goes to the stub
// --pager-fault a save fault for one pager of a list alone: save-500 (its save
//               answers HTTP 500), save-unanswered (never answered, nothing
//               recorded), save-302-session-ends or save-late-body (as the
//               faults of these names, with their default time)
// ARGS          the generator's arguments: pager number (or a pager list,
//               501689,501690,4711: one script for them all), message,
//               syslog server; or --probe [SYSLOG-SERVER], whose script
//               (ProbeKAVIIMS.js) is the portal probe
//
// rehearse({ jobs, queue }) stages other commands' jobs for a list script:
// jobs maps a job's name to its folder's PagerJob.json ({ pagers, message },
// { text } for the file's text as given, or null for no PagerJob.json), each
// folder jobs/NAME in the work folder; queue is a list of appends to the
// script's jobs.txt, in order, each { on, afterMs, lines }: once the script
// has printed the text `on` (after the append before it; on: null once the
// script has ended; no on: once the append before it is made), afterMs
// later, the lines are appended at once, each
// { job: NAME, askedAgoMs, deadlineInMs } (asked that long ago, its time out
// that far ahead: default 10 minutes; cutAt: N, only its first N bytes,
// the rest at the beginning of the next append) or { drop: NAME }. The
// result has each
// job's PagerResults.txt (jobRecords, null when none; blockResults: true in
// a job's object puts a folder at that name) and what was appended
// (queued: each line's object, with when it was appended).
//
// rehearse({ desk: [ARGS...], settings: [LINES...] }) runs the desk's
// send-page instead, with ARGS, in a bundle made in the work folder: the
// desk's modules, SETTINGS.txt for the rehearsal portal (and LINES), the
// generator as Generate_SendPageViaKAVIIMS.exe, and node_modules; its result
// holds the desk's run (desk) and pages.log (pagesLog).
//
// Run it only inside a private network namespace (make rehearse does): the
// script broadcasts nothing, but it drives a browser and sends datagrams.
const childProcess = require('child_process');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { createPortal, parseFault, PAGER_FAULTS } = require('./server');
const { startDnsStub, MODES: DNS_STUB_MODES } = require('./dns-stub');

const PORTAL_PORT = 8089;
const PASSWORD_VARIABLE = 'KAVIIMS_PASSWORD';

function run(command, args, options) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = childProcess.spawn(command, args, Object.assign({ stdio: ['ignore', 'pipe', 'pipe'] }, options));
    if (options.onSpawn) options.onSpawn(child);
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    let timedOut = false;
    const timer = options.timeoutMs
      ? setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, options.timeoutMs)
      : null;
    child.on('close', (code, signal) => {
      if (timer) clearTimeout(timer);
      resolve({
        code, signal, timedOut,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
        durationMs: Date.now() - started,
      });
    });
  });
}

function listenSyslog(address = '127.0.0.1', port = 514) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    const datagrams = [];
    // Marks of our own that settled() waits for, each with what it resolves.
    const marks = new Map();
    socket.on('message', (message) => {
      const text = message.toString('utf8');
      if (marks.has(text)) marks.get(text)();
      else datagrams.push(text);
    });
    socket.on('error', reject);
    socket.bind(port, address, () => resolve({ socket, datagrams, settled: () => settled(socket, marks) }));
  });
}

// Resolves once the datagrams sent before the call have arrived: a mark of
// our own sent after them over the same loopback arrives after them. Within
// 200 ms in any case.
function settled(socket, marks) {
  const mark = `rehearse-mark-${process.pid}-${crypto.randomBytes(6).toString('hex')}`;
  const { address, port } = socket.address();
  const sender = dgram.createSocket('udp4');
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      marks.delete(mark);
      resolve();
    };
    const timer = setTimeout(done, 200);
    marks.set(mark, done);
    sender.send(mark, port, address === '0.0.0.0' ? '127.0.0.1' : address, () => sender.close());
  });
}

async function rehearse(options) {
  const work = options.work || fs.mkdtempSync(path.join(os.tmpdir(), 'rehearsal-'));
  fs.mkdirSync(work, { recursive: true });
  try {
    return await rehearseIn(work, options);
  } finally {
    // A folder of its own making goes; one given with --work stays.
    if (!options.work) fs.rmSync(work, { recursive: true, force: true });
  }
}

// Every process (from /proc): its pid, its parent's and its processor time
// in clock ticks.
function processTable() {
  const processes = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      // After the command's ")": state, parent, ...; user and system time
      // are the 12th and 13th fields from there.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      processes.push({ pid: Number(entry), parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch (error) {
      // ended meanwhile
    }
  }
  return processes;
}

// The processes whose parent is pid.
function childrenOf(pid) {
  return processTable().filter((p) => p.parent === pid).map((p) => p.pid);
}

// The processes descended from pid, with their command lines and processor
// time in clock ticks.
function descendantsOf(pid) {
  const processes = processTable();
  const found = [];
  const wanted = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of processes) {
      if (wanted.has(p.parent) && !wanted.has(p.pid)) {
        wanted.add(p.pid);
        found.push(p);
        grew = true;
      }
    }
  }
  for (const p of found) {
    try {
      p.cmdline = fs.readFileSync(`/proc/${p.pid}/cmdline`, 'utf8');
    } catch (error) {
      p.cmdline = '';
    }
  }
  return found;
}

// A page frozen by a script that never returns (signin-freeze) keeps its
// renderer spinning on a core until the script gives up, minutes later. The
// spin is the fault the case stages; taking a core from the cases beside it
// is not. So, once a second, a renderer of the script's browser that has
// used more than 3 s of processor time is set to the lowest priority: it
// still spins, on time no other process wants. A renderer of a whole page,
// sign-in to save, uses about a second.
//
// Its nice value alone is not enough where the kernel groups processes by
// session (autogroup): the browser is a session of its own, which gets as
// much of the processor as everything else of the run together, nice values
// counting only inside it. So the browser's group is lowered too, until the
// script's watchdog says it stops the browser: from then on the browser has
// its share back, so that it closes as quickly as in a run without the case.
// Returns the stop, the set of renderers lowered and the set of their
// groups lowered.
const CPU_OF_A_SPIN_TICKS = 300;  // clock ticks of 10 ms
function lowerSpinningRenderers(script) {
  const lowered = new Set();
  const groups = new Set();
  // Sets the session group of pid (its browser's) to a nice value; returns
  // the group's name as /proc gives it, or null (ended meanwhile, or a
  // kernel without autogroups).
  const setGroupNice = (pid, nice) => {
    try {
      const group = fs.readFileSync(`/proc/${pid}/autogroup`, 'utf8').split(' ')[0];
      fs.writeFileSync(`/proc/${pid}/autogroup`, String(nice));
      return group;
    } catch (error) {
      return null;
    }
  };
  const timer = setInterval(() => {
    for (const p of descendantsOf(script.pid)) {
      if (lowered.has(p.pid) || p.ticks <= CPU_OF_A_SPIN_TICKS || !p.cmdline.includes('--type=renderer')) continue;
      try {
        os.setPriority(p.pid, 19);
      } catch (error) {
        continue;  // ended meanwhile
      }
      lowered.add(p.pid);
      const group = setGroupNice(p.pid, 19);
      if (group) groups.add(group);
    }
  }, 1000);
  let seen = '';
  const watch = (chunk) => {
    seen = (seen + chunk.toString('utf8')).slice(-200);
    if (/Timed out after \d+ sec\. Stopping the browser\./.test(seen)) restore();
  };
  let restored = false;
  const restore = () => {
    if (restored) return;
    restored = true;
    clearInterval(timer);
    script.stdout.off('data', watch);
    for (const pid of lowered) setGroupNice(pid, 0);
  };
  script.stdout.on('data', watch);
  return { stop: restore, lowered, groups };
}

// The environment of the script's browser (its processes are the script's
// children): the names of its variables, and whether any value holds the
// password.
function browserEnvironment(scriptPid, password) {
  for (const pid of childrenOf(scriptPid)) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
      const variables = text.split('\0').filter(Boolean);
      return {
        pid,
        names: variables.map((v) => v.slice(0, v.indexOf('='))),
        tmpdir: (variables.find((v) => v.startsWith('TMPDIR=')) || '').slice('TMPDIR='.length),
        holdsPassword: text.includes(password),
      };
    } catch (error) {
      // not ours to read, or ended meanwhile
    }
  }
  return null;
}

// A desk's bundle in work/bundle for the generator `program`, laid out as
// the release zip lays it: SETTINGS.txt at its top; in program/ send-page and
// its modules, limits.js as the build wrote it (DESK_LIMITS, or the one in
// build/tests), the generator under its Windows name, and the suite's
// node_modules.
function makeDeskBundle(work, program, settings) {
  const bundle = path.join(work, 'bundle');
  const desk = path.join(__dirname, '..', '..', 'desk');
  const limits = path.resolve(process.env.DESK_LIMITS || path.join(desk, '..', 'build', 'tests', 'desk', 'limits.js'));
  if (!fs.existsSync(limits)) throw new Error(`${limits} is not there: build first, or name the build's desk/limits.js in DESK_LIMITS`);
  const own = path.join(bundle, 'program');
  fs.mkdirSync(own, { recursive: true });
  for (const name of fs.readdirSync(desk)) if (name.endsWith('.js')) fs.copyFileSync(path.join(desk, name), path.join(own, name));
  fs.copyFileSync(limits, path.join(own, 'limits.js'));
  fs.writeFileSync(path.join(bundle, 'SETTINGS.txt'), [`Portal address: http://127.0.0.1:${PORTAL_PORT}`, 'Portal host: 127.0.0.1',
    'Login name: rehearsal.member', `Password variable: ${PASSWORD_VARIABLE}`].concat(settings || [], ['']).join('\r\n'));
  fs.symlinkSync(path.resolve(program), path.join(own, 'Generate_SendPageViaKAVIIMS.exe'));
  fs.symlinkSync(process.env.REHEARSAL_NODE_MODULES || path.join(__dirname, 'node_modules'), path.join(own, 'node_modules'));
  return bundle;
}

async function rehearseIn(work, options) {
  const password = crypto.randomBytes(12).toString('base64url');
  const user = options.user || 'rehearsal.member';
  const portalLog = [];
  // The script's process, when it started, when its save request was
  // recorded, and its browser's environment at the sign-in.
  let scriptChild = null;
  let scriptStart = 0;
  let saveAtMs = null;
  let browserEnv = null;
  const portalLine = (line) => {
    portalLog.push(line);
    if (line.startsWith('PAGE ') && saveAtMs === null && scriptStart) saveAtMs = Date.now() - scriptStart;
    if (line.startsWith('SIGNIN ') && scriptChild && !browserEnv) browserEnv = browserEnvironment(scriptChild.pid, password);
    if (killScriptOn && line.startsWith(killScriptOn)) killScript();
    if (killDeskOn && line.startsWith(killDeskOn) && scriptChild && !deskKilled) {
      deskKilled = true;
      scriptChild.kill('SIGKILL');
    }
  };
  // When each save request reached the portal (ms since the epoch), to set
  // beside the script's own times in PagerResults.txt.
  const saveRequestTimes = [];
  const portalRequest = (route) => {
    if (route === 'POST /eoc7/boards/save.aspx') saveRequestTimes.push(Date.now());
  };
  // Script console lines that stage a fault the moment the script prints
  // them: options.saveButtonOn shows the board's save button
  // (save-button-on-signal); options.limitResultsOn lets the script's
  // PagerResults.txt grow no more (a file size limit on the script's process
  // at the file's size then, as a full disk would): its next line cannot be
  // written.
  // Other commands' jobs (options.jobs, options.queue): their folders made
  // now; each append of the queue made when its text is seen.
  const jobFolder = (name) => path.join(work, 'jobs', name);
  for (const [name, job] of Object.entries(options.jobs || {})) {
    fs.mkdirSync(jobFolder(name), { recursive: true });
    if (job) fs.writeFileSync(path.join(jobFolder(name), 'PagerJob.json'), job.text ?? JSON.stringify(job));
    // blockResults: a folder where the job's PagerResults.txt would go.
    if (job && job.blockResults) fs.mkdirSync(path.join(jobFolder(name), 'PagerResults.txt'));
  }
  const queue = options.queue || [];
  const queued = [];
  const appending = [];
  let queueNext = 0;
  let queueSeen = '';
  let queueRest = '';
  const appendToQueue = (entry) => {
    const now = Date.now();
    let text = queueRest;
    queueRest = '';
    for (const given of entry.lines) {
      const line = given.drop !== undefined ? { drop: given.drop }
        : { job: given.job, folder: jobFolder(given.job), asked: now - (given.askedAgoMs || 0), deadline: now + (given.deadlineInMs ?? 600000) };
      const whole = `${JSON.stringify(line)}\n`;
      text += given.cutAt === undefined ? whole : whole.slice(0, given.cutAt);
      if (given.cutAt !== undefined) queueRest = whole.slice(given.cutAt);
      queued.push(Object.assign({ at: now }, line));
    }
    fs.appendFileSync(path.join(work, 'jobs.txt'), text);
  };
  // An append and those after it without a text of their own, each its
  // afterMs after the one before.
  const fire = () => {
    let delay = 0;
    do {
      const entry = queue[queueNext++];
      delay += entry.afterMs || 0;
      appending.push(new Promise((resolve) => setTimeout(() => { appendToQueue(entry); resolve(); }, delay)));
    } while (queueNext < queue.length && queue[queueNext].on === undefined);
  };
  const watchQueue = (chunk) => {
    queueSeen += chunk.toString('utf8');
    for (let at; queueNext < queue.length && typeof queue[queueNext].on === 'string' && (at = queueSeen.indexOf(queue[queueNext].on)) >= 0;) {
      queueSeen = queueSeen.slice(at + queue[queueNext].on.length);
      fire();
    }
    queueSeen = queueSeen.slice(-4000);
  };
  let scriptSeen = '';
  let resultsLimitedAt = null;
  let saveButtonShown = false;
  const watchScript = (chunk) => {
    scriptSeen = (scriptSeen + chunk.toString('utf8')).slice(-4000);
    if (options.saveButtonOn && !saveButtonShown && scriptSeen.includes(options.saveButtonOn) && portal) {
      saveButtonShown = true;
      portal.showSaveButton();
    }
    if (options.limitResultsOn && resultsLimitedAt === null && scriptSeen.includes(options.limitResultsOn)) limitResults();
  };
  const limitResults = () => {
    const size = fs.statSync(path.join(work, 'PagerResults.txt')).size;
    childProcess.execFileSync('prlimit', ['--pid', String(scriptChild.pid), `--fsize=${size}`]);
    resultsLimitedAt = size;
  };
  // options.killScriptOn (a portal log line's beginning): the script and its
  // browser are killed the moment the portal logs such a line, as a desk's
  // time limit or a power cut would end a run halfway.
  let killedAtMs = null;
  const killScriptOn = options.killScriptOn || null;
  // options.killDeskOn (with options.desk): the desk's send-page alone is
  // killed the moment the portal logs such a line, as a closed console
  // window would end it; what it started must end with it by itself.
  const killDeskOn = options.killDeskOn || null;
  let deskKilled = false;
  const killScript = () => {
    if (!scriptChild || killedAtMs !== null) return;
    killedAtMs = Date.now() - scriptStart;
    killBrowser();
    scriptChild.kill('SIGKILL');
  };
  // save-kills-browser: the browser's whole process group.
  const killBrowser = () => {
    for (const pid of scriptChild ? childrenOf(scriptChild.pid) : []) {
      try { process.kill(-pid, 'SIGKILL'); } catch (error) { /* ended meanwhile */ }
    }
  };

  process.env[PASSWORD_VARIABLE] = password;  // what the portal expects
  let portal = null;
  if (!options.portalDown) {
    portal = createPortal({
      host: '127.0.0.1', port: options.port || PORTAL_PORT, user,
      passwordEnv: PASSWORD_VARIABLE, record: path.join(work, 'pages.json'), board: !options.noBoard,
      saveButton: !options.noSaveButton,
      faults: options.faults || new Map(),
      // pager number -> one of PAGER_FAULTS (an object: JSON-friendly).
      pagerFaults: new Map(Object.entries(options.pagerFaults || {})),
      killBrowser,
      onRequest: portalRequest,
    }, portalLine);
    await new Promise((resolve) => portal.server.listen(options.port || PORTAL_PORT, '127.0.0.1', resolve));
  }
  let syslog;
  let dns = null;
  try {
    syslog = await listenSyslog(options.syslogAddress);
    if (options.dnsStub) dns = await startDnsStub(options.dnsStub);
  } catch (error) {
    if (syslog) syslog.socket.close();
    if (portal) await new Promise((resolve) => portal.server.close(resolve));
    throw error;
  }

  try {
    if (options.desk) {
      const bundle = makeDeskBundle(work, options.program, options.settings);
      // The scripts it runs start Debian's Chromium (launch-preload.js).
      const env = Object.assign({}, process.env, { NODE_OPTIONS: `--require ${path.join(__dirname, 'launch-preload.js')}` });
      if (options.wrongPassword) env[PASSWORD_VARIABLE] = `${password}-wrong`;
      const desk = await run(process.execPath, [path.join(bundle, 'program', 'send-page.js')].concat(options.desk), {
        cwd: bundle, env, timeoutMs: options.timeoutMs || 240000,
        onSpawn: (child) => {
          scriptChild = child;
          scriptStart = Date.now();
        },
      });
      await syslog.settled();
      const log = path.join(bundle, 'pages.log');
      return {
        work, desk,
        pagesLog: fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '',
        pages: portal ? portal.pages.slice() : [],
        signins: portal ? portal.signins : 0,
        saveRequests: portal ? portal.saveRequests : 0,
        portalLog,
        datagrams: syslog.datagrams.slice(),
      };
    }
    const generate = options.generate
      ? await options.generate(work)
      : await run(options.program, options.args || [], { cwd: work, timeoutMs: 30000 });
    const scriptPath = path.join(work, (options.args || [])[0] === '--probe' ? 'ProbeKAVIIMS.js' : 'SendPageViaKAVIIMS.js');
    if (!fs.existsSync(scriptPath)) {
      return { work, generate, error: 'the generator wrote no script' };
    }

    const env = Object.assign({}, process.env, {
      // The compatibility measurement points this at other puppeteer-core versions.
      NODE_PATH: process.env.REHEARSAL_NODE_MODULES || path.join(__dirname, 'node_modules'),
    });
    delete env[PASSWORD_VARIABLE];
    if (!options.noPassword) env[PASSWORD_VARIABLE] = options.wrongPassword ? `${password}-wrong` : password;
    // passwordSpellings: the same password once more under each of these
    // names (the variable in another letter case, as Windows allows): the
    // browser must get none of them either.
    for (const name of options.passwordSpellings || []) env[name] = password;
    // options.browserCloseDelayMs: the script's browser begins to close that
    // much later than the script asks (launch-preload.js).
    if (options.browserCloseDelayMs) env.REHEARSAL_BROWSER_CLOSE_DELAY_MS = String(options.browserCloseDelayMs);
    // options.resultsBlocked: a folder where the script would make its
    // PagerResults.txt, so that the file cannot be made.
    if (options.resultsBlocked) fs.mkdirSync(path.join(work, 'PagerResults.txt'));
    // options.shortWrite: the first line of PagerResults.txt that holds this
    // text is written short (test/short-write-preload.js).
    const preloads = ['-r', path.join(__dirname, 'launch-preload.js')];
    if (options.shortWrite) {
      env.REHEARSAL_SHORT_WRITE = options.shortWrite;
      preloads.push('-r', path.join(__dirname, 'test', 'short-write-preload.js'));
    }

    let spinning = null;
    const script = await run(process.execPath,
      preloads.concat(scriptPath),
      { cwd: work, env, timeoutMs: options.timeoutMs || 240000,
        onSpawn: (child) => {
          scriptChild = child;
          scriptStart = Date.now();
          if (options.saveButtonOn || options.limitResultsOn) child.stdout.on('data', watchScript);
          if (queue.length) child.stdout.on('data', watchQueue);
          if (options.faults && options.faults.has('signin-freeze')) spinning = lowerSpinningRenderers(child);
        } });
    if (spinning) spinning.stop();
    // The appends due once the script has ended, after those under way.
    await Promise.all(appending);
    for (; queueNext < queue.length && queue[queueNext].on === null; queueNext++) {
      await new Promise((resolve) => setTimeout(resolve, queue[queueNext].afterMs || 0));
      appendToQueue(queue[queueNext]);
    }
    const jobRecords = {};
    for (const name of Object.keys(options.jobs || {})) {
      const file = path.join(jobFolder(name), 'PagerResults.txt');
      jobRecords[name] = fs.existsSync(file) && fs.statSync(file).isFile() ? fs.readFileSync(file, 'utf8') : null;
    }
    // Datagrams still on their way.
    await syslog.settled();
    // A list script's results file, as the run left it (null when none).
    const resultsPath = path.join(work, 'PagerResults.txt');
    return {
      results: fs.existsSync(resultsPath) && fs.statSync(resultsPath).isFile() ? fs.readFileSync(resultsPath, 'utf8') : null,
      jobRecords,
      queued,
      queueAppendsLeft: queue.length - queueNext,
      saveRequestTimes,
      resultsLimitedAt,
      killedAtMs,
      work,
      generate,
      script,
      pages: portal ? portal.pages.slice() : [],
      signins: portal ? portal.signins : 0,
      saveRequests: portal ? portal.saveRequests : 0,
      portalLog,
      scriptPid: scriptChild ? scriptChild.pid : null,
      saveAtMs,
      browserEnv,
      loweredRenderers: spinning ? spinning.lowered.size : 0,
      loweredGroups: spinning ? spinning.groups.size : 0,
      datagrams: syslog.datagrams.slice(),
      dnsQueries: dns ? dns.queries.slice() : [],
    };
  } finally {
    syslog.socket.close();
    if (dns) await dns.stop();
    if (portal) {
      // Requests a fault holds keep their connections open: those go first.
      portal.server.closeAllConnections?.();
      await new Promise((resolve) => portal.server.close(resolve));
    }
  }
}

function isLoopback(address) {
  const parts = String(address).split('.');
  return parts.length === 4 && parts[0] === '127'
    && parts.every((part) => /^(0|[1-9][0-9]{0,2})$/.test(part) && Number(part) <= 255);
}

function parseArgs(argv) {
  const options = { args: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') { options.args = argv.slice(i + 1); break; }
    if (arg === '--program') options.program = argv[++i];
    else if (arg === '--work') options.work = argv[++i];
    else if (arg === '--user') options.user = argv[++i];
    else if (arg === '--syslog-address') options.syslogAddress = argv[++i];
    else if (arg === '--no-board') options.noBoard = true;
    else if (arg === '--no-save-button') options.noSaveButton = true;
    else if (arg === '--portal-down') options.portalDown = true;
    else if (arg === '--wrong-password') options.wrongPassword = true;
    else if (arg === '--no-password') options.noPassword = true;
    else if (arg === '--fault') options.faults = parseFault(argv[++i], options.faults);
    else if (arg === '--dns-stub') options.dnsStub = argv[++i];
    else if (arg === '--pager-fault') {
      const [pager, fault] = String(argv[++i]).split('=');
      if (!/^[0-9]+$/.test(pager) || !PAGER_FAULTS.includes(fault)) {
        throw new Error(`--pager-fault is PAGER=FAULT, FAULT one of ${PAGER_FAULTS.join(', ')}`);
      }
      options.pagerFaults = Object.assign(options.pagerFaults || {}, { [pager]: fault });
    }
    else throw new Error(`unknown option ${arg}`);
  }
  if (!options.program) throw new Error('--program is required');
  if ('dnsStub' in options && !DNS_STUB_MODES.includes(options.dnsStub)) {
    throw new Error(`--dns-stub is one of ${DNS_STUB_MODES.join(', ')}`);
  }
  if ('syslogAddress' in options && !isLoopback(options.syslogAddress)) {
    throw new Error(`--syslog-address must be an address of 127.0.0.0/8, not ${options.syslogAddress}`);
  }
  return options;
}

if (require.main === module) {
  (async () => {
    const options = parseArgs(process.argv.slice(2));
    const result = await rehearse(options);
    if (result.error) {
      console.error(`rehearsal: ${result.error}`);
      console.error(result.generate.stdout + result.generate.stderr);
      process.exit(1);
    }
    process.stdout.write('--- generator ---\n' + result.generate.stdout.replace(/\r\n/g, '\n'));
    process.stdout.write('--- script ---\n' + result.script.stdout + result.script.stderr);
    console.log(`--- script ended: code ${result.script.code}, ${result.script.durationMs} ms${result.script.timedOut ? ' (timed out)' : ''}`);
    console.log('--- portal ---');
    for (const line of result.portalLog) console.log(line);
    console.log(`--- datagrams to ${options.syslogAddress || '127.0.0.1'}:514 (${result.datagrams.length}) ---`);
    for (const datagram of result.datagrams) console.log(datagram);
    if (result.results !== null) process.stdout.write(`--- PagerResults.txt ---\n${result.results.replace(/\r\n/g, '\n')}`);
    console.log(`--- sign-ins: ${result.signins} ---`);
    console.log(`--- pages received: ${result.pages.length}${options.work ? ` (files in ${options.work})` : ''} ---`);
    process.exit(result.pages.length > 0 ? 0 : 1);
  })().catch((error) => {
    console.error(`rehearsal: ${error.message}`);
    process.exit(2);
  });
}

module.exports = { rehearse, run, parseArgs };
