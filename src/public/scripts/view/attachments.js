// Files waiting to go with the next prompt: dropped onto the main area (or
// chosen through the hidden file input) and shown as chips above the input
// form; the store holds them until a turn reads them.
import { state, tell } from '../store/store.js';
import { attachFiles, removeAttachedFile as removeFile } from '../store/attachments.js';
import { els } from './elements.js';
import { fragmentKind, chipIndex } from '../engine/attachment-fragments.js';
import { knownToLackVision } from '../models/model-rules.js';
import { chatModel } from '../settings/chat-options.js';
import { markup } from '../shared/escape.js';

export const NO_VISION_TOAST = (model) => markup`模型 "${model}" 不支持图像输入，它可能看不到附加的图片`;

// Enter events minus leave events on the main area since the last drop; moving
// onto a child raises its enter before the parent's leave, so the count only
// reaches 0 when the pointer has really left.
let dragCounter = 0;

function mainContent() {
  return els.mainContent ?? document.querySelector('.main-content');
}

function previewContainer() {
  return els.filePreviewContainer ?? document.getElementById('file-preview-container');
}

function pending() {
  return Array.isArray(state.attachedFiles) ? state.attachedFiles : [];
}

export function renderFilePreview() {
  const container = previewContainer();
  const files = pending();
  document.body.classList.toggle('has-files', files.length > 0);
  if (!container) return;
  container.replaceChildren();
  files.forEach((file, index) => {
    const chip = document.createElement('div');
    chip.className = 'file-chip';
    const name = document.createElement('span');
    name.textContent = String(file?.name ?? '');
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove-file-btn';
    remove.dataset.index = String(index);
    remove.title = 'Remove file';
    const icon = document.createElement('span');
    icon.className = 'material-symbols-rounded';
    icon.textContent = 'close';
    remove.append(icon);
    remove.addEventListener('click', removeAttachedFile);
    chip.append(name, remove);
    container.append(chip);
  });
}

export function handleFiles(files) {
  const added = Array.from(files ?? []);
  attachFiles(added);
  // The image still goes with the prompt: the server's own answer is the final word.
  const model = chatModel(state.settings, state.sessions[state.currentSessionId]);
  const info = state.settings.modelInfo?.[model];
  if (
    added.some((file) => fragmentKind(file?.type) === 'image') &&
    Object.hasOwn(state.settings.modelInfo ?? {}, model) &&
    knownToLackVision(info)
  ) {
    tell(NO_VISION_TOAST(model), 'error');
  }
}

export function handleFileSelect(event) {
  const input = event?.target;
  const files = input?.files;
  if (files && files.length > 0) handleFiles(files);
  // Choosing the same file again must report it again.
  if (input) input.value = '';
}

export function removeAttachedFile(event) {
  const button = event?.currentTarget ?? event?.target?.closest?.('.remove-file-btn');
  const index = chipIndex(button?.dataset?.index, pending().length);
  if (index !== null) removeFile(index);
}

function hold(event) {
  event.preventDefault();
  event.stopPropagation();
}

function onDragEnter(event) {
  hold(event);
  dragCounter += 1;
  mainContent()?.classList.add('drag-over');
}

function onDragOver(event) {
  hold(event);
}

function onDragLeave(event) {
  hold(event);
  dragCounter -= 1;
  if (dragCounter <= 0) {
    dragCounter = 0;
    mainContent()?.classList.remove('drag-over');
  }
}

function onDrop(event) {
  hold(event);
  dragCounter = 0;
  mainContent()?.classList.remove('drag-over');
  const files = event.dataTransfer?.files;
  if (files && files.length > 0) handleFiles(files);
}

export function addEventListenersForDragDrop() {
  const area = mainContent();
  if (!area) return;
  area.addEventListener('dragenter', onDragEnter);
  area.addEventListener('dragover', onDragOver);
  area.addEventListener('dragleave', onDragLeave);
  area.addEventListener('drop', onDrop);
}
