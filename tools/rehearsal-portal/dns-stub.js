'use strict';
// A DNS server for the tests, on a loopback address inside a private network
// namespace whose resolver file names it: it answers every query "no such
// name" (NXDOMAIN), or it answers nothing at all. Either way no lookup leaves
// the namespace.
const dgram = require('dgram');

const MODES = ['nxdomain', 'silent'];

// The answer to a query: its id and question, the flags of a response with
// recursion available and the given result code, no records.
function answer(query, rcode) {
  if (query.length < 12) return null;
  const reply = Buffer.from(query);
  const rd = query[2] & 0x01;
  reply[2] = 0x80 | (query[2] & 0x78) | rd;  // QR, the query's opcode, RD
  reply[3] = 0x80 | rcode;                   // RA, RCODE
  reply.writeUInt16BE(0, 6);                 // no answers
  reply.writeUInt16BE(0, 8);                 // no authority records
  reply.writeUInt16BE(0, 10);                // no additional records (drops EDNS)
  // The header and the question only.
  let at = 12;
  for (let q = query.readUInt16BE(4); q > 0; q--) {
    while (at < query.length && query[at] !== 0) at += query[at] + 1;
    at += 5;  // the root label, type and class
  }
  return at <= query.length ? reply.subarray(0, at) : null;
}

// Starts the stub; resolves to { queries, stop() }: queries lists the names
// asked for.
function startDnsStub(mode, address = '127.0.0.1', port = 53) {
  if (!MODES.includes(mode)) throw new Error(`DNS stub mode ${mode}: one of ${MODES.join(', ')}`);
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    const queries = [];
    socket.on('message', (query, from) => {
      queries.push(questionName(query));
      if (mode === 'silent') return;
      const reply = answer(query, 3);
      if (reply) socket.send(reply, from.port, from.address);
    });
    socket.on('error', reject);
    socket.bind(port, address, () => resolve({
      queries,
      stop: () => new Promise((done) => socket.close(done)),
    }));
  });
}

function questionName(query) {
  const labels = [];
  let at = 12;
  while (at < query.length && query[at] !== 0) {
    labels.push(query.subarray(at + 1, at + 1 + query[at]).toString('latin1'));
    at += query[at] + 1;
  }
  return labels.join('.');
}

module.exports = { startDnsStub, answer, MODES };
