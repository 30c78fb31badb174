'use strict';
// Loaded with `node -r` ahead of the generated script, unchanged. The script
// names Windows install paths; on this machine only the browser's path is
// redirected to Debian's Chromium, and the flags that running it as root in a
// network namespace without a sandbox needs are added. Nothing else of the
// launch options changes. REHEARSAL_BROWSER_CLOSE_DELAY_MS (the rehearsal's
// browserCloseDelayMs) stages a browser slow to close: browser.close() begins
// that much later, the browser going on meanwhile, as a loaded machine's can.
const Module = require('module');

const browserPath = process.env.REHEARSAL_BROWSER || '/usr/bin/chromium';
const extraArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-dev-shm-usage',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-first-run',
];

const originalLoad = Module._load;
Module._load = function load(request, parent, isMain) {
  const loaded = originalLoad.apply(this, arguments);
  if (request !== 'puppeteer-core' || loaded.__rehearsalWrapped) return loaded;
  const originalLaunch = loaded.launch.bind(loaded);
  const launch = (options = {}) => {
    const redirected = Object.assign({}, options, {
      executablePath: browserPath,
      args: (options.args || []).concat(extraArgs),
    });
    if (process.env.REHEARSAL_TRACE) {
      console.error(`[preload] launch ${options.executablePath} -> ${browserPath}`);
    }
    const closeDelay = Number(process.env.REHEARSAL_BROWSER_CLOSE_DELAY_MS || 0);
    if (!closeDelay) return originalLaunch(redirected);
    return originalLaunch(redirected).then((browser) => {
      const close = browser.close.bind(browser);
      browser.close = () => new Promise((resolve) => setTimeout(resolve, closeDelay)).then(close);
      return browser;
    });
  };
  if (Object.isExtensible(loaded)) {
    loaded.launch = launch;
    loaded.__rehearsalWrapped = true;
    return loaded;
  }
  // Newer releases hand out a sealed module namespace: the same module seen
  // through a proxy that answers only `launch` differently.
  return new Proxy(loaded, {
    get(target, property, receiver) {
      if (property === 'launch') return launch;
      if (property === '__rehearsalWrapped') return true;
      return Reflect.get(target, property, receiver);
    },
  });
};
