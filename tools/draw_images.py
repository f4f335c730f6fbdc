#!/usr/bin/python3
"""Draws the program's three built-in XPM images into src/images/.

    python3 tools/draw_images.py          # (re)writes the three files
    python3 tools/draw_images.py --check  # fails unless they match

Pure Python, no imaging library: shapes are rasterised with 8x8
supersampling, partly covered pixels become the softened edge shades, and the
palette is brought to the exact number of colour entries each image has by
merging the closest shades. The colours the pictures are named by are painted
flat, so whole pixels keep them exactly, and the merging never touches them.
"""

import math
import os
import sys

SS = 8  # subsamples per pixel side
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "src", "images"))


def hexrgb(h):
    h = h.lstrip("#")
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def grey(v):
    v = max(0, min(255, round(v)))
    return (v, v, v)


def coverage(inside, x, y):
    """Fraction of pixel (x, y) for which inside(px, py) holds."""
    n = 0
    for j in range(SS):
        for i in range(SS):
            if inside(x + (i + 0.5) / SS, y + (j + 0.5) / SS):
                n += 1
    return n / (SS * SS)


def rounded_rect(x0, y0, x1, y1, r):
    """Inside test for a rectangle [x0, x1) x [y0, y1) with corner radius r."""

    def inside(px, py):
        if not (x0 <= px < x1 and y0 <= py < y1):
            return False
        cx = min(max(px, x0 + r), x1 - r)
        cy = min(max(py, y0 + r), y1 - r)
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r

    return inside


def polygon(points):
    def inside(px, py):
        result = False
        n = len(points)
        for k in range(n):
            xa, ya = points[k]
            xb, yb = points[(k + 1) % n]
            if (ya > py) != (yb > py):
                if px < xa + (py - ya) * (xb - xa) / (yb - ya):
                    result = not result
        return result

    return inside


def reduce_palette(colours, target, keep):
    """Merges the closest colours (not those in keep) until target remain.
    Returns a mapping from every colour to its representative."""
    groups = {c: [c] for c in colours}
    rep = {c: c for c in colours}

    def dist(a, b):
        return sum((a[i] - b[i]) ** 2 for i in range(3))

    while len(groups) > target:
        free = [c for c in groups if c not in keep]
        best = None
        for i, a in enumerate(free):
            for b in free[i + 1:]:
                d = dist(a, b)
                if best is None or d < best[0]:
                    best = (d, a, b)
        _, a, b = best
        members = groups.pop(a) + groups.pop(b)
        merged = tuple(round(sum(m[i] for m in members) / len(members)) for i in range(3))
        if merged in groups:
            members += groups.pop(merged)
        groups[merged] = members
        for m in members:
            rep[m] = merged
    return rep, list(groups)


def make_xpm(name, pixels, width, height, cpp, colours_wanted, keep=()):
    """pixels: rows of (r, g, b) or None for transparent. Returns the file's
    text; every colour in keep must be drawn and stays exact."""
    used = sorted({p for row in pixels for p in row if p is not None})
    missing = sorted(set(keep) - set(used))
    if missing:
        names = ", ".join(f"#{c[0]:02X}{c[1]:02X}{c[2]:02X}" for c in missing)
        raise SystemExit(f"{name}: no pixel has {names}")
    rep, palette = reduce_palette(used, colours_wanted - 1, set(keep))
    palette.sort()
    if len(palette) != colours_wanted - 1:
        raise SystemExit(f"{name}: {len(palette) + 1} colours, {colours_wanted} wanted")
    chars = [chr(c) for c in range(33, 127) if chr(c) not in '"\\?']  # '?' would make trigraphs
    if cpp == 1:
        codes = chars[: len(palette)]
    else:
        codes = [a + b for a in chars for b in chars][: len(palette)]
    code = dict(zip(palette, codes))
    blank = " " * cpp
    lines = [f"{width} {height} {colours_wanted} {cpp}", f"{blank} c None"]
    for c in palette:
        lines.append(f"{code[c]} c #{c[0]:02X}{c[1]:02X}{c[2]:02X}")
    for row in pixels:
        lines.append("".join(blank if p is None else code[rep[p]] for p in row))
    body = ",\n".join(f'"{line}"' for line in lines)
    return (
        "/* XPM */\n"
        "/* Drawn by tools/draw_images.py; edit that script, not this file. */\n"
        f"static const char* {name}[] = {{\n{body}}};\n"
    )


