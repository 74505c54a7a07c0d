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

// Without the software GPU process: the browser process composites the page
// itself, which costs a 2-core machine less per page. For tests that do not
// look at pixels or drawn effects; those keep CHROMIUM_LAUNCH.
export const CHROMIUM_LAUNCH_NO_GPU_PROCESS = {
  ...CHROMIUM_LAUNCH,
  args: [...CHROMIUM_LAUNCH.args, '--disable-software-rasterizer'],
};
