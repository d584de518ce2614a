// A js-libp2p node (TCP, Noise, Yamux, ping) that the peer stack's interop
// tests drive through its standard input and output, one JSON object per line.
//
// Out: {"event":"ready","peerId","addrs"} once listening on 127.0.0.1,
//      {"event":"connection","peerId","direction"} for every connection
//      that completes its upgrade, {"event":"dialed","peerId"} or
//      {"event":"error","message"} after a dial,
//      {"event":"frame","peerId","hex"} for each frame read on
//      "/tidelurker/1.0.0" (a 2-byte little-endian length and the body, one
//      per stream), {"event":"bulk","peerId","size","sha256"} for each stream
//      read to its end on "/tlk-test/bulk/1.0.0", and one answer per command.
// In:  {"cmd":"dial","addr"}; {"cmd":"send","addr","protocol","hex","count"}
//      opens count streams one after the other and writes hex on each, then
//      closes it ({"event":"sent","count"}); {"cmd":"bulk","addr","protocol",
//      "size"} writes size bytes (byte i is i*7 mod 256) on one stream
//      ({"event":"bulkSent"}); {"cmd":"ping","addr"} ({"event":"pong","rtt"});
//      {"cmd":"streams","peerId"} ({"event":"streams","count","connections"}).
// With the argument --dht the node also runs identify (with its push) and the Kademlia DHT
// in server mode ("/ipfs/kad/1.0.0", private addresses kept) and takes:
// {"cmd":"peerInfo","peerId"} ({"event":"peerInfo","addrs","protocols"});
// {"cmd":"closest","keyHex"} ({"event":"closest","peers","errors"});
// {"cmd":"findPeer","peerId"} ({"event":"foundPeer","peerId","addrs"});
// {"cmd":"provide","text"} and {"cmd":"findProviders","text"} for the raw
// CIDv1 over the SHA-256 of text ({"event":"provided"},
// {"event":"providers","peers"}).
// With --no-frames it does not take "/tidelurker/1.0.0" (a DHT-only peer)
// and counts the streams it refused for that protocol:
// {"cmd":"refusedFrames"} ({"event":"refusedFrames","count"}).
// With --ed25519 its identity is an Ed25519 key (ids of the "12D3KooW…"
// form) instead of an RSA one.
// With --relay it runs the circuit relay v2 hop service; with
// --listen-relay <relay address> it dials circuit addresses and reserves a
// slot at that relay, listening on "<relay address>/p2p-circuit"
// ({"event":"reserved","addrs"} once the relay granted it). Frames may then
// come and go over relayed connections.
// With --dial-from <IPv4 address> its outgoing TCP connections leave from
// that address (each test node takes its own 127.0.0.x).
// The node stops and the process ends when its input closes.
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { ping } from '@libp2p/ping'
import { identify, identifyPush } from '@libp2p/identify'
import { kadDHT, passthroughMapper } from '@libp2p/kad-dht'
import { circuitRelayServer, circuitRelayTransport } from '@libp2p/circuit-relay-v2'
import { peerIdFromString } from '@libp2p/peer-id'
import { CID } from 'multiformats/cid'
import { sha256 } from 'multiformats/hashes/sha2'
import { generateKeyPair } from '@libp2p/crypto/keys'
import { multiaddr } from '@multiformats/multiaddr'
import { createHash } from 'node:crypto'
import { createInterface } from 'node:readline'

const FRAMES = '/tidelurker/1.0.0'
const BULK = '/tlk-test/bulk/1.0.0'

const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')
const hex = (bytes) => Buffer.from(bytes).toString('hex')

const withDht = process.argv.includes('--dht')
const listenRelayAt = process.argv.indexOf('--listen-relay')
const relayAddr = listenRelayAt > 0 ? process.argv[listenRelayAt + 1] : null
const dialFromAt = process.argv.indexOf('--dial-from')
// The transport hands these to net.connect, which binds the source address.
const dialOpts = dialFromAt > 0 ? { localAddress: process.argv[dialFromAt + 1] } : undefined
const services = { ping: ping() }
if (process.argv.includes('--relay') || relayAddr) services.identify = identify()
if (process.argv.includes('--relay')) services.relay = circuitRelayServer()
if (withDht) {
  services.identify = identify()
  services.identifyPush = identifyPush()
  services.dht = kadDHT({ protocol: '/ipfs/kad/1.0.0', clientMode: false, peerInfoMapper: passthroughMapper })
}

const node = await createLibp2p({
  privateKey: process.argv.includes('--ed25519') ? await generateKeyPair('Ed25519') : await generateKeyPair('RSA', 2048),
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0', ...(relayAddr ? [relayAddr + '/p2p-circuit'] : [])] },
  transports: [tcp({ dialOpts }), ...(relayAddr ? [circuitRelayTransport()] : [])],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  services,
  connectionManager: { dialTimeout: 10000 }
})

// Everything the peer sends until it closes its side.
async function readAll (stream) {
  const parts = []
  for await (const chunk of stream) parts.push(chunk.subarray())
  return Buffer.concat(parts)
}

async function send (stream, bytes) {
  for (let at = 0; at < bytes.length; at += 65536) {
    if (!stream.send(bytes.subarray(at, at + 65536))) await stream.onDrain()
  }
}

