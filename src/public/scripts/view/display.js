// The settings' effect on the page: the theme, the font size and the display
// switches, the welcome screen's texts and the disclaimer.
import { state } from '../store/store.js';
import { els } from './elements.js';
import { renderWelcomeSuggestions } from './main-screen.js';
import { renderChat } from './messages.js';

const FONT_SIZE_CLASSES = ['font-size-small', 'font-size-medium', 'font-size-large'];
function prefersDark() {
  return Boolean(globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches);
}

export function applyTheme() {
  const { theme } = state.settings;
  const light = theme === 'system-mode' ? !prefersDark() : theme === 'light-mode';
  document.body.classList.toggle('light-mode', light);
  for (const button of document.querySelectorAll('.theme-toggle-switch button')) {
    button.classList.toggle('active', button.dataset.theme === theme);
  }
}

const asText = (value) => (value === null || value === undefined ? '' : String(value));

export function applyUISettings() {
  const settings = state.settings;
  const body = document.body;

  // Checked again here: a record in memory can come from anywhere, and an
  // unknown size must not stop the rest of the display settings.
  const size = FONT_SIZE_CLASSES.includes(`font-size-${settings.fontSize}`) ? settings.fontSize : 'medium';
  body.classList.remove(...FONT_SIZE_CLASSES);
  body.classList.add(`font-size-${size}`);
  body.classList.toggle('compact-mode', settings.compactMode === true);
  body.classList.toggle('show-avatars', settings.showAvatars === true);
  body.classList.toggle('animations-disabled', settings.enableAnimations === false);

  const overlay = els.settingsPanelOverlay || document.getElementById('settings-panel-overlay');
  overlay?.classList.toggle('windowed-view', settings.settingsWindowed === true);

  const title = els.welcomeTitle || document.getElementById('welcome-title');
  if (title) title.textContent = asText(settings.welcomeTitle);
  const subtitle = els.welcomeSubtitle || document.getElementById('welcome-subtitle');
  if (subtitle) subtitle.textContent = asText(settings.welcomeSubtitle);

  renderWelcomeSuggestions();

  body.classList.toggle('show-disclaimer', settings.showDisclaimer === true);
  const disclaimer = els.disclaimerText || document.getElementById('disclaimer-text-element');
  if (disclaimer) disclaimer.textContent = asText(settings.disclaimerText);

  renderChat();
}
