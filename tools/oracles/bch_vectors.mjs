// Test vectors for the Bitcoin Cash platform layer, made by @bitauth/libauth
// and bip39 (independent implementations). Run with node 20 from the repository
// root:  node tools/oracles/bch_vectors.mjs
// Writes backend/tests/platform/bch/vectors/bch.json.
import { createRequire } from 'node:module';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const npm = path.join(root, 'third_party/npm/node_modules');
const require = createRequire(path.join(npm, 'x.js'));
const L = await import(path.join(npm, '@bitauth/libauth/build/index.js'));
const bip39 = require('bip39');

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const { secp256k1, hash256, sha256, ripemd160 } = L;
const hash160 = (b) => ripemd160.hash(sha256.hash(b));

// Deterministic PRNG so the vectors are repeatable.
let seed = 0x5eed1234;
const rnd = () => {
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed;
};
const bytes = (n) => Uint8Array.from({ length: n }, () => rnd() & 0xff);
const privKey = () => { for (;;) { const k = bytes(32); if (L.validateSecp256k1PrivateKey(k)) return k; } };

const out = {};

// --- transactions: encoding, txid, signature hashes --------------------------
const hashTypes = [0x41, 0xc1, 0x42, 0x43, 0xc3];
out.transactions = [];
for (let t = 0; t < 6; t++) {
  const nIn = 1 + (rnd() % 3), nOut = 1 + (rnd() % 4);
  const inputs = Array.from({ length: nIn }, () => ({
    outpointTransactionHash: bytes(32), outpointIndex: rnd() % 5,
    unlockingBytecode: bytes(rnd() % 110), sequenceNumber: (t % 2) ? 0xffffffff : rnd(),
  }));
  const outputs = Array.from({ length: nOut }, (_, i) => ({
    lockingBytecode: i === 0 && t === 5 ? bytes(300) : L.encodeLockingBytecodeP2pkh(bytes(20)),
    valueSatoshis: BigInt(rnd() % 100000000),
  }));
  const transaction = { version: 1 + (t % 2), inputs, outputs, locktime: t * 1000 };
  const sourceOutputs = inputs.map(() => ({ lockingBytecode: L.encodeLockingBytecodeP2pkh(bytes(20)),
                                            valueSatoshis: BigInt(rnd() % 1000000000) }));
  const raw = L.encodeTransaction(transaction);
  const sighashes = [];
  inputs.forEach((_, i) => {
    for (const ht of hashTypes) {
      const ser = L.generateSigningSerializationBCH({ inputIndex: i, sourceOutputs, transaction },
        { coveredBytecode: sourceOutputs[i].lockingBytecode, signingSerializationType: Uint8Array.of(ht) });
      sighashes.push({ input: i, hashType: ht, scriptCode: hex(sourceOutputs[i].lockingBytecode),
                       amount: Number(sourceOutputs[i].valueSatoshis), hash: hex(hash256(ser)) });
    }
  });
  out.transactions.push({ hex: hex(raw), txid: L.hashTransaction(raw), sighashes });
}

// --- signatures ---------------------------------------------------------------
out.signatures = [];
for (let i = 0; i < 8; i++) {
  const k = privKey(), m = bytes(32);
  const pub = secp256k1.derivePublicKeyCompressed(k);
  out.signatures.push({ key: hex(k), pub: hex(pub), msg: hex(m),
    schnorr: hex(secp256k1.signMessageHashSchnorr(k, m)), ecdsa: hex(secp256k1.signMessageHashDER(k, m)) });
}

