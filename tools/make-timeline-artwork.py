#!/usr/bin/python3
"""Draws the timeline's artwork (playhead, end-of-pattern and marker images, section bodies), the
window background tile, the available-space bar and the surround panner's dish, puck and
speakers as PNG files into the LoopUI bundle's resources. Every shape is drawn here from plain
geometry, at 4x and averaged down for smooth edges; run it again after changing a shape:

    tools/make-timeline-artwork.py [output folder]

Images that the timeline draws at a point in its flipped view without setting them flipped
(the playhead, the marker images) appear mirrored top to bottom there, so they are stored
upside down: what is described below is how they look on screen.
"""

import os
import struct
import sys
import zlib

import numpy as np

SCALE = 4


def png_bytes(rgba):
    """PNG file bytes of an H x W x 4 uint8 array."""
    height, width, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


class Canvas:
    """Straight-alpha drawing at SCALE times the final size."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.rgb = np.zeros((height * SCALE, width * SCALE, 3))
        self.alpha = np.zeros((height * SCALE, width * SCALE))
        ys, xs = np.mgrid[0 : height * SCALE, 0 : width * SCALE]
        # Sample centres in final-pixel units.
        self.x = (xs + 0.5) / SCALE
        self.y = (ys + 0.5) / SCALE

    def paint(self, mask, colour, alpha=1.0):
        a = mask * alpha
        self.rgb = self.rgb * (1 - a[..., None]) + np.array(colour, float)[None, None, :] * a[..., None]
        self.alpha = self.alpha * (1 - a) + a

    def polygon(self, points):
        """Even-odd inside test of a closed polygon (final-pixel coordinates)."""
        inside = np.zeros(self.x.shape, bool)
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            crosses = (y1 > self.y) != (y2 > self.y)
            with np.errstate(divide="ignore", invalid="ignore"):
                at = x1 + (self.y - y1) * (x2 - x1) / (y2 - y1)
            inside ^= crosses & (self.x < at)
        return inside.astype(float)

    def rounded_rect(self, x0, y0, x1, y1, left_radius, right_radius):
        inside = (self.x >= x0) & (self.x <= x1) & (self.y >= y0) & (self.y <= y1)
        for radius, cx in ((left_radius, x0 + left_radius), (right_radius, x1 - right_radius)):
            if radius <= 0:
                continue
            side = (self.x < cx) if cx == x0 + radius else (self.x > cx)
            for cy in (y0 + radius, y1 - radius):
                corner = side & ((self.y < cy) if cy == y0 + radius else (self.y > cy))
                outside = (self.x - cx) ** 2 + (self.y - cy) ** 2 > radius**2
                inside &= ~(corner & outside)
        return inside.astype(float)

    def rgba(self, upside_down=False):
        h, w = self.height, self.width
        a = self.alpha.reshape(h, SCALE, w, SCALE).mean(axis=(1, 3))
        premultiplied = (self.rgb * self.alpha[..., None]).reshape(h, SCALE, w, SCALE, 3).mean(axis=(1, 3))
        with np.errstate(divide="ignore", invalid="ignore"):
            rgb = np.where(a[..., None] > 0, premultiplied / a[..., None], 0)
        out = np.dstack([np.clip(np.round(rgb), 0, 255), np.clip(np.round(a * 255), 0, 255)]).astype(np.uint8)
        return out[::-1] if upside_down else out


def playhead():
    # A handle pointing down at the playhead line, 11 x 9.
    c = Canvas(11, 9)
    outline = [(0.5, 0.5), (10.5, 0.5), (10.5, 4.0), (5.5, 8.8), (0.5, 4.0)]
    inner = [(1.5, 1.5), (9.5, 1.5), (9.5, 3.6), (5.5, 7.4), (1.5, 3.6)]
    c.paint(c.polygon(outline), (20, 20, 24))
    c.paint(c.polygon(inner), (236, 238, 242))
    return c.rgba(upside_down=True)


def end_of_pattern():
    # A dark red pennant hanging from the ruler's top edge, 9 x 12 (the beats ruler draws it set
    # flipped, so it is stored upright).
    c = Canvas(9, 12)
    c.paint(c.polygon([(0.5, 0.0), (8.5, 0.0), (8.5, 7.0), (4.5, 11.5), (0.5, 7.0)]), (90, 14, 14))
    c.paint(c.polygon([(1.5, 1.0), (7.5, 1.0), (7.5, 6.6), (4.5, 10.0), (1.5, 6.6)]), (160, 38, 38))
    return c.rgba()


def marker(fill, edge, pressed):
    # A tag standing on the row's bottom edge with its point down, 9 x 12; pressed tags are darker.
    c = Canvas(9, 12)
    shade = 0.72 if pressed else 1.0
    c.paint(c.polygon([(0.5, 0.5), (8.5, 0.5), (8.5, 8.0), (4.5, 11.8), (0.5, 8.0)]), edge)
    c.paint(c.polygon([(1.5, 1.5), (7.5, 1.5), (7.5, 7.6), (4.5, 10.4), (1.5, 7.6)]), tuple(v * shade for v in fill))
    # A small highlight along the top of the face.
    c.paint(c.polygon([(1.5, 1.5), (7.5, 1.5), (7.5, 2.5), (1.5, 2.5)]), (255, 255, 255), 0.35 * shade)
    return c.rgba(upside_down=True)


def section(left_round, right_round):
    # A nine-part section body, 18 x 18 (6-pixel corners): a green face with a darker outline and
    # a light top edge; the named ends rounded.
    c = Canvas(18, 18)
    lr, rr = (5.0 if left_round else 0.0), (5.0 if right_round else 0.0)
    c.paint(c.rounded_rect(0.0, 0.0, 18.0, 18.0, lr, rr), (70, 104, 92))
    c.paint(c.rounded_rect(1.0, 1.0, 17.0, 17.0, max(lr - 1, 0), max(rr - 1, 0)), (146, 198, 177))
    c.paint(c.rounded_rect(1.0, 1.0, 17.0, 3.0, max(lr - 1, 0), max(rr - 1, 0)), (255, 255, 255), 0.3)
    return c.rgba()


def metal_texture():
    # The window background tile, 545 x 77 and opaque: a light neutral grey brushed along its
    # width, a little darker towards the bottom. The window stretches it to its own height, so
    # neighbouring rows differ only a little. The brushing wraps round, so tiles set side by side
    # meet without a seam; the noise is seeded, so every run draws the same tile.
    width, height = 545, 77
    rng = np.random.default_rng(54577)
    noise = rng.normal(0.0, 1.0, (height + 4, width))
    strokes = 64
    brushed = sum(np.roll(noise, k, axis=1) for k in range(strokes)) / np.sqrt(strokes)
    brushed = sum(brushed[k : k + height] for k in range(5)) / np.sqrt(5)
    shade = 206.0 - 10.0 * np.arange(height)[:, None] / (height - 1)
    grey = np.clip(np.round(shade + 1.2 * brushed), 0, 255)
    alpha = np.full((height, width), 255.0)
    return np.dstack([grey, grey, grey, alpha]).astype(np.uint8)


def disc_bar(face, edge):
    # A three-part bar, 30 x 12 (10-pixel caps): a rounded body with a darker outline and a light
    # top edge. The background is a sunken grey groove, the fill a blue body drawn over it.
    c = Canvas(30, 12)
    c.paint(c.rounded_rect(0.0, 0.0, 30.0, 12.0, 5.0, 5.0), edge)
    c.paint(c.rounded_rect(1.0, 1.0, 29.0, 11.0, 4.0, 4.0), face)
    c.paint(c.rounded_rect(1.0, 1.0, 29.0, 3.5, 4.0, 4.0), (255, 255, 255), 0.3)
    return c.rgba()


def disc(c, cx, cy, radius):
    return ((c.x - cx) ** 2 + (c.y - cy) ** 2 <= radius**2).astype(float)


def surround_display():
    # The panner's dish, 128 x 128: a dark disc with a lighter rim, rings at half and full
    # radius and the two axes, drawn stretched over the dish's place in the view.
    c = Canvas(128, 128)
    centre = 64.0
    c.paint(disc(c, centre, centre, 63.5), (40, 44, 52))
    c.paint(disc(c, centre, centre, 61.5), (70, 76, 88))
    for radius in (60.5, 30.5):
        ring = disc(c, centre, centre, radius) - disc(c, centre, centre, radius - 1.0)
        c.paint(ring, (150, 158, 172), 0.6)
    axes = ((abs(c.x - centre) <= 0.5) | (abs(c.y - centre) <= 0.5)) & (disc(c, centre, centre, 60.5) > 0)
    c.paint(axes.astype(float), (150, 158, 172), 0.35)
    return c.rgba()


def surround_puck():
    # The pan position, 14 x 14: a light ball with a dark edge.
    c = Canvas(14, 14)
    c.paint(disc(c, 7.0, 7.0, 6.8), (30, 30, 34))
    c.paint(disc(c, 7.0, 7.0, 5.6), (226, 230, 236))
    c.paint(disc(c, 5.8, 5.6, 2.2), (255, 255, 255), 0.6)
    return c.rgba()


def speaker(c, x0, brightness):
    # A loudspeaker seen from the front in a 20 x 20 cell from x0: a rounded cabinet with a cone.
    body = c.rounded_rect(x0 + 2.0, 1.0, x0 + 18.0, 19.0, 3.0, 3.0)
    c.paint(body, (30, 32, 38))
    level = 70 + 185 * brightness
    c.paint(c.rounded_rect(x0 + 3.0, 2.0, x0 + 17.0, 18.0, 2.0, 2.0), (level * 0.55, level * 0.6, level * 0.7))
    c.paint(disc(c, x0 + 10.0, 12.0, 4.6), (level, level, level))
    c.paint(disc(c, x0 + 10.0, 12.0, 1.8), (30, 32, 38))
    c.paint(disc(c, x0 + 10.0, 5.5, 1.6), (level, level, level))


def surround_speaker():
    # The on/off speaker, 20 x 20; dimmed speakers are drawn from it through the theme.
    c = Canvas(20, 20)
    speaker(c, 0.0, 1.0)
    return c.rgba()


def surround_speaker_levels():
    # The heads-up panner's speaker, 120 x 20: six cells from dark to fully lit.
    c = Canvas(120, 20)
    for level in range(6):
        speaker(c, 20.0 * level, level / 5.0)
    return c.rgba()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Frameworks", "LoopUI", "Sources", "Resources")
    images = {
        "playhead": playhead(),
        "EndOfPatternMarker": end_of_pattern(),
        "markerred": marker((196, 40, 40), (80, 10, 10), False),
        "PAA_SectionRounded": section(True, True),
        "PAA_SectionNotRounded": section(False, False),
        "PAA_SectionRoundedLeft": section(True, False),
        "PAA_SectionRoundedRight": section(False, True),
        "PAA_MetalTexture545x77": metal_texture(),
        "PAA_DiscMPBar_Bckgrnd": disc_bar((112, 116, 126), (52, 56, 64)),
        "PAA_DiscMPBar_FillNoAnim": disc_bar((88, 132, 214), (24, 44, 96)),
        "Pro_W_SurroundDisplay": surround_display(),
        "Pro_W_SurroundPuck": surround_puck(),
    }
    for name in ("L", "C", "R", "LS", "RS"):
        images["Pro_G_SurroundSpeakers_" + name] = surround_speaker()
        images["Pro_G_SurroundSpeakers_HUD_" + name] = surround_speaker_levels()
    for name, fill, edge in (
        ("markerclear", (232, 234, 238), (60, 64, 72)),
        ("markerblue", (88, 132, 214), (24, 44, 96)),
        ("markeryellow", (240, 206, 64), (104, 84, 10)),
    ):
        images[name] = marker(fill, edge, False)
        images[name + "_pressed"] = marker(fill, edge, True)
    for name, rgba in sorted(images.items()):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(rgba))


if __name__ == "__main__":
    main()
