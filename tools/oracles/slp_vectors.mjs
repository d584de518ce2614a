// SLP message vectors from slp-mdm: SEND messages of every token type with one
// and several amounts, and GENESIS/MINT messages for the parser. Chunks stay
// below 76 bytes, where slp-mdm's push encoding and ours agree. Run from the
// repository root:  node tools/oracles/slp_vectors.mjs
import { createRequire } from 'node:module';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'third_party/npm/node_modules/x.js'));
const { TokenType1, NFT1, BN } = require('slp-mdm');

const id = (n) => Buffer.alloc(32, n).toString('hex');
const amounts = (k) => Array.from({ length: k }, (_, i) => (BigInt(i + 1) * 1000003n + (i === 2 ? 18446744073709551615n - 3000009n : 0n)).toString());
const out = { send: [], genesis: [], mint: [] };
for (const [type, maker] of [[1, TokenType1.send], [0x81, NFT1.Group.send], [0x41, NFT1.Child.send]]) {
  for (const k of [1, 2, 3, 19]) {
    const a = amounts(k);
    out.send.push({ type, tokenId: id(type + k), amounts: a,
      script: maker(id(type + k), a.map((x) => new BN(x))).toString('hex') });
  }
}
const docHash = Buffer.alloc(32, 7).toString('hex');
out.genesis.push({ type: 1, ticker: 'FISH', name: 'Golden fish', uri: 'https://example.invalid/fish', hash: docHash,
  decimals: 2, baton: 2, qty: '21000000',
  script: TokenType1.genesis('FISH', 'Golden fish', 'https://example.invalid/fish', Buffer.from(docHash, 'hex'), 2, 2, new BN('21000000')).toString('hex') });
out.genesis.push({ type: 1, ticker: '', name: '', uri: '', hash: '', decimals: 0, baton: 0, qty: '18446744073709551615',
  script: TokenType1.genesis('', '', '', Buffer.alloc(0), 0, null, new BN('18446744073709551615')).toString('hex') });
out.genesis.push({ type: 0x81, ticker: 'GRP', name: 'Group', uri: '', hash: '', decimals: 0, baton: 3, qty: '100',
  script: NFT1.Group.genesis('GRP', 'Group', '', Buffer.alloc(0), 0, 3, new BN('100')).toString('hex') });
out.genesis.push({ type: 0x41, ticker: 'C', name: 'Child', uri: 'u', hash: docHash, decimals: 0, baton: 0, qty: '1',
  script: NFT1.Child.genesis('C', 'Child', 'u', Buffer.from(docHash, 'hex')).toString('hex') });
out.mint.push({ type: 1, tokenId: id(9), baton: 2, qty: '5000',
  script: TokenType1.mint(id(9), 2, new BN('5000')).toString('hex') });
out.mint.push({ type: 0x81, tokenId: id(10), baton: 0, qty: '1',
  script: NFT1.Group.mint(id(10), null, new BN('1')).toString('hex') });
const file = path.join(root, 'backend/tests/chainmote/slp/vectors/slp.json');
mkdirSync(path.dirname(file), { recursive: true });
writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
console.log('wrote', file);
