// What the user does with tool calls: answers an approval card, and turns a
// chat's tools on or off.
import { state } from '../store/store.js';
import { decideCall, setChatTools } from '../store/tool-calls.js';
import { bindToolCards } from '../view/tool-calls.js';

export function bindToolCalls() {
  bindToolCards({ onDecide: (key, decision) => decideCall(key, decision) });
  document.getElementById('chat-tools-toggle')?.addEventListener('click', () => {
    const id = state.currentSessionId;
    if (!id || !state.sessions[id]) return;
    setChatTools(id, state.sessions[id].toolsOff === true);
  });
}
