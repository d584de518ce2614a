// Peer message vectors made by independent encoders: one payload per message
// type with fixed field values, encoded by protobufjs from backend's
// tlk.proto, and origin signatures sealed by @libp2p/peer-record's
// RecordEnvelope with the fixed RSA and Ed25519 keys of the netstack vectors,
// at a fixed time, with the verdicts of the same checks on tampered copies.
// Run with node 20 from the repository root:
//   tools/oracles/run.sh p2p_vectors.mjs
// Writes backend/tests/p2p/vectors/p2p.json.
import { readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const modules = path.join(root, 'third_party/npm/node_modules');
const mod = (p) => import(path.join(modules, p));
const require = createRequire(path.join(modules, 'x.js'));
const protobuf = require('protobufjs');
const crypto = await mod('@libp2p/crypto/dist/src/keys/index.js');
const { peerIdFromPublicKey } = await mod('@libp2p/peer-id/dist/src/index.js');
const { RecordEnvelope } = await mod('@libp2p/peer-record/dist/src/index.js');

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const schema = protobuf.loadSync(path.join(root, 'backend/src/p2p/msg/tlk.proto'));
const T = (n) => schema.lookupType('tidelurker_v1_0.' + n);

const base = { Ttl: 7, SenderId: 'QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N' };
const boat = {
  Base: base, TransactionHash: 'aa11', PrevTransactionHash: 'bb22', OtherVehicleTransactionHash: 'cc33',
  VehicleCode: 'BOAT_01', PlayerProfession: 'fisher', HealthPoints: 90, CrewCount: 4,
  Weapons: [{ Level: 2, Ammo: 30 }, { Level: 1, Ammo: 0 }],
  Inventory: [{ Code: 'FISH_COD', Quantity: 12, Tier: 1 }, { Code: 'ORE', Quantity: -3, Tier: 0 }],
  HasShipRadar: true, Level: 3, RouteStartPoint: 'Harbour', RouteDestinationPoint: 'Isle Æ', RouteStartBlock: 800000,
  RouteEndBlock: 800144, MaxInventory: 50, LockCount: 1, LockHash: 'dd44', EntryType: 36, VehicleName: 'Sea Wren',
  PlayerName: 'Ann', IsWinner: true, FightLog: '{"r":1}', VehicleSpeedFactor: -2,
};
const messages = [
  [1, 'Chat', { Base: base, Filter: 'Harbour', Username: 'Ann', Message: 'ahoy 🐟' }],
  [2, 'LotteryProvideStateRequest', { Base: base, RqTime: 1765800000 }],
  [3, 'LotteryProvideStateResponse', { Base: base, PubBchAddress: 'bitcoincash:qq', AccountBalance: 123456789012 }],
  [4, 'BoatEntry', boat],
  [5, 'FightLockChallenge', { Base: base, TransactionHash: 'aa11', ChallengedTransactionHash: 'bb22', LockCount: 2 }],
  [6, 'FightLockChallengeResponse', { Base: base, TransactionHash: 'aa11', Response: 1 }],
  [7, 'DbSyncRequest', { Base: base, RqTime: -5 }],
  [8, 'LotteryWinInfo', { Base: base, Amount: 5000, Type: 'DAILY' }],
  [9, 'GtfSeedRequest', { Base: base, RqTime: 1765800001 }],
  [10, 'GtfSeedResponse', { Base: base, NumberOfBoatsOnRoute: 3, PubBchAddress: 'bitcoincash:qp', CurrentTier: 2 }],
];
const payload = (type, name, value) => {
  const t = T(name);
  const err = t.verify(value);
  if (err) throw new Error(name + ': ' + err);
  return Uint8Array.from([type, ...t.encode(t.fromObject(value)).finish()]);
};
const payloads = messages.map(([type, name, value]) => ({ type, name, hex: hex(payload(type, name, value)) }));

// Origin signatures.
const DOMAIN = 'tidelurker-message';
const PAYLOAD_TYPE = new TextEncoder().encode('/tidelurker/msg-auth/1');
const SIGNED_AT = 1765800000;
const Auth = T('MsgAuth');
const sha256 = (b) => Uint8Array.from(createHash('sha256').update(b).digest());

// The receiving checks, in the order the backend makes them.
async function accepts(envelopeBytes, body, senderBytes, now) {
  try {
    const env = RecordEnvelope.createFromProtobuf(envelopeBytes);
    if (hex(peerIdFromPublicKey(env.publicKey).toMultihash().bytes) !== hex(senderBytes)) return 'another sender';
    const auth = Auth.decode(env.payload);
    if (hex(auth.Digest) !== hex(sha256(body))) return 'digest';
    const at = Number(auth.SignedAt);
    if (at + 1800 < now || at > now + 300) return 'time';
    if (!(await env.validate(DOMAIN))) return 'signature';
    return 'ok';
  } catch (e) {
    return 'undecodable';
  }
}

const flip = (b, i) => { const c = Uint8Array.from(b); c[i] ^= 1; return c; };
const netstack = JSON.parse(readFileSync(path.join(root, 'backend/tests/platform/netstack/vectors/netstack.json')));
const body = payload(4, 'BoatEntry', boat);
const envelopes = [];
for (const name of ['rsa', 'ed25519']) {
  const key = crypto.privateKeyFromProtobuf(unhex(netstack[name].private));
  const sender = peerIdFromPublicKey(key.publicKey).toMultihash().bytes;
  const auth = Auth.encode(Auth.fromObject({ Digest: sha256(body), SignedAt: SIGNED_AT })).finish();
  const record = { domain: DOMAIN, codec: PAYLOAD_TYPE, marshal: () => auth };
  const env = (await RecordEnvelope.seal(record, key)).marshal();
  const parsed = RecordEnvelope.createFromProtobuf(env);
  const reseal = async (changes) => RecordEnvelope.seal({ ...record, marshal: () =>
    Auth.encode(Auth.fromObject({ Digest: sha256(body), SignedAt: SIGNED_AT, ...changes })).finish() }, key);
  // Tampered copies: a changed payload byte keeps the envelope; the others
  // change one byte of the envelope's digest, time or key.
  const tamper = (field, changed) => new RecordEnvelope({ ...parsed, [field]: changed }).marshal();
  const authParsed = Auth.decode(parsed.payload);
  const badDigest = Auth.encode({ ...authParsed, Digest: flip(authParsed.Digest, 0) }).finish();
  const badTime = Auth.encode({ ...authParsed, SignedAt: SIGNED_AT + 1 }).finish();
  const otherKey = await crypto.generateKeyPairFromSeed('Ed25519', new Uint8Array(32).fill(9));
  const cases = [
    ['intact', body, env],
    ['body', flip(body, 10), env],
    ['digest', body, tamper('payload', badDigest)],
    ['time', body, tamper('payload', badTime)],
    ['key', body, tamper('publicKey', otherKey.publicKey)],
    ['stale', body, (await reseal({ SignedAt: SIGNED_AT - 31 * 60 })).marshal()],
  ];
  const verdicts = [];
  for (const [what, b, e] of cases)
    verdicts.push({ what, body: hex(b), envelope: hex(e), js: await accepts(e, b, sender, SIGNED_AT) });
  envelopes.push({ key: name, sender: hex(sender), signedAt: SIGNED_AT, body: hex(body), envelope: hex(env), verdicts });
}

const out = { payloads, envelopes };
writeFileSync(path.join(root, 'backend/tests/p2p/vectors/p2p.json'), JSON.stringify(out, null, 1) + '\n');
