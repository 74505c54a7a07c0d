// The files waiting to go with the next prompt, in the order added.
import { data as state, update } from './state.js';

export function attachFiles(files) {
  update({ attachments: true }, () => {
    state.attachedFiles = [...state.attachedFiles, ...files];
  });
}

export function removeAttachedFile(index) {
  if (!Number.isInteger(index) || index < 0 || index >= state.attachedFiles.length) return;
  update({ attachments: true }, () => {
    state.attachedFiles = state.attachedFiles.filter((_, at) => at !== index);
  });
}

export function clearAttachedFiles() {
  update({ attachments: true }, () => {
    state.attachedFiles = [];
  });
}
