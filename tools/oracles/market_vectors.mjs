// Independent vectors for the market's covenant, made and checked with
// @bitauth/libauth: both covenant scripts and their pay-to-script-hash
// addresses, the program-wide key pair, a preimage with its signature, every
// covenant spend with libauth's verdict, and small scripts for the opcodes the
// covenant runs. Everything is built here from the covenant's tables and the
// fixture values below, with libauth's own encoders. Run from the repository
// root:  tools/oracles/run.sh market_vectors.mjs
// Writes backend/tests/market/vectors/market.json.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const L = await import(path.join(root, 'third_party/npm/node_modules/@bitauth/libauth/build/index.js'));
const { secp256k1, sha256, hash256, ripemd160 } = L;

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const cat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));
const hash160 = (b) => ripemd160.hash(sha256.hash(b));
const push = (data) => L.encodeDataPush(data);
const u64 = (v) => L.bigIntToBinUint64LE(BigInt(v));

// --- fixture ------------------------------------------------------------------
const bip44 = JSON.parse(readFileSync(path.join(root, 'backend/tests/chainmote/bip44/vectors/bip44.json'), 'utf8'));
const walletKey = (i) => {
  const d = L.decodeHdPrivateKey(bip44.addresses[i].xprv);
  if (typeof d === 'string') throw new Error(d);
  return d.node.privateKey;
};
const fixture = {
  tokenId: '7d3c8a1f5e2b9c4d6a0f3e8b1c5d7a2e9f4b6c0d8e3a5f1b7c2d9e4a6b0c3f8e',
  quantity: 25,
  askingPrice: 100000,
  commission: 1000,
  commissionHash: '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c',
  offeringPrice: 50000,
  seller: 0, bidder: 1, taker: 2,  // indexes into the committed wallet-key vectors
  saleOutpoint: { hash: '11'.repeat(32), index: 1, value: 546 },
  bidOutpoint: { hash: '22'.repeat(32), index: 1, value: 50000 },
  takerOutpoint: { hash: '33'.repeat(32), index: 0, value: 200000 },
  secondBidOutpoint: { hash: '66'.repeat(32), index: 0, value: 50000 },
  sellerOutpoint: { hash: '44'.repeat(32), index: 2, value: 10000 },
  randomKey: '55'.repeat(32),
};
const key = { seller: walletKey(fixture.seller), bidder: walletKey(fixture.bidder), taker: walletKey(fixture.taker) };
const pubOf = (k) => secp256k1.derivePublicKeyCompressed(k);
const p2pkh = (k) => L.encodeLockingBytecodeP2pkh(hash160(pubOf(k)));
const p2sh = (script) => L.encodeLockingBytecodeP2sh20(hash160(script));
const out = (value, lockingBytecode) => ({ valueSatoshis: BigInt(value), lockingBytecode });

// The SLP SEND message (token type 1), written out from its format: every
// field is a plain data push, the token type too (01 01, not OP_1).
const u64be = (v) => { const b = new Uint8Array(8); new DataView(b.buffer).setBigUint64(0, BigInt(v)); return b; };
const slpSend = (amounts) => cat(unhex('6a04534c500001010453454e4420'), unhex(fixture.tokenId),
  ...amounts.map((a) => cat([0x08], u64be(a))));
const encodeOutputs = (outputs) => cat(...outputs.map((o) =>
  cat(u64(o.valueSatoshis), L.bigIntToCompactUint(BigInt(o.lockingBytecode.length)), o.lockingBytecode)));

// --- covenants ------------------------------------------------------------------
const saleImage = [out(0, slpSend([0, 0, fixture.quantity])), out(fixture.askingPrice, p2pkh(key.seller)),
  out(fixture.commission, L.encodeLockingBytecodeP2pkh(unhex(fixture.commissionHash)))];
const bidImage = [out(0, slpSend([fixture.quantity])), out(546, p2pkh(key.bidder))];

const covenant = (image, ownerHash) => cat([0x63], push(encodeOutputs(image)),
  unhex('7c7eaa7e7c7ea86f7501417e7cad7bba6776a9'), push(ownerHash), unhex('88ac68'));
const saleScript = covenant(saleImage, hash160(pubOf(key.seller)));
const bidScript = covenant(bidImage, hash160(pubOf(key.bidder)));

const addresses = (script) => ({
  main: L.encodeCashAddress({ prefix: 'bitcoincash', type: 'p2sh', payload: hash160(script) }).address,
  test: L.encodeCashAddress({ prefix: 'bchtest', type: 'p2sh', payload: hash160(script) }).address,
});

