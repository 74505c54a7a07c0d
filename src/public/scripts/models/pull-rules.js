// Managing an Ollama server's models, free of the page so that node can test
// it: where pull, delete and ps live, which names may be sent, the progress
// arithmetic of a pull, and numbers in the units people read.
import { formatTokenCount } from './model-rules.js';

function hostRoot(endpoint) {
  const url = new URL(endpoint);
  return `${url.protocol}//${url.host}`;
}

// Like the tags scan, every model route sits at the root of the endpoint's host.
export const pullEndpointFor = (endpoint) => `${hostRoot(endpoint)}/api/pull`;
export const deleteEndpointFor = (endpoint) => `${hostRoot(endpoint)}/api/delete`;
export const runningEndpointFor = (endpoint) => `${hostRoot(endpoint)}/api/ps`;

// Why a model name may not be sent to the server, or '' when it may. Names
// like "user/model:tag" and "hf.co/org/repo:Q4_K_M" pass; anything that could
// read as a path outside the server's store, or that no registry names, does not.
export function modelNameProblem(name) {
  const text = typeof name === 'string' ? name : '';
  if (text === '') return '请输入模型名称';
  // Control characters first: a tab or line feed is also white space.
  // eslint-disable-next-line no-control-regex -- finding them is the point
  if (/[\u0000-\u001f\u007f-\u009f]/.test(text)) return '模型名称不能包含控制字符';
  if (/\s/.test(text)) return '模型名称不能包含空白字符';
  if (text.includes('..')) return '模型名称不能包含 ".."';
  if (text.startsWith('/')) return '模型名称不能以 "/" 开头';
  return '';
}

