// The reference server-everything in its Streamable HTTP mode, held to
// 127.0.0.1 on a port the system picks: its own code listens on every
// interface at a fixed port, which a shared machine cannot afford. Prints
// "listening <port>" on its output once it takes connections.
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const entry = path.join(root, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function listenOnLoopback(...args) {
  const callback = typeof args.at(-1) === 'function' ? args.pop() : undefined;
  this.once('listening', () => process.stdout.write(`listening ${this.address().port}\n`));
  return listen.call(this, { host: '127.0.0.1', port: Number(process.env.PORT ?? 0) }, callback);
};

process.argv.splice(2, process.argv.length, 'streamableHttp');
await import(pathToFileURL(entry).href);
