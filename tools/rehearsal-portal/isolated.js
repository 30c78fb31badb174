'use strict';
// One rehearsal in a network namespace, mount namespace and temporary folder
// of its own, so that the end-to-end suite can run several at once and see
// what each leaves behind:
//
//   const result = await rehearseIsolated({ program, args, faults: ['save-500'], ... });
//
// takes rehearse()'s options (faults as a list of "NAME[=MS]"), and also
// dnsStub (nxdomain or silent: a DNS server on the namespace's resolver
// address), rsyslog (a loopback address for a real syslog daemon, whose filed
// lines come back as result.filed) and browser (the browser to start instead
// of Debian's Chromium) and longTmp (the run's temporary folder is a folder
// 200 characters long or more, with blanks and accented letters in its name, inside
// the case's own) or tmpLength (the run's temporary folder is a folder of
// exactly that many bytes, in /tmp when the suite's own TMPDIR is too long for
// it) and processWaitMs (how long the processes that the run started may
// take to end before they count as left, when longer than the half second
// that files and processes have). Besides rehearse()'s
// result it reports leftovers: the
// files left in the run's temporary folder (the browser's profile among them)
// and the processes still running with that folder on their command line
// (the browser's); those are ended and removed after they are counted.
//
// Run as a program (by rehearseIsolated, inside tests/private-network.sh), it
// reads the options from REHEARSAL_CASE and prints "RESULT {json}".
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const NETNS = path.join(__dirname, '..', '..', 'tests', 'private-network.sh');
// The length of the temporary folder of a longTmp case, in characters.
const LONG_TMP = 200;

function rehearseIsolated(options, timeoutMs = 300000) {
  return new Promise((resolve, reject) => {
    const child = childProcess.spawn('sh', [NETNS, process.execPath, __filename], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: Object.assign({}, process.env, { REHEARSAL_CASE: JSON.stringify(options) }),
    });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const stdout = Buffer.concat(out).toString('utf8');
      const line = stdout.split('\n').reverse().find((l) => l.startsWith('RESULT '));
      if (!line) {
        reject(new Error(`the isolated rehearsal ended (${code ?? signal}) without a result:\n${stdout}${Buffer.concat(err)}`));
        return;
      }
      resolve(JSON.parse(line.slice('RESULT '.length)));
    });
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Processes (other than this one) whose command line names folder.
function processesNaming(folder) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
    } catch (error) {
      continue;  // ended meanwhile
    }
    if (cmdline.includes(folder)) found.push({ pid: Number(entry), cmdline: cmdline.split('\0').join(' ').slice(0, 300) });
  }
  return found;
}

async function main() {
  const { rehearse } = require('./rehearse');
  const { parseFault } = require('./server');
  const { startRsyslog } = require('./rsyslog');
  const options = JSON.parse(process.env.REHEARSAL_CASE);
  if (options.faults) options.faults = options.faults.reduce((map, fault) => parseFault(fault, map), new Map());
  if (options.browser) process.env.REHEARSAL_BROWSER = options.browser;

  const rsyslog = options.rsyslog ? await startRsyslog(options.rsyslog) : null;
  // The script, its browser and rehearse's own folder use this one.
  const base = options.tmpLength && Buffer.byteLength(os.tmpdir()) + 30 > options.tmpLength ? '/tmp' : os.tmpdir();
  const tmp = fs.mkdtempSync(path.join(base, 'rehearsal-case-'));
  let runTmp = tmp;
  if (options.tmpLength) {
    runTmp = path.join(tmp, 'm'.repeat(options.tmpLength - Buffer.byteLength(tmp) - 1));
    fs.mkdirSync(runTmp);
  }
  if (options.longTmp) {
    const name = 'a temporary folder with blanks, é and ü ';
    // At least LONG_TMP characters, also when the suite's own TMPDIR is long.
    runTmp = path.join(tmp, name + 'x'.repeat(Math.max(LONG_TMP - tmp.length - 1 - name.length, 16)));
    fs.mkdirSync(runTmp);
  }
  process.env.TMPDIR = runTmp;

  let result;
  try {
    result = await rehearse(options);
    if (rsyslog) {
      try {
        result.filed = await rsyslog.waitFor((line) => line.includes(':1000 - '), 10000);
      } catch (error) {
        result.filed = rsyslog.read();
      }
    }
    // What a run leaves, once its browser's last child processes had half
    // a second to go. Under a long TMPDIR the browser's temporary files go
    // to /tmp/kav-<the script's pid>-*: what this case left there counts too.
    const leftovers = () => ({
      files: fs.readdirSync(runTmp).concat(fs.readdirSync('/tmp')
        .filter((name) => result.scriptPid && name.startsWith(`kav-${result.scriptPid}-`)).map((name) => `/tmp/${name}`)),
      processes: processesNaming(tmp),
    });
    const end = Date.now() + 500;
    const processesEnd = Math.max(end, Date.now() + (options.processWaitMs || 0));
    for (;;) {
      result.leftovers = leftovers();
      const gone = result.leftovers.processes.length === 0;
      if ((gone && (result.leftovers.files.length === 0 || Date.now() >= end)) || Date.now() >= processesEnd) break;
      await sleep(50);
    }
    result.tmpdir = runTmp;
    result.faults = options.faults ? [...options.faults.keys()] : [];
  } finally {
    for (const { pid } of processesNaming(tmp)) {
      try { process.kill(pid, 'SIGKILL'); } catch (error) { /* ended meanwhile */ }
    }
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 });
    if (rsyslog) await rsyslog.stop();
  }
  process.stdout.write(`RESULT ${JSON.stringify(result)}\n`);
}

if (require.main === module) {
  main().then(() => process.exit(0), (error) => {
    console.error(`isolated rehearsal: ${error.stack}`);
    process.exit(2);
  });
}

module.exports = { rehearseIsolated };
