// Writes BIP 158 basic-filter vectors made with the golomb package: item sets
// shaped like blocks' filter items (36-byte outpoints and output scripts),
// the block hash that keys them, the filter with its element count, its
// filter hash and header, and which probe items match.
// Usage: node tools/oracles/golomb_vectors.js > backend/tests/platform/bch_p2p/vectors/golomb_filters.json
'use strict';

// bcrypto's native addon is not built here; its JavaScript backend is.
process.env.NODE_BACKEND = process.env.NODE_BACKEND || 'js';
const path = require('path');
const npm = process.env.TLK_NPM_DIR || path.join(__dirname, '../../third_party/npm/node_modules');
const Golomb = require(path.join(npm, 'golomb'));
const crypto = require('crypto');

// Deterministic bytes: SHA-256 in counter mode over a seed text.
function stream(seed) {
  let counter = 0;
  let pool = Buffer.alloc(0);
  return (n) => {
    while (pool.length < n) {
      const h = crypto.createHash('sha256').update(seed + ':' + counter++).digest();
      pool = Buffer.concat([pool, h]);
    }
    const out = pool.subarray(0, n);
    pool = pool.subarray(n);
    return Buffer.from(out);
  };
}

function p2pkh(rand) {
  return Buffer.concat([Buffer.from('76a914', 'hex'), rand(20), Buffer.from('88ac', 'hex')]);
}

const cases = [];
const sizes = [0, 1, 2, 3, 10, 50, 200, 1000];
for (const [i, size] of sizes.entries()) {
  const rand = stream('tidelurker-filter-' + i);
  const blockHash = rand(32);
  const items = [];
  for (let k = 0; k < size; k++) {
    const kind = rand(1)[0] % 3;
    if (kind === 0) items.push(rand(36));           // outpoint
    else if (kind === 1) items.push(p2pkh(rand));   // output script
    else items.push(Buffer.concat([Buffer.from('6a', 'hex'), rand(1 + (rand(1)[0] % 40))])); // OP_RETURN
  }
  if (size >= 3) items.push(items[1]); // a duplicate, removed before coding
  const key = blockHash.subarray(0, 16);
  const filter = Golomb.fromItems(19, key, items);
  const prev = rand(32);
  const probes = [];
  for (let k = 0; k < Math.min(items.length, 5); k++) probes.push(items[k]);
  for (let k = 0; k < 20; k++) probes.push(k % 2 ? p2pkh(rand) : rand(36));
  const matches = probes.map((p) => (filter.n === 0 ? false : filter.match(key, p)));
  const anyMiss = probes.slice(Math.min(items.length, 5));
  cases.push({
    blockHash: blockHash.toString('hex'),
    items: items.map((b) => b.toString('hex')),
    filter: filter.toNBytes().toString('hex'),
    filterHash: filter.hash('hex'),
    prevHeader: prev.toString('hex'),
    filterHeader: filter.header(prev).toString('hex'),
    probes: probes.map((b) => b.toString('hex')),
    matches,
    matchAnyMisses: anyMiss.length && filter.n ? filter.matchAny(key, anyMiss) : false,
  });
}
process.stdout.write(JSON.stringify({ generator: 'golomb ' + require(path.join(npm, 'golomb/package.json')).version, cases }, null, 1) + '\n');
