// Page elements the operations share, looked up once at start-up. Elements that
// are needed only now and then (the send button, the settings fields, the toast
// and dialog hosts) are looked up by id where they are used.
export const els = {};

export function lookupElements(doc = document) {
  const one = (selector) => doc.querySelector(selector);
  const all = (selector) => Array.from(doc.querySelectorAll(selector));
  Object.assign(els, {
    body: doc.body,
    mainContent: one('.main-content'),
    typingForm: one('.typing-form'),
    typingInput: one('.typing-input'),
    chatList: one('.chat-list'),
    sidebarToggleButton: one('#sidebar-toggle-button'),
    chatSessionList: one('.chat-session-list'),
    newSessionButton: one('.new-session-button'),
    sessionSearch: one('#session-search'),
    settingsButton: one('#settings-button'),
    settingsPanelOverlay: one('#settings-panel-overlay'),
    closeSettingsPanel: one('.close-settings-panel'),
    saveSettingsButton: one('#save-settings-btn'),
    settingsNavItems: all('.settings-nav-item'),
    settingsContents: all('.settings-content'),
    settingsTitle: one('#settings-title'),
    stopGenerationButton: one('#stop-generation-btn'),
    welcomeTitle: one('#welcome-title'),
    welcomeSubtitle: one('#welcome-subtitle'),
    welcomeSuggestions: one('#welcome-suggestions'),
    disclaimerText: one('#disclaimer-text-element'),
    fileInput: one('#file-input'),
    filePreviewContainer: one('#file-preview-container'),
    scanModelsButton: one('#scan-ollama-models-btn'),
    addCustomModelButton: one('#add-custom-model-btn'),
    deleteSelectedModelButton: one('#delete-selected-model-btn'),
    modelScanStatus: one('#model-scan-status'),
  });
  return els;
}
