// Reads the files waiting to go with a prompt into the text they add to it.
import { fragmentKind, imageFragment, textFragment, markerFragment } from './attachment-fragments.js';

function read(file, how) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => {
      const error = reader.error ?? new Error(`Could not read ${file?.name ?? 'the file'}`);
      reject(error);
    };
    if (how === 'dataUrl') reader.readAsDataURL(file);
    else reader.readAsText(file, 'UTF-8');
  });
}

// Reads one pending file and yields the text it adds to the prompt. A failed
// read rejects with the reader's own error, whose message the turn shows.
export async function processFile(file) {
  const name = String(file?.name ?? '');
  switch (fragmentKind(file?.type)) {
    case 'image':
      return imageFragment(name, await read(file, 'dataUrl'));
    case 'text':
      return textFragment(name, await read(file, 'text'));
    default:
      return markerFragment(name);
  }
}
