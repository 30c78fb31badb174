'use strict';
// Prints the bytes that one string literal of a generated script stands for,
// read back with JSON.parse (independent of the program's own escaping).
//   node script_literal.js SCRIPT LINE PREFIX SUFFIX
// LINE counts from 1; PREFIX and SUFFIX are the line's text around the
// literal. Exit code 2 when the line does not have that shape, 3 when the
// literal is not a JSON string of single bytes.
const fs = require('fs');

const [file, lineNumber, prefix, suffix] = process.argv.slice(2);
const lines = fs.readFileSync(file, 'latin1').split('\r\n');
const line = lines[Number(lineNumber) - 1];
if (line === undefined || !line.startsWith(prefix) || !line.endsWith(suffix) ||
    line.length < prefix.length + suffix.length) {
  console.error(`line ${lineNumber} is not ${JSON.stringify(prefix)}...${JSON.stringify(suffix)}`);
  process.exit(2);
}
let value;
try {
  value = JSON.parse(`"${line.slice(prefix.length, line.length - suffix.length)}"`);
} catch (error) {
  console.error(`line ${lineNumber}: ${error.message}`);
  process.exit(3);
}
if ([...value].some((c) => c.charCodeAt(0) > 0xff)) {
  console.error(`line ${lineNumber}: a character beyond one byte`);
  process.exit(3);
}
process.stdout.write(Buffer.from(value, 'latin1'));
