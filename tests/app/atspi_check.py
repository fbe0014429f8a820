#!/usr/bin/env python3
"""Starts the program on a private X server and reads its window through the
AT-SPI bus, as a screen reader does from outside the process. Run inside
dbus-run-session. Prints one line per finding; exits 0 when every control has
a name and a role and every Link cell an action, 1 otherwise, and 77 with a
line "SKIP: <reason>" where the accessibility bus cannot be had.

With --tests PROGRAM ARGS..., runs a test program on that X server instead,
with the bridge to the bus on, and exits as it does."""

import os
import subprocess
import sys
import time

DEADLINE_S = 30


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


try:
    import pyatspi
except ImportError as e:
    skip("python3-pyatspi cannot be imported: %s" % e)


def start_x_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        skip("Xvfb did not start")
    return server, ":" + number.decode().strip()


def wait_for(what, find):
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)  # polls the bus; the deadline above bounds the wait
    return None


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main(program):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        skip("no session bus: DBUS_SESSION_BUS_ADDRESS is not set")
    server, display = start_x_server()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    env.pop("WAYLAND_DISPLAY", None)
    child = subprocess.Popen([program], env=env)
    failures = []
    try:
        try:
            app = wait_for("the application", lambda: application_of(child.pid))
        except Exception as e:
            skip("no accessibility bus: %s" % e)
        if app is None:
            skip("the program never showed up on the accessibility bus")

        def window():
            for i in range(app.childCount):
                node = app.getChildAtIndex(i)
                if node is not None and node.getRole() == pyatspi.ROLE_FRAME:
                    return node
            return None
        frame = wait_for("the window", window)
        if frame is None:
            failures.append("no frame: the window's roles are %s" %
                            [app.getChildAtIndex(i).getRoleName() for i in range(app.childCount)])
            return failures
        print("frame %r" % frame.name)
        # The demo's title says that it is the demo and ends in the name.
        if not (frame.name.startswith("Marloway") or frame.name.endswith("Marloway")):
            failures.append("the frame is named %r" % frame.name)

        seen = {"controls": 0, "links": 0, "status bars": 0}

        def walk(node, path):
            role = node.getRole()
            name = node.name or ""
            here = path + "/" + (name or node.getRoleName())
            if role in (pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN):
                failures.append("%s has no role" % here)
            states = node.getState()
            if states.contains(pyatspi.STATE_FOCUSABLE):
                seen["controls"] += 1
                if not name.strip():
                    failures.append("%s (%s) takes focus but has no name" % (here, node.getRoleName()))
            if role == pyatspi.ROLE_STATUS_BAR:
                seen["status bars"] += 1
            if role == pyatspi.ROLE_COMBO_BOX and name != "Proxy type":
                failures.append("the drop-down list is named %r" % name)
            if name == "Check Google:":
                members = sorted(node.getChildAtIndex(i).name for i in range(node.childCount))
                if members != ["Do not check", "With quotes", "Without quotes"]:
                    failures.append("the Check Google frame holds %r" % members)
            if role == pyatspi.ROLE_TABLE:
                check_table(node, here)
                return
            if role in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX):
                return
            for i in range(node.childCount):
                child_node = node.getChildAtIndex(i)
                if child_node is not None:
                    walk(child_node, here)

        def check_table(table, here):
            links = 0
            for i in range(table.childCount):
                cell = table.getChildAtIndex(i)
                if cell is None:
                    failures.append("%s: child %d is missing" % (here, i))
                    continue
                if cell.getRole() in (pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN):
                    failures.append("%s: child %d has no role" % (here, i))
                if cell.getRole() != pyatspi.ROLE_LINK:
                    continue
                links += 1
                try:
                    action = cell.queryAction()
                    names = [action.getName(k) for k in range(action.nActions)]
                except NotImplementedError:
                    names = []
                if not names:
                    failures.append("%s: a Link cell has no action" % here)
                if not (cell.description or "").startswith("http://"):
                    failures.append("%s: a Link cell's description is %r" % (here, cell.description))
            print("%s: %d Link cells" % (here, links))
            if links == 0:
                failures.append("%s has no Link cell" % here)
            seen["links"] += links

        walk(frame, "")
        print("seen: %r" % seen)
        if seen["status bars"] < 2:
            failures.append("%d status bars, not the run-state line and the save notice" % seen["status bars"])
        if seen["controls"] < 21:
            failures.append("only %d controls take focus" % seen["controls"])
        return failures
    finally:
        child.terminate()
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
        server.terminate()
        server.wait()


def run_tests(program, arguments):
    """Runs a test program on the xcb platform with the bridge to the bus on,
    where Qt sends the accessibility events that a screen reader hears."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        skip("no session bus: DBUS_SESSION_BUS_ADDRESS is not set")
    # Qt's bridge switches on once the accessibility bus runs: a screen
    # reader starts it by asking for the desktop, as this does.
    try:
        pyatspi.Registry.getDesktop(0)
    except Exception as e:
        skip("no accessibility bus: %s" % e)
    server, display = start_x_server()
    env = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("WAYLAND_DISPLAY", None)
    try:
        return subprocess.call([program, "-platform", "xcb"] + arguments, env=env)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    if sys.argv[1] == "--tests":
        sys.exit(run_tests(sys.argv[2], sys.argv[3:]))
    found = main(sys.argv[1])
    for failure in found:
        print("FAIL: " + failure)
    sys.exit(1 if found else 0)
