// Wallet address vectors from @bitauth/libauth and bip39: the master key of a
// fixed mnemonic and its ten addresses m/44'/245'/0'/0/0..9 in cash, SLP and
// legacy forms on both networks. Run from the repository root:
//   node tools/oracles/bip44_vectors.mjs
import { createRequire } from 'node:module';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const npm = path.join(root, 'third_party/npm/node_modules');
const require = createRequire(path.join(npm, 'x.js'));
const L = await import(path.join(npm, '@bitauth/libauth/build/index.js'));
const bip39 = require('bip39');
const hash160 = (b) => L.ripemd160.hash(L.sha256.hash(b));

const mnemonic = bip39.entropyToMnemonic(Buffer.alloc(32, 0x5a));
const keyOf = (m) => L.deriveHdPrivateNodeFromSeed(Uint8Array.from(bip39.mnemonicToSeedSync(m, '')));
const master = keyOf(mnemonic);
const account = L.deriveHdPath(master, "m/44'/245'/0'");
const addresses = [];
for (let i = 0; i < 10; i++) {
  const node = L.deriveHdPath(master, `m/44'/245'/0'/0/${i}`);
  const hash = hash160(L.secp256k1.derivePublicKeyCompressed(node.privateKey));
  const locking = L.encodeLockingBytecodeP2pkh(hash);
  const cash = (prefix) => L.encodeCashAddress({ prefix, type: 'p2pkh', payload: hash }).address;
  addresses.push({ index: i, hash: Buffer.from(hash).toString('hex'),
    main: { cash: cash('bitcoincash'), slp: cash('simpleledger'), legacy: L.lockingBytecodeToBase58Address(locking, 'mainnet') },
    test: { cash: cash('bchtest'), slp: cash('slptest'), legacy: L.lockingBytecodeToBase58Address(locking, 'testnet') },
    xprv: L.encodeHdPrivateKey({ network: 'mainnet', node }).hdPrivateKey });
}
const words = mnemonic.split(' ');
const outsideList = ['zzzz', ...words.slice(1)].join(' ');
const doubleBlank = words[0] + '  ' + words.slice(1).join(' ');
const out = {
  mnemonic,
  masterXprv: L.encodeHdPrivateKey({ network: 'mainnet', node: master }).hdPrivateKey,
  accountXprv: L.encodeHdPrivateKey({ network: 'mainnet', node: account }).hdPrivateKey,
  accountXpub: L.encodeHdPublicKey({ network: 'mainnet', node: L.deriveHdPublicNode(account) }).hdPublicKey,
  addresses,
  unlisted: [outsideList, doubleBlank].map((m) => ({ mnemonic: m,
    masterXprv: L.encodeHdPrivateKey({ network: 'mainnet', node: keyOf(m) }).hdPrivateKey })),
};
const file = path.join(root, 'backend/tests/chainmote/bip44/vectors/bip44.json');
mkdirSync(path.dirname(file), { recursive: true });
writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
console.log('wrote', file);
