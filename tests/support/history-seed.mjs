// Writes a large history into Kestry's database, run inside the page (it is
// self-contained: Playwright's evaluate and WebDriver's scripts send its
// source). The benchmarks and the real-window tests share it.
//
// A history of about `megabytes`: varied Markdown, every 10th user message
// of every chat but the first with an inline image of about 100 KB, the first
// (oldest) chat of 500 messages, the rest of 50, the newest one current (with
// `current: 'largest'`, the first); and
// settings for `endpoint` with the model `model`, `settings` added over them.
//
// layout 'single-key' (default): every chat in one record, the form every
//   profile had before one record per chat.
// layout 'per-chat': one record per chat with its index, as Kestry writes it
//   now. With `versions` > 0 each prompt has that many more replies off the
//   path (the last one written is shown), so every chat is of version 2.
//
// Answers { chats, messages, chars, big, current, path } where `path` is the
// current chat's shown messages as [role, content].
export function seedHistory({
  megabytes,
  endpoint,
  model = 'bench',
  layout = 'single-key',
  versions = 0,
  current: shown = 'newest',
  settings: extra = {},
}) {
  let seed = 1;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const words = [
    'model',
    'token',
    'stream',
    'answer',
    'python',
    'render',
    'garden',
    'river',
    'matrix',
    'kernel',
    'window',
    'history',
  ];
  const paragraph = (n) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ');
  const image = () => {
    const bytes = new Uint8Array(75_000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(random() * 256);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return `<br><img src="data:image/png;base64,${btoa(binary)}" alt="photo.png" class="attached-image">`;
  };
  const answer = (m) =>
    `## Answer ${m}\n\n${paragraph(120)}\n\n- ${paragraph(8)}\n- ${paragraph(8)}\n\n\`\`\`js\nconst x${m} = ${m};\n\`\`\`\n\n${paragraph(160)}`;
  const perChat = layout === 'per-chat';
  const target = megabytes * 1024 * 1024;
  const sessions = {};
  let size = 0;
  let messages = 0;
  let time = 1_700_000_000_000;
  for (let c = 0; size < target; c++) {
    const id = `session_${time}`;
    const count = c === 0 ? 500 : 50;
    const history = [];
    const off = [];
    const current = {};
    let next = 1;
    for (let m = 0; m < count; m++) {
      time += 1000;
      const user = m % 2 === 0;
      let content = user ? `Question ${m}: ${paragraph(30)}?` : answer(m);
      if (user && m % 20 === 0 && c > 0) content += image();
      const message = user
        ? { role: 'user', content, timestamp: time }
        : { role: 'assistant', content, thinking: null, timestamp: time };
      size += content.length;
      messages += 1;
      if (perChat && versions > 0) {
        if (user) message.id = String(next++);
        else {
          // The replies off the path came first; the shown one is the newest.
          const prompt = history.at(-1);
          for (let v = 0; v < versions; v++) {
            const other = {
              id: String(next++),
              role: 'assistant',
              content: answer(m),
              thinking: null,
              timestamp: time,
            };
            off.push({ parent: prompt.id, message: other });
            size += other.content.length;
            messages += 1;
          }
          message.id = String(next++);
          time += 1000;
          message.timestamp = time;
          current[prompt.id] = message.id;
        }
      }
      history.push(message);
    }
    const chat = { name: `Chat ${c + 1}`, history, pinned: false, timestamp: time - count * 1000 };
    if (perChat && versions > 0) Object.assign(chat, { version: 2, tree: { messages: off, current } });
    sessions[id] = chat;
  }
  const ids = Object.keys(sessions);
  const settings = {
    apiEndpoint: endpoint,
    model,
    customModels: [model],
    enableStreaming: true,
    displayMarkdown: true,
    showThinkingProcess: true,
    autoScroll: true,
    syntaxHighlighting: true,
    enableAnimations: false,
    ...extra,
  };
  const currentId = shown === 'largest' ? ids[0] : ids.at(-1);
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('kestry', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('items');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction('items', 'readwrite');
      const store = tx.objectStore('items');
      store.clear();
      if (perChat) {
        const index = {
          version: 1,
          chats: ids.map((id) => {
            const { name, pinned, timestamp, history } = sessions[id];
            return { id, name, pinned, timestamp, activity: history.at(-1)?.timestamp ?? timestamp };
          }),
        };
        store.put(JSON.stringify(index), 'kestry-chat-index');
        for (const id of ids) store.put(JSON.stringify(sessions[id]), `kestry-chat:${id}`);
      } else {
        store.put(JSON.stringify(sessions), 'ai-assistant-sessions');
      }
      if (ids.length > 0) store.put(currentId, 'ai-assistant-current-session');
      store.put(JSON.stringify(settings), 'ai-assistant-settings');
      tx.oncomplete = () => {
        db.close();
        resolve({
          chats: ids.length,
          messages,
          chars: size,
          big: ids[0],
          current: currentId ?? null,
          path: currentId ? sessions[currentId].history.map((m) => [m.role, m.content]) : [],
        });
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}
