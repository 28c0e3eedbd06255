#!/usr/bin/env python3
"""What real books need of the opening's bounds: for each EPUB, its markup
in MB (every spine entry counted each time it is listed), the deepest
nesting of elements in any chapter, and the engine tool's first-run layout
(`mutool draw -F txt -o /dev/null BOOK 1`, which lays out every chapter to
count the pages; its layout cache in /var/tmp/*.accel removed first) in
processor seconds (user and system; wall time moves with the machine's
load), with the seconds per MB of markup.

  book_measures.py BOOK.epub...

Nesting is counted as an HTML parser keeps its open elements: void
elements never nest, an end tag closes up to its own start tag (an end tag
with no start tag open is ignored), and <p> and <li> close an open one of
their kind. It is a measure of real books, not a check.
"""
import glob
import html.parser
import os
import resource
import posixpath
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
import zipfile

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
        "track", "wbr"}
SELF_CLOSING = {"p", "li", "dt", "dd", "option"}


class Depth(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.stack = []
        self.deepest = 0

    def handle_starttag(self, tag, attrs):
        if tag in VOID:
            return
        if tag in SELF_CLOSING and tag in self.stack[-3:]:
            while self.stack and self.stack.pop() != tag:
                pass
        self.stack.append(tag)
        self.deepest = max(self.deepest, len(self.stack))

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if tag in self.stack:
            while self.stack.pop() != tag:
                pass


def spine(book):
    with zipfile.ZipFile(book) as z:
        container = ET.fromstring(z.read("META-INF/container.xml"))
        opf_path = container.find(".//{*}rootfile").get("full-path")
        opf = ET.fromstring(z.read(opf_path))
        base = posixpath.dirname(opf_path)
        items = {i.get("id"): i.get("href") for i in opf.find("{*}manifest")}
        for ref in opf.find("{*}spine"):
            name = posixpath.normpath(posixpath.join(base, items[ref.get("idref")]))
            yield name, z.read(name)


def main():
    for book in sys.argv[1:]:
        size = 0
        deepest = (0, "")
        for name, data in spine(book):
            size += len(data)
            parser = Depth()
            parser.feed(data.decode("utf-8", "replace"))
            if parser.deepest > deepest[0]:
                deepest = (parser.deepest, name)
        for accel in glob.glob("/var/tmp/*.accel"):
            os.remove(accel)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run(["mutool", "draw", "-F", "txt", "-o", "/dev/null", book, "1"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        mb = size / 1e6
        print("%s: %.1f MB of markup, deepest nesting %d (%s); layout %.1f s of processor (%.1f s wall), "
              "%.3f s per MB" % (os.path.basename(book), mb, deepest[0], deepest[1], cpu, wall, cpu / mb if mb else 0))


if __name__ == "__main__":
    main()
