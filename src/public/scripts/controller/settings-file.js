// The settings file: export the settings in force, and import a file over
// them, with the panel's form showing what was taken.
import { state, tell } from '../store/store.js';
import { readStoredSettings, replaceSettings, saveSettings } from '../store/settings.js';
import { SETTINGS_FILE_NAME, settingsExportText, mergeImportedSettings } from '../settings/load-rules.js';
import { offerDownload } from '../platform/download.js';
import { importJsonFile } from './json-import.js';

export function exportSettings() {
  offerDownload(settingsExportText(state.settings), SETTINGS_FILE_NAME, 'application/json');
  tell('设置已导出', 'success');
}

// Lays the file's object over the stored settings, applies it, and saves it
// only once it has applied: a record saved first and failing afterwards would
// fail again at every start. Throws, changing nothing, when the text is not a
// JSON object of values the panel could have produced, or does not apply.
export async function applyImportedSettings(text) {
  replaceSettings(mergeImportedSettings(readStoredSettings(), JSON.parse(text)));
  return saveSettings();
}

export function importSettings() {
  importJsonFile({
    apply: applyImportedSettings,
    successText: '设置导入成功',
    failurePrefix: '导入设置失败',
    consolePrefix: 'Error importing settings:',
  });
}
