// The store's public face: the state to read (read-only outside store/),
// subscriptions to its changes, and notices for the user. Changes go through
// the store's named operations (store/sessions.js, store/settings.js,
// store/turns.js and their neighbours); only they import state.js.
import { data, subscribe, tell } from './state.js';
import { readOnly } from './read-only.js';

export const state = readOnly(data);
export { subscribe, tell };