// ---- Units -------------------------------------------------------------

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Decimal units, as the server's own tools and download pages count:
// 5225387923 -> "5.2 GB", 1048576 -> "1.0 MB", 512 -> "512 B".
export function formatBytes(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  // 999.96 MB would print as "1000.0 MB"; carry it to the next unit.
  if (Number(value.toFixed(1)) >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value.toFixed(1)} ${BYTE_UNITS[unit]}`;
}

export function formatRate(bytesPerSecond) {
  const text = formatBytes(bytesPerSecond);
  return text === '' ? '' : `${text}/s`;
}

// Seconds left as "45s", "3m 05s", "2h 07m"; '' when unknown.
export function formatDuration(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole}s`;
  if (whole < 3600) return `${Math.floor(whole / 60)}m ${String(whole % 60).padStart(2, '0')}s`;
  const minutes = Math.floor(whole / 60);
  return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, '0')}m`;
}

// The server's parameter size is text ("8.2B", "137M", "8B"); a bare count
// becomes one in the same form.
export function formatParameterSize(size) {
  if (typeof size === 'string') return size.trim();
  if (!Number.isFinite(size) || size <= 0) return '';
  for (const [limit, unit] of [
    [1e12, 'T'],
    [1e9, 'B'],
    [1e6, 'M'],
    [1e3, 'K'],
  ]) {
    if (size >= limit) return `${Number((size / limit).toFixed(1))}${unit}`;
  }
  return String(size);
}

const pad2 = (n) => String(n).padStart(2, '0');

// When a loaded model leaves memory, in local time: the clock alone today,
// the date too otherwise, nothing for a missing or unreadable time.
export function formatUntil(expiresAt, now) {
  const when = new Date(typeof expiresAt === 'string' ? expiresAt : NaN);
  if (Number.isNaN(when.getTime())) return '';
  const clock = `${pad2(when.getHours())}:${pad2(when.getMinutes())}`;
  const today = new Date(now);
  const sameDay =
    when.getFullYear() === today.getFullYear() &&
    when.getMonth() === today.getMonth() &&
    when.getDate() === today.getDate();
  if (sameDay) return clock;
  return `${when.getFullYear()}-${pad2(when.getMonth() + 1)}-${pad2(when.getDate())} ${clock}`;
}

// ---- What the server says of its models --------------------------------

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// name -> {parameterSize, quantization, family, size} from a /api/tags body;
// entries without a name or details give what they have.
export function modelDetailsFromTags(body) {
  const details = new Map();
  const models = isRecord(body) && Array.isArray(body.models) ? body.models : [];
  for (const entry of models) {
    if (!isRecord(entry) || typeof entry.name !== 'string' || entry.name === '') continue;
    const given = isRecord(entry.details) ? entry.details : {};
    details.set(entry.name, {
      parameterSize: formatParameterSize(given.parameter_size),
      quantization: typeof given.quantization_level === 'string' ? given.quantization_level : '',
      family: typeof given.family === 'string' ? given.family : '',
      size: Number.isFinite(entry.size) ? entry.size : null,
    });
  }
  return details;
}

// name -> expires_at of each model a /api/ps body lists as loaded.
export function loadedModelsFromPs(body) {
  const loaded = new Map();
  const models = isRecord(body) && Array.isArray(body.models) ? body.models : [];
  for (const entry of models) {
    if (!isRecord(entry)) continue;
    const name = typeof entry.name === 'string' && entry.name !== '' ? entry.name : entry.model;
    if (typeof name === 'string' && name !== '')
      loaded.set(name, typeof entry.expires_at === 'string' ? entry.expires_at : '');
  }
  return loaded;
}

// ---- A pull's progress ---------------------------------------------------

// How far back the transfer rate looks: long enough to smooth bursts, short
// enough to follow a change of speed.
export const RATE_WINDOW_MS = 5000;

export function startPull(now) {
  return { status: '', layers: [], current: null, samples: [{ at: now, bytes: 0 }], outcome: null, error: '' };
}

const byteCount = (value) => (Number.isFinite(value) && value >= 0 ? value : null);

function doneBytes(layers) {
  return layers.reduce((sum, layer) => sum + layer.completed, 0);
}

// Folds one parsed NDJSON record into the pull. A record that is not an
// object, or has neither text status nor error, changes nothing: a server
// that adds odd lines must not end a long download.
export function applyPullRecord(pull, record, now) {
  if (!isRecord(record)) return pull;
  if (record.error !== undefined && record.error !== null) {
    const error = typeof record.error === 'string' ? record.error : JSON.stringify(record.error);
    return { ...pull, outcome: 'error', error };
  }
  if (typeof record.status !== 'string') return pull;
  if (record.status === 'success') return { ...pull, status: record.status, outcome: 'success' };
  const total = byteCount(record.total);
  const digest = typeof record.digest === 'string' && record.digest !== '' ? record.digest : null;
  if (digest === null || total === null || total === 0) {
    return { ...pull, status: record.status, current: digest ?? pull.current };
  }
  const completed = Math.min(byteCount(record.completed) ?? 0, total);
  const layers = pull.layers.some((layer) => layer.digest === digest)
    ? pull.layers.map((layer) => (layer.digest === digest ? { digest, total, completed } : layer))
    : [...pull.layers, { digest, total, completed }];
  const bytes = doneBytes(layers);
  // The newest older sample stays even when the window has passed it, so that
  // a slow record still gives a rate.
  const kept = pull.samples.filter(
    (sample, index) => now - sample.at <= RATE_WINDOW_MS || index === pull.samples.length - 1,
  );
  const samples = [...kept, { at: now, bytes }];
  return { ...pull, status: record.status, layers, current: digest, samples };
}

// What the bar shows: status text, the current layer's bytes, the percentage
// over every layer announced so far, the rate and the time left. Unknown
// figures are null.
export function pullFigures(pull) {
  const layer = pull.layers.find((entry) => entry.digest === pull.current) ?? null;
  const total = pull.layers.reduce((sum, entry) => sum + entry.total, 0);
  const done = doneBytes(pull.layers);
  const first = pull.samples[0];
  const last = pull.samples[pull.samples.length - 1];
  const seconds = (last.at - first.at) / 1000;
  const rate = seconds > 0 && last.bytes >= first.bytes ? (last.bytes - first.bytes) / seconds : null;
  return {
    status: pull.status,
    layerCompleted: layer ? layer.completed : null,
    layerTotal: layer ? layer.total : null,
    percent: total > 0 ? Math.floor((done / total) * 100) : null,
    rate,
    secondsLeft: rate !== null && rate > 0 ? (total - done) / rate : null,
  };
}

// The bar's figures as text: {status, bytes: "1.0 GB / 4.0 GB", percent: "25%",
// rate: "10.0 MB/s", left: "5m 00s"}; '' for what is not known yet.
export function pullFigureTexts(figures) {
  const bytes =
    figures.layerTotal !== null ? `${formatBytes(figures.layerCompleted)} / ${formatBytes(figures.layerTotal)}` : '';
  return {
    status: figures.status,
    bytes,
    percent: figures.percent !== null ? `${figures.percent}%` : '',
    rate: figures.rate !== null ? formatRate(figures.rate) : '',
    left: figures.secondsLeft !== null ? formatDuration(figures.secondsLeft) : '',
  };
}

// A line as a record, or null when it is not JSON.
export function parsePullLine(line) {
  try {
    return JSON.parse(line);
  } catch {
    return null;
  }
}

// The message of a failed answer: the server's {"error": …} when it sent one,
// else the status line.
export function errorMessageOf(status, statusText, bodyText) {
  const parsed = parsePullLine(bodyText ?? '');
  if (isRecord(parsed) && typeof parsed.error === 'string' && parsed.error !== '') return parsed.error;
  return `${status} ${statusText ?? ''}`.trim();
}

// ---- The model table -----------------------------------------------------

// One row of text per listed model, from what the scan (/api/show, kept in the
// settings), /api/tags and /api/ps said of it; '' where nothing is known.
export function modelTableRows(names, { info = {}, details = new Map(), loaded = new Map(), now = Date.now() } = {}) {
  return names.map((name) => {
    const known = isRecord(info) && Object.hasOwn(info, name) && isRecord(info[name]) ? info[name] : {};
    const detail = details.get(name) ?? {};
    const length = formatTokenCount(known.contextLength);
    let loadedText = '';
    if (loaded.has(name)) {
      const until = formatUntil(loaded.get(name), now);
      loadedText = until === '' ? 'loaded' : `loaded until ${until}`;
    }
    return {
      name,
      parameters: detail.parameterSize ?? '',
      quantization: detail.quantization ?? '',
      family: detail.family ?? '',
      size: Number.isFinite(detail.size) ? formatBytes(detail.size) : '',
      capabilities: Array.isArray(known.capabilities) ? known.capabilities.join(', ') : '',
      context: length === '' ? '' : `${length} context`,
      loaded: loadedText,
    };
  });
}
