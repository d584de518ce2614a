// The work of bench/bench_bch.cpp through @bitauth/libauth: Schnorr and ECDSA
// signatures made and checked per second, fork-id signature hashes per second
// and covenant-branch input verifications per second. Prints one JSON object
// of rates (items per second).
//   node tools/oracles/bench_libauth.mjs
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const L = await import(path.join(root, 'third_party/npm/node_modules/@bitauth/libauth/build/index.js'));
const { secp256k1, sha256, hash256 } = L;

const key = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 1) & 0xff);
const pub = secp256k1.derivePublicKeyCompressed(key);
const msg = (i) => { const m = new Uint8Array(32); new DataView(m.buffer).setBigUint64(0, BigInt(i), true); return sha256.hash(m); };

const rate = (fn, seconds = 1) => {
  let n = 0;
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) for (let k = 0; k < 50; k++) fn(n++);
  return n / seconds;
};

const m1 = msg(1);
const schnorr = secp256k1.signMessageHashSchnorr(key, m1);
const der = secp256k1.signMessageHashDER(key, m1);
const p2pkh = (b) => L.encodeLockingBytecodeP2pkh(new Uint8Array(20).fill(b));
const transaction = {
  version: 1, locktime: 0,
  inputs: [0, 1].map((i) => ({ outpointTransactionHash: sha256.hash(new TextEncoder().encode(String(i))),
    outpointIndex: i, sequenceNumber: 0xffffffff, unlockingBytecode: new Uint8Array(107).fill(0x11) })),
  outputs: [{ lockingBytecode: p2pkh(1), valueSatoshis: 100000n }, { lockingBytecode: p2pkh(2), valueSatoshis: 49000n }],
};
const sourceOutputs = [{ lockingBytecode: p2pkh(3), valueSatoshis: 1n }, { lockingBytecode: p2pkh(3), valueSatoshis: 150000n }];
const code = p2pkh(3);

// The covenant spend of bench_bch's BM_CovenantVerify, from the market's vectors.
const market = JSON.parse(readFileSync(path.join(root, 'backend/tests/market/vectors/market.json'), 'utf8'));
const take = market.spends.find((s) => s.name === 'take listing, two optional outputs');
const vm = L.createVirtualMachineBCH(true);
const covenantProgram = {
  inputIndex: 0, transaction: L.decodeTransaction(L.hexToBin(take.hex)),
  sourceOutputs: take.sourceOutputs.map((o) => ({ lockingBytecode: L.hexToBin(o.locking), valueSatoshis: BigInt(o.value) })),
};

const out = {
  SchnorrSign: rate((i) => secp256k1.signMessageHashSchnorr(key, msg(i))),
  SchnorrVerify: rate(() => secp256k1.verifySignatureSchnorr(schnorr, pub, m1)),
  EcdsaSign: rate((i) => secp256k1.signMessageHashDER(key, msg(i))),
  EcdsaVerify: rate(() => secp256k1.verifySignatureDERLowS(der, pub, m1)),
  SignatureHash: rate(() => hash256(L.generateSigningSerializationBCH({ inputIndex: 1, sourceOutputs, transaction },
    { coveredBytecode: code, signingSerializationType: Uint8Array.of(0x41) }))),
  CovenantVerify: rate(() => {
    if (vm.stateSuccess(vm.evaluate(covenantProgram)) !== true) throw new Error('libauth refuses the covenant spend');
  }),
};
console.log(JSON.stringify(out));