# --------------------------------------------------------------------------
# the zoom buttons: a blue tile with a symbol cut out of it
# --------------------------------------------------------------------------

OUTLINE = hexrgb("#6C6C6C")


def zoom_tile(size, box, radius, top, bottom, cut, soft_range, pale=None):
    x0, y0, x1, y1 = box  # inclusive pixel bounds of the tile
    outer = rounded_rect(x0, y0, x1 + 1, y1 + 1, radius)
    inner = rounded_rect(x0 + 2, y0 + 2, x1 - 1, y1 - 1, max(radius - 2, 0.5))
    first, last = y0 + 2, y1 - 2  # the gradient's rows, inside the outline
    lo, hi = soft_range
    img = [[None] * size for _ in range(size)]
    soft = {}  # softened outline pixels: how light, 0 to 1
    for y in range(size):
        for x in range(size):
            if cut(x, y):
                continue
            cov = coverage(outer, x, y)
            if cov < 0.2:
                continue
            if coverage(inner, x, y) >= 0.5:
                # One shade per row: the first row is exactly top, the last
                # exactly bottom.
                t = (y - first) / (last - first)
                img[y][x] = lerp(top, bottom, t)
            elif cov >= 0.999 and x != x1:
                img[y][x] = OUTLINE
            else:
                # Softened outline: the corners by their coverage, the outer
                # right column by a sheen growing lighter down the tile.
                if x == x1 and cov >= 0.999:
                    soft[x, y] = 0.04 + 0.9 * (y - y0) / (y1 - y0)
                else:
                    soft[x, y] = min((1 - cov) / 0.8, 1.0)
    # Stretched so that the darkest softened pixel is exactly lo and the
    # lightest exactly hi.
    a, b = min(soft.values()), max(soft.values())
    for (x, y), v in soft.items():
        img[y][x] = grey(lo + (hi - lo) * (v - a) / (b - a))
    if pale:
        # Pale blues border the cut-out, softening its edges.
        for y in range(size):
            for x in range(size):
                p = img[y][x]
                if p is None or p == OUTLINE or p[2] < p[0] + 20:
                    continue
                near = {(dx, dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)
                        if (dx or dy) and cut(x + dx, y + dy)}
                if not near:
                    continue
                if (0, 1) in near or (1, 0) in near:
                    img[y][x] = pale[0]  # above or left of the cut
                elif (0, -1) in near or (-1, 0) in near:
                    img[y][x] = pale[2]  # below or right of the cut
                elif (1, 1) in near or (-1, 1) in near:
                    img[y][x] = pale[1]
                else:
                    img[y][x] = pale[3]
    return img


def draw_zoom_in():
    def plus(x, y):
        return (18 <= x <= 20 and 13 <= y <= 26) or (14 <= x <= 25 and 18 <= y <= 21)

    pale = [hexrgb(c) for c in ("#D1E1F8", "#C6DAF0", "#98BDEA", "#75A6E4")]
    img = zoom_tile(40, (2, 4, 37, 37), 5, hexrgb("#6EA1F9"), hexrgb("#025CAC"), plus,
                    (0x8E, 0xFC), pale)
    grads = {lerp(hexrgb("#6EA1F9"), hexrgb("#025CAC"), k / 29) for k in range(30)}
    return make_xpm("VLQimed_ZoomIn_XPM", img, 40, 40, 1, 64,
                    keep=grads | set(pale) | {OUTLINE, grey(0x8E), grey(0xFC)})


def draw_zoom_out():
    def minus(x, y):
        return 16 <= x <= 22 and 18 <= y <= 21

    img = zoom_tile(40, (8, 10, 29, 31), 4, hexrgb("#6EA1F9"), hexrgb("#045DAE"), minus,
                    (0x85, 0xFE))
    grads = {lerp(hexrgb("#6EA1F9"), hexrgb("#045DAE"), k / 17) for k in range(18)}
    return make_xpm("VLQimed_WxBitmapButton1_XPM", img, 40, 40, 1, 32,
                    keep=grads | {OUTLINE, grey(0x85), grey(0xFE)})


# --------------------------------------------------------------------------
# the window icon: three red lobes, a framed landscape and a pencil
# --------------------------------------------------------------------------


