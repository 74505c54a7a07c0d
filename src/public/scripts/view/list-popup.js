// A button that opens a list to pick from (the header's model and preset
// pickers): a filter box that keeps the focus while arrows move through the
// options (a combobox over a listbox), Enter picks, Escape or a click
// elsewhere closes and gives the focus back to the button.
//
// `items` are { value, label, marks: [text], selected }; `onPick(value)`
// hears the choice.
export class ListPopup {
  constructor({ button, popup, filter, list, empty, emptyText = 'Nothing matches', onOpen, onPick }) {
    this.button = button;
    this.popup = popup;
    this.filter = filter;
    this.list = list;
    this.empty = empty;
    this.emptyText = emptyText;
    this.onOpen = onOpen ?? (() => {});
    this.onPick = onPick;
    this.items = [];
    this.shown = [];
    this.active = -1;
    this.idPrefix = `${list.id}-option-`;
    button.addEventListener('click', () => (this.isOpen() ? this.close() : this.open()));
    filter.addEventListener('input', () => this.draw({ keepActive: false }));
    filter.addEventListener('keydown', (event) => this.onKey(event));
    // The option's mousedown would take the focus from the filter first.
    list.addEventListener('mousedown', (event) => event.preventDefault());
    list.addEventListener('click', (event) => {
      const option = event.target instanceof Element ? event.target.closest('[role="option"]') : null;
      if (option) this.pick(option.dataset.value);
    });
    document.addEventListener('mousedown', (event) => {
      if (this.isOpen() && !popup.contains(event.target) && !button.contains(event.target)) this.close(false);
    });
  }

  isOpen() {
    return !this.popup.hidden;
  }

  setItems(items) {
    this.items = items;
    if (this.isOpen()) this.draw({ keepActive: true });
  }

  open() {
    if (this.isOpen()) return;
    this.popup.hidden = false;
    this.button.setAttribute('aria-expanded', 'true');
    this.filter.value = '';
    this.onOpen();
    this.draw({ keepActive: false });
    this.filter.focus();
  }

  close(returnFocus = true) {
    if (!this.isOpen()) return;
    this.popup.hidden = true;
    this.button.setAttribute('aria-expanded', 'false');
    this.filter.removeAttribute('aria-activedescendant');
    if (returnFocus) this.button.focus();
  }

  pick(value) {
    this.close();
    this.onPick(value);
  }

  // Options whose label holds the filter text, in any case.
  draw({ keepActive }) {
    const wanted = this.filter.value.trim().toLowerCase();
    const activeValue = keepActive && this.active >= 0 ? this.shown[this.active]?.value : undefined;
    this.shown = this.items.filter((item) => item.label.toLowerCase().includes(wanted));
    this.list.replaceChildren(...this.shown.map((item, at) => this.optionFor(item, at)));
    const none = this.shown.length === 0;
    // A listbox without options is not one: it leaves the page instead.
    this.list.hidden = none;
    this.empty.hidden = !none;
    this.empty.textContent = none ? this.emptyText : '';
    let active = this.shown.findIndex((item) => item.value === activeValue);
    if (active < 0) active = this.shown.findIndex((item) => item.selected);
    if (active < 0 && this.shown.length > 0) active = 0;
    this.setActive(active);
  }

  optionFor(item, at) {
    const option = document.createElement('li');
    option.id = `${this.idPrefix}${at}`;
    option.setAttribute('role', 'option');
    option.setAttribute('aria-selected', String(Boolean(item.selected)));
    option.dataset.value = item.value;
    option.className = 'popup-option';
    const label = document.createElement('span');
    label.className = 'popup-option-label';
    label.textContent = item.label;
    option.append(label);
    const marks = item.marks ?? [];
    if (marks.length > 0) {
      // The option is named by its label alone; the marks describe it.
      const group = document.createElement('span');
      group.className = 'popup-option-marks';
      group.id = `${option.id}-marks`;
      group.setAttribute('aria-hidden', 'true');
      for (const text of marks) {
        const mark = document.createElement('span');
        mark.className = 'popup-mark';
        mark.dataset.mark = text;
        mark.textContent = text;
        group.append(mark);
      }
      option.setAttribute('aria-describedby', group.id);
      option.append(group);
    }
    if (item.selected) {
      const tick = document.createElement('span');
      tick.className = 'popup-option-tick material-symbols-rounded';
      tick.setAttribute('aria-hidden', 'true');
      tick.textContent = 'check';
      option.append(tick);
    }
    return option;
  }

  setActive(at) {
    this.active = at;
    const options = this.list.querySelectorAll('[role="option"]');
    options.forEach((option, index) => option.classList.toggle('active', index === at));
    if (at >= 0 && options[at]) {
      this.filter.setAttribute('aria-activedescendant', options[at].id);
      options[at].scrollIntoView({ block: 'nearest' });
    } else {
      this.filter.removeAttribute('aria-activedescendant');
    }
  }

  onKey(event) {
    if (event.isComposing) return;
    const count = this.shown.length;
    const moves = {
      ArrowDown: () => this.setActive(count === 0 ? -1 : (this.active + 1) % count),
      ArrowUp: () => this.setActive(count === 0 ? -1 : (this.active - 1 + count) % count),
      Home: () => this.setActive(count === 0 ? -1 : 0),
      End: () => this.setActive(count - 1),
    };
    if (Object.hasOwn(moves, event.key) && !(event.key in { Home: 1, End: 1 } && this.filter.value !== '')) {
      event.preventDefault();
      moves[event.key]();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (this.active >= 0 && this.shown[this.active]) this.pick(this.shown[this.active].value);
    } else if (event.key === 'Escape') {
      // Only the list closes: not the panel, not a reply.
      event.preventDefault();
      event.stopPropagation();
      this.close();
    } else if (event.key === 'Tab') {
      this.close(false);
    }
  }
}
