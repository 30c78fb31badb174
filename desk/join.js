'use strict';
// Joining a portal session that another send-page of the account runs.
//
// The portal keeps one session per account, so a command that finds the
// account busy hands its job to the command whose list script is signed in
// (the holder), and that script takes the job up: one pager of each waiting
// job in turn. The joining command has made its run folder and had the
// generator write its job there (PagerJob.json: its pagers and the message
// as the script types it); it hands over that folder, when it was asked and
// its own deadline. The holder checks the job by the rules of a command line
// and appends it to the queue file of its own run folder (jobs.txt), which
// its script reads. The script writes the job's record (PagerResults.txt) in
// the joining command's folder, so that the joining command, a later
// command's recovery and --history read it as any run's.
//
// The hand-over goes through an endpoint that only the holder's account can
// write to: a Unix socket in a folder of the holder's own with mode 0700, or
// on Windows a named pipe, which by default lets another account read but
// not write. The connection stays open while the job is queued: the holder
// sees a joining command that ended (its job is dropped unless one of its
// pagers was taken up), and the joining command sees a holder that ended.
//
// Messages are JSON lines: the job from the joining command; from the
// holder { queued, holder, script } or { refused }, and, once its script has
// ended, { ended } (the job was taken) or { refused } (it never was).
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const common = require('./common');
const limits = require('./limits');
const programs = require('./programs');
const record = require('./record');

const JOBS = 'jobs.txt';
const JOB_FILE = 'PagerJob.json';
// More than any job's line: a longer one is no job.
const MAX_LINE = 64 * 1024;
const MAX_SOCKET_PATH = 100;
const CALLOUT_NAME = /^(?:|-|[A-Za-z0-9_-]{1,60})$/;
const JOB_WAIT_MS = 10000;

// The JSON lines of a socket's data, each parsed and handed to onLine
// (null for one that is not JSON), split by the programs' own splitter.
// Data past MAX_LINE without a line end is no line: onLine(null), and the
// socket is closed.
function jsonLines(socket, onLine) {
  let waiting = 0;
  const sink = programs.wholeLines((chunk, stream, lines) => {
    waiting += chunk.length;
    for (const line of lines) {
      waiting = 0;
      let value = null;
      try {
        value = JSON.parse(line);
      } catch { /* left as null */ }
      onLine(value);
    }
    if (waiting > MAX_LINE) {
      onLine(null);
      socket.destroy();
    }
  });
  socket.on('data', (chunk) => sink(chunk, socket));
}

function send(socket, value) {
  try {
    if (!socket.destroyed) socket.write(`${JSON.stringify(value)}\n`);
  } catch { /* gone */ }
}

// Folders of endpoints that a killed holder could not remove: this old,
// none is in use any more (no session lasts a day).
const LEFT_ENDPOINT_MS = 24 * 3600 * 1000;

// Removes this account's endpoint folders left in base by killed holders.
// Never throws: what cannot be removed stays.
function sweepEndpoints(base, nowMs = Date.now()) {
  let names = [];
  try {
    names = fs.readdirSync(base).filter((name) => /^send-page-join-[A-Za-z0-9]{6}$/.test(name));
  } catch {
    return;
  }
  for (const name of names) {
    try {
      const folder = path.join(base, name);
      const stat = fs.statSync(folder);
      if (stat.uid === process.getuid() && nowMs - stat.mtimeMs > LEFT_ENDPOINT_MS) fs.rmSync(folder, { recursive: true, force: true });
    } catch { /* another's, or gone meanwhile */ }
  }
}

// A new endpoint of this process's own: { name, folder } (folder: the
// private folder that holds a Unix socket, to be removed with it).
function makeEndpoint(platform = process.platform, temporary = os.tmpdir()) {
  const random = crypto.randomBytes(12).toString('hex');
  if (platform === 'win32') return { name: `\\\\.\\pipe\\send-page-join-${random}`, folder: null };
  const base = Buffer.byteLength(path.join(temporary, 'send-page-join-XXXXXX', 's')) <= MAX_SOCKET_PATH ? temporary : '/tmp';
  sweepEndpoints(base);
  // mkdtemp makes the folder with mode 0700: nobody else can reach the
  // socket in it.
  const folder = fs.mkdtempSync(path.join(base, 'send-page-join-'));
  fs.chmodSync(folder, 0o700);
  return { name: path.join(folder, 's'), folder };
}

