// Schnorr signing and verification vectors made by @bitauth/libauth: signatures
// for random keys and messages, and libauth's verdict on signatures that must
// be refused: R's y not a residue (s made for -R), x past the order or the
// field, s zero or past the order, x on no point, random bytes. Run with node
// 20 from the repository root:  node tools/oracles/schnorr_vectors.mjs
// Writes backend/tests/platform/bch/vectors/schnorr.json.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const L = await import(path.join(root, 'third_party/npm/node_modules/@bitauth/libauth/build/index.js'));
const { secp256k1, sha256 } = L;

const hex = (b) => Buffer.from(b).toString('hex');
const big = (b) => BigInt('0x' + (hex(b) || '0'));
const bytes32 = (v) => Uint8Array.from(Buffer.from(v.toString(16).padStart(64, '0'), 'hex'));
const n = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141n;
const p = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2Fn;
const mod = (a, m) => ((a % m) + m) % m;

// Deterministic PRNG so the vectors are repeatable.
let seed = 0x5c4e0221;
const rnd = () => {
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed;
};
const bytes = (k) => Uint8Array.from({ length: k }, () => rnd() & 0xff);
const privKey = () => { for (;;) { const k = bytes(32); if (L.validateSecp256k1PrivateKey(k)) return k; } };
const cat = (...parts) => Uint8Array.from(parts.flatMap((x) => [...x]));

const out = { sign: [], verify: [] };
const verdict = (pub, msg, sig, why) =>
  out.verify.push({ pub: hex(pub), msg: hex(msg), sig: hex(sig), why,
                    valid: secp256k1.verifySignatureSchnorr(sig, pub, msg) });

for (let i = 0; i < 48; i++) {
  const key = privKey(), msg = bytes(32);
  const pub = secp256k1.derivePublicKeyCompressed(key);
  const sig = secp256k1.signMessageHashSchnorr(key, msg);
  out.sign.push({ key: hex(key), pub: hex(pub), msg: hex(msg), sig: hex(sig) });
  const rx = sig.slice(0, 32), s = big(sig.slice(32));
  // s for -R: same x, the other y, which is not a residue.
  const e = mod(big(sha256.hash(cat(rx, pub, msg))), n);
  const sNeg = mod(2n * e * big(key) - s, n);
  verdict(pub, msg, cat(rx, bytes32(sNeg)), 'R negated');
  verdict(pub, msg, cat(rx, bytes32(s)), 'valid');
  const other = bytes(32);
  verdict(pub, other, sig, 'other message');
  verdict(pub, msg, cat(bytes(32), sig.slice(32)), 'random x');
  if (i % 8 === 0) {
    verdict(pub, msg, cat(bytes32(n + BigInt(rnd())), sig.slice(32)), 'x past the order');
    verdict(pub, msg, cat(bytes32(p + BigInt(rnd() % 1000)), sig.slice(32)), 'x past the field');
    verdict(pub, msg, cat(rx, bytes32(0n)), 's zero');
    verdict(pub, msg, cat(rx, bytes32(n)), 's is the order');
    verdict(pub, msg, cat(bytes32(n), sig.slice(32)), 'x is the order');
    verdict(pub, msg, cat(bytes32(0n), sig.slice(32)), 'x zero');
    verdict(pub, msg, bytes(64), 'random');
  }
}

const file = path.join(root, 'backend/tests/platform/bch/vectors/schnorr.json');
writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
