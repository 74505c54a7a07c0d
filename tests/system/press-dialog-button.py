#!/usr/bin/python3
# Presses a button of a native dialog through the accessibility bus, as a
# user's click would, and prints first, as JSON, the dialog's texts, whether
# it is modal and the application that shows it:
#   press-dialog-button.py TITLE BUTTON TIMEOUT_SECONDS
# Exits 1 when no shown window titled TITLE has that button in time.
import json
import sys
import time

import pyatspi


def walk(node):
    yield node
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is not None:
            yield from walk(child)


def role(node):
    try:
        return node.getRole()
    except Exception:
        return None


def find(title, button):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for window in app:
            try:
                if window is None or window.name != title:
                    continue
                if not window.getState().contains(pyatspi.STATE_SHOWING):
                    continue
            except Exception:
                continue
            nodes = list(walk(window))
            shown = {
                'texts': [n.name for n in nodes if role(n) == pyatspi.ROLE_LABEL and n.name],
                'modal': window.getState().contains(pyatspi.STATE_MODAL),
                'application': app.name,
            }
            for node in nodes:
                if role(node) == pyatspi.ROLE_PUSH_BUTTON and node.name == button:
                    return node, shown, window
    return None, None, None


def gone(window):
    try:
        return not window.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return True


def main():
    title, button, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + timeout
    while True:
        node, shown, window = find(title, button)
        if node is not None:
            action = node.queryAction()
            for index in range(action.nActions):
                if action.getName(index) == 'click':
                    print(json.dumps(shown))
                    sys.stdout.flush()
                    action.doAction(index)
                    # The next dialog of the same title must not be taken
                    # for this one: wait until this one has gone.
                    until = time.monotonic() + 10
                    while not gone(window) and time.monotonic() < until:
                        time.sleep(0.1)
                    return 0
        if time.monotonic() > deadline:
            print(f'no window "{title}" with a button "{button}" within {timeout} s', file=sys.stderr)
            return 1
        time.sleep(0.2)


sys.exit(main())
