'use strict';
// What the end-to-end suite's files share: the settings of a run of the
// suite, from the environment, and the shards that make test runs side by
// side.
//
//   REHEARSAL_PROGRAM      the generator built for the rehearsal portal
//   REHEARSAL_CONCURRENCY  cases at once in each run of a file (each mostly waits; default 3)
//   REHEARSAL_LONG=1       also the cases that wait for minutes (make e2e-long)
//   REHEARSAL_SHARD=K/N    every N-th case from the K-th on; the others are skipped (unset: all)
const { it: nodeIt } = require('node:test');

const program = process.env.REHEARSAL_PROGRAM;
const CONCURRENCY = Number(process.env.REHEARSAL_CONCURRENCY || 3);
const LONG = process.env.REHEARSAL_LONG === '1';
// The script's name for itself on its console lines and datagrams.
const F = 'sendpageViaKAVIIMs.js';
const MINUTE = 60000;

// node:test's it(), for one file: its cases are counted in the file's order,
// and those of other shards are skipped. The shard is named by the
// environment variable `variable` (REHEARSAL_SHARD unless given); `base` is
// the it() that registers the cases.
function shardedIt(variable = 'REHEARSAL_SHARD', base = nodeIt) {
  const shard = process.env[variable] || '1/1';
  const [shardIndex, shardCount] = shard.split('/').map(Number);
  // A shard that names no case (a typo, 3/2) would skip the whole file and pass.
  if (!/^[0-9]+\/[0-9]+$/.test(shard) || shardIndex < 1 || shardIndex > shardCount) {
    throw new Error(`${variable}=${shard}: not K/N with 1 <= K <= N`);
  }
  let caseNumber = 0;
  return function it(name, options, fn) {
    const mine = caseNumber++ % shardCount === shardIndex - 1;
    return base(name, mine ? options : { ...options, skip: `in another shard than ${shard}` }, fn);
  };
}

module.exports = { program, CONCURRENCY, LONG, F, MINUTE, shardedIt };
