// Serves the built UI on 127.0.0.1 (port chosen by the system) the way a
// browser would see it, plus the UI sources under /src/ so that tests can
// import single modules into the page.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

async function resolveFile(rootDir, urlPath) {
  const decoded = decodeURIComponent(urlPath);
  const candidate = path.resolve(rootDir, `.${decoded}`);
  if (candidate !== rootDir && !candidate.startsWith(rootDir + path.sep)) return null;
  try {
    const info = await fs.stat(candidate);
    if (info.isDirectory()) return resolveFile(rootDir, path.posix.join(decoded, 'index.html'));
    return candidate;
  } catch {
    return null;
  }
}

export async function startStaticServer({ uiDir, srcDir }) {
  const server = http.createServer(async (req, res) => {
    const urlPath = new URL(req.url, 'http://x').pathname;
    const [rootDir, rest] = urlPath.startsWith('/src/') ? [srcDir, urlPath.slice('/src'.length)] : [uiDir, urlPath];
    const file = await resolveFile(rootDir, rest);
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const body = await fs.readFile(file);
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
