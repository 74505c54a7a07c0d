// A chat endpoint on 127.0.0.1 for tests: answers chat requests with whatever
// the test queued (Ollama NDJSON, OpenAI-style SSE, whole JSON, errors), cuts
// bodies into chunks at any byte, paces them, notices when the client gives up,
// serves /api/tags and any other route a test sets (the shapes of each server
// are in ./wire/), and records every request it gets.
import http from 'node:http';

const CORS_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Max-Age': '600',
};

// Body builders for the two dialects. Each returns text; the server cuts it.
export function ollamaStream(fragments, { model = 'test-model', closing = true } = {}) {
  const lines = fragments.map((content) =>
    JSON.stringify({ model, message: { role: 'assistant', content }, done: false }),
  );
  if (closing) {
    lines.push(JSON.stringify({ model, message: { role: 'assistant', content: '' }, done: true }));
  }
  return lines.map((line) => `${line}\n`).join('');
}

export function openAIStream(fragments, { done = true } = {}) {
  const events = fragments.map(
    (content) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`,
  );
  if (done) events.push('data: [DONE]\n\n');
  return events.join('');
}

export function ollamaWhole(content) {
  return JSON.stringify({ model: 'test-model', message: { role: 'assistant', content }, done: true });
}

export function openAIWhole(content) {
  return JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content } }] });
}

// Cuts bytes at the given offsets (in any order); empty pieces are left out.
export function cutBytes(bytes, offsets) {
  const cuts = [...offsets].sort((a, b) => a - b);
  const pieces = [];
  let from = 0;
  for (const at of cuts) {
    pieces.push(bytes.subarray(from, at));
    from = at;
  }
  pieces.push(bytes.subarray(from));
  return pieces.filter((p) => p.length > 0);
}

// Cuts a body into pieces: at given byte offsets, every n bytes, or as given.
// Given chunks may hold pauses between pieces: a number (milliseconds) or a
// promise (the server waits until the test settles it).
function toChunks(reply) {
  if (reply.chunks) {
    return reply.chunks.map((c) => {
      if (typeof c === 'number' || typeof c?.then === 'function') return c;
      return Buffer.isBuffer(c) ? c : Buffer.from(c);
    });
  }
  const body = Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(reply.body ?? '');
  if (reply.splitAt) return cutBytes(body, reply.splitAt);
  if (reply.chunkSize) {
    const pieces = [];
    for (let i = 0; i < body.length; i += reply.chunkSize) pieces.push(body.subarray(i, i + reply.chunkSize));
    return pieces;
  }
  return body.length ? [body] : [];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function startFakeChatServer() {
  const queue = [];
  const requests = [];
  const abortWaiters = [];
  let aborts = 0;
  let fallback = { status: 500, body: JSON.stringify({ error: 'no reply queued in the fake server' }) };
  let tags = { models: [] };
  // "METHOD /path" -> a reply, a JSON value to send, or a function of the request.
  // Ollama's model routes that the page asks on its own answer as a server
  // with no such model would, so that they never take a queued chat reply.
  const routes = new Map([
    ['GET /api/ps', { models: [] }],
    ['POST /api/show', { status: 404, body: JSON.stringify({ error: 'model not found' }) }],
    // llama.cpp's server properties, asked for its context size after a
    // reply that counted its prompt; other servers have no such route.
    ['GET /props', { status: 404, body: JSON.stringify({ error: 'not found' }) }],
  ]);

  async function send(res, reply, isGone) {
    if (typeof reply.beforeHeaders === 'number') await sleep(reply.beforeHeaders);
    else if (reply.beforeHeaders) await reply.beforeHeaders;
    if (isGone()) return;
    const headers = {
      ...CORS_HEADERS,
      'Content-Type': reply.contentType ?? 'application/json',
      ...(reply.headers ?? {}),
    };
    res.writeHead(reply.status ?? 200, reply.statusText ?? undefined, headers);
    res.flushHeaders();
    const chunks = toChunks(reply);
    let written = 0;
    for (const chunk of chunks) {
      if (isGone()) return;
      if (typeof chunk === 'number') {
        await sleep(chunk);
        continue;
      }
      if (typeof chunk.then === 'function') {
        await chunk;
        continue;
      }
      if (written > 0 || reply.firstDelayMs) await sleep(written === 0 ? reply.firstDelayMs : (reply.delayMs ?? 5));
      if (isGone()) return;
      res.write(chunk);
      written++;
    }
    if (reply.holdOpen) {
      // Keeps the body unfinished until the client goes away.
      await new Promise((resolve) => res.on('close', resolve));
      return;
    }
    if (reply.destroyAfter) {
      res.destroy();
      return;
    }
    res.end();
  }

  const server = http.createServer(async (req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS_HEADERS);
      res.end();
      return;
    }
    const parts = [];
    for await (const part of req) parts.push(part);
    const bodyText = Buffer.concat(parts).toString('utf8');
    let json;
    try {
      json = JSON.parse(bodyText);
    } catch {
      json = undefined;
    }
    const record = { method: req.method, path: req.url, headers: req.headers, body: bodyText, json };
    requests.push(record);

    let gone = false;
    res.on('close', () => {
      if (!res.writableFinished) {
        gone = true;
        aborts++;
        for (const waiter of abortWaiters.splice(0)) {
          if (aborts >= waiter.count) waiter.resolve();
          else abortWaiters.push(waiter);
        }
      }
    });

    if (req.method === 'GET' && req.url.split('?')[0] === '/api/tags') {
      const reply = typeof tags === 'function' ? tags(record) : { body: JSON.stringify(tags) };
      await send(res, reply, () => gone);
      return;
    }
    const route = routes.get(`${req.method} ${req.url.split('?')[0]}`);
    if (route !== undefined) {
      let value = typeof route === 'function' ? await route(record) : route;
      if (value === null || typeof value !== 'object' || !('body' in value || 'chunks' in value || 'status' in value)) {
        value = { body: JSON.stringify(value) };
      }
      await send(res, value, () => gone);
      return;
    }
    let reply = queue.length ? queue.shift() : fallback;
    if (typeof reply === 'function') reply = await reply(record);
    await send(res, reply, () => gone);
  });

  // Node closes a connection after 5 s without a request, and a browser that
  // sends its next request on it at that moment gets "Failed to fetch". Idle
  // connections stay open until the server closes.
  server.keepAliveTimeout = 0;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const url = `http://127.0.0.1:${port}`;

  return {
    url,
    endpoint: `${url}/api/chat`,
    requests,
    // Queue replies for the next chat requests, in order. A reply is an object
    // ({status, statusText, contentType, headers, beforeHeaders (ms or promise),
    // body cut by splitAt or chunkSize, or chunks; delayMs between pieces,
    // firstDelayMs; holdOpen keeps the body unfinished, destroyAfter breaks the
    // connection after the last piece}) or a function of the recorded request
    // that returns one.
    reply(...replies) {
      queue.push(...replies);
    },
    setFallback(reply) {
      fallback = reply;
    },
    setTags(value) {
      tags = value;
    },
    // Answers METHOD path with a reply ({status, body, ...} as above), a JSON
    // value, or a function of the recorded request returning either.
    route(method, routePath, value) {
      routes.set(`${method} ${routePath}`, value);
    },
    openAIEndpoint: `${url}/v1/chat/completions`,
    get aborts() {
      return aborts;
    },
    // Resolves once the server has seen `count` requests given up by the client.
    waitForAbort(count = 1) {
      if (aborts >= count) return Promise.resolve();
      return new Promise((resolve) => abortWaiters.push({ count, resolve }));
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
