// The fields of a chat's values (system prompt or the model's default,
// temperature, thinking, context window), and for a preset its name and
// model too: built for a dialog, read back when it is confirmed.
import { state } from '../store/store.js';
import { thinkingLevelsFor } from '../engine/request.js';
import { parseContextWindow } from '../settings/form-values.js';

const THINKING_CHOICES = [
  ['default', 'Model default'],
  ['on', 'On'],
  ['off', 'Off'],
];

function group(labelText, forId, ...controls) {
  const box = document.createElement('div');
  box.className = 'form-group';
  const label = document.createElement('label');
  label.htmlFor = forId;
  label.textContent = labelText;
  box.append(label, ...controls);
  return box;
}

function select(id, choices, value) {
  const element = document.createElement('select');
  element.id = id;
  element.replaceChildren(...choices.map(([v, text]) => new Option(text, v)));
  element.value = value;
  return element;
}

function note(text) {
  const element = document.createElement('div');
  element.className = 'settings-note';
  element.textContent = text;
  return element;
}

function thinkingChoices(model, wanted) {
  const levels = thinkingLevelsFor({ ...state.settings, model });
  const choices = [...THINKING_CHOICES, ...levels.map((level) => [level, `Level: ${level}`])];
  if (!choices.some(([value]) => value === wanted)) choices.push([wanted, `Level: ${wanted} (not offered)`]);
  return choices;
}

// `values`: { systemPrompt (text or null), temperature, thinkingMode,
// contextWindow }, with `name` and `model` for a preset (`models` the names
// to offer). `model` alone (a chat's) picks the thinking levels offered.
export function optionForm(values, { preset = false, models = [], model = '' } = {}) {
  const form = document.createElement('div');
  form.className = 'option-form';
  if (preset) {
    const name = document.createElement('input');
    name.type = 'text';
    name.id = 'option-name';
    name.className = 'glass-input';
    name.maxLength = 80;
    name.value = values.name ?? '';
    const modelChoices = [['', "Keep the chat's model"], ...models.map((entry) => [entry, entry])];
    if (values.model && !models.includes(values.model)) modelChoices.push([values.model, values.model]);
    const tools = select(
      'option-tools',
      [
        ['', "Leave the chat's switch"],
        ['on', 'On'],
        ['off', 'Off'],
      ],
      values.tools === true ? 'on' : values.tools === false ? 'off' : '',
    );
    form.append(
      group('Name', 'option-name', name),
      group('Model', 'option-model', select('option-model', modelChoices, values.model ?? '')),
      group('Tools', 'option-tools', tools),
    );
  }
  const modelDefault = values.systemPrompt === null;
  const mode = select(
    'option-prompt-mode',
    [
      ['custom', 'Send this prompt'],
      ['model-default', 'Model default (send no system message)'],
    ],
    modelDefault ? 'model-default' : 'custom',
  );
  mode.setAttribute('aria-label', 'System prompt kind');
  const prompt = document.createElement('textarea');
  prompt.id = 'option-prompt';
  prompt.className = 'glass-input';
  prompt.rows = 4;
  prompt.value = modelDefault ? '' : String(values.systemPrompt ?? '');
  prompt.disabled = modelDefault;
  mode.addEventListener('change', () => {
    prompt.disabled = mode.value === 'model-default';
  });

  const temperatureValue = document.createElement('span');
  temperatureValue.id = 'option-temperature-value';
  temperatureValue.textContent = String(values.temperature);
  const temperature = document.createElement('input');
  temperature.type = 'range';
  temperature.id = 'option-temperature';
  temperature.min = '0';
  temperature.max = '1';
  temperature.step = '0.1';
  temperature.value = String(values.temperature);
  temperature.addEventListener('input', () => {
    temperatureValue.textContent = temperature.value;
  });
  const temperatureGroup = group('Temperature ', 'option-temperature', temperature);
  temperatureGroup.querySelector('label').append(temperatureValue);

  const thinkingModel = preset ? values.model || state.settings.model : model;
  const thinking = select('option-thinking', thinkingChoices(thinkingModel, values.thinkingMode), values.thinkingMode);

  const contextWindow = document.createElement('input');
  contextWindow.type = 'number';
  contextWindow.id = 'option-context-window';
  contextWindow.className = 'glass-input';
  contextWindow.min = '0';
  contextWindow.step = '1024';
  contextWindow.value = String(values.contextWindow ?? 0);

  form.append(
    group('System Prompt', 'option-prompt', mode, prompt),
    temperatureGroup,
    group('Thinking', 'option-thinking', thinking),
    group('Context window (tokens)', 'option-context-window', contextWindow, note("0 uses the server's default.")),
  );
  return form;
}

// The values the form holds now.
export function readOptionForm(form) {
  const field = (id) => form.querySelector(`#${id}`);
  const values = {
    systemPrompt: field('option-prompt-mode').value === 'model-default' ? null : field('option-prompt').value,
    temperature: Math.round(Number(field('option-temperature').value) * 10) / 10,
    thinkingMode: field('option-thinking').value || 'default',
    contextWindow: parseContextWindow(field('option-context-window').value),
  };
  if (field('option-name')) {
    values.name = field('option-name').value.trim();
    values.model = field('option-model').value;
    const tools = field('option-tools').value;
    values.tools = tools === 'on' ? true : tools === 'off' ? false : undefined;
  }
  return values;
}

// Puts `values` back into the form (the chat's "Use the defaults").
export function fillOptionForm(form, values) {
  const field = (id) => form.querySelector(`#${id}`);
  const modelDefault = values.systemPrompt === null;
  field('option-prompt-mode').value = modelDefault ? 'model-default' : 'custom';
  field('option-prompt').value = modelDefault ? '' : String(values.systemPrompt ?? '');
  field('option-prompt').disabled = modelDefault;
  field('option-temperature').value = String(values.temperature);
  field('option-temperature-value').textContent = String(values.temperature);
  const thinking = field('option-thinking');
  if ([...thinking.options].some((option) => option.value === values.thinkingMode)) {
    thinking.value = values.thinkingMode;
  }
  field('option-context-window').value = String(values.contextWindow ?? 0);
}
