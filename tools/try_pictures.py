#!/usr/bin/python3
"""Opens every picture of a folder in the real program, as a user would.

    try_pictures.py PROGRAM FOLDER [--out DIR] [--only TEXT] [--timeout S]

Starts its own X server, session bus and window manager (the desktop of
tests/e2e/desktop_scenario.py), launches PROGRAM, and for each file of
FOLDER, in name order: clicks Open, types the path into the GTK file chooser,
waits for the labels or a message, reads what any message box said (through
the accessibility tree) and closes it, clicks Web size, reads the labels
again, and keeps a screenshot of the window after the Open and after Web
size in DIR. A program that ended is noted and started again; one picture
that goes wrong never stops the run. At the end: a table, results.json and
results.tsv in DIR, and a summary line.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop_scenario as ds  # noqa: E402  (the shared desktop machinery)

FRAME_TITLE = "VLQ image editor"
CHOOSER_TITLE = "Choose a file"
PROGRESS_TITLE = "Open - Apri"
# Windows of the program that are neither a message nor the main window.
NOT_MESSAGES = {FRAME_TITLE, CHOOSER_TITLE, PROGRESS_TITLE}


def header_size(path):
    """The size the file's own header declares, where GdkPixbuf can tell."""
    try:
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        info = GdkPixbuf.Pixbuf.get_file_info(path)
        if info and info[0] is not None:
            return info[1], info[2]
    except Exception:
        pass
    return None


def peak_memory_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return None


class ProgramTree(ds.Tree):
    """The accessibility tree of one run of the program: after a restart the
    registry may still list the ended one under the same name."""

    def __init__(self, pid):
        self.pid = pid
        super().__init__()

    def _find_app(self):
        for app in self.at.Registry.getDesktop(0):
            try:
                if app is not None and app.name == "vlqimed" and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None


