#!/usr/bin/python3
"""Files handed to the program on its command line, as a file manager's
"Open with" hands them.

    open_from_command_line.py PROGRAM

Each case starts the program on a desktop of its own (X server, window
manager, session bus) and reads the window through the accessibility tree:
one picture opens as Open opens it, a name that is not UTF-8 too, a missing
file gets the Open's message and an empty window, several files open the
"Resize many" dialog listing them, and a panorama too wide for the display
opens with the status bar's note on its reduced preview.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import desktop_scenario as ds

# The widest side the display is asked to show, as the program bounds it.
MAX_SHOWN_SIDE = 32767

EMPTY = dict(name="Open a file! - Apri un file!", width=0, height=0, kb=0)


def said(tree, text):
    """The first text anywhere in the program that contains text."""
    for node in tree.nodes():
        try:
            if text in (node.name or "") or text in tree.text(node):
                return node
        except Exception:
            continue
    return None


def case_one(program, home):
    photo = os.path.join(home, "beach photo.png")
    ds.write_png(photo, 321, 123)
    return [photo], lambda s: s.expect("the picture given", name="beach photo.png", width=321,
                                       height=123, kb=os.path.getsize(photo) // 1024)


def case_not_utf8(program, home):
    photo = os.path.join(os.fsencode(home), b"caf\xe9 latin-1.png")
    ds.write_png(os.fsdecode(photo), 77, 41)
    return [photo], lambda s: s.expect("the picture with a Latin-1 name", width=77, height=41)


def case_missing(program, home):
    missing = os.path.join(home, "gone.jpg")

    def check(s):
        ds.poll("the Open's message", lambda: said(s.t, f'Cannot open "{missing}"'))
        s.expect("the empty window", **EMPTY)
    return [missing], check


def case_several(program, home):
    photos = []
    for i, size in enumerate(((60, 40), (41, 29), (90, 90))):
        photos.append(os.path.join(home, f"p{i}.png"))
        ds.write_png(photos[-1], *size)

    def check(s):
        dialog = s.t.window("Resize many - Ridimensiona molte")
        for photo in photos:
            ds.poll(f"{photo} listed", lambda: said(s.t, photo) if dialog else None)
        s.expect("the window's own picture untouched", **EMPTY)
    return photos, check


def case_panorama(program, home):
    # Wider than any pixmap the display can be asked for: the pane shows a
    # reduced copy, and the status bar says so, readably.
    photo = os.path.join(home, "panorama.png")
    width, height = 40000, 50
    ds.write_png(photo, width, height)
    factor = MAX_SHOWN_SIDE / width
    shown = f"{MAX_SHOWN_SIDE}x{int(height * factor)}"
    note = (f"Preview {shown}, reduced from {width}x{height} - "
            f"Anteprima {shown}, ridotta da {width}x{height}")

    def check(s):
        s.expect("the panorama", name="panorama.png", width=width, height=height)
        texts = ds.poll("the status bar's note", lambda: note in s.status_texts() and
                        s.status_texts(), 20)
        if texts != [note]:
            raise ds.Failure(f"the status bar says {texts}")
        # Its label sits inside the bar on screen.
        bx, by, bw, bh = s.t.box(s.status_bar())
        label = next(n for n in s.status_bar() if n is not None and s.t.text(n) == note)
        lx, ly, lw, lh = s.t.box(label)
        if not (bx <= lx and lx + lw <= bx + bw and by <= ly and ly + lh <= by + bh and lw > 0):
            raise ds.Failure(f"the note at {(lx, ly, lw, lh)}, outside the bar {(bx, by, bw, bh)}")
        # A window too narrow to show it whole cuts it short on screen; a
        # screen reader still has all of it.
        window = s.d.focus_window("VLQ image editor")
        s.d.run(["xdotool", "windowsize", window, "420", str(s.t.box(s.frame)[3])])
        ds.poll("the narrow window", lambda: s.t.box(s.status_bar())[2] < bw)
        narrow = s.t.box(s.status_bar())
        ds.poll("the note's label narrowed", lambda: s.t.box(label)[2] < lw)
        right = s.t.box(label)[0] + s.t.box(label)[2]
        if s.status_texts() != [note] or right > narrow[0] + narrow[2]:
            raise ds.Failure(f"in a narrow window the status bar gives {s.status_texts()} at "
                             f"{s.t.box(label)}, the bar at {narrow}")
    return [photo], check


CASES = {"one": case_one, "not-utf8": case_not_utf8, "missing": case_missing,
         "several": case_several, "panorama": case_panorama}


def run_case(program, name):
    work = tempfile.mkdtemp(prefix="vlqimed-cmdline-")
    files = os.path.join(work, "files")
    os.makedirs(files)
    args, check = CASES[name](program, files)
    desktop = None
    try:
        desktop = ds.Desktop(program, work, args)
        scenario = ds.Scenario(desktop, ds.Tree())
        check(scenario)
        return True
    except Exception as e:
        print(f"case {name}: FAILED: {e}", file=sys.stderr)
        if desktop:
            desktop.app_errors.seek(0)
            print(desktop.app_errors.read().decode(errors="replace")[-4000:], file=sys.stderr)
        return False
    finally:
        if desktop:
            desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    program = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2:
        # One case, inside a session bus of its own, so that the
        # accessibility bus starts with it and sees only this program.
        if os.environ.get("VLQIMED_E2E_BUS") != "1":
            os.environ["VLQIMED_E2E_BUS"] = "1"
            os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
        return 0 if run_case(program, sys.argv[2]) else 1
    passed = failed = 0
    for name in CASES:
        started = time.monotonic()
        env = dict(os.environ)
        env.pop("VLQIMED_E2E_BUS", None)
        ok = subprocess.run([sys.executable, __file__, program, name], env=env).returncode == 0
        print(f"case {name}: {'ok' if ok else 'FAILED'} ({time.monotonic() - started:.1f} s)")
        passed, failed = passed + ok, failed + (not ok)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
