// The small menu of a chat's row: a list of actions that opens under its
// trigger, takes the focus, moves with the arrow keys, and closes on a
// choice, Escape, Tab or a click elsewhere, giving the focus back.

let openMenu = null;

export function closeChatMenu({ refocus = false } = {}) {
  if (openMenu === null) return;
  const { menu, trigger, onOutside } = openMenu;
  openMenu = null;
  document.removeEventListener('pointerdown', onOutside, true);
  menu.remove();
  if (!refocus) return;
  // The row may have been drawn anew meanwhile: its counterpart takes it.
  const key = trigger.dataset.focusKey;
  const target = trigger.isConnected ? trigger : key && document.querySelector(`[data-focus-key="${CSS.escape(key)}"]`);
  target?.focus();
}

// `actions`: [{ label, run }], in the menu's order; `at` ({ x, y }, the
// pointer's place) or null to open it under `trigger`. Asked again for the
// same trigger, the menu stays as it is.
export function openChatMenu(trigger, actions, at = null) {
  if (openMenu?.trigger === trigger) return;
  closeChatMenu();
  const menu = document.createElement('div');
  menu.className = 'chat-menu';
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', 'Chat actions');
  const items = actions.map(({ label, run }) => {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'chat-menu-item';
    item.setAttribute('role', 'menuitem');
    item.tabIndex = -1;
    item.textContent = label;
    item.addEventListener('click', () => {
      closeChatMenu({ refocus: true });
      run();
    });
    return item;
  });
  menu.append(...items);
  menu.addEventListener('keydown', (event) => {
    const at = items.indexOf(document.activeElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : items.length - 1;
      items[(at + step) % items.length].focus();
    } else if (event.key === 'Home' || event.key === 'End') {
      event.preventDefault();
      items[event.key === 'Home' ? 0 : items.length - 1].focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      // Spent here: Escape closes the menu alone, not a panel or a reply.
      event.preventDefault();
      closeChatMenu({ refocus: true });
    }
  });
  const onOutside = (event) => {
    if (!menu.contains(event.target) && !trigger.contains(event.target)) closeChatMenu();
  };
  document.addEventListener('pointerdown', onOutside, true);
  document.body.append(menu);
  const box = trigger.getBoundingClientRect();
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  const left = at === null ? box.left + 8 : at.x;
  const top = at === null ? box.bottom + 4 : at.y;
  menu.style.left = `${Math.round(Math.max(4, Math.min(left, window.innerWidth - width - 4)))}px`;
  menu.style.top = `${Math.round(Math.max(4, Math.min(top, window.innerHeight - height - 4)))}px`;
  openMenu = { menu, trigger, onOutside };
  items[0]?.focus();
}