class Tryout:
    def __init__(self, program, work, out, timeout):
        self.program, self.out, self.timeout = program, out, timeout
        self.desktop = ds.Desktop(program, work)
        self.restarts = 0
        self.attach()

    # the program ----------------------------------------------------------

    def attach(self):
        self.tree = ProgramTree(self.desktop.app.pid)
        self.scenario = ds.Scenario(self.desktop, self.tree)
        self.frame = self.scenario.frame

    def alive(self):
        return self.desktop.app.poll() is None

    def restart(self):
        app = self.desktop.app
        if app.poll() is None:
            app.kill()
            app.wait(10)
        self.desktop.app = self.desktop.start([self.program], self.desktop.env)
        self.restarts += 1
        self.attach()

    # windows --------------------------------------------------------------

    def top_windows(self):
        found = []
        try:
            for window in self.tree.app:
                if window is None:
                    continue
                try:
                    showing = window.getState().contains(self.tree.at.STATE_SHOWING)
                    found.append((window.getRoleName(), window.name or "", window, showing))
                except Exception:
                    continue
        except Exception:
            pass
        return found

    def messages_showing(self):
        return [(role, name, w) for role, name, w, showing in self.top_windows()
                if showing and role != "frame" and (role == "alert" or name not in NOT_MESSAGES)]

    def window_text(self, window):
        texts = []
        for node in self.tree.nodes(window):
            try:
                role = node.getRoleName()
                if role in ("label", "text", "table cell", "list item", "paragraph"):
                    t = (self.tree.text(node) or "").strip()
                    if t and t not in texts:
                        texts.append(t)
            except Exception:
                continue
        return " | ".join(texts)

    def close_messages(self):
        """Reads and closes every message window; returns their texts."""
        said = []
        for _ in range(10):
            showing = self.messages_showing()
            if not showing:
                break
            role, name, window = showing[0]
            said.append(f"[{name}] {self.window_text(window)}")
            buttons = [n for n in self.tree.nodes(window) if n.getRoleName() == "push button"]
            button = next((b for b in buttons if b.name in ("OK", "_OK", "Close", "_Close")),
                          buttons[-1] if buttons else None)
            gone = lambda: window not in [w for _, _, w in self.messages_showing()]
            try:
                if button is not None:
                    self.scenario.press(button)
                else:
                    self.desktop.keys("Escape")
                ds.poll(f"message {name!r} to close", gone, 3)
            except ds.Failure:
                self.desktop.run(["wmctrl", "-c", name], check=False)
                time.sleep(0.5)
        return said

    def close_chooser(self):
        for role, name, window, showing in self.top_windows():
            if showing and name == CHOOSER_TITLE:
                try:
                    cancel = self.tree.wait("push button", "Cancel", root=window, timeout=2)
                    self.scenario.press(cancel)
                except Exception:
                    self.desktop.run(["wmctrl", "-c", CHOOSER_TITLE], check=False)

    def shot(self, path):
        try:
            self.desktop.screenshot(path)
            box = self.tree.box(self.frame) if self.alive() else (0, 0, 0, 0)
            if box[2] > 0 and box[3] > 0:  # else the whole screen tells more
                ds.crop_to_window(path, box)
            return path
        except Exception as e:
            return f"no screenshot: {e}"

    def status_text(self):
        texts = []
        for node in self.tree.nodes(self.frame):
            try:
                if node.getRoleName() == "status bar":
                    for sub in self.tree.nodes(node):
                        t = (self.tree.text(sub) or "").strip()
                        if t and t not in texts:
                            texts.append(t)
            except Exception:
                continue
        return " ".join(texts)

    # one picture ----------------------------------------------------------

    def wait_outcome(self, done):
        """Waits until done() holds, a message shows, or the program ends.
        Returns 'done', 'message', 'ended' or 'timeout'."""
        end = time.monotonic() + self.timeout
        while time.monotonic() < end:
            if not self.alive():
                return "ended"
            try:
                if done():
                    return "done"
            except Exception:
                pass
            if self.messages_showing():
                return "message"
            time.sleep(0.05)
        return "timeout"

    def stable_labels(self):
        """The labels once two reads in a row agree (they change in one turn
        of the program's loop, but the tree may lag behind)."""
        last = None
        for _ in range(20):
            now = self.scenario.shown()
            if now == last:
                return now
            last = now
            time.sleep(0.1)
        return last

    def open_chooser(self):
        """Clicks Open until the file chooser shows and has the focus: the
        program keeps one chooser and shows it again, so the tree may hold it
        before the window manager has mapped it."""
        for attempt in range(3):
            self.scenario.press(self.scenario.button("Open - Apri ..."))
            try:
                dialog = ds.poll("the file chooser on screen", lambda: next(
                    (w for role, name, w, showing in self.top_windows()
                     if showing and name == CHOOSER_TITLE), None), 10)
                self.desktop.focus_window(CHOOSER_TITLE)
                return dialog
            except ds.Failure:
                if attempt == 2:
                    raise
                self.close_chooser()
                time.sleep(0.5)

    def try_one(self, index, path):
        name = os.path.basename(path)
        r = {"file": name, "bytes": os.path.getsize(path), "header": header_size(path),
             "opened": False, "open_s": None, "open_labels": None, "web_labels": None,
             "messages": [], "web_messages": [], "status": "", "web_status": "",
             "alive": True, "restarted": False, "error": None, "shots": []}
        stem = f"{index:03d}-{os.path.splitext(name)[0]}".replace(" ", "_")
        if not self.alive():  # ended after the previous picture was done with
            r["restarted_before"] = self.desktop.app.returncode
            self.restart()
        try:
            before = self.scenario.shown()
            dialog = self.open_chooser()
            self.desktop.keys("ctrl+l")
            self.desktop.type(path)
            ds.poll("the typed path", lambda: any(
                n.getRoleName() == "text" and self.tree.text(n) in (path, name)
                for n in self.tree.nodes(dialog)), 5)
            started = time.monotonic()
            self.scenario.confirm(dialog, CHOOSER_TITLE, "Open")
            outcome = self.wait_outcome(lambda: self.scenario.shown()["name"] == name)
            r["open_s"] = round(time.monotonic() - started, 2)
            if outcome == "done":
                r["opened"] = True
                time.sleep(0.4)  # a warning logged with the picture shows at the next idle time
            elif outcome == "timeout":
                r["error"] = f"no labels and no message after {self.timeout} s"
            if not self.alive():
                raise ds.Failure("the program ended during the Open")
            r["messages"] = self.close_messages()
            r["open_labels"] = self.stable_labels()
            r["status"] = self.status_text()
            if r["opened"] is False and r["open_labels"]["name"] == name:
                r["opened"] = True  # the labels came with a message
            if not r["opened"] and r["open_labels"] != before:
                r["error"] = f"labels changed without the name: {before} -> {r['open_labels']}"
            r["shots"].append(self.shot(os.path.join(self.out, f"{stem}-open.png")))

            if r["opened"]:
                old = r["open_labels"]
                self.scenario.press(self.scenario.button("Web size"))
                outcome = self.wait_outcome(
                    lambda: self.scenario.shown()["width"] == "500"
                    and self.scenario.shown()["zoom"] != "")
                if not self.alive():
                    raise ds.Failure("the program ended during Web size")
                if outcome == "timeout":
                    r["error"] = f"Web size: labels stayed {old}"
                r["web_messages"] = self.close_messages()
                r["web_labels"] = self.stable_labels()
                r["web_status"] = self.status_text()
                r["shots"].append(self.shot(os.path.join(self.out, f"{stem}-web.png")))
        except Exception as e:  # any failure: note it, put the desktop back in order
            r["error"] = (r["error"] + "; " if r["error"] else "") + f"{type(e).__name__}: {e}"
            r["shots"].append(self.shot(os.path.join(self.out, f"{stem}-failed.png")))
            if self.alive():
                try:
                    self.close_chooser()
                    r["messages"] += self.close_messages()
                except Exception:
                    pass
        r["alive"] = self.alive()
        r["peak_mb"] = peak_memory_mb(self.desktop.app.pid)
        if not r["alive"]:
            r["exit_status"] = self.desktop.app.returncode
        if not r["alive"] or r["error"]:
            # A program that ended, or one whose window no longer answers as
            # expected, is started afresh for the next picture.
            try:
                if not r["alive"] or not self.scenario.shown().get("name"):
                    self.restart()
                    r["restarted"] = True
            except Exception as e:
                r["error"] = (r["error"] or "") + f"; restart: {e}"
        return r


