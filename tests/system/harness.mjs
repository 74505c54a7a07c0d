// Runs the built Kestry program the way a user's desktop would: a private X
// server (Xvfb), a real window manager (openbox), a private D-Bus session and
// private XDG folders. Everything started here is stopped here, by PID.

import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, chmod, rm, readFile, readdir, writeFile } from 'node:fs/promises';
import { accessSync, constants, existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

export const WINDOW_TITLE = 'Kestry - Local AI Assistant';

// Where the program keeps its window's size and place, under the config folder.
const WINDOW_STATE_FILE = ['com.kestry.app', '.window-state.json'];

export const kestryBin = () => {
  const bin = process.env.KESTRY_BIN ?? resolve('build/kestry');
  if (!existsSync(bin)) throw new Error(`Kestry binary not found at ${bin} (set KESTRY_BIN)`);
  return bin;
};

export const fixtureBin = () => {
  const bin = process.env.KESTRY_FIXTURE_BIN ?? resolve('build/kestry-fixture');
  if (!existsSync(bin)) throw new Error(`Kestry fixture binary not found at ${bin} (set KESTRY_FIXTURE_BIN)`);
  return bin;
};

export const artifactsDir = () => {
  const dir = process.env.KESTRY_ARTIFACTS ?? resolve('build/test-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
};

// Whether this machine has a GPU render node this user may open: where it
// has none, Kestry draws its page without WebKit's compositor.
export function hasRenderNode(folder = '/dev/dri') {
  if (!existsSync(folder)) return false;
  return readdirSync(folder).some((name) => {
    if (!name.startsWith('renderD')) return false;
    try {
      accessSync(join(folder, name), constants.R_OK | constants.W_OK);
      return true;
    } catch {
      return false;
    }
  });
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `probe` until it returns something other than undefined/false/null.
export async function waitFor(probe, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(interval);
  }
}

// A started process: its PID, its collected output and a promise of its exit.
export class Child {
  constructor(proc, name) {
    this.proc = proc;
    this.name = name;
    this.pid = proc.pid;
    this.stdout = '';
    this.stderr = '';
    this.exitCode = undefined;
    this.signal = undefined;
    proc.stdout?.on('data', (chunk) => {
      this.stdout += chunk;
    });
    proc.stderr?.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((done) => {
      proc.on('exit', (code, signal) => {
        this.exitCode = code;
        this.signal = signal;
        done({ code, signal });
      });
      proc.on('error', (error) => {
        this.stderr += String(error);
        this.exitCode = -1;
        done({ code: -1, signal: null });
      });
    });
  }

  get running() {
    return this.exitCode === undefined;
  }

  // What a process that will not exit is doing: each thread's state and the
  // kernel call it waits in, and the end of what it printed.
  #whereStuck() {
    let threads = '';
    try {
      for (const task of readdirSync(`/proc/${this.pid}/task`)) {
        const stat = readFileSync(`/proc/${this.pid}/task/${task}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
        const wchan = readFileSync(`/proc/${this.pid}/task/${task}/wchan`, 'utf8');
        threads += `\n  ${task} ${name} ${state} ${wchan}`;
      }
    } catch (error) {
      threads += `\n  (${error.message})`;
    }
    return `; threads:${threads}\n--- stacks ---\n${this.#stacks()}\n--- its error stream, last part ---\n${this.stderr.slice(-2000)}`;
  }

  // Every thread's call stack, where gdb is there to read them.
  #stacks() {
    try {
      const out = execFileSync(
        'gdb',
        [
          '-batch',
          '-nx',
          '-iex',
          'set debuginfod enabled off',
          '-p',
          String(this.pid),
          '-ex',
          'thread apply all bt 30',
        ],
        {
          // Symbols are read from this machine only, never fetched.
          env: { ...process.env, DEBUGINFOD_URLS: '' },
          encoding: 'utf8',
          timeout: 60000,
          stdio: ['ignore', 'pipe', 'ignore'],
        },
      );
      return out
        .split('\n')
        .filter((line) => /^(Thread|#)/.test(line))
        .join('\n')
        .slice(0, 12000);
    } catch (error) {
      return `(no stacks: ${error.message.split('\n')[0]})`;
    }
  }

  async waitExit(timeout = 15000) {
    let timer;
    const result = await Promise.race([
      this.exited,
      new Promise((_, fail) => {
        timer = setTimeout(
          () => fail(new Error(`${this.name} (pid ${this.pid}) did not exit in ${timeout} ms${this.#whereStuck()}`)),
          timeout,
        );
      }),
    ]);
    clearTimeout(timer);
    return result;
  }

  async stop(timeout = 5000) {
    if (!this.running) return;
    try {
      process.kill(this.pid, 'SIGTERM');
    } catch {
      return;
    }
    try {
      await this.waitExit(timeout);
    } catch {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
      await this.exited;
    }
  }
}

export async function startXvfb(env, screen = '1920x1080x24') {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const child = new Child(proc, 'Xvfb');
  const display = await new Promise((done, fail) => {
    let text = '';
    proc.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(`:${text.trim()}`);
    });
    child.exited.then(() => fail(new Error(`Xvfb exited: ${child.stderr}`)));
  });
  return { child, display };
}

// A session bus with no service folders: nothing is started behind the
// test's back by bus activation (no keyring, no accessibility bus), so every
// process in the session is one the harness started and will stop.
export async function startDbus(env, runtimeDir) {
  const config = join(runtimeDir, 'session-bus.conf');
  await writeFile(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(runtimeDir, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const proc = spawn('dbus-daemon', ['--nofork', '--nopidfile', `--config-file=${config}`, '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const child = new Child(proc, 'dbus-daemon');
  await waitFor(() => child.stdout.includes('\n') || !child.running, { what: 'the D-Bus session' });
  if (!child.running) throw new Error(`dbus-daemon exited: ${child.stderr}`);
  return { child, address: child.stdout.trim() };
}

export class DesktopSession {
  // `keyring` also starts an unlocked gnome-keyring Secret Service;
  // `accessibility` an accessibility bus, through which a test presses the
  // buttons of native dialogs as a user would.
  static async start({ name = 'session', keyring = false, accessibility = false } = {}) {
    const session = new DesktopSession();
    await session.#start(name);
    if (keyring) await session.#startKeyring();
    if (accessibility) await session.#startAccessibility();
    return session;
  }

  async #startAccessibility() {
    delete this.env.NO_AT_BRIDGE;
    delete this.env.GTK_A11Y;
    const launcher = new Child(
      spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], {
        env: this.env,
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
      'at-spi-bus-launcher',
    );
    this.#children.push(launcher);
    await waitFor(
      async () => {
        if (!launcher.running) throw new Error(`at-spi-bus-launcher exited: ${launcher.stderr}`);
        return this.busNameOwned('org.a11y.Bus');
      },
      { what: 'the accessibility bus' },
    );
  }

  async #startKeyring() {
    const proc = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: this.env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    proc.stdin.end('test-password');
    const child = new Child(proc, 'gnome-keyring-daemon');
    this.#children.push(child);
    await waitFor(() => this.busNameOwned('org.freedesktop.secrets'), { what: 'the Secret Service' });
  }

  #children = [];

  async #start(name) {
    this.name = name;
    // Screenshots of an earlier run of the same test would mix with this one's.
    const artifacts = artifactsDir();
    for (const file of await readdir(artifacts)) {
      if (file.startsWith(`${name}-`)) await rm(join(artifacts, file), { force: true });
    }
    this.root = await mkdtemp(join(tmpdir(), 'kestry-system-'));
    this.home = join(this.root, 'home');
    this.configHome = join(this.root, 'config');
    this.dataHome = join(this.root, 'data');
    this.cacheHome = join(this.root, 'cache');
    this.runtimeDir = join(this.root, 'runtime');
    for (const dir of [this.home, this.configHome, this.dataHome, this.cacheHome, this.runtimeDir]) {
      await mkdir(dir, { recursive: true });
    }
    await chmod(this.runtimeDir, 0o700);
    // A steady caret, so that a still window gives the same picture twice.
    await mkdir(join(this.configHome, 'gtk-3.0'), { recursive: true });
    await writeFile(join(this.configHome, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink = false\n');

    this.env = {
      PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      XDG_DATA_DIRS: '/usr/local/share:/usr/share',
      // Keep GTK from starting an accessibility bus that would outlive us.
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
    };

    const xvfb = await startXvfb(this.env);
    this.#children.push(xvfb.child);
    this.display = xvfb.display;
    this.env.DISPLAY = this.display;

    const dbus = await startDbus(this.env, this.runtimeDir);
    this.#children.push(dbus.child);
    this.env.DBUS_SESSION_BUS_ADDRESS = dbus.address;

    const openbox = new Child(
      spawn('openbox', ['--sm-disable'], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] }),
      'openbox',
    );
    this.#children.push(openbox);
    await waitFor(
      async () => {
        const { stdout } = await execFileAsync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env });
        return stdout.includes('window id');
      },
      { what: 'the window manager' },
    );
  }

  // Starts a program inside the session; `env` adds to the session's own.
  spawn(command, args = [], { env = {}, name = command, cwd } = {}) {
    const child = new Child(
      spawn(command, args, {
        env: { ...this.env, ...env },
        cwd: cwd ?? this.home,
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
      name,
    );
    this.#children.push(child);
    return child;
  }

  // `fixture` starts the build that serves the test fixture page instead of the UI.
  launchKestry({ args = [], env = {}, cwd, fixture = false } = {}) {
    return this.spawn(fixture ? fixtureBin() : kestryBin(), args, { env, name: 'kestry', cwd });
  }

  // Asks the window to close the way a user does: through the window
  // manager's close binding (Alt+F4 in openbox), not by destroying it.
  // The program hides the window at once when asked to close. On a loaded
  // machine a close has failed to happen with no sign of which side lost
  // it; while the window is still shown this presses the key again, as a
  // user would, and says so on the error stream. A second request joins the
  // close under way.
  async closeWindow(id, { attempts = 3, patienceMs = 15000 } = {}) {
    for (let attempt = 1; ; attempt++) {
      await this.run('xdotool', ['windowactivate', '--sync', id], { timeout: patienceMs });
      await this.key('alt+F4');
      try {
        await waitFor(async () => !(await this.isViewable(id)), { timeout: patienceMs, interval: 200 });
        return;
      } catch {
        if (attempt === attempts) return; // the exit wait reports what the program is doing
        console.error(`# the window ${id} was still shown ${patienceMs} ms after Alt+F4; pressing it again`);
      }
    }
  }

  // Whether the window is mapped and shown; false once it is gone.
  async isViewable(id) {
    try {
      return /Map State:\s+IsViewable/.test(await this.run('xwininfo', ['-id', id]));
    } catch {
      return false;
    }
  }

  // Registers a desktop entry as the default handler of the given URI
  // schemes; it appends every address it is given to the returned log file.
  async installFakeHandler(schemes) {
    const log = join(this.root, 'opened-addresses.log');
    const script = join(this.root, 'fake-handler.sh');
    await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
    await mkdir(join(this.dataHome, 'applications'), { recursive: true });
    await writeFile(
      join(this.dataHome, 'applications', 'kestry-test-handler.desktop'),
      [
        '[Desktop Entry]',
        'Type=Application',
        'Name=Test handler',
        `Exec=${script} %u`,
        'NoDisplay=true',
        `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`,
        '',
      ].join('\n'),
    );
    await writeFile(
      join(this.configHome, 'mimeapps.list'),
      ['[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=kestry-test-handler.desktop`), ''].join(
        '\n',
      ),
    );
    return log;
  }

  // The page process (WebKitWebProcess) the program `kestry` started, by
  // PID; undefined while it has none.
  async pageProcess(kestry) {
    const out = await this.run('ps', ['-o', 'pid=,comm=', '--ppid', String(kestry.pid)]);
    const line = out.split('\n').find((l) => /WebKitWebProces/.test(l));
    return line ? Number(line.trim().split(/\s+/)[0]) : undefined;
  }

  // Whether a name has an owner on the session's bus: a service is up.
  async busNameOwned(name) {
    const out = await this.run('dbus-send', [
      '--session',
      '--print-reply',
      '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner',
      `string:${name}`,
    ]);
    return out.includes('boolean true');
  }

  async run(command, args = [], options = {}) {
    const { stdout } = await execFileAsync(command, args, { env: this.env, maxBuffer: 64 << 20, ...options });
    return stdout;
  }

  async xdotool(...args) {
    return (await this.run('xdotool', args)).trim();
  }

  // The visible top-level windows whose title is exactly `title`.
  async windowsNamed(title = WINDOW_TITLE) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    try {
      const out = await this.xdotool('search', '--onlyvisible', '--name', pattern);
      return out.split('\n').filter(Boolean);
    } catch {
      return []; // xdotool exits 1 when nothing matches
    }
  }

  async findWindow(title = WINDOW_TITLE, { timeout = 60000 } = {}) {
    return waitFor(async () => (await this.windowsNamed(title))[0], { timeout, what: `a window titled "${title}"` });
  }

  // Client area size and position of the window's frame on the root window.
  async geometry(id) {
    const out = await this.run('xwininfo', ['-id', id]);
    const field = (name) => Number(out.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
    const frame = await this.frameExtents(id);
    const x = field('Absolute upper-left X');
    const y = field('Absolute upper-left Y');
    return {
      x,
      y,
      width: field('Width'),
      height: field('Height'),
      frameX: x - frame.left,
      frameY: y - frame.top,
      mapState: out.match(/Map State:\s+(\w+)/)[1],
    };
  }

  async frameExtents(id) {
    const out = await this.run('xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
    const m = out.match(/=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/);
    return m ? { left: +m[1], right: +m[2], top: +m[3], bottom: +m[4] } : { left: 0, right: 0, top: 0, bottom: 0 };
  }

  async windowState(id) {
    const out = await this.run('xprop', ['-id', id, '_NET_WM_STATE']);
    return {
      maximized: out.includes('_NET_WM_STATE_MAXIMIZED_VERT') && out.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
      hidden: out.includes('_NET_WM_STATE_HIDDEN'),
      fullscreen: out.includes('_NET_WM_STATE_FULLSCREEN'),
    };
  }

  async activeWindow() {
    try {
      return await this.xdotool('getactivewindow');
    } catch {
      return '';
    }
  }

  // The window's client area as the screen shows it. Reading the window's
  // own drawable instead can give a stale picture once the web view
  // composites its layers.
  async screenshot(id, label) {
    const file = join(artifactsDir(), `${this.name}-${label}.png`);
    const { x, y, width, height } = await this.geometry(id);
    await this.run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
    return file;
  }

  // Number of distinct colours in a screenshot: 1 for a blank window.
  async colourCount(file) {
    return Number((await this.run('identify', ['-format', '%k', file])).trim());
  }

  async type(text) {
    await this.xdotool('type', '--delay', '20', text);
  }
  async key(...keys) {
    await this.xdotool('key', ...keys);
  }
  async clickAt(id, x, y) {
    await this.xdotool('mousemove', '--window', id, String(x), String(y));
    await this.xdotool('click', '1');
  }

  async readConfigFile(...parts) {
    return readFile(join(this.configHome, ...parts), 'utf8');
  }

  // The window-state file the program keeps: its text as written and the
  // table it holds.
  async readWindowState() {
    const text = await this.readConfigFile(...WINDOW_STATE_FILE);
    return { text, table: JSON.parse(text) };
  }

  // Puts a window-state file in place before a start, written as given.
  async writeWindowState(text) {
    await mkdir(join(this.configHome, WINDOW_STATE_FILE[0]), { recursive: true });
    await writeFile(join(this.configHome, ...WINDOW_STATE_FILE), text);
  }

  async stop() {
    for (const child of [...this.#children].reverse()) await child.stop();
    this.#children = [];
    // The web view's helper processes may still be writing caches as they go.
    await rm(this.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}

// The addresses the fake handler of `installFakeHandler` was given, in
// order; none before its log exists.
export async function handledAddresses(log) {
  try {
    return (await readFile(log, 'utf8')).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Waits until the page inside the window has drawn: a blank or still
// uniform window has a single colour. A loaded machine can take a while to
// start the web view's processes, hence the generous default.
export async function waitForRenderedPage(session, id, label, { timeout = 90000 } = {}) {
  let file;
  await waitFor(
    async () => {
      file = await session.screenshot(id, label);
      return (await session.colourCount(file)) > 8;
    },
    { timeout, interval: 500, what: 'the page to render' },
  );
  return file;
}