// --- a signed P2PKH spend, checked by libauth's virtual machine ---------------
{
  const key = privKey();
  const pub = secp256k1.derivePublicKeyCompressed(key);
  const locking = L.encodeLockingBytecodeP2pkh(hash160(pub));
  const sourceOutputs = [{ lockingBytecode: locking, valueSatoshis: 150000n }];
  const transaction = {
    version: 2, locktime: 0,
    inputs: [{ outpointTransactionHash: bytes(32), outpointIndex: 1, sequenceNumber: 0xffffffff, unlockingBytecode: Uint8Array.of() }],
    outputs: [{ lockingBytecode: L.encodeLockingBytecodeP2pkh(bytes(20)), valueSatoshis: 100000n },
              { lockingBytecode: locking, valueSatoshis: 49000n }],
  };
  const ser = L.generateSigningSerializationBCH({ inputIndex: 0, sourceOutputs, transaction },
    { coveredBytecode: locking, signingSerializationType: Uint8Array.of(0x41) });
  const sig = secp256k1.signMessageHashSchnorr(key, hash256(ser));
  const unlocking = Uint8Array.from([65, ...sig, 0x41, 33, ...pub]);
  transaction.inputs[0].unlockingBytecode = unlocking;
  const vm = L.createVirtualMachineBCH(true);
  const verdict = (tx) => vm.verify({ transaction: tx, sourceOutputs }) === true;
  const raw = L.encodeTransaction(transaction);
  if (!verdict(transaction)) throw new Error('libauth rejects its own spend');
  const mutations = [];
  // byte offsets into the raw transaction: inside the signature, the public
  // key, an output value, the lock time, the outpoint index
  const sigAt = 4 + 1 + 36 + 1 + 1;
  for (const at of [sigAt + 10, sigAt + 50, sigAt + 66 + 5, raw.length - 3, 4 + 1 + 32]) {
    const m = Uint8Array.from(raw); m[at] ^= 0x01;
    const tx = L.decodeTransaction(m);
    mutations.push({ at, hex: hex(m), valid: typeof tx !== 'string' && verdict(tx) });
  }
  out.p2pkhSpend = { key: hex(key), prevTxid: hex(transaction.inputs[0].outpointTransactionHash),
    prevIndex: 1, amount: 150000, payTo: hex(transaction.outputs[0].lockingBytecode),
    hex: hex(raw), valid: true, mutations };
}

// --- CashAddr: the format specification's examples ----------------------------
out.cashaddr = [];
const exampleHash = unhex('f5bf48b397dae70be82b3cca4793f8eb2b6cdac9');
for (const prefix of ['bitcoincash', 'bchtest', 'bchreg', 'simpleledger', 'slptest']) {
  for (const type of ['p2pkh', 'p2sh']) {
    out.cashaddr.push({ prefix, type, hash: hex(exampleHash),
      address: L.encodeCashAddress({ prefix, type, payload: exampleHash }).address });
  }
}
for (let i = 0; i < 6; i++) {
  const h = bytes(20);
  out.cashaddr.push({ prefix: 'bitcoincash', type: 'p2pkh', hash: hex(h),
    address: L.encodeCashAddress({ prefix: 'bitcoincash', type: 'p2pkh', payload: h }).address });
}

// --- BIP39 (the TREZOR vectors' entropies, passphrase "TREZOR") ---------------
out.bip39 = [];
const entropies = [];
for (const n of [16, 24, 32]) for (const b of [0x00, 0x7f, 0x80, 0xff]) entropies.push(new Uint8Array(n).fill(b));
for (const n of [16, 20, 24, 28, 32]) entropies.push(bytes(n));
for (const e of entropies) {
  const mnemonic = bip39.entropyToMnemonic(Buffer.from(e));
  const seedBytes = bip39.mnemonicToSeedSync(mnemonic, 'TREZOR');
  const node = L.deriveHdPrivateNodeFromSeed(Uint8Array.from(seedBytes));
  out.bip39.push({ entropy: hex(e), mnemonic, seed: hex(seedBytes),
    xprv: L.encodeHdPrivateKey({ network: 'mainnet', node }).hdPrivateKey });
}
out.bip39WordListSha256 = hex(sha256.hash(new TextEncoder().encode(bip39.wordlists.english.join('\n') + '\n')));

// --- BIP32 test vectors 1 and 2 -----------------------------------------------
const bip32 = (seedHex, paths) => paths.map((p) => {
  const master = L.deriveHdPrivateNodeFromSeed(unhex(seedHex));
  const node = p === 'm' ? master : L.deriveHdPath(master, p);
  return { path: p, xprv: L.encodeHdPrivateKey({ network: 'mainnet', node }).hdPrivateKey,
           xpub: L.encodeHdPublicKey({ network: 'mainnet', node: L.deriveHdPublicNode(node) }).hdPublicKey };
});
out.bip32 = [
  { seed: '000102030405060708090a0b0c0d0e0f',
    keys: bip32('000102030405060708090a0b0c0d0e0f', ["m", "m/0'", "m/0'/1", "m/0'/1/2'", "m/0'/1/2'/2", "m/0'/1/2'/2/1000000000"]) },
  { seed: 'fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542',
    keys: bip32('fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542',
      ["m", "m/0", "m/0/2147483647'", "m/0/2147483647'/1", "m/0/2147483647'/1/2147483646'", "m/0/2147483647'/1/2147483646'/2"]) },
];

const file = path.join(root, 'backend/tests/platform/bch/vectors/bch.json');
mkdirSync(path.dirname(file), { recursive: true });
writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
console.log('wrote', file);