// --- the program-wide key -----------------------------------------------------------
const sentence = 'Quiet herons paddle beyond amber reeds while copper lanterns flicker over misty coves.';
const order = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
const programKey = L.bigIntToBinUint256BEClamped(BigInt('0x' + hex(new TextEncoder().encode(sentence))) % order);

// --- spends -------------------------------------------------------------------------
const input = (o) => ({ outpointTransactionHash: unhex(o.hash), outpointIndex: o.index, sequenceNumber: 0xffffffff,
                         unlockingBytecode: Uint8Array.of() });
const preimageOf = (transaction, sourceOutputs, i, coveredBytecode) =>
  L.generateSigningSerializationBCH({ inputIndex: i, sourceOutputs, transaction },
    { coveredBytecode, signingSerializationType: Uint8Array.of(0x41) });
const derSign = (k, message) => secp256k1.signMessageHashDER(k, hash256(message));
// Preimage with the value the covenant input claims, which may differ from
// the source output's.
const covenantPreimage = (transaction, i, script, value) =>
  preimageOf(transaction, transaction.inputs.map((_, k) => (k === i ? out(value, p2sh(script)) : out(0, Uint8Array.of()))),
    i, script);
const covenantUnlock = (transaction, i, script, required, value, signer = programKey) => {
  const pre = covenantPreimage(transaction, i, script, value);
  const head = pre.slice(0, pre.length - 40);
  const optional = encodeOutputs(transaction.outputs.slice(required));
  return cat(push(pubOf(signer)), push(derSign(signer, pre)), push(unhex('0000000041000000')), push(head),
    push(optional), [0x01, 0x51], push(script));
};
const ownerUnlock = (transaction, i, script, value, signer) =>
  cat(push(cat(derSign(signer, covenantPreimage(transaction, i, script, value)), [0x41])), push(pubOf(signer)),
    [0x00], push(script));
const p2pkhUnlock = (transaction, sourceOutputs, i, k) => {
  const sig = secp256k1.signMessageHashSchnorr(k, hash256(preimageOf(transaction, sourceOutputs, i, sourceOutputs[i].lockingBytecode)));
  return cat(push(cat(sig, [0x41])), push(pubOf(k)));
};

const vm = L.createVirtualMachineBCH(true);
const verdict = (transaction, sourceOutputs) => {
  const r = vm.verify({ transaction, sourceOutputs });
  return r === true ? true : String(r);
};
const record = (name, transaction, sourceOutputs) => ({
  name, hex: hex(L.encodeTransaction(transaction)),
  sourceOutputs: sourceOutputs.map((o) => ({ locking: hex(o.lockingBytecode), value: Number(o.valueSatoshis) })),
  libauth: verdict(transaction, sourceOutputs),
});

