// Checks the transactions the wallet's transaction builder signed in the tests
// with @bitauth/libauth's virtual machine (an independent implementation), and
// that one changed byte in the first input's unlocking script makes each
// fail. Run from the repository root:
//   tools/oracles/run.sh built_tx_check.mjs [set]
// Reads and marks the set (default backend/tests/chainmote/vectors/built_txs.json;
// the market's is backend/tests/market/vectors/built_market_txs.json), written
// by its test with TLK_WRITE_BUILT_TXS=1. Covenant inputs carry the covenant
// output they spend as their source output.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Run in place or as run.sh's copy in third_party/npm: both sit two below the root.
const root = path.resolve(here, '../..');
const npm = path.join(root, 'third_party/npm/node_modules');
const L = await import(path.join(npm, '@bitauth/libauth/build/index.js'));

const unhex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const file = path.join(root, process.argv[2] ?? 'backend/tests/chainmote/vectors/built_txs.json');
const set = JSON.parse(readFileSync(file, 'utf8'));
const vm = L.createVirtualMachineBCH(true);

for (const t of set) {
  const sourceOutputs = t.sourceOutputs.map((o) => ({ lockingBytecode: unhex(o.locking), valueSatoshis: BigInt(o.value) }));
  const transaction = L.decodeTransaction(unhex(t.hex));
  if (typeof transaction === 'string') throw new Error(`${t.name}: ${transaction}`);
  const verdict = vm.verify({ transaction, sourceOutputs });
  if (verdict !== true) throw new Error(`${t.name}: libauth refuses it: ${verdict}`);
  const unlocking = Uint8Array.from(transaction.inputs[0].unlockingBytecode);
  unlocking[5] ^= 0x01;
  const inputs = transaction.inputs.map((i, k) => (k === 0 ? { ...i, unlockingBytecode: unlocking } : i));
  if (vm.verify({ transaction: { ...transaction, inputs }, sourceOutputs }) === true)
    throw new Error(`${t.name}: libauth accepts a changed signature`);
  t.libauth = 'valid, one changed signature byte invalid';
  console.log('verified', t.name);
}
writeFileSync(file, JSON.stringify(set, null, 1) + '\n');
