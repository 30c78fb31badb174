'use strict';
// A stand-in for send-page-password.exe in the desk module's tests, with
// its commands and exit codes, keeping the password in the file FAKE_STORE
// (none stored while the file is missing).
//   FAKE_STORE_FAILS=1   every use of the store fails (exit 5)
//   FAKE_CONSOLE=a|b     set reads the two answers a and b, as from a
//                        console (without it: no console, exit 4)
//   FAKE_USER_VARIABLE=1 HKCU\Environment holds the variable asked for
//   FAKE_HELPER_ENV      a file that gets this process's environment
const fs = require('fs');

const [command, name] = process.argv.slice(2);
const store = process.env.FAKE_STORE;
const fails = process.env.FAKE_STORE_FAILS === '1';
const say = (line) => process.stdout.write(`${line}\r\n`);
const error = (line) => process.stderr.write(`send-page-password: ${line}\r\n`);
const where = 'for DESK\\paging-svc as Generate_SendPageViaKAVIIMS/127.0.0.1';
if (process.env.FAKE_HELPER_ENV) fs.appendFileSync(process.env.FAKE_HELPER_ENV, JSON.stringify(process.env) + '\n');

function stored() {
  return store && fs.existsSync(store) ? fs.readFileSync(store, 'utf8') : null;
}

function main() {
  if (command === 'get') {
    if (fails) { error('the Windows credential store could not be read (error 1312: no logon session)'); return 5; }
    if (stored() === null) return 1;
    process.stdout.write(stored());
    return 0;
  }
  if (command === 'status') {
    say('Generate_SendPageViaKAVIIMS/127.0.0.1');
    say('DESK\\paging-svc');
    if (fails) { error('the Windows credential store could not be read (error 1312: no logon session)'); return 5; }
    return stored() === null ? 1 : 0;
  }
  if (command === 'set') {
    if (process.env.FAKE_CONSOLE === undefined) {
      error('nothing was stored: there is no console to read the password from (standard input is not a console)');
      return 4;
    }
    const [first, second] = process.env.FAKE_CONSOLE.split('|');
    if (!first) { error('nothing was stored: the password is empty'); return 4; }
    if (first !== second) { error('nothing was stored: the two passwords typed are not the same'); return 4; }
    if (fails) { error('nothing was stored: the Windows credential store refused it (error 1312: no logon session)'); return 5; }
    fs.writeFileSync(store, first);
    say(`The password is stored in the Windows credential store ${where}.`);
    return 0;
  }
  if (command === 'erase') {
    if (fails) { error(`the password ${where} could not be removed from the Windows credential store (error 5)`); return 5; }
    if (stored() === null) { say(`No password was stored ${where}: nothing to remove.`); return 0; }
    fs.rmSync(store);
    say(`The password ${where} is removed from the Windows credential store.`);
    return 0;
  }
  if (command === 'user-variable' && name) return process.env.FAKE_USER_VARIABLE === '1' ? 0 : 1;
  error('usage');
  return 4;
}

process.exitCode = main();