// Taking a listing: the covenant input and the taker's coins; the image, then
// optional outputs (the taker's tokens and change).
const takeListing = ({ optional, mutate = (t) => t, value = 546, script = saleScript, signer = programKey }) => {
  const sourceOutputs = [out(546, p2sh(saleScript)), out(fixture.takerOutpoint.value, p2pkh(key.taker))];
  let outputs = [...saleImage];
  if (optional) outputs.push(out(546, p2pkh(key.taker)), out(98000, p2pkh(key.taker)));
  const t = mutate({ version: 1, locktime: 0, inputs: [input(fixture.saleOutpoint), input(fixture.takerOutpoint)], outputs });
  t.inputs[0].unlockingBytecode = covenantUnlock(t, 0, script, 3, value, signer);
  t.inputs[1].unlockingBytecode = p2pkhUnlock(t, sourceOutputs, 1, key.taker);
  return [t, sourceOutputs];
};
// Filling a bid: the bid's coins and the filler's input; the image, then the
// filler's token change and payment.
const fillBid = ({ optional }) => {
  const sourceOutputs = [out(fixture.offeringPrice, p2sh(bidScript)), out(fixture.takerOutpoint.value, p2pkh(key.taker))];
  const outputs = [...bidImage];
  if (optional) outputs.push(out(546, p2pkh(key.taker)), out(247908, p2pkh(key.taker)));
  const t = { version: 1, locktime: 0, inputs: [input(fixture.bidOutpoint), input(fixture.takerOutpoint)], outputs };
  t.inputs[0].unlockingBytecode = covenantUnlock(t, 0, bidScript, 2, fixture.offeringPrice);
  t.inputs[1].unlockingBytecode = p2pkhUnlock(t, sourceOutputs, 1, key.taker);
  return [t, sourceOutputs];
};
// Two bids of one player for one token and quantity share one image and one
// covenant: a single transaction spends both while delivering the tokens
// once, and the filler keeps the second offer.
const fillTwoBids = () => {
  const sourceOutputs = [out(fixture.offeringPrice, p2sh(bidScript)), out(fixture.secondBidOutpoint.value, p2sh(bidScript)),
    out(fixture.takerOutpoint.value, p2pkh(key.taker))];
  const outputs = [...bidImage, out(297000, p2pkh(key.taker))];
  const t = { version: 1, locktime: 0,
    inputs: [input(fixture.bidOutpoint), input(fixture.secondBidOutpoint), input(fixture.takerOutpoint)], outputs };
  t.inputs[0].unlockingBytecode = covenantUnlock(t, 0, bidScript, 2, fixture.offeringPrice);
  t.inputs[1].unlockingBytecode = covenantUnlock(t, 1, bidScript, 2, fixture.secondBidOutpoint.value);
  t.inputs[2].unlockingBytecode = p2pkhUnlock(t, sourceOutputs, 2, key.taker);
  return [t, sourceOutputs];
};
// Withdrawing a listing: the covenant input through the owner branch and the
// seller's coins for the fee.
const withdrawListing = (signer) => {
  const sourceOutputs = [out(546, p2sh(saleScript)), out(fixture.sellerOutpoint.value, p2pkh(key.seller))];
  const t = { version: 1, locktime: 0, inputs: [input(fixture.saleOutpoint), input(fixture.sellerOutpoint)],
    outputs: [out(0, slpSend([fixture.quantity])), out(546, p2pkh(key.seller)), out(9500, p2pkh(key.seller))] };
  t.inputs[0].unlockingBytecode = ownerUnlock(t, 0, saleScript, 546, signer);
  t.inputs[1].unlockingBytecode = p2pkhUnlock(t, sourceOutputs, 1, key.seller);
  return [t, sourceOutputs];
};
const withOutputs = (f) => (t) => ({ ...t, outputs: f(t.outputs.map((o) => ({ ...o, lockingBytecode: Uint8Array.from(o.lockingBytecode) }))) });
const flip = (o, at) => { o.lockingBytecode[at] ^= 0x01; return o; };

const spends = [
  record('take listing, no optional outputs', ...takeListing({ optional: false })),
  record('take listing, two optional outputs', ...takeListing({ optional: true })),
  record('fill bid, no optional outputs', ...fillBid({ optional: false })),
  record('fill bid, two optional outputs', ...fillBid({ optional: true })),
  record('take listing signed with a random key', ...takeListing({ optional: false, signer: unhex(fixture.randomKey) })),
  record('withdraw listing with the owner key', ...withdrawListing(key.seller)),
  record('asking price one satoshi higher', ...takeListing({ optional: false,
    mutate: withOutputs((o) => { o[1].valueSatoshis += 1n; return o; }) })),
  record('seller address hash byte changed', ...takeListing({ optional: false,
    mutate: withOutputs((o) => { flip(o[1], 3 + 5); return o; }) })),
  record('token amount byte changed', ...takeListing({ optional: false,
    mutate: withOutputs((o) => { flip(o[0], o[0].lockingBytecode.length - 1); return o; }) })),
  record('seller and commission outputs swapped', ...takeListing({ optional: false,
    mutate: withOutputs((o) => [o[0], o[2], o[1]]) })),
  record('commission output missing', ...takeListing({ optional: false, mutate: withOutputs((o) => o.slice(0, 2)) })),
  record('withdraw listing with the program-wide key', ...withdrawListing(programKey)),
  record('head carries another input value', ...takeListing({ optional: false, value: 547 })),
  record('redeem script with one extra byte', ...takeListing({ optional: false, script: cat(saleScript, [0x00]) })),
  record('two bids of one image filled with one delivery', ...fillTwoBids()),
];

// --- the preimage the covenant rebuilds, for the first spend ----------------------
const [take] = takeListing({ optional: false });
const preimage = covenantPreimage(take, 0, saleScript, 546);