// The job as PagerJob.json in its folder gives it: { pagers, message } or
// { error }.
function readJobFile(folder) {
  let job;
  try {
    job = JSON.parse(fs.readFileSync(path.join(folder, JOB_FILE), 'utf8').replace(/^\uFEFF/, ''));
  } catch (error) {
    return { error: `its ${JOB_FILE} cannot be read (${error.code || error.message})` };
  }
  if (!job || !Array.isArray(job.pagers) || typeof job.message !== 'string') return { error: `its ${JOB_FILE} is not a job` };
  return { pagers: job.pagers.map(String), message: job.message };
}

// Why the holder does not take this job, or null: the rules of a command
// line (each pager, their number, the message, the call-out's name), its
// folder a run folder with the job that the generator wrote for these
// pagers, and the syslog server of the holder's own session.
function jobProblem(job, session) {
  if (!job || typeof job !== 'object') return 'no job was given';
  if (!Array.isArray(job.pagers) || job.pagers.length === 0) return 'the job names no pagers';
  if (job.pagers.length > limits.MAX_PAGERS) return `the job names ${job.pagers.length} pagers, at most ${limits.MAX_PAGERS}`;
  for (const pager of job.pagers) {
    const problem = common.pagerProblem(String(pager));
    if (problem) return problem;
  }
  if (new Set(job.pagers.map((p) => String(Number(p)))).size !== job.pagers.length) return 'the job names a pager twice';
  if (typeof job.message !== 'string') return 'the job has no message';
  const messageProblem = common.messageProblem(job.message);
  if (messageProblem) return messageProblem;
  if (typeof job.callout !== 'string' || !CALLOUT_NAME.test(job.callout)) return 'the job\'s call-out name is not a name';
  if (!Number.isFinite(job.asked) || !Number.isFinite(job.deadline) || job.deadline <= job.asked) return 'the job has no times';
  if (!Number.isInteger(job.pid) || job.pid <= 0) return 'the job names no process';
  if ((job.syslogServer || '') !== (session.syslogServer || '')) {
    return 'its syslog server is not the running session\'s';
  }
  if (typeof job.folder !== 'string' || !path.isAbsolute(job.folder)) return 'the job names no run folder';
  if (path.basename(path.dirname(job.folder)) !== 'runs') return 'the job\'s folder is not a run folder';
  const written = readJobFile(job.folder);
  if (written.error) return written.error;
  if (written.pagers.join(',') !== job.pagers.map((p) => String(Number(p))).join(',')) {
    return `its ${JOB_FILE} names other pagers`;
  }
  return null;
}

