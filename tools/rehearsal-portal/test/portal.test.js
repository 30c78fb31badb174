'use strict';
// The rehearsal portal's faults and the DNS stub, without a browser. The
// parts that listen run only inside a private network namespace (the stub on
// port 53 of 127.0.0.1, named by the namespace's own resolver file).
const assert = require('assert/strict');
const dns = require('dns');
const fs = require('fs');
const { describe, it } = require('node:test');
const { createPortal, parseFault, FAULTS } = require('../server');
const { startDnsStub } = require('../dns-stub');

const inNamespace = process.env.KAV_TEST_PRIVATE_NETWORK === '1' ? false : 'needs a private network namespace';

describe('fault names', () => {
  it('every fault of the table parses, timed ones with their default or a given time', () => {
    for (const [name, what] of Object.entries(FAULTS)) {
      const expected = Array.isArray(what) ? what[1] : true;
      assert.deepEqual(parseFault(name), new Map([[name, expected]]));
      if (Array.isArray(what)) assert.deepEqual(parseFault(`${name}=7`), new Map([[name, 7]]));
      else assert.throws(() => parseFault(`${name}=7`), /takes no time/);
    }
    assert.throws(() => parseFault('slow-board=x'), /needs milliseconds/);
    assert.throws(() => parseFault('session-ends-after=-1'), /session-ends-after=N needs a number of saves/);
    assert.throws(() => parseFault('slow'), /unknown fault slow: one of black-hole, /);
  });
});

