// Screenshots of the real Kestry window, for the tests whose point is what
// the screen shows (the theme's colours, the README's picture). The window
// reaches the screen in its own time, later than the page's DOM on a loaded
// machine, so pictures are read once the screen has stopped changing.

import { sleep, waitFor } from './harness.mjs';

export class WindowShots {
  #shots = 0;

  constructor(session, id, label) {
    this.session = session;
    this.id = id;
    this.label = label;
  }

  shoot(step) {
    return this.session.screenshot(this.id, `${this.label}-${String(++this.#shots).padStart(3, '0')}-${step}`);
  }

  // Pixels that differ between two screenshots (inside `rect` if given).
  async changedPixels(before, after, rect) {
    const region = rect ? ['-extract', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`] : [];
    try {
      await this.session.run('compare', ['-metric', 'AE', ...region, before, after, 'null:']);
      return 0;
    } catch (error) {
      // compare exits 1 when the images differ and prints the count on stderr.
      const count = Number(
        String(error.stderr ?? '')
          .trim()
          .split(/\s+/)[0],
      );
      if (Number.isNaN(count)) throw error;
      return count;
    }
  }

  // Distinct colours inside `rect` of a screenshot: 1 for a flat area.
  async colours(file, rect) {
    const out = await this.session.run('convert', [
      file,
      '-crop',
      `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
      '+repage',
      '-format',
      '%k',
      'info:',
    ]);
    return Number(out.trim());
  }

  // Waits until the window differs from `before` in at least `minimum`
  // pixels; returns that screenshot. A frame with blurred layers can take
  // the software compositor seconds, so an unchanged screen is not yet a
  // settled one.
  changed(before, { minimum = 1, step = 'change', timeout = 60000 } = {}) {
    return waitFor(
      async () => {
        const shot = await this.shoot(step);
        return (await this.changedPixels(before, shot)) >= minimum ? shot : null;
      },
      { timeout, interval: 400, what: `the window to change (${this.label}: ${step})` },
    );
  }

  // Waits until `rect` of the window holds more than `minimum` colours.
  drawn(rect, { minimum = 4, step = 'drawn', timeout = 90000 } = {}) {
    return waitFor(
      async () => {
        const shot = await this.shoot(step);
        return (await this.colours(shot, rect)) > minimum ? shot : null;
      },
      { timeout, interval: 500, what: `${step} to be drawn (${this.label})` },
    );
  }

  // Waits until two screenshots in a row agree (fades, toasts and frames
  // drawn half-way over); returns the last one.
  async settled({ step = 'settled', timeout = 60000 } = {}) {
    let previous = await this.shoot(step);
    return waitFor(
      async () => {
        await sleep(600);
        const shot = await this.shoot(step);
        const same = (await this.changedPixels(previous, shot)) === 0;
        previous = shot;
        return same ? shot : null;
      },
      { timeout, interval: 100, what: `the window to settle (${this.label}: ${step})` },
    );
  }
}