function appendSynced(file, text) {
  const fd = fs.openSync(file, 'a');
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// The holder's side: the endpoint its lock names while its list script runs
// and takes jobs. options: folder (the script's run folder), syslogServer
// (its session's), boundEachMs (how much longer the script may run for each
// pager taken: extend(ms) is told), onJob(job) and onProblem(text) for the
// screen.
class SessionDesk {
  constructor(options) {
    this.options = options;
    this.server = null;
    this.endpoint = null;
    this.closing = false;
    this.jobs = [];
    this.count = 0;
  }

  // Opens the endpoint. Never throws: without it, nobody joins, and the
  // page goes on.
  open() {
    return new Promise((resolve) => {
      try {
        this.endpoint = makeEndpoint();
      } catch (error) {
        if (this.options.onProblem) this.options.onProblem(`the portal session cannot take other commands' pages (${error.code || error.message})`);
        resolve(false);
        return;
      }
      const server = net.createServer((socket) => this.take(socket));
      server.once('error', (error) => {
        if (this.options.onProblem) this.options.onProblem(`the portal session cannot take other commands' pages (${error.code || error.message})`);
        this.removeEndpoint();
        resolve(false);
      });
      server.listen(this.endpoint.name, () => {
        server.removeAllListeners('error');
        server.on('error', () => {});
        server.unref();
        this.server = server;
        resolve(true);
      });
    });
  }

  // What the lock's holder says of its session: the endpoint, while jobs
  // are taken, and how much longer it may hold the portal for the jobs it
  // took.
  advertise() {
    const longer = this.extendedMs ? { extendMs: this.extendedMs } : {};
    return this.server && !this.closing ? Object.assign({ join: this.endpoint.name }, longer) : longer;
  }

  take(socket) {
    socket.on('error', () => {});
    // A connection that sends no job within seconds is no command's.
    const idle = setTimeout(() => socket.destroy(), JOB_WAIT_MS);
    idle.unref();
    let answered = false;
    jsonLines(socket, (job) => {
      // One job a connection: what follows it is no job.
      if (answered) return;
      answered = true;
      clearTimeout(idle);
      const problem = this.closing ? 'the portal session is ending' : jobProblem(job, this.options);
      if (problem) {
        send(socket, { refused: problem });
        socket.end();
        return;
      }
      this.count += 1;
      const id = `${process.pid}-${this.count}`;
      const folder = path.resolve(job.folder);
      try {
        appendSynced(path.join(this.options.folder, JOBS),
          `${JSON.stringify({ job: id, folder, asked: job.asked, deadline: job.deadline })}\n`);
      } catch (error) {
        send(socket, { refused: `the portal session's queue could not be written (${error.code || error.message})` });
        socket.end();
        return;
      }
      const entry = { id, folder, job, socket, gone: false };
      this.jobs.push(entry);
      this.extendedMs = (this.extendedMs || 0) + this.options.boundEachMs * job.pagers.length;
      if (this.options.extend) this.options.extend(this.options.boundEachMs * job.pagers.length);
      send(socket, { queued: id, holder: process.pid, session: this.options.folder });
      if (this.options.onJob) this.options.onJob(job);
      socket.on('close', () => {
        entry.gone = true;
        if (this.closing) return;
        // The script drops it unless one of its pagers was taken up.
        try {
          appendSynced(path.join(this.options.folder, JOBS), `${JSON.stringify({ drop: id })}\n`);
        } catch { /* then the job is paged: its record tells */ }
      });
    });
  }

  removeEndpoint() {
    if (this.endpoint && this.endpoint.folder) {
      try {
        fs.rmSync(this.endpoint.folder, { recursive: true, force: true });
      } catch { /* left in the temporary folder */ }
    }
  }

  // The script has ended: each joining command still there is told whether
  // its job was taken. Returns the folders of the jobs whose command ended
  // meanwhile: their lines for pages.log are the recovery's.
  close() {
    if (this.closed) return [];
    this.closed = true;
    this.closing = true;
    if (this.server) this.server.close();
    this.removeEndpoint();
    const orphans = [];
    for (const entry of this.jobs) {
      if (entry.gone) {
        orphans.push(entry.folder);
        continue;
      }
      const taken = record.read(entry.folder, { complete: true }).run !== null;
      send(entry.socket, taken ? { ended: true } : { refused: 'the portal session ended before it took this page up' });
      entry.socket.end();
    }
    return orphans;
  }
}

// The joining side: hands job to the session at name. Resolves
// { queued: { id, holder, session (its run folder) }, connection } or { refused: why }.
// connection.onMessage(handler) gets the holder's later messages, and
// connection.closed is a promise that settles when the holder is gone.
function hand(name, job, timeoutMs = 5000) {
  return new Promise((resolve) => {
    let answered = false;
    const handlers = [];
    let closedResolve;
    const closed = new Promise((r) => { closedResolve = r; });
    const socket = net.connect(name);
    const timer = setTimeout(() => finish({ refused: 'the portal session did not answer' }, true), timeoutMs);
    function finish(result, destroy) {
      if (answered) return;
      answered = true;
      clearTimeout(timer);
      if (destroy) socket.destroy();
      resolve(result);
    }
    socket.on('error', (error) => finish({ refused: `the portal session could not be reached (${error.code || error.message})` }, true));
    socket.on('close', () => {
      finish({ refused: 'the portal session closed the connection' }, false);
      closedResolve();
    });
    socket.on('connect', () => send(socket, job));
    jsonLines(socket, (message) => {
      if (!answered) {
        if (message && message.queued) {
          finish({ queued: { id: message.queued, holder: message.holder, session: message.session }, connection: {
            onMessage: (handler) => handlers.push(handler),
            closed,
            end: () => socket.destroy(),
          } }, false);
        } else {
          finish({ refused: (message && typeof message.refused === 'string' && message.refused) || 'the portal session refused the page' }, true);
        }
        return;
      }
      for (const handler of handlers) handler(message || {});
    });
  });
}

module.exports = { JOBS, JOB_FILE, LEFT_ENDPOINT_MS, SessionDesk, hand, jobProblem, readJobFile, makeEndpoint, sweepEndpoints };
