// How every browser test, layout probe and benchmark starts Debian's Chromium
// (never a downloaded browser): headless-friendly, no sandbox in the test
// container, nothing fetched in the background.
export const CHROMIUM_LAUNCH = {
  executablePath: '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
};
