// Peer identity and address vectors made by js-libp2p's own packages
// (@libp2p/crypto, @libp2p/peer-id, @multiformats/multiaddr): a fixed RSA-2048
// and a fixed Ed25519 key pair in the key protobuf, their peer ids, signatures
// by both keys, and multiaddr text <-> bytes with the verdict on bad texts and
// bytes. Run with node 20 from the repository root:
//   tools/oracles/run.sh netstack_vectors.mjs
// Writes backend/tests/platform/netstack/vectors/netstack.json. RSA keys cannot
// be made from a seed, so the RSA pair of an existing output is kept and a new
// one is drawn only when there is none.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const mod = (p) => import(path.join(root, 'third_party/npm/node_modules', p));
const crypto = await mod('@libp2p/crypto/dist/src/keys/index.js');
const { peerIdFromString, peerIdFromPrivateKey } = await mod('@libp2p/peer-id/dist/src/index.js');
const { multiaddr } = await mod('@multiformats/multiaddr/dist/src/index.js');

const out_file = path.join(root, 'backend/tests/platform/netstack/vectors/netstack.json');
const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));

const messages = ['', 'tidelurker', 'a'.repeat(1000)].map((m) => new TextEncoder().encode(m));

async function keyVectors(priv) {
  const pub = priv.publicKey;
  const id = peerIdFromPrivateKey(priv);
  const sigs = [];
  for (const m of messages) {
    const sig = await priv.sign(m);
    if (!(await pub.verify(m, sig))) throw new Error('JS refused its own signature');
    sigs.push({ msg: hex(m), sig: hex(sig) });
  }
  return {
    private: hex(crypto.privateKeyToProtobuf(priv)),
    public: hex(crypto.publicKeyToProtobuf(pub)),
    peerIdBytes: hex(id.toMultihash().bytes),
    peerId: id.toString(),
    signatures: sigs,
  };
}

let rsaPrivate;
if (existsSync(out_file)) rsaPrivate = JSON.parse(readFileSync(out_file, 'utf8')).rsa.private;
const rsaKey = rsaPrivate ? crypto.privateKeyFromProtobuf(unhex(rsaPrivate)) : await crypto.generateKeyPair('RSA', 2048);
const edSeed = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff);
const edKey = await crypto.generateKeyPairFromSeed('Ed25519', edSeed);

const builtIn = '12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC';
const parsedIds = [builtIn, 'QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N', 'QmBad0', '', '12D3KooW', '1Ak', 'QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx'].map((text) => {
  try { return { text, bytes: hex(peerIdFromString(text).toMultihash().bytes) }; } catch (e) { return { text, error: String(e.message || e) }; }
});

const id = (await keyVectors(edKey)).peerId;
const texts = [
  '/ip4/127.0.0.1/tcp/33964',
  '/ip4/0.0.0.0/tcp/0',
  '/ip4/255.255.255.255/tcp/65535',
  `/ip4/192.168.1.20/tcp/4001/p2p/${id}`,
  `/ip4/127.0.0.1/tcp/33964/p2p/${builtIn}`,
  '/ip4/10.0.0.5/tcp/1/p2p/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N',
  '/ip6/::1/tcp/4001',
  '/ip6/2001:db8::8a2e:370:7334/tcp/443/p2p/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N',
  '/ip6/fe80::1/tcp/1',
  '/ip6/::/tcp/0',
  '/ip6/1:2:3:4:5:6:7:8/tcp/9',
  '/ip6/::ffff:1.2.3.4/tcp/9',
  '/ip6/1:0:2:3:4:5:6:7/tcp/1',
  '/ip6/1:0:0:2:0:0:0:3/tcp/1',
  '/ip6/1:0:0:2:3:0:0:4/tcp/1',
  '/ip6/ABCD::EF/tcp/1',
  '/ip6/1:2:3:4:5:6:7::/tcp/1',
  `/ip4/1.2.3.4/tcp/1/p2p/${builtIn}/p2p-circuit/p2p/${id}`,
  `/p2p/${builtIn}/p2p-circuit`,
  '/p2p-circuit',
  '/dns4/bootstrap.example.org/tcp/33964',
  `/dns6/host.example/tcp/1/p2p/${builtIn}`,
  '/dns4/a/tcp/1',
  '/IP4/10.0.0.5/tcp/1',
  '/ip4/300.1.1.1/tcp/1',
  '/ip4/1.2.3.4/tcp/70000',
  '/ip4/1.2.3.4/tcp/1/p2p/QmBad0lI',
  '/ip4/1.2.3/tcp/1',
  '/ip4/1.2.3.4.5/tcp/1',
  '/ip4/01.2.3.4/tcp/1',
  '/ip4/1.2.3.4/tcp/-1',
  '/ip4/1.2.3.4/tcp/',
  '/ip4/1.2.3.4/tcp',
  '/ip4/1.2.3.4/tcp/1/',
  '/ip4/1.2.3.4//tcp/1',
  'ip4/1.2.3.4/tcp/1',
  '/',
  '',
  '/ip6/1:2:3/tcp/1',
  '/ip6/::1::2/tcp/1',
  '/ip4/1.2.3.4/tcp/+1',
  '/ip4/1.2.3.4/tcp/0x10',
  '/ip4/1.2.3.4/tcp/01',
  '/dns4//tcp/1',
  '/dns4',
  '/p2p',
  '/p2p/',
  '/unknown/1',
  '/ip4/ 1.2.3.4/tcp/1',
];
const textVectors = texts.map((text) => {
  try {
    const m = multiaddr(text);
    return { text, bytes: hex(m.bytes), string: m.toString() };
  } catch (e) {
    return { text, error: String(e.message || e) };
  }
});

// Byte forms that peers might send: truncations, an unknown code, bad lengths.
const byteCases = [
  '047f000001',             // ip4 cut short
  '047f00000106',           // tcp without its port
  '047f000001068484',       // ok
  '04',                     // code only
  '8f0101020304',           // unknown protocol code 0x8f
  'c003',                   // code 448 (tls), not ours
  '3600',                   // dns4 with empty name
  '3605616263',             // dns4 with a length past the end
  'a50300',                 // p2p empty
  'a503021220',             // p2p with a short multihash
  'a2020a',                 // p2p-circuit followed by garbage
  'ffffffffffffffffffff01', // varint too long
  '',
].map((h) => {
  try {
    const m = multiaddr(unhex(h));
    return { bytes: h, string: m.toString(), roundTrip: hex(m.bytes) };
  } catch (e) {
    return { bytes: h, error: String(e.message || e) };
  }
});

const out = {
  rsa: await keyVectors(rsaKey),
  ed25519: { seed: hex(edSeed), ...(await keyVectors(edKey)) },
  peerIds: parsedIds,
  multiaddrText: textVectors,
  multiaddrBytes: byteCases,
};
writeFileSync(out_file, JSON.stringify(out, null, 1) + '\n');
console.log('wrote', out_file);
