#!/usr/bin/env python3
"""Books at the opening's bounds, for bench_layout and for trying the reader.

  make_books.py docs HTMLDIR OUT.epub [--markup-mb N]
      Every .html file under HTMLDIR a chapter, in path order (the Python
      documentation gives 530 chapters, 48 MB). With --markup-mb the chapters
      are taken again in order until the book holds N MB of markup.
  make_books.py cjk OUT.epub [--mb N] [--verse]
      One chapter of N MB (default: just under 12 MiB) of Chinese text in
      paragraphs of a few hundred characters, or with --verse in lines of
      one to six (the costliest real text to lay out for its size).
  make_books.py latin OUT.epub [--mb N]
      One chapter of N MB (default: just under 12 MiB) of English-like
      prose in paragraphs of a few hundred words.
  make_books.py bigtype OUT.epub [--words N]
      One chapter of N words (default 2,000,000) at 2000 pt: a page per word.
  make_books.py pdf OUT.pdf [--pages N]
      A plain PDF of N pages (default 500,000) in a two-level page tree.
"""
import argparse
import os
import random
import zipfile

CONTAINER = """<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
"""


def write_epub(out, chapters, title):
    """chapters: list of (name, bytes). Names are kept under OEBPS/."""
    manifest = []
    spine = []
    for i, (name, _) in enumerate(chapters):
        manifest.append('<item id="c%d" href="%s" media-type="application/xhtml+xml"/>' % (i, name))
        spine.append('<itemref idref="c%d"/>' % i)
    opf = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">book</dc:identifier>'
           '<dc:title>%s</dc:title><dc:language>en</dc:language></metadata>'
           '<manifest>%s</manifest><spine>%s</spine></package>\n') % (title, "".join(manifest), "".join(spine))
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        for name, data in chapters:
            z.writestr("OEBPS/" + name, data, compress_type=zipfile.ZIP_DEFLATED)


def docs(args):
    files = []
    for root, dirs, names in os.walk(args.htmldir):
        dirs.sort()
        for n in sorted(names):
            if n.endswith(".html"):
                files.append(os.path.join(root, n))
    files.sort()
    chapters = []
    total = 0
    goal = args.markup_mb * 1000000 if args.markup_mb else None
    round_ = 0
    while True:
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            rel = os.path.relpath(path, args.htmldir).replace(os.sep, "_")
            if goal and total + len(data) > goal:
                break
            chapters.append(("r%d_%s" % (round_, rel), data))
            total += len(data)
        else:
            round_ += 1
            if goal and total < goal:
                continue
        break
    write_epub(args.out, chapters, "Documentation")
    print("%s: %d chapters, %.1f MB of markup" % (args.out, len(chapters), total / 1e6))


# Common characters, so the text is set the way a real Chinese book is.
HANZI = ("的一是不了人我在有他这中大来上个国到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后"
         "小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知"
         "民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新"
         "什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别"
         "处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受")
PUNCT = "，，，，。、；：！？"


def paragraphs(nbytes, seed, text):
    """Paragraphs of text(rng) while they fit in nbytes of UTF-8."""
    rng = random.Random(seed)
    parts = []
    size = 0
    while True:
        b = ("<p>" + text(rng) + "</p>\n").encode("utf-8")
        if size + len(b) > nbytes:
            return b"".join(parts)
        parts.append(b)
        size += len(b)


def cjk_text(nbytes, seed=1, verse=False):
    def text(rng):
        chars = []
        for _ in range(rng.randint(1, 6) if verse else rng.randint(80, 400)):
            chars.append(rng.choice(HANZI))
            if rng.random() < 0.08:
                chars.append(rng.choice(PUNCT))
        return "".join(chars) + "。"
    return paragraphs(nbytes, seed, text)


WORDS = ("the of and to in that was he it his with as for had on at by not be this which from but they were her "
         "all she there would their we him been has when who will more no if out so said what up its about into than "
         "them can only other new some could time these two may then do first any my now such like our over man me "
         "even most made after also did many before must through back years where much your way well down should "
         "because each just those people how too little state good very make world still own see men work long get "
         "here between both life being under never day same another know while last might us great old year off "
         "come since against go came right used take three").split()


