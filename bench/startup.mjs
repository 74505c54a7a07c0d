#!/usr/bin/env node
// Start-up time and memory of the built Kestry program against the smallest
// WebKitGTK window (bench/trivial-webview.c, compiled here into a temporary
// folder).
//
// Start-up is timed from spawning the process to the moment it is usable:
// for Kestry, the page logs "kestry: usable" once `kestry.started` has
// resolved (its controls wired, the current chat drawn; the key store may
// still be answering) and KESTRY_PAGE_CONSOLE=1 makes the host copy that line
// out; for the baseline, its page has finished loading. Memory is the summed
// PSS of the process and all its descendants (WebKit's web and network
// processes) after 3 s of idling. PSS shares the libraries' pages among every
// process that maps them, so it drops while other WebKit programs run; the
// private memory (pages no other process shares) does not, and is printed
// beside it.
//
// Every run gets an empty profile (private HOME and XDG folders) and starts
// the program in it twice: the first start is a new user's (Kestry creates
// its database then), the later start any other day's. Each start has its own
// D-Bus session bus without service files, so no keyring or other service is
// started behind our back and the key store answers "unavailable" at once.
// All runs share one private Xvfb. Everything started here is stopped here,
// by PID or by the process group of the child spawned.
//
//   node bench/startup.mjs [--runs N] [--binary PATH]
//
// On a machine with no GPU render node Kestry draws its page without
// WebKit's compositor; the bare window is then measured a second time drawn
// the same way, which shows what the page itself costs.
//
// Prints figures only; it asserts nothing.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, chmod, rm, readFile, readdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Child, startXvfb, startDbus, hasRenderNode } from '../tests/system/harness.mjs';

const execFileAsync = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const runs = Number(option('runs', 5));
const binary = path.resolve(option('binary', path.join(repo, 'build', 'kestry')));
const IDLE_MS = 3000;
const READY_TIMEOUT_MS = 120000;

if (!Number.isInteger(runs) || runs < 1) throw new Error('--runs takes a positive whole number');
if (!existsSync(binary)) throw new Error(`no Kestry binary at ${binary} (build it, or pass --binary)`);

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const output = (child) => child.stdout + child.stderr;
const exitsWithin = (child, ms) =>
  child.waitExit(ms).then(
    () => true,
    () => false,
  );

// A process's parent and start time (which tells it from a later process
// given the same PID), or undefined once it has ended (a zombie has too).
async function processStat(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses: read after the last ')'.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' ? undefined : { parent: Number(fields[1]), start: fields[19] };
  } catch {
    return undefined;
  }
}

// Every process whose parent chain leads to `root`, `root` included, with
// its start time.
async function descendants(root) {
  const stats = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await processStat(name);
    if (stat) stats.set(Number(name), stat);
  }
  const found = stats.has(root) ? [root] : [];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, { parent }] of stats) if (parent === found[i]) found.push(pid);
  }
  return new Map(found.map((pid) => [pid, stats.get(pid).start]));
}

async function memoryKb(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { pss: field('Pss'), private: field('Private_Clean') + field('Private_Dirty') };
}

async function processName(pid) {
  return (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
}

// One start of `command` with an empty profile: the time to the `readyLine`
// and, unless `idle` is false, the memory after idling.
async function newProfile() {
  const root = await mkdtemp(path.join(tmpdir(), 'kestry-startup-'));
  const dirs = Object.fromEntries(
    ['home', 'config', 'data', 'cache', 'runtime'].map((name) => [name, path.join(root, name)]),
  );
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  await chmod(dirs.runtime, 0o700);
  return { root, dirs };
}

// The web view's helpers may still be writing caches as they end.
const removeProfile = (profile) => rm(profile.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });

async function measure(display, command, readyLine, { extraEnv = {}, idle = true, hint = '', profile } = {}) {
  const own = profile === undefined;
  const used = own ? await newProfile() : profile;
  const { dirs } = used;
  const env = {
    PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
    LANG: 'C.UTF-8',
    DISPLAY: display,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    XDG_DATA_DIRS: '/usr/local/share:/usr/share',
    // No accessibility bus: it would be a process outside the measured tree.
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
  const dbus = await startDbus(env, dirs.runtime);
  env.DBUS_SESSION_BUS_ADDRESS = dbus.address;

  let child;
  const seen = new Map();
  try {
    const started = performance.now();
    // Its own process group, so that the whole group can be stopped at the end.
    child = new Child(
      spawn(command, [], {
        env: { ...env, ...extraEnv },
        cwd: dirs.home,
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
      command,
    );
    const startupMs = await new Promise((done, fail) => {
      const timer = setTimeout(
        () =>
          fail(
            new Error(
              `${command}: no ${JSON.stringify(readyLine)} within ${READY_TIMEOUT_MS} ms` + (hint ? ` (${hint})` : ''),
            ),
          ),
        READY_TIMEOUT_MS,
      );
      const look = () => {
        if (output(child).includes(readyLine)) {
          clearTimeout(timer);
          done(performance.now() - started);
        }
      };
      child.proc.stdout.on('data', look);
      child.proc.stderr.on('data', look);
      child.exited.then(() => {
        clearTimeout(timer);
        fail(new Error(`${command} exited early:\n${output(child)}`));
      });
    });
    if (!idle) return { startupMs };

    await sleep(IDLE_MS);
    const parts = { host: 0, web: 0, network: 0, other: 0 };
    let privateKb = 0;
    const tree = await descendants(child.pid);
    for (const [pid, start] of tree) seen.set(pid, start);
    for (const pid of tree.keys()) {
      try {
        const name = await processName(pid);
        const memory = await memoryKb(pid);
        const kb = memory.pss;
        privateKb += memory.private;
        if (pid === child.pid) parts.host += kb;
        else if (name.startsWith('WebKitWebProces')) parts.web += kb;
        else if (name.startsWith('WebKitNetworkPr')) parts.network += kb;
        else parts.other += kb;
      } catch {
        /* ended meanwhile */
      }
    }
    const totalKb = parts.host + parts.web + parts.network + parts.other;
    return { startupMs, totalKb, privateKb, parts };
  } finally {
    if (child?.running) {
      for (const [pid, start] of await descendants(child.pid)) seen.set(pid, start);
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        /* group gone */
      }
      if (!(await exitsWithin(child, 5000))) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          /* group gone */
        }
        await child.exited;
      }
    }
    // WebKit's helpers end on their own once the host has gone; any still
    // there after 3 s are stopped by PID.
    const leftOver = async () => {
      const left = [];
      for (const [pid, start] of seen) if ((await processStat(pid))?.start === start) left.push(pid);
      return left;
    };
    for (let waited = 0; waited < 3000 && (await leftOver()).length; waited += 100) await sleep(100);
    for (const pid of await leftOver()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    await dbus.child.stop();
    if (own) await removeProfile(used);
  }
}

async function compileBaseline(dir) {
  const flags = (await execFileAsync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'])).stdout
    .trim()
    .split(/\s+/);
  const out = path.join(dir, 'trivial-webview');
  await execFileAsync('cc', [
    '-O2',
    '-Wall',
    '-Wextra',
    '-Werror',
    '-o',
    out,
    path.join(repo, 'bench', 'trivial-webview.c'),
    ...flags,
  ]);
  return out;
}

const buildDir = await mkdtemp(path.join(tmpdir(), 'kestry-startup-bin-'));
let xvfb;
try {
  const baseline = await compileBaseline(buildDir);
  xvfb = await startXvfb(process.env, '1280x800x24');
  const subjects = [
    {
      name: 'Kestry',
      command: binary,
      readyLine: 'kestry: usable',
      extraEnv: { KESTRY_PAGE_CONSOLE: '1' },
      hint: 'a Kestry built before its page logged that line never prints it',
    },
    { name: 'baseline', command: baseline, readyLine: 'loaded\n' },
  ];
  // Kestry draws without WebKit's compositor where no GPU render node is;
  // the bare window drawn the same way tells the page's own cost apart.
  if (!hasRenderNode())
    subjects.push({
      name: 'baseline, no compositor',
      command: baseline,
      readyLine: 'loaded\n',
      extraEnv: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    });
  // One unrecorded start of each first, so that every recorded run finds
  // the libraries in the page cache alike.
  for (const s of subjects)
    await measure(xvfb.display, s.command, s.readyLine, { extraEnv: s.extraEnv, hint: s.hint, idle: false });
  const firstStarts = new Map(subjects.map((s) => [s.name, []]));
  const laterStarts = new Map(subjects.map((s) => [s.name, []]));
  // Alternating, so that a busy spell on the machine falls on both alike.
  // Each run starts a program twice in one profile: first as a new user
  // would, then again as on any later day, with what the first start stored.
  for (let run = 1; run <= runs; run++) {
    for (const s of subjects) {
      const profile = await newProfile();
      try {
        for (const [kind, results] of [
          ['first', firstStarts],
          ['later', laterStarts],
        ]) {
          const result = await measure(xvfb.display, s.command, s.readyLine, {
            extraEnv: s.extraEnv,
            hint: s.hint,
            profile,
          });
          results.get(s.name).push(result);
          process.stderr.write(
            `run ${run}/${runs} ${s.name}, ${kind} start: ${result.startupMs.toFixed(0)} ms, ${(result.totalKb / 1024).toFixed(1)} MB\n`,
          );
        }
      } finally {
        await removeProfile(profile);
      }
    }
  }
  console.log(`${runs} runs each, ${IDLE_MS / 1000} s idle before PSS, binary ${binary}`);
  printSummary('first start, new profile', firstStarts, subjects);
  printSummary('later start, the profile the first start left', laterStarts, subjects);
} finally {
  if (xvfb) await xvfb.child.stop();
  await rm(buildDir, { recursive: true, force: true });
}

function printSummary(title, results, subjects) {
  const mb = (kb) => kb / 1024;
  const summary = subjects.map((s) => {
    const list = results.get(s.name);
    const part = (key) => mb(median(list.map((r) => r.parts[key])));
    return {
      name: s.name,
      startup: median(list.map((r) => r.startupMs)),
      startupMin: Math.min(...list.map((r) => r.startupMs)),
      startupMax: Math.max(...list.map((r) => r.startupMs)),
      pss: mb(median(list.map((r) => r.totalKb))),
      private: mb(median(list.map((r) => r.privateKb))),
      split:
        `${part('host').toFixed(1)} / ${part('web').toFixed(1)} / ${part('network').toFixed(1)}` +
        (list.some((r) => r.parts.other) ? ` (+${part('other').toFixed(1)} other)` : ''),
    };
  });
  const [kestry, ...bases] = summary;
  const rows = [
    ['', 'start-up median', 'range', 'PSS median', 'host / web / network', 'private median'],
    ...summary.map((s) => [
      s.name,
      `${s.startup.toFixed(0)} ms`,
      `${s.startupMin.toFixed(0)}-${s.startupMax.toFixed(0)} ms`,
      `${s.pss.toFixed(1)} MB`,
      `${s.split} MB`,
      `${s.private.toFixed(1)} MB`,
    ]),
    ...bases.map((base) => [
      `Kestry/${base.name}`,
      `${(kestry.startup / base.startup).toFixed(2)}x`,
      '',
      `${(kestry.pss / base.pss).toFixed(2)}x`,
      '',
      `${(kestry.private / base.private).toFixed(2)}x`,
    ]),
  ];
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  console.log(title);
  for (const row of rows)
    console.log(
      row
        .map((cell, i) => cell.padEnd(widths[i]))
        .join('  ')
        .trimEnd(),
    );
}
