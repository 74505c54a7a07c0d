// Lets the user pick a JSON file and hands its text to `apply`. The outcome
// is a toast either way; the reason for a failure also goes to the console
// under `consolePrefix`.
import { tell } from '../store/store.js';
import { markup } from '../shared/escape.js';

export function importJsonFile({ apply, successText, failurePrefix, consolePrefix }) {
  const picker = document.createElement('input');
  picker.type = 'file';
  picker.accept = 'application/json,.json';
  picker.addEventListener('change', async () => {
    const file = picker.files && picker.files[0];
    if (!file) return;
    try {
      await apply(await file.text());
      tell(successText, 'success');
    } catch (error) {
      console.error(consolePrefix, error);
      const message = error && error.message !== undefined ? error.message : String(error);
      tell(`${failurePrefix}: ${markup`${message}`}`, 'error');
    }
  });
  picker.click();
}