def latin_text(nbytes, seed=1):
    return paragraphs(nbytes, seed,
                      lambda rng: " ".join(rng.choice(WORDS) for _ in range(rng.randint(40, 200))).capitalize() + ".")


def one_chapter(args, title, text):
    head = (b'<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
            b'<head><title>\xe7\xac\xac\xe4\xb8\x80\xe7\xab\xa0</title></head><body>\n')
    tail = b"</body></html>\n"
    goal = int(args.mb * 1048576) if args.mb else (12 << 20) - 4096
    data = head + text(goal - len(head) - len(tail)) + tail
    write_epub(args.out, [("chapter.xhtml", data)], title)
    print("%s: one chapter of %d bytes" % (args.out, len(data)))


def cjk(args):
    one_chapter(args, "CJK", lambda n: cjk_text(n, verse=args.verse))


def latin(args):
    one_chapter(args, "Latin", latin_text)


def bigtype(args):
    data = ("<html><head><style>body{font-size:2000pt}</style></head><body><p>"
            + "a " * args.words + "</p></body></html>").encode()
    write_epub(args.out, [("chapter.html", data)], "Big type")
    print("%s: one chapter of %d words" % (args.out, args.words))


def pdf(args):
    n = args.pages
    fan = 1000
    leaves = (n + fan - 1) // fan
    # Objects: 1 catalog, 2 root pages, 3 content, 4..4+leaves-1 kids nodes, then pages.
    first_node = 4
    first_page = first_node + leaves
    out = open(args.out, "wb")
    offsets = {}

    def obj(num, body):
        offsets[num] = out.tell()
        out.write(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    out.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    obj(1, b"<</Type/Catalog/Pages 2 0 R>>")
    kids = b" ".join(b"%d 0 R" % (first_node + i) for i in range(leaves))
    obj(2, b"<</Type/Pages/Count %d/Kids[%s]/MediaBox[0 0 612 792]>>" % (n, kids))
    stream = b"0 0 1 rg 72 72 468 648 re f"
    obj(3, b"<</Length %d>>\nstream\n%s\nendstream" % (len(stream), stream))
    for i in range(leaves):
        lo = i * fan
        hi = min(n, lo + fan)
        pk = b" ".join(b"%d 0 R" % (first_page + p) for p in range(lo, hi))
        obj(first_node + i, b"<</Type/Pages/Parent 2 0 R/Count %d/Kids[%s]>>" % (hi - lo, pk))
    for p in range(n):
        obj(first_page + p, b"<</Type/Page/Parent %d 0 R/Contents 3 0 R>>" % (first_node + p // fan))
    total = first_page + n
    xref = out.tell()
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % total)
    for num in range(1, total):
        out.write(b"%010d 00000 n \n" % offsets[num])
    out.write(b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (total, xref))
    out.close()
    print("%s: %d pages" % (args.out, n))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="kind", required=True)
    d = sub.add_parser("docs")
    d.add_argument("htmldir")
    d.add_argument("out")
    d.add_argument("--markup-mb", type=float)
    c = sub.add_parser("cjk")
    c.add_argument("out")
    c.add_argument("--mb", type=float)
    c.add_argument("--verse", action="store_true")
    la = sub.add_parser("latin")
    la.add_argument("out")
    la.add_argument("--mb", type=float)
    b = sub.add_parser("bigtype")
    b.add_argument("out")
    b.add_argument("--words", type=int, default=2000000)
    p = sub.add_parser("pdf")
    p.add_argument("out")
    p.add_argument("--pages", type=int, default=500000)
    args = ap.parse_args()
    {"docs": docs, "cjk": cjk, "latin": latin, "bigtype": bigtype, "pdf": pdf}[args.kind](args)


if __name__ == "__main__":
    main()
