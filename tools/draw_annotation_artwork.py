#!/usr/bin/env python3
"""Draws the artwork of the annotation tools as SVG into resources/images.

Each tool button has a grey normal face and a blue selected face; the
palettes' shape buttons likewise. The images are vector drawings, so Qt
renders them sharp at any pixel ratio. Run from anywhere:
    python3 tools/draw_annotation_artwork.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "images")

GREY = "#555555"
SHAPE_GREY = "#666666"
BLUE = "#157FFB"


def svg(name, w, h, body):
    text = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'{body}\n</svg>\n')
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write(text)


def stroke(c, width=1.5, fill="none", fill_opacity=1):
    return (f'fill="{fill}" fill-opacity="{fill_opacity}" stroke="{c}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"')


# A capital A over the lower part of a 20 x 20 box: the letter the text
# markups are shown on.
def letter_a(c, top=3, bottom=13):
    return (f'<path d="M5 {bottom} L10 {top} L15 {bottom}" {stroke(c)}/>'
            f'<path d="M7 {(top + 2 * bottom) / 3:.1f} H13" {stroke(c)}/>')


def tool_faces():
    faces = {}
    # Import: an arrow coming down into a tray.
    faces["import_tool"] = lambda c: (
        f'<path d="M10 2 V12 M6 8 L10 12 L14 8" {stroke(c)}/>'
        f'<path d="M3 12 V17 H17 V12" {stroke(c)}/>')
    # Export: an arrow leaving a tray upwards.
    faces["export_tool"] = lambda c: (
        f'<path d="M10 12 V2 M6 6 L10 2 L14 6" {stroke(c)}/>'
        f'<path d="M3 12 V17 H17 V12" {stroke(c)}/>')
    # Save: a disk with its label and shutter.
    faces["save_tool"] = lambda c: (
        f'<path d="M3 3 H14 L17 6 V17 H3 Z" {stroke(c)}/>'
        f'<path d="M6 3 V7 H13 V3" {stroke(c, 1.2)}/>'
        f'<rect x="6" y="11" width="8" height="6" {stroke(c, 1.2)}/>')
    # Highlight: the letter on a translucent band of the face's colour.
    faces["highlight_tool"] = lambda c: (
        f'<rect x="2" y="8" width="16" height="7" rx="1" fill="{c}" fill-opacity="0.3"/>'
        + letter_a(c))
    # Underline: the letter and a straight line below it.
    faces["underline_tool"] = lambda c: letter_a(c) + f'<path d="M3 17 H17" {stroke(c)}/>'
    # Strike-out: the letter crossed by a line wider than it.
    faces["deleteline_tool"] = lambda c: letter_a(c, 4, 16) + f'<path d="M2 11 H18" {stroke(c)}/>'
    # Wavy line: the letter and a wave below it.
    faces["wavyline_tool"] = lambda c: letter_a(c) + (
        f'<path d="M2 17 q2 -3 4 0 t4 0 t4 0 t4 0" {stroke(c, 1.3)}/>')
    # Pen: a pen drawing a curl.
    faces["pen_tool"] = lambda c: (
        f'<path d="M8 13 L16 5 L18 7 L10 15 L7 16 Z" {stroke(c, 1.3)}/>'
        f'<path d="M2 18 c2 -3 4 1 6 -1" {stroke(c, 1.3)}/>')
    # Shape: a square overlapped by a circle.
    faces["shape_tool"] = lambda c: (
        f'<rect x="2.5" y="2.5" width="10" height="10" {stroke(c, 1.4)}/>'
        f'<circle cx="12.5" cy="12.5" r="5" {stroke(c, 1.4, c, 0.25)}/>')
    # Note: a sheet with a folded corner and two lines of text.
    faces["note_tool"] = lambda c: (
        f'<path d="M3 3 H17 V12 L12 17 H3 Z" {stroke(c, 1.4)}/>'
        f'<path d="M12 17 V12 H17" {stroke(c, 1.2)}/>'
        f'<path d="M6 7 H14 M6 10 H11" {stroke(c, 1.2)}/>')
    return faces


def shape_faces():
    return {
        "shape_rectangular": lambda c: f'<rect x="5" y="8" width="20" height="14" {stroke(c, 2)}/>',
        "shape_circle": lambda c: f'<ellipse cx="15" cy="15" rx="10" ry="8" {stroke(c, 2)}/>',
        "shape_straightline": lambda c: f'<path d="M6 24 L24 6" {stroke(c, 2)}/>',
        "shape_arrow": lambda c: f'<path d="M6 24 L23 7 M14 7 H23 V16" {stroke(c, 2)}/>',
    }


def main():
    for stem, draw in tool_faces().items():
        svg(f"{stem}_normal.svg", 20, 20, draw(GREY))
        svg(f"{stem}_select.svg", 20, 20, draw(BLUE))
    for stem, draw in shape_faces().items():
        svg(f"{stem}_normal.svg", 30, 30, draw(SHAPE_GREY))
        svg(f"{stem}_select.svg", 30, 30, draw(BLUE))

    # The palette button: a colour wheel of six sectors in the swatch's disc.
    colours = ["#FC3333", "#FBF937", "#A9D92B", "#23CCFD", "#3366CC", "#BB8CE7"]
    r, cx, cy = 10.5, 10.5, 10.5
    parts = []
    for i, col in enumerate(colours):
        a0 = math.radians(-90 + 60 * i)
        a1 = math.radians(-90 + 60 * (i + 1))
        x0, y0 = cx + r * math.cos(a0), cy + r * math.sin(a0)
        x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
        parts.append(f'<path d="M{cx} {cy} L{x0:.2f} {y0:.2f} A{r} {r} 0 0 1 {x1:.2f} {y1:.2f} Z" fill="{col}"/>')
    parts.append(f'<circle cx="{cx}" cy="{cy}" r="4" fill="#FFFFFF"/>')
    svg("icon_palette.svg", 21, 21, "".join(parts))

    # The pen cursor: a pen whose tip lies at (3, 15), white-edged so it
    # shows on dark pages too.
    pen = "M3 15 L4.5 10.5 L13 2 L16 5 L7.5 13.5 Z"
    svg("note_pen.svg", 20, 20,
        f'<path d="{pen}" fill="#FFFFFF" stroke="#FFFFFF" stroke-width="3" stroke-linejoin="round"/>'
        f'<path d="{pen}" fill="#333333" stroke="#000000" stroke-width="1" stroke-linejoin="round"/>'
        '<path d="M11.5 3.5 L14.5 6.5" stroke="#FFFFFF" stroke-width="1"/>')


if __name__ == "__main__":
    main()
