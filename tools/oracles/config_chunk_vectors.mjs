// Gzip fixtures for the configuration chunk tests, made by node's zlib: a
// catalogue payload with its gzip stream, and a stream of about 100 KiB that
// inflates to 100 MiB of zeros. Output: backend/tests/chainmote/vectors/
// config_payload.txt, config_payload.gz and bomb_100mib.gz.
import { gzipSync } from 'zlib';
import { writeFileSync } from 'fs';
import { fileURLToPath } from 'url';
import { dirname, join } from 'path';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = join(root, 'backend', 'tests', 'chainmote', 'vectors');

const items = [];
for (let i = 0; i < 12; i++) {
  items.push({ code: `fixture-item-${i}`, label: `Fixture item ${i}`, price: 1000 + 37 * i, tier: i % 4 });
}
const payload = Buffer.from('SHOP' + JSON.stringify(items), 'utf8');
writeFileSync(join(out, 'config_payload.txt'), payload);
writeFileSync(join(out, 'config_payload.gz'), gzipSync(payload, { level: 9 }));
writeFileSync(join(out, 'bomb_100mib.gz'), gzipSync(Buffer.alloc(100 * 1024 * 1024), { level: 9 }));
