// A js-libp2p node (TCP, Noise, Yamux) that the peer stack's interop tests
// drive through its standard input and output, one JSON object per line.
//
// Out: {"event":"ready","peerId","addrs"} once listening on 127.0.0.1,
//      {"event":"connection","peerId","direction"} for every connection
//      that completes its upgrade, {"event":"dialed","peerId"} or
//      {"event":"error","message"} after a dial.
// In:  {"cmd":"dial","addr":"/ip4/127.0.0.1/tcp/…/p2p/…"}.
// The node stops and the process ends when its input closes.
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { generateKeyPair } from '@libp2p/crypto/keys'
import { multiaddr } from '@multiformats/multiaddr'
import { createInterface } from 'node:readline'

const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')

const node = await createLibp2p({
  privateKey: await generateKeyPair('RSA', 2048),
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  connectionManager: { dialTimeout: 10000 }
})

node.addEventListener('connection:open', (evt) => {
  say({ event: 'connection', peerId: evt.detail.remotePeer.toString(), direction: evt.detail.direction })
})

say({ event: 'ready', peerId: node.peerId.toString(), addrs: node.getMultiaddrs().map(String) })

const lines = createInterface({ input: process.stdin })
for await (const line of lines) {
  if (line.trim() === '') continue
  let msg
  try {
    msg = JSON.parse(line)
  } catch {
    say({ event: 'error', message: 'not JSON: ' + line })
    continue
  }
  if (msg.cmd === 'dial') {
    try {
      const conn = await node.dial(multiaddr(msg.addr), { signal: AbortSignal.timeout(10000) })
      say({ event: 'dialed', peerId: conn.remotePeer.toString() })
    } catch (err) {
      say({ event: 'error', message: String(err?.message ?? err) })
    }
  } else {
    say({ event: 'error', message: 'unknown command: ' + msg.cmd })
  }
}
await node.stop()
process.exit(0)
