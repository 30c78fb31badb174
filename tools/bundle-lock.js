'use strict';
// The release bundle's package.json and package-lock.json (bundle/) install
// exactly the npm packages the end-to-end suite runs with: they are the
// rehearsal portal's files under the bundle's own name.
//
//   node tools/bundle-lock.js --write   rewrite bundle/ from the portal's files
//   node tools/bundle-lock.js --check   fail when bundle/ differs from them
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const portal = path.join(root, 'tools', 'rehearsal-portal');
const bundle = path.join(root, 'bundle');
const NAME = 'send-page-via-kaviims';
const DESCRIPTION = 'The npm packages that SendPageViaKAVIIMS.js needs; install them with npm ci';

function read(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function expected() {
  const portalPackage = read(path.join(portal, 'package.json'));
  const portalLock = read(path.join(portal, 'package-lock.json'));
  const dependencies = portalPackage.dependencies || {};
  if (Object.keys(dependencies).join() !== 'puppeteer-core' || portalPackage.devDependencies) {
    throw new Error('the rehearsal portal needs more than puppeteer-core; decide what the bundle ships');
  }
  const packageJson = {
    name: NAME, version: '1.0.0', private: true, description: DESCRIPTION, license: 'UNLICENSED', dependencies,
  };
  const lock = Object.assign({}, portalLock, { name: NAME, version: '1.0.0' });
  lock.packages = Object.assign({}, portalLock.packages);
  lock.packages[''] = { name: NAME, version: '1.0.0', license: 'UNLICENSED', dependencies };
  return {
    'package.json': JSON.stringify(packageJson, null, 2) + '\n',
    'package-lock.json': JSON.stringify(lock, null, 2) + '\n',
  };
}

const mode = process.argv[2];
const files = expected();
if (mode === '--write') {
  fs.mkdirSync(bundle, { recursive: true });
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(bundle, name), text);
} else if (mode === '--check') {
  const stale = Object.entries(files).filter(([name, text]) => {
    const file = path.join(bundle, name);
    return !fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text;
  });
  if (stale.length) {
    console.error(`bundle/${stale.map(([name]) => name).join(', bundle/')} differ from the rehearsal portal's;`
      + ' run node tools/bundle-lock.js --write');
    process.exit(1);
  }
  const version = read(path.join(bundle, 'package-lock.json')).packages['node_modules/puppeteer-core'].version;
  console.log(`bundle/ installs puppeteer-core ${version}, as the end-to-end suite`);
} else {
  console.error('usage: node tools/bundle-lock.js --write | --check');
  process.exit(2);
}