def cell(labels, *keys):
    if not labels:
        return "-"
    return " ".join(str(labels.get(k)) for k in keys)


def size_check(r):
    """How the labels compare with the file's header: '=' the same size,
    'swapped' width and height exchanged (a turned photo), '!=' otherwise;
    and whether Web size gave 500 pixels of width at the same proportions."""
    o, w = r["open_labels"] or {}, r["web_labels"] or {}
    if not r["opened"] or not r["header"]:
        return ""
    try:
        got = (int(o["width"]), int(o["height"]))
    except (KeyError, TypeError, ValueError):
        return "?"
    hw, hh = r["header"]
    mark = "=" if got == (hw, hh) else "swapped" if got == (hh, hw) else "!="
    try:
        ww, wh = int(w["width"]), int(w["height"])
        mark += " web ok" if ww == 500 and abs(wh - got[1] * 500 / got[0]) <= 1 else " web !="
    except (KeyError, TypeError, ValueError, ZeroDivisionError):
        mark += " web ?"
    return mark


def print_table(results):
    head = f"{'#':>3} {'file':<44} {'header':>13} {'open s':>6} {'opened as (w h kb)':>20} " \
           f"{'web size (w h kb %)':>22} {'check':>12} {'alive':>5}  message / note"
    print(head)
    print("-" * len(head))
    for i, r in enumerate(results, 1):
        header = "x".join(map(str, r["header"])) if r["header"] else "?"
        opened = cell(r["open_labels"], "width", "height", "kb") if r["opened"] else "refused"
        web = cell(r["web_labels"], "width", "height", "kb", "zoom") if r["opened"] else "-"
        notes = r["messages"] + r["web_messages"]
        if r["status"]:
            notes.append("status: " + r["status"])
        if r["error"]:
            notes.append("ERROR: " + r["error"])
        if r.get("restarted_before") is not None:
            notes.append(f"had ended before this picture (exit status {r['restarted_before']}), "
                         "restarted")
        if r["restarted"]:
            notes.append(f"restarted (exit status {r.get('exit_status')})")
        note = " / ".join(notes)
        print(f"{i:>3} {r['file'][:44]:<44} {header:>13} {r['open_s'] or 0:>6.2f} {opened:>20} "
              f"{web:>22} {size_check(r):>12} {'yes' if r['alive'] else 'NO':>5}  {note[:400]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("folder")
    parser.add_argument("--out", default="try-pictures-out")
    parser.add_argument("--only", default=None, help="only files whose name holds this text")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds to wait for one Open or Web size")
    args = parser.parse_args()

    # A private session bus, so the accessibility bus starts with it.
    if os.environ.get("VLQIMED_E2E_BUS") != "1":
        os.environ["VLQIMED_E2E_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

    folder = os.path.abspath(args.folder)
    files = sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f))
                   and not f.startswith(".") and (args.only is None or args.only in f))
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vlqimed-try-")
    results = []
    tryout = None
    try:
        tryout = Tryout(os.path.abspath(args.program), work, out, args.timeout)
        for i, name in enumerate(files, 1):
            r = tryout.try_one(i, os.path.join(folder, name))
            results.append(r)
            state = "opened" if r["opened"] else "refused"
            print(f"[{i}/{len(files)}] {name}: {state} in {r['open_s']} s"
                  + ("" if r["alive"] else " - PROGRAM ENDED")
                  + (f" - {r['error']}" if r["error"] else ""), file=sys.stderr, flush=True)
            with open(os.path.join(out, "results.json"), "w") as f:
                json.dump(results, f, indent=1)
    finally:
        if tryout is not None:
            tryout.desktop.stop()
        shutil.rmtree(work, ignore_errors=True)

    with open(os.path.join(out, "results.tsv"), "w") as f:
        f.write("file\tbytes\theader\topened\topen_s\twidth\theight\tkb\tweb_width\tweb_height"
                "\tweb_kb\tweb_zoom\tcheck\talive\tmessages\tstatus\terror\n")
        for r in results:
            o, w = r["open_labels"] or {}, r["web_labels"] or {}
            f.write("\t".join(str(x) for x in (
                r["file"], r["bytes"], "x".join(map(str, r["header"] or ())), r["opened"],
                r["open_s"], o.get("width"), o.get("height"), o.get("kb"), w.get("width"),
                w.get("height"), w.get("kb"), w.get("zoom"), size_check(r), r["alive"],
                " / ".join(r["messages"] + r["web_messages"]), r["status"] or r["web_status"],
                r["error"] or "")) + "\n")
    print_table(results)
    opened = sum(r["opened"] for r in results)
    said = sum(1 for r in results if not r["opened"] and r["messages"])
    silent = sum(1 for r in results if not r["opened"] and not r["messages"] and r["alive"])
    ended = sum(1 for r in results if not r["alive"])
    errors = sum(1 for r in results if r["error"])
    print(f"pictures: {len(results)}, opened: {opened}, refused with a message: {said}, "
          f"refused without one: {silent}, program ended: {ended}, "
          f"restarts: {tryout.restarts if tryout else 0}, tool errors: {errors}")
    return 0 if ended == 0 and silent == 0 and errors == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