let refusedFrames = 0
if (process.argv.includes('--no-frames')) {
  // Protocol selection asks the handler list whether it holds what the
  // remote proposed; a miss for the frame protocol is a refused stream.
  const registrar = node.components.registrar
  const listed = registrar.getProtocols.bind(registrar)
  registrar.getProtocols = () => {
    const protocols = listed()
    protocols.includes = function (p) {
      const held = Array.prototype.includes.call(this, p)
      if (!held && p === FRAMES) refusedFrames++
      return held
    }
    return protocols
  }
} else {
  await node.handle(FRAMES, async (stream, connection) => {
    const data = await readAll(stream)
    const len = data.length >= 2 ? data.readUInt16LE(0) : -1
    const body = len >= 0 && data.length >= 2 + len ? data.subarray(2, 2 + len) : null
    say(body ? { event: 'frame', peerId: connection.remotePeer.toString(), hex: hex(body) }
      : { event: 'error', message: 'short frame of ' + data.length + ' bytes' })
    await stream.close()
  }, { maxInboundStreams: 32, runOnLimitedConnection: true })
}

await node.handle(BULK, async (stream, connection) => {
  const data = await readAll(stream)
  say({ event: 'bulk', peerId: connection.remotePeer.toString(), size: data.length, sha256: createHash('sha256').update(data).digest('hex') })
  await stream.close()
})

node.addEventListener('connection:open', (evt) => {
  say({ event: 'connection', peerId: evt.detail.remotePeer.toString(), direction: evt.detail.direction })
})

say({ event: 'ready', peerId: node.peerId.toString(), addrs: node.getMultiaddrs().map(String) })
if (relayAddr) {
  const circuit = () => node.getMultiaddrs().map(String).filter((a) => a.includes('/p2p-circuit'))
  while (circuit().length === 0) await new Promise((resolve) => node.addEventListener('self:peer:update', resolve, { once: true }))
  say({ event: 'reserved', addrs: circuit() })
}

const cidOf = async (text) => CID.createV1(0x55, await sha256.digest(new TextEncoder().encode(text)))
const queryTimeout = () => ({ signal: AbortSignal.timeout(20000) })

const dhtCommands = {
  async peerInfo (msg) {
    const peer = await node.peerStore.get(peerIdFromString(msg.peerId))
    return { event: 'peerInfo', addrs: peer.addresses.map((a) => a.multiaddr.toString()), protocols: peer.protocols }
  },
  async closest (msg) {
    const peers = []
    const errors = []
    for await (const e of node.services.dht.getClosestPeers(Buffer.from(msg.keyHex, 'hex'), queryTimeout())) {
      if (e.name === 'FINAL_PEER') peers.push(e.peer.id.toString())
      if (e.name === 'QUERY_ERROR') errors.push(e.from.toString() + ': ' + String(e.error?.message ?? e.error))
    }
    return { event: 'closest', peers, errors }
  },
  async findPeer (msg) {
    const found = await node.peerRouting.findPeer(peerIdFromString(msg.peerId), queryTimeout())
    return { event: 'foundPeer', peerId: found.id.toString(), addrs: found.multiaddrs.map(String) }
  },
  async provide (msg) {
    await node.contentRouting.provide(await cidOf(msg.text), queryTimeout())
    return { event: 'provided' }
  },
  async findProviders (msg) {
    const peers = []
    for await (const p of node.contentRouting.findProviders(await cidOf(msg.text), queryTimeout())) {
      peers.push(p.id.toString())
    }
    return { event: 'providers', peers }
  }
}

const commands = {
  ...(withDht ? dhtCommands : {}),
  async dial (msg) {
    const conn = await node.dial(multiaddr(msg.addr), { signal: AbortSignal.timeout(10000) })
    return { event: 'dialed', peerId: conn.remotePeer.toString() }
  },
  async send (msg) {
    const bytes = Buffer.from(msg.hex, 'hex')
    const count = msg.count ?? 1
    for (let i = 0; i < count; i++) {
      const stream = await node.dialProtocol(multiaddr(msg.addr), msg.protocol, { signal: AbortSignal.timeout(10000), runOnLimitedConnection: true })
      await send(stream, bytes)
      await stream.close()
      await readAll(stream) // one frame per stream: the reader closes after it
    }
    return { event: 'sent', count }
  },
  async bulk (msg) {
    const bytes = Buffer.alloc(msg.size)
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff
    const stream = await node.dialProtocol(multiaddr(msg.addr), msg.protocol, { signal: AbortSignal.timeout(10000) })
    await send(stream, bytes)
    await stream.close()
    return { event: 'bulkSent' }
  },
  async ping (msg) {
    const rtt = await node.services.ping.ping(multiaddr(msg.addr), { signal: AbortSignal.timeout(10000) })
    return { event: 'pong', rtt }
  },
  async refusedFrames () {
    return { event: 'refusedFrames', count: refusedFrames }
  },
  async streams (msg) {
    const conns = node.getConnections().filter((c) => c.remotePeer.toString() === msg.peerId)
    return { event: 'streams', count: conns.reduce((n, c) => n + c.streams.length, 0), connections: conns.length }
  }
}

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
  const run = commands[msg.cmd]
  if (!run) {
    say({ event: 'error', message: 'unknown command: ' + msg.cmd })
    continue
  }
  try {
    say(await run(msg))
  } catch (err) {
    say({ event: 'error', message: String(err?.message ?? err) })
  }
}
await node.stop()
process.exit(0)