class Canvas:
    """RGBA canvas with supersampled shapes painted back to front."""

    def __init__(self, size):
        self.size = size
        n = size * SS
        self.sub = [[None] * n for _ in range(n)]

    def fill(self, inside, colour):
        n = self.size * SS
        for j in range(n):
            py = (j + 0.5) / SS
            for i in range(n):
                px = (i + 0.5) / SS
                if inside(px, py):
                    self.sub[j][i] = colour(px, py) if callable(colour) else colour

    def pixels(self, threshold=0.25):
        """Pixels at least threshold covered, their edges softened toward white."""
        out = []
        for y in range(self.size):
            row = []
            for x in range(self.size):
                cols = [self.sub[y * SS + j][x * SS + i] for j in range(SS) for i in range(SS)]
                cols = [c for c in cols if c is not None]
                if len(cols) < threshold * SS * SS:
                    row.append(None)
                else:
                    avg = tuple(sum(c[k] for c in cols) / len(cols) for k in range(3))
                    soften = 0.6 * (1 - len(cols) / (SS * SS))
                    row.append(lerp(avg, (255, 255, 255), soften))
            out.append(row)
        return out


def draw_icon():
    c = Canvas(32)
    red, dark, pale = hexrgb("#ED1E24"), hexrgb("#9E1014"), hexrgb("#F58A8D")
    wine = hexrgb("#8C0A3C")

    def lobe_colour(cx, cy, r):
        # The body is the pure red; only the rim shades, darker away from
        # the light and paler toward it. The light falls across the whole
        # picture, so no two lobes' rims repeat each other's shades: the
        # palette needs that many distinct ones.
        def colour(px, py):
            d = math.hypot(px - cx, py - cy) / r
            rim = min(1.0, (d - 0.45) / 0.6)
            if rim <= 0:
                return red
            fall = (0.6 * px + 0.8 * py) / 32
            shade = lerp(red, dark, rim * (0.6 + 0.5 * fall))
            side = ((px - cx) + (py - cy)) / r
            if side > 0:
                shade = lerp(shade, wine, min(1.0, rim * side))
            else:
                shade = lerp(shade, pale, min(1.0, -0.5 * rim * side))
            light = (cx + cy - r * 0.5 - (px + py)) / (r * 0.8)
            if light > 0:
                shade = lerp(shade, pale, min(0.7, light))
            return shade

        return colour

    lobes = [
        ([(11.8, 14.9), (0.0, 11.0), (0.0, 6.0), (2.0, 3.0), (6.0, 2.0), (10.0, 2.0)], (5, 7)),
        ([(20.2, 14.9), (32.0, 11.0), (32.0, 6.0), (30.0, 3.0), (26.0, 2.0), (22.0, 2.0)],
         (27, 7)),
        ([(16.0, 23.0), (24.0, 27.0), (23.0, 30.0), (16.0, 30.0), (9.0, 30.0), (8.0, 27.0)],
         (16, 28)),
    ]
    for pts, (cx, cy) in lobes:
        c.fill(polygon(pts), lobe_colour(cx, cy, 8))

    frame, sky, sun = hexrgb("#4D4D4D"), hexrgb("#4DC4FF"), hexrgb("#A6A64D")
    hill = hexrgb("#A6A6A6")

    def rect(x0, y0, x1, y1):
        return lambda px, py: x0 <= px < x1 and y0 <= py < y1

    # The frame darkens a little toward its lower right corner.
    c.fill(rect(7, 9, 23, 23),
           lambda px, py: lerp(frame, (20, 20, 20), max(0.0, (px + 1.3 * py - 35) / 30)))
    # The sky pales toward the top left; its lower right is the pure blue.
    c.fill(rect(8, 10, 22, 22),
           lambda px, py: lerp(sky, (255, 255, 255), max(0.0, (23 - py - 0.7 * px) / 30)))
    # The sun's upper rim catches a little light.
    c.fill(lambda px, py: math.hypot(px - 19.0, py - 12.5) <= 2.0,
           lambda px, py: lerp(sun, (255, 255, 160), max(0.0, (11.7 - py) / 2)))

    def hills(px, py):
        h1 = 19.5 - 3.0 * math.exp(-((px - 11.5) / 2.6) ** 2)
        h2 = 20.0 - 2.2 * math.exp(-((px - 18.0) / 2.4) ** 2)
        return 8 <= px < 22 and py < 22 and py >= min(h1, h2)

    def hill_outline(px, py):
        return hills(px, py) and not hills(px, py - 0.9)

    # The hills darken away from their ridges.
    c.fill(hills, lambda px, py: lerp(hill, (90, 90, 90), max(0.0, (py - 21 + 0.07 * px) / 5)))
    c.fill(hill_outline, frame)

    img = c.pixels()
    # The checkerboard sky: every other pixel inside the frame left clear,
    # where the sky (not the sun, hills or pencil) would show.
    for y in range(10, 22):
        for x in range(8, 22):
            if img[y][x] is not None and (x + y) % 2 == 1:
                p = img[y][x]
                if p[2] > 200 and p[1] > p[0] + 40:
                    img[y][x] = None

    # The pencil: from its point at the lower left to its end at upper right.
    tip, end = (19.0, 21.5), (26.0, 8.5)
    ux, uy = end[0] - tip[0], end[1] - tip[1]
    length = math.hypot(ux, uy)
    ux, uy = ux / length, uy / length
    nx, ny = -uy, ux

    def along(px, py):
        return (px - tip[0]) * ux + (py - tip[1]) * uy, (px - tip[0]) * nx + (py - tip[1]) * ny

    half, edge = 2.3, 0.9  # half the pencil's width; its outline's width
    cone, cap = 4.0, length - 2.6

    def pencil(px, py):
        s, t = along(px, py)
        if s < 0 or s > length:
            return False
        if s < cone:  # the sharpened point
            return abs(t) <= half * s / cone
        return abs(t) <= half

    # A thin diagonal drawn by coverage would have no pixel of its pure
    # colours, so the pencil is drawn pixel by pixel, by each pixel's centre.
    # The outline is wide enough to give every row a pixel of it.
    outline = hexrgb("#040404")
    drawn = [[None] * 32 for _ in range(32)]
    for y in range(32):
        for x in range(32):
            if not pencil(x + 0.5, y + 0.5):
                continue
            s, t = along(x + 0.5, y + 0.5)
            if s < 1.3:
                drawn[y][x] = (0, 0, 0)
            elif s < cone:
                drawn[y][x] = hexrgb("#CCCC99") if t < 0 else hexrgb("#999966")
            elif abs(t) > half - edge:
                drawn[y][x] = outline
            elif s > cap:
                drawn[y][x] = hexrgb("#FF0066") if s > cap + 1.3 else hexrgb("#990000")
            else:
                drawn[y][x] = hexrgb("#FFFF99") if t < 0.1 else hexrgb("#996600")
    # Pixels the pencil only grazes darken a little toward its outline; in
    # the sky's clear squares they take a shade between sky and outline.
    for y in range(32):
        for x in range(32):
            if drawn[y][x] is not None:
                img[y][x] = drawn[y][x]
                continue
            cov = coverage(pencil, x, y)
            if cov == 0:
                continue
            if img[y][x] is not None:
                img[y][x] = lerp(img[y][x], outline, 0.6 * cov)
            elif 8 <= x < 22 and 10 <= y < 22:
                img[y][x] = lerp(sky, outline, 0.6 * cov)

    img[0] = [None] * 32
    img[31] = [None] * 32
    keep = {red, sky, frame, sun, hill, outline, hexrgb("#FFFF99"), hexrgb("#996600"),
            hexrgb("#FF0066"), hexrgb("#990000"), hexrgb("#CCCC99"), hexrgb("#999966")}
    return make_xpm("Self_VLQimed_XPM", img, 32, 32, 2, 225, keep=keep)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        raise SystemExit(__doc__)
    stale = []
    for name, draw in (("VLQimed_ZoomIn_XPM", draw_zoom_in),
                       ("VLQimed_WxBitmapButton1_XPM", draw_zoom_out),
                       ("Self_VLQimed_XPM", draw_icon)):
        text = draw()
        path = os.path.join(OUT, name + ".xpm")
        if check:
            try:
                with open(path) as f:
                    same = f.read() == text
            except OSError:
                same = False
            if not same:
                stale.append(path)
        else:
            os.makedirs(OUT, exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            print(f"wrote {os.path.relpath(path)}")
    if stale:
        raise SystemExit("not what tools/draw_images.py draws: " + ", ".join(stale))


if __name__ == "__main__":
    main()
