// Message ids of peer frames from an independent implementation: libauth's
// hash160 over payload ‖ sender id, for the senders and payloads the frame
// tests use (a 34-byte RSA-style id, and the built-in bootstrap entry's
// 38-byte Ed25519 id). Run from the repository root:
//   tools/oracles/run.sh frame_ids.mjs
// Writes backend/tests/p2p/vectors/frame_ids.json.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { hash160, sha256, utf8ToBin, binToHex, base58ToBin } from '@bitauth/libauth';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const outFile = path.join(root, 'backend/tests/p2p/vectors/frame_ids.json');

// Payload of n bytes: a type byte, then a fixed pattern.
const payload = (n) => Uint8Array.from({ length: n }, (_, i) => (i === 0 ? 0x04 : (i * 31 + 7) & 0xff));

const senders = [
  Uint8Array.from([0x12, 0x20, ...sha256.hash(utf8ToBin('tidelurker frame sender'))]),
  base58ToBin('12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC'),
];

const rows = [];
for (const sender of senders) {
  for (const n of [10, 80, 300]) {
    const p = payload(n);
    const data = new Uint8Array(p.length + sender.length);
    data.set(p);
    data.set(sender, p.length);
    rows.push({ sender: binToHex(sender), payloadLength: n, id: binToHex(hash160(data)) });
  }
}
writeFileSync(outFile, JSON.stringify(rows, null, 2) + '\n');