describe('the portal under load', { skip: inNamespace }, () => {
  process.env.PORTAL_TEST_PASSWORD = 'secret';
  // A port of its own for each portal: no connection kept alive from one to the next.
  let port = 18088;
  async function withPortal(faults, fn) {
    const map = faults.reduce((m, f) => parseFault(f, m), new Map());
    const log = [];
    port++;
    const portal = createPortal({ port, user: 'u', passwordEnv: 'PORTAL_TEST_PASSWORD', faults: map },
      (line) => log.push(line));
    const { server } = portal;
    await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
    try {
      return await fn(log, portal);
    } finally {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  }
  const url = (p) => `http://127.0.0.1:${port}${p}`;
  // The status, or 'no answer' when none comes within ms.
  async function status(path, init = {}, ms = 1500) {
    try {
      const response = await fetch(url(path), { redirect: 'manual', signal: AbortSignal.timeout(ms), ...init });
      await response.text();
      return response.status;
    } catch (error) {
      if (error.name === 'TimeoutError') return 'no answer';
      throw error;
    }
  }
  const signIn = { method: 'POST', body: 'UserName=u&Password=secret',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' } };

  // A signed-in member's cookie.
  async function signedIn() {
    const response = await fetch(url('/adfs/ls/'), { redirect: 'manual', ...signIn });
    await response.text();
    assert.equal(response.status, 302);
    return response.headers.get('set-cookie').split(';')[0];
  }
  // What the portal answers a request of that member: status, where it
  // redirects, and the body.
  async function asMember(cookie, path, init = {}) {
    const response = await fetch(url(path), { redirect: 'manual', ...init, headers: { Cookie: cookie, ...init.headers } });
    return { status: response.status, location: response.headers.get('location'), body: await response.text() };
  }
  const save = (cookie, pager = '4711') => asMember(cookie, '/eoc7/boards/save.aspx', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ pagerChoice: 'pagerId', pagerNumber: pager, comments: 'x' }),
  });
  const SIGNIN_FORM = /<input id="userNameInput"[^]*<input id="passwordInput"/;

  // The save of a portal whose session check fails: what it answers, and
  // that it records nothing; without a fault the same save is recorded.
  for (const [fault, expected] of [
    ['save-signin-302', (a) => assert.deepEqual([a.status, a.location], [302, '/adfs/ls/'])],
    ['save-signin-200', (a) => { assert.equal(a.status, 200); assert.match(a.body, SIGNIN_FORM); }],
    ['save-401', (a) => assert.equal(a.status, 401)],
    ['save-403', (a) => assert.equal(a.status, 403)],
    ['save-409', (a) => assert.equal(a.status, 409)],
  ]) {
    it(`${fault}: the save is answered so and records nothing`, () => withPortal([fault], async (log, portal) => {
      const cookie = await signedIn();
      expected(await save(cookie));
      assert.deepEqual(portal.pages, []);
      assert.ok(!log.some((line) => line.startsWith('PAGE ')), log.join('\n'));
      assert.equal(portal.signins, 1);
    }));
  }

  it('records the same save without a fault', () => withPortal([], async (log, portal) => {
    const answer = await save(await signedIn());
    assert.equal(answer.status, 200);
    assert.deepEqual(portal.pages.map((p) => p.pagerNumber), ['4711']);
  }));

  it('one-session: a sign-in ends the account\'s earlier session, as for no session', () => withPortal(['one-session'], async (log, portal) => {
    const first = await signedIn();
    assert.equal((await asMember(first, '/eoc7/main.aspx')).status, 200);
    const second = await signedIn();
    assert.deepEqual(await asMember(first, '/eoc7/main.aspx'), { status: 302, location: '/adfs/ls/', body: '' });
    assert.deepEqual(await save(first), { status: 302, location: '/adfs/ls/', body: '' });
    assert.equal((await asMember(second, '/eoc7/main.aspx')).status, 200);
    assert.equal((await save(second)).status, 200);
    assert.deepEqual(portal.pages.map((p) => p.pagerNumber), ['4711']);
    assert.equal(portal.signins, 2);
    assert.equal(log.filter((line) => line.startsWith('SESSION-ENDED ')).length, 1, log.join('\n'));
  }));

  it('keeps every session of an account without one-session', () => withPortal([], async (log, portal) => {
    const first = await signedIn();
    const second = await signedIn();
    assert.equal((await asMember(first, '/eoc7/main.aspx')).status, 200);
    assert.equal((await asMember(second, '/eoc7/main.aspx')).status, 200);
    assert.equal(portal.signins, 2);
  }));

  it('session-ends-after=0: the board opens, the first save goes to the sign-in page', () => withPortal(['session-ends-after=0'], async (log, portal) => {
    const cookie = await signedIn();
    assert.equal((await asMember(cookie, '/eoc7/boards/boardbody.aspx')).status, 200);
    assert.deepEqual(await save(cookie), { status: 302, location: '/adfs/ls/', body: '' });
    assert.equal((await asMember(cookie, '/eoc7/main.aspx')).status, 302);
    assert.deepEqual(portal.pages, []);
  }));

  it('session-ends-after=2: each session records two saves, then goes to the sign-in page', () => withPortal(['session-ends-after=2'], async (log, portal) => {
    const first = await signedIn();
    assert.deepEqual([(await save(first, '1')).status, (await save(first, '2')).status], [200, 200]);
    assert.deepEqual(await asMember(first, '/eoc7/main.aspx'), { status: 302, location: '/adfs/ls/', body: '' });
    assert.equal((await save(first, '3')).status, 302);
    // Counted per session: a new one records two saves of its own.
    const second = await signedIn();
    assert.deepEqual([(await save(second, '4')).status, (await save(second, '5')).status, (await save(second, '6')).status],
      [200, 200, 302]);
    assert.deepEqual(portal.pages.map((p) => p.pagerNumber), ['1', '2', '4', '5']);
    assert.equal(portal.signins, 2);
  }));

  it('answers nothing as a black hole', () => withPortal(['black-hole'], async (log) => {
    assert.equal(await status('/'), 'no answer');
    assert.deepEqual(log, ['HELD GET /']);
  }));

  it('answers until the sign-in form is posted, then never again', () => withPortal(['hang-after-signin'], async () => {
    assert.equal(await status('/'), 302);
    assert.equal(await status('/adfs/ls/'), 200);
    assert.equal(await status('/adfs/ls/', signIn), 'no answer');
    assert.equal(await status('/adfs/ls/'), 'no answer');
  }));

  it('answers late', () => withPortal(['slow-answers=600'], async () => {
    const started = Date.now();
    assert.equal(await status('/adfs/ls/'), 200);
    assert.ok(Date.now() - started >= 600);
  }));

  it('answers the sign-in page with HTTP 500', () => withPortal(['signin-500'], async () => {
    assert.equal(await status('/adfs/ls/'), 500);
  }));

  // The board's comments field: a text area, or with one-line-comments a
  // one-line input in the form, with a submit button that makes Enter in it
  // submit the form, and the form's submit a save.
  for (const [faults, form, field] of [
    [[], '<form id="pageForm" onsubmit="return false">', /<textarea id="pager_comments" name="pager_comments"><\/textarea>/],
    [['one-line-comments'], '<form id="pageForm" onsubmit="save(\'submit\'); return false">',
      /<input id="pager_comments" name="pager_comments" type="text" autocomplete="off"><button id="submitPage" type="submit" hidden><\/button>/],
  ]) {
    it(`serves the board's comments field ${faults.length ? 'as one line' : 'as a text area'}`, () => withPortal(faults, async () => {
      const board = (await asMember(await signedIn(), '/eoc7/boards/boardbody.aspx')).body;
      const inForm = board.slice(board.indexOf('<form '), board.indexOf('</form>'));
      assert.ok(inForm.startsWith(form), inForm);
      assert.match(inForm, field);
      assert.equal(board.split('id="pager_comments"').length - 1, 1, board);
    }));
  }

  it('puts the alert and the freezing button on the sign-in page', () => withPortal(['signin-alert', 'signin-freeze'], async () => {
    const page = await (await fetch(url('/adfs/ls/'))).text();
    assert.match(page, /<script>alert\("The portal is under heavy load\."\);<\/script>/);
    assert.match(page, /getElementById\("submitButton"\)\.onclick = \(\) => \{ for \(;;\) \{\} \};/);
  }));
});

