#!/usr/bin/env python3
"""Writes the small seed files of the property-list and site-reply fuzz
targets into tests/fuzz/seeds/. Python's own plistlib writes the plists, so
the seeds do not come from the reader they feed. Run again after changing
it; the output is deterministic."""
import datetime
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def plists():
    # Shapes our own files have: lengths as texts, statuses as integers,
    # page sizes as dictionaries, the account values, a UTF-16 name.
    when = datetime.datetime(2026, 12, 14, 9, 30, 0)
    values = {
        "length": {"headFileLengthArray": ["1001", "1002"], "pageFileLengthArray": ["500", "500", "0014"]},
        "status": [0, 0, 2, 1],
        "pagesize": [{"width": "600.5", "height": "800", "number": "0"}, {"width": 595.0, "height": 842.0}],
        "account": {"mac_infor": "en1|a45e60c2110f", "firstRunDone": True, "count": -3, "limit": 2**40},
        "mixed": {"文档": "名称", "data": b"\x00\x01\xfe\xff", "date": when, "flag": False, "nested": [[{"k": []}]]},
        "empty_dict": {},
        "empty_array": [],
    }
    for name, value in values.items():
        write("fuzz_plist", name + ".xml", plistlib.dumps(value, fmt=plistlib.FMT_XML))
        write("fuzz_plist", name + ".bin", plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
    # plistlib writes equal strings once and refers to them: one string
    # used many times, within the bound and far past it once expanded.
    write("fuzz_plist", "shared_within.bin", plistlib.dumps(["s" * 1024] * 100, fmt=plistlib.FMT_BINARY))
    write("fuzz_plist", "shared_string.bin", plistlib.dumps(["s" * 4096] * 1000, fmt=plistlib.FMT_BINARY))


def info(heads, pages, code="12345", count=None):
    count = len(pages) if count is None else count
    s = ('<?xml version="1.0" encoding="UTF-8"?>\n<root>\n<p_id>7001</p_id>\n<p_code>%s</p_code>\n'
         '<p_ebthost>http://pieces.example</p_ebthost>\n<p_swf>swf7001</p_swf>\n'
         '<p_pagecount>%d</p_pagecount>\n<p_struct>\n' % (code, count))
    for n, length in heads:
        s += '<h n="%d">%s</h>\n' % (n, length) if length is not None else '<h n="%d"/>\n' % n
    for n, fields in pages:
        s += '<p n="%d">' % n + "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields) + "</p>\n"
    return s + "</p_struct>\n</root>"


def page(e, w="600", h="800", l="500", p=None):
    fields = [] if e is None else [("e", e)]
    return fields + [("p", p or "1"), ("w", w), ("h", h), ("l", l)]


def site_replies():
    docs = {
        "one_head": info([(1, "1001")], [(1, page("1"))]),
        "lenient_values": info([(1, "1001"), (2, "1002")],
                               [(1, page("1", w="600.5", h="0014", l="05")), (2, page("02")), (3, page(None))]),
        "skipped_head": info([(1, "1001"), (2, None), (3, "1003")], [(1, page("1")), (2, page("3"))]),
        "no_struct": '<?xml version="1.0"?><root><p_code>1</p_code><p_ebthost>https://h.example:8443/x</p_ebthost>'
                     '<p_swf>s</p_swf><p_pagecount>0</p_pagecount><p_struct/></root>',
    }
    for name, text in docs.items():
        write("fuzz_doc_information", name + ".xml", text)
    replies = {
        "attributes_and_text": '<root><a x="1" y="2">text</a><b/><c>one</c><c>two</c></root>',
        "cdata_and_entities": '<?xml version="1.0"?><r><t><![CDATA[<not markup>]]></t><u>&amp;&lt;&#x6587;</u></r>',
        "nested_lists": "<r><l><i n=\"1\"><j>a</j></i><i n=\"2\"><j>b</j><j>c</j></i></l></r>",
    }
    for name, text in replies.items():
        write("fuzz_xml_dictionary", name + ".xml", text)


if __name__ == "__main__":
    plists()
    site_replies()