// --- opcodes: P2SH spends of small redeem scripts ---------------------------------
const opcodeSpend = (name, unlockingPushes, redeem) => {
  const sourceOutputs = [out(10000, p2sh(redeem))];
  const transaction = { version: 1, locktime: 0, inputs: [{ ...input({ hash: '66'.repeat(32), index: 0 }),
    unlockingBytecode: cat(...unlockingPushes, push(redeem)) }], outputs: [out(9000, p2pkh(key.taker))] };
  return record(name, transaction, sourceOutputs);
};
const A = unhex('aaaa'), B = unhex('bbbb'), C = unhex('cccc');
const dataKey = unhex(fixture.randomKey);
const message = new TextEncoder().encode('a message signed as data');
const digest = sha256.hash(message);
const schnorrSig = secp256k1.signMessageHashSchnorr(dataKey, digest);
const derSig = secp256k1.signMessageHashDER(dataKey, digest);
const highS = (() => {
  const compact = secp256k1.signatureDERToCompact(derSig);
  const s = BigInt('0x' + hex(compact.slice(32)));
  return secp256k1.signatureCompactToDER(cat(compact.slice(0, 32), L.bigIntToBinUint256BEClamped(order - s)));
})();
const checkData = cat(push(pubOf(dataKey)), [0xba]);
const opcodes = [
  opcodeSpend('OP_CAT joins two items', [push(A), push(B)], cat([0x7e], push(cat(A, B)), [0x87])),
  opcodeSpend('OP_3DUP copies three items', [push(A), push(B), push(C)],
    cat([0x6f], push(C), [0x88], push(B), [0x88], push(A), [0x88, 0x6d])),
  opcodeSpend('OP_ROT brings the third item up', [push(A), push(B), push(C)], cat([0x7b], push(A), [0x88], push(C), [0x88])),
  opcodeSpend('OP_3DUP on two items', [push(A), push(B)], cat([0x6f, 0x6d, 0x6d, 0x6d])),
  opcodeSpend('OP_ROT on two items', [push(A), push(B)], cat([0x7b, 0x6d])),
  opcodeSpend('OP_CAT to 520 bytes', [push(new Uint8Array(260).fill(0xab)), push(new Uint8Array(260).fill(0xab))],
    cat([0x7e, 0x82], push(unhex('0802')), [0x88])),
  opcodeSpend('OP_CAT to 521 bytes', [push(new Uint8Array(260).fill(0xab)), push(new Uint8Array(261).fill(0xab))],
    cat([0x7e, 0x82], push(unhex('0902')), [0x88])),
  opcodeSpend('OP_CHECKDATASIG with a Schnorr signature', [push(schnorrSig), push(message)], checkData),
  opcodeSpend('OP_CHECKDATASIG with a DER signature', [push(derSig), push(message)], checkData),
  opcodeSpend('OP_CHECKDATASIG with a high-S DER signature', [push(highS), push(message)], checkData),
  opcodeSpend('OP_CHECKDATASIG over another message', [push(derSig), push(cat(message, [0x21]))], checkData),
  opcodeSpend('OP_CHECKDATASIG with an empty signature gives false', [[0x00], push(message)], cat(checkData, [0x00, 0x87])),
  opcodeSpend('the taken branch skips the other branch\'s OP_CHECKSIG', [[0x01, 0x51]], unhex('635167ac68')),
  opcodeSpend('OP_ADD where it is executed', [], unhex('5151935287')),
  opcodeSpend('OP_ADD in a branch that is not taken', [], unhex('5100639368')),
];

// The covenant's own cases must come out as its design says. Spending two
// outputs of one image at once is valid: the covenant cannot tell, so the
// wallet never makes two open bids of one image.
const shared = 'two bids of one image filled with one delivery';
spends.forEach((s, i) => {
  if ((s.libauth === true) !== (i < 6 || s.name === shared)) throw new Error(`unexpected verdict for ${s.name}: ${s.libauth}`);
});

const result = {
  fixture,
  programKey: { sentence, privateKey: hex(programKey), publicKey: hex(pubOf(programKey)) },
  covenants: [
    { name: 'sale', owner: fixture.seller, image: hex(encodeOutputs(saleImage)), script: hex(saleScript), ...addresses(saleScript) },
    { name: 'bid', owner: fixture.bidder, image: hex(encodeOutputs(bidImage)), script: hex(bidScript), ...addresses(bidScript) },
  ],
  preimage: { spend: spends[0].name, input: 0, hex: hex(preimage), digest: hex(hash256(preimage)),
              signature: hex(derSign(programKey, preimage)) },
  spends,
  opcodes,
};
const file = path.join(root, 'backend/tests/market/vectors/market.json');
mkdirSync(path.dirname(file), { recursive: true });
writeFileSync(file, JSON.stringify(result, null, 1) + '\n');
console.log('wrote', file);
for (const s of [...spends, ...opcodes]) console.log(s.libauth === true ? 'valid  ' : 'invalid', s.name, s.libauth === true ? '' : s.libauth);