describe('the DNS stub', { skip: inNamespace }, () => {
  it('is the namespace\'s only name server', () => {
    assert.equal(fs.readFileSync('/etc/resolv.conf', 'utf8'), 'nameserver 127.0.0.1\n');
  });

  for (const [mode, code] of [['nxdomain', 'ENOTFOUND'], ['silent', 'ETIMEOUT']]) {
    it(`${mode}: a lookup ends with ${code}`, async () => {
      const stub = await startDnsStub(mode);
      try {
        const resolver = new dns.promises.Resolver({ timeout: 300, tries: 1 });
        resolver.setServers(['127.0.0.1']);
        await assert.rejects(resolver.resolve4('syslog.invalid'), { code });
        assert.deepEqual(stub.queries, ['syslog.invalid']);
      } finally {
        await stub.stop();
      }
    });
  }

  it('nxdomain: the system resolver says no such name at once', async () => {
    const stub = await startDnsStub('nxdomain');
    try {
      const started = Date.now();
      await assert.rejects(dns.promises.lookup('syslog.invalid', 4), { code: 'ENOTFOUND' });
      assert.ok(Date.now() - started < 2000);
      assert.ok(stub.queries.includes('syslog.invalid'), stub.queries.join(' '));
    } finally {
      await stub.stop();
    }
  });
});

describe('a save fault for one pager alone', { skip: inNamespace }, () => {
  it('answers HTTP 500 to one pager, nothing to another, and saves the rest', async () => {
    process.env.PORTAL_TEST_PASSWORD = 'secret';
    const port = 18188;
    const log = [];
    const portal = createPortal({
      port, user: 'u', passwordEnv: 'PORTAL_TEST_PASSWORD',
      pagerFaults: new Map([['4711', 'save-500'], ['4712', 'save-unanswered']]),
    }, (line) => log.push(line));
    await new Promise((resolve) => portal.server.listen(port, '127.0.0.1', resolve));
    try {
      const signedIn = await fetch(`http://127.0.0.1:${port}/adfs/ls/`, {
        method: 'POST', redirect: 'manual', body: 'UserName=u&Password=secret',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      });
      const cookie = signedIn.headers.get('set-cookie').split(';')[0];
      const save = async (pager) => {
        try {
          const response = await fetch(`http://127.0.0.1:${port}/eoc7/boards/save.aspx`, {
            method: 'POST', headers: { Cookie: cookie, 'Content-Type': 'application/json' },
            body: JSON.stringify({ pagerChoice: 'id', pagerNumber: pager, comments: 'x' }),
            signal: AbortSignal.timeout(1500),
          });
          await response.text();
          return response.status;
        } catch (error) {
          if (error.name === 'TimeoutError') return 'no answer';
          throw error;
        }
      };
      assert.deepEqual([await save('4711'), await save('4712'), await save('4713')], [500, 'no answer', 200]);
      assert.deepEqual(portal.pages.map((page) => page.pagerNumber), ['4713']);
      assert.ok(log.includes('SAVE-FAILED 500 4711'));
    } finally {
      portal.server.closeAllConnections();
      await new Promise((resolve) => portal.server.close(resolve));
    }
  });
});
