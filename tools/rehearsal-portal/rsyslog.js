'use strict';
// A real syslog daemon for the tests: Debian's rsyslogd with a configuration
// of its own (UDP on port 514, no DNS lookups, everything filed to one file
// as "severity facility raw-message", the template named "filed"). Start it
// only inside a private network namespace.
const childProcess = require('child_process');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');

const RSYSLOGD = process.env.REHEARSAL_RSYSLOGD || '/usr/sbin/rsyslogd';

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function configuration(dir, address, rules, input) {
  return [
    `global(workDirectory="${dir}" net.enableDNS="off")`,
    ...(input || ['module(load="imudp")',
      address ? `input(type="imudp" address="${address}" port="514")` : 'input(type="imudp" port="514")']),
    'template(name="filed" type="string" string="%syslogseverity-text% %syslogfacility-text% %rawmsg%\\n")',
    ...rules,
    `*.* action(type="omfile" file="${path.join(dir, 'messages')}" template="filed")`,
    '',
  ].join('\n');
}

// address: the one address to listen on (all of them when null). rules(dir):
// lines of configuration that stand ahead of the rule that files everything
// to dir/messages, for files of their own in dir. input: the lines that
// make it listen on UDP port 514, in place of its own.
async function startRsyslog(address, rules = () => [], input = null) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rsyslog-'));
  const config = path.join(dir, 'rsyslog.conf');
  const messages = path.join(dir, 'messages');
  fs.writeFileSync(config, configuration(dir, address, rules(dir), input));
  const daemon = childProcess.spawn(RSYSLOGD, ['-n', '-f', config, '-i', path.join(dir, 'rsyslogd.pid')],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  daemon.stderr.on('data', (chunk) => { stderr += chunk; });
  let exited = null;
  daemon.on('exit', (code, signal) => { exited = { code, signal }; });

  const read = () => (fs.existsSync(messages) ? fs.readFileSync(messages, 'utf8').split('\n').filter(Boolean) : []);

  // Ready once a probe sent to it has been filed.
  const probe = dgram.createSocket('udp4');
  const marker = `<6>rehearsal-probe-${process.pid}`;
  try {
    for (let i = 0; ; i++) {
      if (exited) throw new Error(`rsyslogd ended (${JSON.stringify(exited)}): ${stderr}`);
      if (read().some((line) => line.endsWith(marker))) break;
      if (i >= 100) throw new Error(`rsyslogd filed no probe within 10 s: ${stderr}`);
      probe.send(marker, 514, address || '127.0.0.1');
      await sleep(100);
    }
  } catch (error) {
    daemon.kill('SIGKILL');
    throw error;
  } finally {
    probe.close();
  }

  return {
    dir,
    messages,
    read,
    // The lines filed so far, once one of them satisfies the predicate.
    async waitFor(predicate, timeoutMs = 10000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const lines = read();
        if (lines.some(predicate)) return lines;
        if (Date.now() > until) throw new Error(`rsyslogd filed nothing that matches:\n${lines.join('\n')}`);
        await sleep(100);
      }
    },
    async stop() {
      if (!exited) {
        daemon.kill('SIGTERM');
        for (let i = 0; i < 50 && !exited; i++) await sleep(100);
        if (!exited) daemon.kill('SIGKILL');
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startRsyslog };
