'use strict';
// A validator for the part of JSON Schema (2020-12) that
// docs/send-page-report.schema.json uses: type (one or a list), enum,
// const, pattern, minimum, maximum, maxItems, properties, required,
// additionalProperties (false), items, oneOf and $ref to "#/$defs/...".
// A keyword outside that part throws, so that the schema never leans on
// one that this validator would pass over.
const ANNOTATIONS = new Set(['$schema', '$id', '$defs', 'title', 'description']);
const KEYWORDS = new Set(['type', 'enum', 'const', 'pattern', 'minimum', 'maximum', 'maxItems', 'properties', 'required',
  'additionalProperties', 'items', 'oneOf', '$ref']);

function typeOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'number';
  return typeof value;
}

function typeMatches(value, type) {
  const actual = typeOf(value);
  return actual === type || (type === 'number' && actual === 'integer');
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The errors of value against schema, each "<where>: <what>"; none: valid.
function validate(root, value, schema = root, where = '$') {
  for (const key of Object.keys(schema)) {
    if (!ANNOTATIONS.has(key) && !KEYWORDS.has(key)) throw new Error(`${where}: the keyword ${key} is not handled`);
  }
  const errors = [];
  if (schema.$ref) {
    const match = /^#\/\$defs\/([A-Za-z0-9_]+)$/.exec(schema.$ref);
    if (!match || !root.$defs || !root.$defs[match[1]]) throw new Error(`${where}: $ref ${schema.$ref} is not handled`);
    errors.push(...validate(root, value, root.$defs[match[1]], where));
  }
  if (schema.type !== undefined) {
    const types = Array.isArray(schema.type) ? schema.type : [schema.type];
    if (!types.some((type) => typeMatches(value, type))) {
      errors.push(`${where}: ${typeOf(value)}, not ${types.join(' or ')}`);
      return errors;
    }
  }
  if (schema.enum && !schema.enum.some((item) => same(item, value))) errors.push(`${where}: ${JSON.stringify(value)} is not one of ${JSON.stringify(schema.enum)}`);
  if ('const' in schema && !same(schema.const, value)) errors.push(`${where}: ${JSON.stringify(value)} is not ${JSON.stringify(schema.const)}`);
  if (typeof value === 'string' && schema.pattern && !new RegExp(schema.pattern, 'u').test(value)) {
    errors.push(`${where}: ${JSON.stringify(value)} does not match ${schema.pattern}`);
  }
  if (typeof value === 'number') {
    if (schema.minimum !== undefined && value < schema.minimum) errors.push(`${where}: ${value} < ${schema.minimum}`);
    if (schema.maximum !== undefined && value > schema.maximum) errors.push(`${where}: ${value} > ${schema.maximum}`);
  }
  if (Array.isArray(value)) {
    if (schema.maxItems !== undefined && value.length > schema.maxItems) errors.push(`${where}: ${value.length} items, at most ${schema.maxItems}`);
    if (schema.items) value.forEach((item, i) => errors.push(...validate(root, item, schema.items, `${where}[${i}]`)));
  }
  if (typeOf(value) === 'object') {
    for (const key of schema.required || []) if (!(key in value)) errors.push(`${where}: ${key} is missing`);
    const properties = schema.properties || {};
    for (const [key, item] of Object.entries(value)) {
      if (properties[key]) errors.push(...validate(root, item, properties[key], `${where}.${key}`));
      else if (schema.additionalProperties === false) errors.push(`${where}: ${key} is not in the schema`);
    }
  }
  if (schema.oneOf) {
    const results = schema.oneOf.map((option) => validate(root, value, option, where));
    const passing = results.filter((r) => r.length === 0).length;
    if (passing !== 1) {
      errors.push(`${where}: matches ${passing} of the oneOf's ${schema.oneOf.length} schemas` +
        (passing === 0 ? ` (${results.map((r) => r.slice(0, 3).join('; ')).join(' | ')})` : ''));
    }
  }
  return errors;
}

module.exports = { validate };
