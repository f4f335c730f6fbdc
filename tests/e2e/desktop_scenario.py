#!/usr/bin/python3
"""The program as a user meets it, from the outside.

    desktop_scenario.py PROGRAM [--shots DIR] [--readme-shot FILE]

Starts its own X server, session bus and window manager with a private home,
launches PROGRAM and drives it with real key presses and clicks (xdotool),
finding controls and reading their texts through the accessibility tree.
One scenario: open a generated photo through the GTK file chooser, rescale
it every way there is, read from the status bar what the result weighs as
WebP and AVIF, save it through the GTK save dialog in every format (the WebP
and AVIF files weighing what the status bar said),
read the About box, and close the window with its close box. A failed step
leaves a screenshot in DIR.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

PHOTO_SIZE = (800, 600)
# What the status bar says a result weighs in the formats of the web.
FORMAT_SIZES = re.compile(r"WebP (\d+) KB - AVIF (\d+) KB")


class Failure(Exception):
    pass


def poll(what, check, timeout=10.0):
    """Bounded wait: returns check()'s first true value, or fails."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.03)


# --------------------------------------------------------------------------
# files: a generated photo, and the sizes stored in saved images
# --------------------------------------------------------------------------


def write_png(path, width, height):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(((x * 255) // width, (y * 255) // height, ((x ^ y) * 3) & 255))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        f.write(chunk(b"IEND", b""))


def stored_size(path):
    """(format, width, height) read from the file's own header."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\x89PNG"):
        w, h = struct.unpack(">II", data[16:24])
        return "png", w, h
    if data.startswith(b"BM"):
        w, h = struct.unpack("<ii", data[18:26])
        return "bmp", w, abs(h)
    if data.startswith(b"\xff\xd8"):
        i = 2
        while i < len(data):
            marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
            if marker in (0xC0, 0xC1, 0xC2):
                h, w = struct.unpack(">HH", data[i + 5:i + 9])
                return "jpg", w, h
            i += 2 + length
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        chunk = data[12:16]
        if chunk == b"VP8X":  # the canvas, less one, in 24 bits each
            w = int.from_bytes(data[24:27], "little") + 1
            h = int.from_bytes(data[27:30], "little") + 1
            return "webp", w, h
        if chunk == b"VP8 ":  # after the frame tag and start code, 14 bits each
            w, h = struct.unpack("<HH", data[26:30])
            return "webp", w & 0x3FFF, h & 0x3FFF
        if chunk == b"VP8L":  # after the signature byte, 14 bits each less one
            bits = int.from_bytes(data[21:25], "little")
            return "webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
    if data[4:12] == b"ftypavif":
        i = data.find(b"ispe")
        if i > 0:
            w, h = struct.unpack(">II", data[i + 8:i + 16])
            return "avif", w, h
    raise Failure(f"{path}: not a PNG, BMP, JPEG, WebP or AVIF")


# --------------------------------------------------------------------------
# the desktop: X server, window manager, the program
# --------------------------------------------------------------------------


class Desktop:
    def __init__(self, program, work, args=()):
        self.work = work
        self.procs = []
        env = os.environ.copy()
        for name in ("home", "runtime", "tmp", "config", "cache", "data"):
            os.makedirs(os.path.join(work, name), mode=0o700)
        env.update(HOME=f"{work}/home", XDG_RUNTIME_DIR=f"{work}/runtime", TMPDIR=f"{work}/tmp",
                   XDG_CONFIG_HOME=f"{work}/config", XDG_CACHE_HOME=f"{work}/cache",
                   XDG_DATA_HOME=f"{work}/data", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   GTK_A11Y="atspi")
        env.pop("NO_AT_BRIDGE", None)  # it would hide the program from the tree
        env.pop("WAYLAND_DISPLAY", None)
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"], env, pass_fds=(write_end,))
        os.close(write_end)
        display = b""
        end = time.monotonic() + 10
        while not display.endswith(b"\n") and time.monotonic() < end:
            display += os.read(read_end, 16)
        os.close(read_end)
        env["DISPLAY"] = ":" + display.decode().strip()
        self.env = env
        os.environ.update(env)  # for the accessibility client in this process
        # Generous: on a loaded machine (two sanitizer runs side by side) openbox
        # has taken more than ten seconds to come up, and has been seen not to
        # come up at all; one that ended is started again, and what it said is
        # kept for the failure.
        self.wm_errors = tempfile.TemporaryFile()
        self.wm = self.start(["openbox"], env, stderr=self.wm_errors)
        starts = 1

        def wm_up():
            nonlocal starts
            if self.run(["wmctrl", "-m"], check=False) == 0:
                return True
            if self.wm.poll() is not None and starts < 3:
                starts += 1
                self.wm = self.start(["openbox"], env, stderr=self.wm_errors)
            return False

        try:
            poll("the window manager", wm_up, 60.0)
        except Failure:
            self.wm_errors.seek(0)
            said = self.wm_errors.read().decode(errors="replace").strip()
            raise Failure(f"no window manager after {starts} start(s) of openbox "
                          f"(exit status {self.wm.poll()}): {said[-500:]}")
        # What the program says on standard error (a sanitizer's report
        # above all) is kept, to be shown if a step fails.
        self.app_errors = tempfile.TemporaryFile()
        self.app = self.start([program, *args], env, stderr=self.app_errors)

    def start(self, argv, env, stderr=subprocess.DEVNULL, **kw):
        p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr, **kw)
        self.procs.append(p)
        return p

    def run(self, argv, check=True):
        r = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed")
        return r.returncode if not check else r.stdout.decode()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()

    def screenshot(self, path):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        root = Gdk.get_default_root_window()
        pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        pixbuf.savev(path, "png", [], [])
        return pixbuf

    # real input through the X server
    def click(self, x, y, button=1):
        # GTK takes a click only on a widget it has seen the pointer enter:
        # move, let the server report the pointer there, then click.
        self.run(["xdotool", "mousemove", str(x), str(y)])
        poll("the pointer", lambda: f"x:{x} y:{y} " in self.run(["xdotool", "getmouselocation"]))
        self.run(["xdotool", "click", str(button)])

    def keys(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "8", text])

    def focus_window(self, title):
        wid = poll(f"window {title!r}",
                   lambda: self.run(["xdotool", "search", "--name", f"^{title}$"], check=False) == 0
                   and self.run(["xdotool", "search", "--name", f"^{title}$"]).split()[0])
        self.run(["xdotool", "windowactivate", wid], check=False)
        self.run(["xdotool", "windowfocus", wid])
        return wid


class PreviewWrites:
    """Counts the program's writes of its preview JPEG: one per rescale that
    yields a picture, so the count tells how many rescales an action made.
    Each is written beside the preview and renamed over it once whole."""

    def __init__(self, folder, env):
        self.count = 0
        self.proc = subprocess.Popen(["inotifywait", "-m", "-e", "moved_to", "--format", "%f",
                                      folder], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        # It says when its watch is in place; nothing before that counts.
        try:
            poll("the file watch", lambda: "Watches established" in self.proc.stderr.readline())
        except BaseException:
            self.stop()
            raise
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.strip() == "redimgtp.jpg":
                self.count += 1

    def expect(self, what, writes):
        poll(f"{what}: {writes} preview write(s)", lambda: self.count >= writes, 10)
        # More writes than asked for would come at the program's next idle
        # time: a negative check, so give them a moment to show.
        time.sleep(0.3)
        if self.count != writes:
            raise Failure(f"{what}: {self.count} rescales, {writes} expected")
        self.count = 0

    def stop(self):
        """Ends the watch; harmless when it has ended already."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --------------------------------------------------------------------------
# the accessibility tree
# --------------------------------------------------------------------------


class Tree:
    def __init__(self):
        import pyatspi
        self.at = pyatspi
        self.app = poll("the program on the accessibility bus", self._find_app, 20)

    def _find_app(self):
        for app in self.at.Registry.getDesktop(0):
            if app is not None and app.name == "vlqimed":
                return app
        return None

    def nodes(self, root=None):
        stack = [root or self.app]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            yield node
            try:
                stack.extend(reversed(list(node)))
            except Exception:
                pass

    def find(self, role, name=None, description=None, root=None):
        for node in self.nodes(root):
            try:
                if node.getRoleName() != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if description is not None and node.description != description:
                    continue
                return node
            except Exception:
                continue
        return None

    def wait(self, role, name=None, description=None, root=None, timeout=10):
        return poll(f"{role} {name or description!r}",
                    lambda: self.find(role, name, description, root), timeout)

    def window(self, title, timeout=10):
        return poll(f"window {title!r}",
                    lambda: self.find("dialog", title) or self.find("file chooser", title)
                    or self.find("frame", title) or self.find("alert", title), timeout)

    @staticmethod
    def box(node):
        e = node.queryComponent().getExtents(0)
        return e.x, e.y, e.width, e.height

    def centre(self, node):
        x, y, w, h = self.box(node)
        return x + w // 2, y + h // 2

    def text(self, node):
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return node.name

    def focused(self, node):
        return node.getState().contains(self.at.STATE_FOCUSED)


# --------------------------------------------------------------------------
# the scenario
# --------------------------------------------------------------------------


class Scenario:
    def __init__(self, desktop, tree):
        self.d, self.t = desktop, tree
        self.writes = None
        self.frame = tree.window("VLQ image editor", 20)

    def labels(self):
        """The texts of the window's labels by their place in the panel that
        carries the buttons, read in one walk of the tree."""
        nodes = list(self.t.nodes(self.frame))
        panel = next((n for n in nodes if n.getRoleName() == "panel"
                      and self.t.find("push button", "Open - Apri ...", root=n)
                      and not any(c is not None and c.getRoleName() == "panel" for c in n)), None)
        if panel is None:
            return {}
        ox, oy = self.t.box(panel)[:2]
        found = {}
        for node in panel:
            if node is not None and node.getRoleName() == "label":
                x, y = self.t.box(node)[:2]
                found[(x - ox, y - oy)] = node.name
        return found

    def shown(self):
        at = self.labels()
        return {"name": at.get((168, 8)), "width": at.get((132, 64)),
                "height": at.get((132, 88)), "kb": at.get((132, 112)),
                "zoom": at.get((124, 248))}

    def expect(self, what, **want):
        def matches():
            now = self.shown()
            return all(now[k] == str(v) for k, v in want.items()) and now
        try:
            poll(what, matches, 10)
        except Failure:
            raise Failure(f"{what}: wanted {want}, shown {self.shown()}")

    def status_bar(self):
        """The window's status bar, found by its role as a screen reader
        finds it."""
        return self.t.wait("status bar", root=self.frame)

    def status_texts(self):
        """The texts the status bar gives, field by field from the left: its
        labels' whole texts, however narrow the field shows them."""
        bar = self.status_bar()
        labels = [n for n in bar if n is not None and n.getRoleName() == "label"
                  and n.getState().contains(self.t.at.STATE_SHOWING)]
        return [self.t.text(n) for n in sorted(labels, key=lambda n: self.t.box(n)[0])]

    def button(self, name=None, description=None):
        return self.t.wait("push button", name, description, self.frame)

    def press(self, node):
        self.d.click(*self.t.centre(node))

    def preview_kb(self):
        folders = [f for f in os.listdir(self.d.env["XDG_RUNTIME_DIR"]) if f.startswith("vlqimed-")]
        if len(folders) != 1:
            raise Failure(f"expected one private preview folder, found {folders}")
        self.preview_folder = os.path.join(self.d.env["XDG_RUNTIME_DIR"], folders[0])
        path = os.path.join(self.preview_folder, "redimgtp.jpg")
        return os.path.getsize(path) // 1024 if os.path.exists(path) else None

    def menu(self, title, item):
        self.press(self.t.wait("menu", title, root=self.frame))
        entry = self.t.wait("menu item", item, root=self.frame)
        poll(f"menu item {item!r} on screen", lambda: self.t.box(entry)[0] > 0)
        self.press(entry)

    def choose_in_file_dialog(self, title, path, select_all=False, confirm="Open"):
        dialog = self.t.window(title)
        self.d.focus_window(title)
        if not select_all:
            self.d.keys("ctrl+l")
        else:
            self.d.keys("ctrl+a")
        self.d.type(path)
        # GTK completes paths as they are typed: confirm only what was typed.
        poll("the typed path", lambda: any(
            n.getRoleName() == "text" and self.t.text(n) in (path, os.path.basename(path))
            for n in self.t.nodes(dialog)), 5)
        self.confirm(dialog, title, confirm)

    def confirm(self, dialog, title, button):
        """Clicks the dialog's button until the dialog goes. GTK's location
        field digests a typed path in the background and ignores a click
        that comes before it has; clicking again is harmless."""
        target = self.t.wait("push button", button, root=dialog)
        showing = lambda: dialog.getState().contains(self.t.at.STATE_SHOWING)
        for _ in range(20):
            self.press(target)
            try:
                poll(f"{title!r} to close", lambda: not showing(), 0.5)
                return
            except Failure:
                continue
        raise Failure(f"{title!r} stayed open after clicking {button!r}")

    # steps --------------------------------------------------------------

    def step1_starts(self):
        self.expect("starting labels", name="Open a file! - Apri un file!", width=0, height=0,
                    kb=0, zoom=100)

    def step2_open(self, photo):
        self.press(self.button("Open - Apri ..."))
        self.choose_in_file_dialog("Choose a file", photo)
        self.expect("opened photo", name=os.path.basename(photo), width=PHOTO_SIZE[0],
                    height=PHOTO_SIZE[1], kb=os.path.getsize(photo) // 1024, zoom=100)

    def after_rescale(self, what, w, h, zoom, writes=1):
        self.expect(what, width=w, height=h, zoom=zoom)
        # An empty result has no preview: 0 KB, whatever an earlier one left.
        self.expect(what + " (size of the preview JPEG)", kb=self.preview_kb() if w and h else 0)
        # One rescale per finished action; an empty result writes nothing.
        self.writes.expect(what, writes if w and h else 0)

    def stop_watching(self):
        if self.writes:
            self.writes.stop()

    def step3_rescale(self, readme_shot):
        self.preview_kb()
        self.writes = PreviewWrites(self.preview_folder, self.d.env)
        self.press(self.button("Web size"))
        self.after_rescale("Web size", 500, 375, 62)
        self.press(self.button(description="Zoom In - Ingrandisci"))
        self.after_rescale("Zoom In", 750, 562, 93)
        self.press(self.button(description="Zoom Out - Riduci"))
        self.after_rescale("Zoom Out", 500, 374, 62)
        self.menu("Edit", "Zoom In")
        self.after_rescale("Edit, Zoom In", 750, 561, 93)
        self.menu("Edit", "Zoom Out")
        self.after_rescale("Edit, Zoom Out", 500, 374, 62)
        self.menu("Edit", "Auto Size")
        self.after_rescale("Edit, Auto Size", 500, 375, 62)

        # The slider by keyboard: Tab until it has the focus.
        slider = self.t.wait("slider", root=self.frame)
        for _ in range(20):
            if self.t.focused(slider):
                break
            self.d.keys("Tab")
            try:
                poll("the focus on the slider", lambda: self.t.focused(slider), 0.2)
            except Failure:
                continue
        if not self.t.focused(slider):
            raise Failure("the slider never took the keyboard focus")
        self.d.keys("Home")
        self.after_rescale("Home", 0, 0, 0)
        self.d.keys("End")
        self.after_rescale("End", 1600, 1200, 200)
        self.d.keys("Left")
        self.after_rescale("Left arrow", 1592, 1194, 199)
        self.d.keys("Page_Up")  # a page is 20 either way; GTK picks the direction
        paged = int(poll("Page Up", lambda: self.shown()["zoom"] not in ("199", "")
                         and self.shown()["zoom"]))
        if paged not in (179, 200):
            raise Failure(f"Page Up went to {paged}")
        self.after_rescale("Page Up", 8 * paged, 6 * paged, paged)

        # The slider by mouse: the label follows the drag, the picture waits.
        x, y, w, h = self.t.box(slider)
        before = self.shown()
        self.d.run(["xdotool", "mousemove", str(x + w // 4), str(y + h // 2), "mousedown", "1"])
        grabbed = poll("the label to follow the thumb",
                       lambda: self.shown()["zoom"] != before["zoom"] and self.shown()["zoom"])
        self.d.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        poll("the label to follow the drag", lambda: self.shown()["zoom"] != grabbed)
        # A negative check cannot be polled for: give a wrongly routed
        # rescale, which would follow at the next idle time, room to show.
        time.sleep(0.3)
        during = self.shown()
        if (during["width"], during["height"]) != (before["width"], before["height"]) or \
                self.writes.count:
            raise Failure(f"rescaled during the drag: {before} -> {during}")
        self.d.run(["xdotool", "mouseup", "1"])
        percent = int(self.shown()["zoom"])
        self.after_rescale("drag released", PHOTO_SIZE[0] * percent // 100,
                           PHOTO_SIZE[1] * percent // 100, percent)

        self.press(self.button("Web size"))
        self.after_rescale("Web size again", 500, 375, 62)
        self.writes.stop()
        self.read_format_sizes()
        if readme_shot:
            self.d.screenshot(readme_shot)
            crop_to_window(readme_shot, self.t.box(self.frame))

    def read_format_sizes(self):
        """What the status bar says the result weighs as WebP and as AVIF, in
        KB, once the background work has found both."""
        def sizes():
            for text in self.status_texts():
                found = FORMAT_SIZES.fullmatch(text)
                if found:
                    return int(found[1]), int(found[2])
            return None
        try:
            self.format_kb = poll("the WebP and AVIF sizes", sizes, 30)
        except Failure:
            raise Failure(f"the status bar says {self.status_texts()}")
        print("the status bar says WebP %d KB, AVIF %d KB" % self.format_kb)

    def expect_format_size(self, path):
        """A saved WebP or AVIF weighs what the status bar said."""
        kb = os.path.getsize(path) // 1024
        said = self.format_kb[0 if path.endswith(".webp") else 1]
        if kb != said:
            raise Failure(f"{os.path.basename(path)}: {kb} KB, the status bar said {said} KB")

    def step4_save(self, folder):
        for name in ("web.png", "web.jpg", "web.bmp", "web.webp", "web.avif"):
            self.press(self.button("Save as - Salva con nome ..."))
            self.choose_in_file_dialog("Save your file - Salva il file",
                                       os.path.join(folder, name), select_all=True,
                                       confirm="Save")
            path = os.path.join(folder, name)
            poll(f"{name} written", lambda: os.path.exists(path))
            got = stored_size(path)
            if got != (name.split(".")[-1], 500, 375):
                raise Failure(f"{name} holds {got}")
            if got[0] in ("webp", "avif"):
                self.expect_format_size(path)
        # A name without extension takes the selected filter's.
        for filter_name, name in (("PNG (*.png)", "plain"), ("AVIF (*.avif)", "plain2")):
            self.press(self.button("Save as - Salva con nome ..."))
            dialog = self.t.window("Save your file - Salva il file")
            self.d.focus_window("Save your file - Salva il file")
            combo = poll("the filter list", lambda: self.t.find("combo box", root=dialog))
            self.press(combo)
            self.press(self.t.wait("menu item", filter_name, root=dialog))
            shown = filter_name.split()[0]
            poll(f"the {shown} filter", lambda: shown in (combo.name or self.t.text(combo)))
            self.d.focus_window("Save your file - Salva il file")
            self.d.keys("ctrl+a")
            self.d.type(os.path.join(folder, name))
            self.confirm(dialog, "Save your file - Salva il file", "Save")
            ext = shown.lower()
            path = os.path.join(folder, f"{name}.{ext}")
            poll(f"{name}.{ext} written", lambda: os.path.exists(path))
            if stored_size(path) != (ext, 500, 375):
                raise Failure(f"{name}.{ext} holds {stored_size(path)}")
            if ext == "avif":
                self.expect_format_size(path)

    def step5_about(self):
        self.menu("?", "About")
        about = self.t.window("About")
        texts = " ".join(self.t.text(n) for n in self.t.nodes(about) if n.getRoleName() == "label")
        if "VLQimed 1.1" not in texts:
            raise Failure(f"About box says {texts!r}")
        buttons = [n for n in self.t.nodes(about) if n.getRoleName() == "push button"]
        if [b.name for b in buttons] != ["OK"]:
            raise Failure(f"About box buttons: {[b.name for b in buttons]}")
        self.press(buttons[0])
        poll("the About box to close", lambda: self.t.find("dialog", "About") is None
             and self.t.find("alert", "About") is None)

    def step6_close(self):
        self.preview_kb()
        self.d.run(["wmctrl", "-c", "VLQ image editor"])
        try:
            status = self.d.app.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after its close box")
        if status != 0:
            raise Failure(f"exit status {status}")
        if os.path.exists(self.preview_folder):
            raise Failure("the private preview folder was left behind")


def crop_to_window(path, box):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    x, y, w, h = box
    # include the window manager's title bar above the client area
    top = max(0, y - 24)
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    image.new_subpixbuf(max(0, x - 1), top, w + 2, h + (y - top) + 1).savev(path, "png", [], [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--shots", default=None)
    parser.add_argument("--readme-shot", default=None)
    args = parser.parse_args()

    # A private session bus, so the accessibility bus starts with it and GTK
    # does not wait for one.
    if os.environ.get("VLQIMED_E2E_BUS") != "1":
        os.environ["VLQIMED_E2E_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

    work = tempfile.mkdtemp(prefix="vlqimed-e2e-")
    desktop = Desktop(os.path.abspath(args.program), work)
    step = "start"
    scenario = None
    try:
        tree = Tree()
        scenario = Scenario(desktop, tree)
        photo = os.path.join(work, "home", "holiday photo.png")
        write_png(photo, *PHOTO_SIZE)
        saved = os.path.join(work, "home", "saved")
        os.makedirs(saved)
        steps = [("1 start", scenario.step1_starts),
                 ("2 open", lambda: scenario.step2_open(photo)),
                 ("3 rescale", lambda: scenario.step3_rescale(args.readme_shot)),
                 ("4 save", lambda: scenario.step4_save(saved)),
                 ("5 about", scenario.step5_about),
                 ("6 close", scenario.step6_close)]
        for step, run in steps:
            started = time.monotonic()
            run()
            print(f"step {step}: ok ({time.monotonic() - started:.1f} s)")
        print("1 passed, 0 failed")
        return 0
    except Exception as e:  # any failure: say which step, keep a picture
        print(f"step {step}: FAILED: {e}", file=sys.stderr)
        try:
            desktop.app_errors.seek(0)
            said = desktop.app_errors.read().decode(errors="replace").splitlines()
            if said:
                print("the program's standard error, to its last 80 lines:", file=sys.stderr)
                print("\n".join(said[-80:]), file=sys.stderr)
        except Exception:
            pass  # no program was started
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            shot = os.path.join(args.shots, f"step-{step.replace(' ', '-')}.png")
            try:
                desktop.screenshot(shot)
                print(f"screenshot: {shot}", file=sys.stderr)
            except Exception as shot_error:
                print(f"no screenshot: {shot_error}", file=sys.stderr)
        print("0 passed, 1 failed")
        return 1
    finally:
        # A step that failed midway leaves its file watch running.
        if scenario:
            scenario.stop_watching()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
