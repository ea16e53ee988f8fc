"""The program's windows as the accessibility bus (AT-SPI) shows them to a
screen reader: every control with its role, text and place on the screen,
read from the running program, and a choice from a list made as a user
makes it.

Each look is a fresh process (this file run as a script on the desktop's
D-Bus session), so nothing is cached between two looks and every desktop
keeps its own bus.

    accessible.py tree <pid>                     the tree as JSON
    accessible.py select <pid> <path> <index>    picks entry <index> of the
                                                 list at <path> (child
                                                 numbers from the program)
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The roles of the controls a template makes; a group box is a named panel.
CONTROL_ROLES = ("label", "push button", "check box", "combo box")


def _run(session, *args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "accessible.py")] + [str(a) for a in args],
                         env=session.env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("accessible.py %s: %s" % (" ".join(map(str, args)), out.stderr))
    return out.stdout


def tree(session, pid, attempts=5):
    """The program's accessible tree, or None while it has none. A control
    that goes while the tree is read (a list being refilled) makes that read
    fail; the tree is then read again."""
    for attempt in range(attempts):
        try:
            return json.loads(_run(session, "tree", pid))
        except AssertionError as e:
            if "does not exist" not in str(e) or attempt == attempts - 1:
                raise


def select(session, pid, path, index):
    _run(session, "select", pid, ",".join(map(str, path)), index)


def walk(node, path=()):
    """(path, node) of `node` and everything below it."""
    yield path, node
    for i, child in enumerate(node["children"]):
        yield from walk(child, path + (i,))


def window(root, title):
    """(path, node) of the shown frame titled `title`, or None."""
    for path, node in walk(root):
        if node["role"] in ("frame", "dialog") and node["name"] == title and node["showing"]:
            return path, node
    return None


def controls(frame_path, frame):
    """The controls of a window in the order they were made: (path, node)
    of each label, button, check box, list and group box. The parts of a
    list (its text field and menu) and a group box's title are not
    controls of their own."""
    found = []

    def visit(node, path):
        for i, child in enumerate(node["children"]):
            p = path + (i,)
            if child["role"] in CONTROL_ROLES:
                found.append((p, child))
            elif child["role"] == "panel" and child["name"]:
                found.append((p, child))  # a group box; its title label is its own
            else:
                visit(child, p)

    visit(frame, tuple(frame_path))
    return found


def text_of(node):
    """What a control shows: a label's or button's text, a list's field."""
    if node["role"] == "combo box":
        field = [c for c in node["children"] if c["role"] == "text"]
        return field[0].get("text", "") if field else node["name"]
    return node["name"]


def items_of(node):
    """The entries of a list."""
    menus = [c for c in node["children"] if c["role"] == "menu"]
    return [m["name"] for m in menus[0]["children"]] if menus else []


def overlapping(found):
    """Pairs of controls whose rectangles share pixels, a group box and the
    controls inside it excepted; and controls not inside their window."""
    def inside(inner, outer):
        return (outer[0] <= inner[0] and outer[1] <= inner[1] and inner[0] + inner[2] <= outer[0] + outer[2]
                and inner[1] + inner[3] <= outer[1] + outer[3])

    def meet(a, b):
        return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]

    bad = []
    for i, (_, a) in enumerate(found):
        for _, b in found[i + 1:]:
            ra, rb = a["rect"], b["rect"]
            group_a, group_b = a["role"] == "panel", b["role"] == "panel"
            if group_a != group_b and (inside(rb, ra) if group_a else inside(ra, rb)):
                continue
            if meet(ra, rb):
                bad.append((text_of(a) or a["role"], ra, text_of(b) or b["role"], rb))
    return bad


def _node(acc):
    from gi.repository import Atspi, GLib
    try:
        r = acc.get_extents(Atspi.CoordType.SCREEN)
        rect = [r.x, r.y, r.width, r.height]
    except GLib.Error:  # no place on the screen (the program itself)
        rect = [-1, -1, -1, -1]
    states = acc.get_state_set()
    node = {"role": acc.get_role_name(), "name": acc.get_name() or "", "rect": rect,
            "showing": states.contains(Atspi.StateType.SHOWING),
            "sensitive": states.contains(Atspi.StateType.SENSITIVE), "children": []}
    if node["role"] == "text":
        node["text"] = Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
    for i in range(acc.get_child_count()):
        child = acc.get_child_at_index(i)
        if child is not None:
            node["children"].append(_node(child))
    return node


def _application(pid):
    from gi.repository import Atspi
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main(argv):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    command, pid = argv[0], int(argv[1])
    app = _application(pid)
    if command == "tree":
        print(json.dumps(_node(app) if app is not None else None))
        return 0
    if command == "select":
        if app is None:
            print("no such program on the accessibility bus", file=sys.stderr)
            return 1
        target = app
        for i in argv[2].split(","):
            target = target.get_child_at_index(int(i))
        # A list's selection is its chosen entry: choosing one through it is
        # what the list does when a user picks that entry from its menu.
        if not Atspi.Selection.select_child(target, int(argv[3])):
            print("the list took no choice", file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
