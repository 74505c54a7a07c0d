// What a user gets from `make install` and from the .deb: the files in the
// right places, desktop metadata that the desktop's own validators accept,
// dependencies that pull in the libraries the binary links, and a program
// that starts from where the package puts it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { promisify } from 'node:util';
import { DesktopSession, WINDOW_TITLE, waitForRenderedPage } from '../system/harness.mjs';

const execFileAsync = promisify(execFile);

const buildDir = () => {
  const dir = process.env.KESTRY_BUILD_DIR;
  if (!dir) throw new Error('KESTRY_BUILD_DIR is not set (ctest sets it)');
  return dir;
};

// Paths below the install prefix that make up an installation, and nothing else.
const INSTALLED_FILES = [
  'bin/kestry',
  'share/applications/com.kestry.app.desktop',
  'share/icons/hicolor/256x256/apps/com.kestry.app.png',
  'share/icons/hicolor/32x32/apps/com.kestry.app.png',
  'share/icons/hicolor/scalable/apps/com.kestry.app.svg',
  'share/metainfo/com.kestry.app.metainfo.xml',
].sort();

async function filesUnder(root) {
  const entries = await readdir(root, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => !entry.isDirectory())
    .map((entry) => relative(root, join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
}

async function scratchDir(t, name) {
  const dir = await mkdtemp(join(tmpdir(), `kestry-${name}-`));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

const desktopKey = (text, key) => text.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];

// Checks an installed tree under `prefixDir`: the validators accept the
// metadata and its names point at each other and at installed files.
async function checkDesktopMetadata(prefixDir, expectedVersion) {
  const desktopFile = join(prefixDir, 'share/applications/com.kestry.app.desktop');
  const metainfoFile = join(prefixDir, 'share/metainfo/com.kestry.app.metainfo.xml');

  // Both validators exit non-zero on errors; their report says why.
  await execFileAsync('desktop-file-validate', [desktopFile]);
  await execFileAsync('appstreamcli', ['validate', '--no-net', '--pedantic', metainfoFile]);

  const desktop = await readFile(desktopFile, 'utf8');
  assert.equal(desktopKey(desktop, 'Exec').split(' ')[0], 'kestry', 'the menu entry starts the installed binary');
  const icon = desktopKey(desktop, 'Icon');
  const installed = await filesUnder(prefixDir);
  for (const size of ['32x32', '256x256']) {
    assert.ok(installed.includes(`share/icons/hicolor/${size}/apps/${icon}.png`), `no ${size} icon named ${icon}`);
  }

  const metainfo = await readFile(metainfoFile, 'utf8');
  assert.match(metainfo, /<launchable type="desktop-id">com\.kestry\.app\.desktop<\/launchable>/);
  assert.match(metainfo, new RegExp(`<release version="${expectedVersion.replaceAll('.', '\\.')}"`));
  assert.doesNotMatch(metainfo, /@[A-Z_]+@/, 'a configure placeholder was left in the metadata');
}

async function pngSize(file) {
  return (await execFileAsync('identify', ['-format', '%wx%h', file])).stdout.trim();
}

const debFile = () => {
  const deb = process.env.KESTRY_DEB;
  if (!deb) throw new Error('KESTRY_DEB is not set (ctest sets it)');
  return deb;
};

const projectVersion = async () => {
  const cache = await readFile(join(buildDir(), 'CMakeCache.txt'), 'utf8');
  return cache.match(/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m)[1];
};

test('cmake --install honours the prefix and DESTDIR and installs valid desktop metadata', async (t) => {
  const destdir = await scratchDir(t, 'install');
  const prefix = '/opt/kestry-test';
  await execFileAsync(process.env.KESTRY_CMAKE ?? 'cmake', ['--install', buildDir(), '--prefix', prefix], {
    env: { ...process.env, DESTDIR: destdir },
  });

  // Everything lands below DESTDIR + prefix, nothing beside it.
  const prefixDir = join(destdir, prefix);
  assert.deepEqual(
    await filesUnder(destdir),
    INSTALLED_FILES.map((file) => relative(destdir, join(prefixDir, file))),
  );
  assert.equal(await pngSize(join(prefixDir, 'share/icons/hicolor/32x32/apps/com.kestry.app.png')), '32x32');
  assert.equal(await pngSize(join(prefixDir, 'share/icons/hicolor/256x256/apps/com.kestry.app.png')), '256x256');
  await checkDesktopMetadata(prefixDir, await projectVersion());
});

test('the .deb depends on the WebKitGTK, GTK and libsecret libraries', async () => {
  const deb = debFile();
  const { stdout } = await execFileAsync('dpkg-deb', ['-f', deb, 'Depends']);
  // "libgtk-3-0 (>= 3.24), libc6 (>= 2.34) | libc6-udeb, ..." -> package names
  const names = stdout
    .split(/[,|]/)
    .map((part) => part.trim().split(/[\s(]/)[0])
    .filter(Boolean);
  for (const library of [/^libwebkit2gtk-4\.1-0(t64)?$/, /^libgtk-3-0(t64)?$/, /^libsecret-1-0(t64)?$/]) {
    assert.ok(
      names.some((name) => library.test(name)),
      `Depends "${stdout.trim()}" lacks ${library}`,
    );
  }
});

test('the .deb unpacked into a scratch root holds the installation and its binary starts', async (t) => {
  const deb = debFile();
  const root = await scratchDir(t, 'deb-root');
  await execFileAsync('dpkg', ['-x', deb, root]);

  const { stdout: version } = await execFileAsync('dpkg-deb', ['-f', deb, 'Version']);
  const usr = join(root, 'usr');
  assert.deepEqual(
    await filesUnder(root),
    INSTALLED_FILES.map((file) => `usr/${file}`),
  );
  await checkDesktopMetadata(usr, version.trim());

  // The installed binary alone: no build folder, no file beside it.
  const session = await DesktopSession.start({ name: 'installed-package' });
  t.after(() => session.stop());
  const kestry = session.spawn(join(usr, 'bin/kestry'), [], { name: 'kestry' });
  const id = await session.findWindow(WINDOW_TITLE);
  await waitForRenderedPage(session, id, 'window');
  assert.ok(kestry.running, `the installed kestry exited early: ${kestry.stderr}`);
});
