// Times the golomb package on the matches the neutrino benchmark makes, so
// the benchmark can print our speed beside it. Reads a JSON file of filters
// (key and filter with element count, hex) and probe items (hex); prints
// {"match": per second, "matchAny": per second}.
// Usage: node tools/oracles/golomb_bench.js input.json milliseconds
'use strict';

process.env.NODE_BACKEND = process.env.NODE_BACKEND || 'js';
const fs = require('fs');
const path = require('path');
const npm = process.env.TLK_NPM_DIR || path.join(__dirname, '../../third_party/npm/node_modules');
const Golomb = require(path.join(npm, 'golomb'));

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const ms = Number(process.argv[3] || 1000);
const filters = input.filters.map((f) => ({
  key: Buffer.from(f.key, 'hex'),
  gcs: Golomb.fromNBytes(19, Buffer.from(f.filter, 'hex')),
}));
const probes = input.probes.map((p) => Buffer.from(p, 'hex'));

function rate(fn) {
  const end = Date.now() + ms;
  let n = 0;
  let sink = 0;
  while (Date.now() < end) {
    for (const f of filters) {
      sink += fn(f);
      n++;
    }
  }
  if (sink < 0) console.error(sink);
  return (n * 1000) / ms;
}

let i = 0;
const match = rate((f) => (f.gcs.match(f.key, probes[i++ % probes.length]) ? 1 : 0));
const matchAny = rate((f) => (f.gcs.matchAny(f.key, probes) ? 1 : 0));
process.stdout.write(JSON.stringify({ match, matchAny }) + '\n');
