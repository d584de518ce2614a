// Address vectors from an independent implementation: CashAddr (both
// networks, both types, SLP prefixes) and legacy Base58Check for a set of
// hashes. Output: backend/tests/platform/bch/vectors/addresses.json
import { encodeCashAddress, encodeBase58Address, hash160, sha256, utf8ToBin, binToHex } from '@bitauth/libauth';

const hashes = [
  'f5bf48b397dae70be82b3cca4793f8eb2b6cdac9',
  '76a04053bda0a88bda5177b86a15c3b29f559873',
  'cb481232299cd5743151ac4b2d63ae198e7bb0a9',
  '011f28e473c95f4013d7d53ec5fbc3b42df8ed10',
];
for (let i = 0; i < 4; i++) hashes.push(binToHex(hash160(sha256.hash(utf8ToBin('tidelurker vector ' + i)))));

const hexToBin = (h) => Uint8Array.from(h.match(/../g).map((b) => parseInt(b, 16)));
const rows = [];
for (const h of hashes) {
  for (const type of ['p2pkh', 'p2sh']) {
    const payload = hexToBin(h);
    rows.push({
      hash: h,
      type,
      mainnet: encodeCashAddress({ prefix: 'bitcoincash', type, payload }).address,
      testnet: encodeCashAddress({ prefix: 'bchtest', type, payload }).address,
      mainnetSlp: encodeCashAddress({ prefix: 'simpleledger', type, payload }).address,
      testnetSlp: encodeCashAddress({ prefix: 'slptest', type, payload }).address,
      mainnetLegacy: encodeBase58Address(type === 'p2pkh' ? 'p2pkh' : 'p2sh20', payload),
      testnetLegacy: encodeBase58Address(type === 'p2pkh' ? 'p2pkhTestnet' : 'p2sh20Testnet', payload),
    });
  }
}
console.log(JSON.stringify(rows, null, 2));
