#!/usr/bin/python3
"""What the metrics and page tests read back, printed as JSON.

  metrics_check.py prometheus FILE   families by the Prometheus text parser
  metrics_check.py openmetrics FILE  families by the OpenMetrics parser
  metrics_check.py page FILE         an HTML page's sections, tables and tags
  metrics_check.py png FILE [RRGGBB...]  a PNG's size, distinct colours and
                                         how many pixels have each colour named
"""
import html.parser
import json
import struct
import sys
import zlib


def families(path, parser):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for fam in parser(text):
        out.append({
            "name": fam.name,
            "type": fam.type,
            "help": fam.documentation,
            "unit": getattr(fam, "unit", ""),
            "samples": [{"name": s.name, "labels": s.labels,
                         "value": int(s.value) if float(s.value).is_integer() else s.value}
                        for s in fam.samples],
        })
    return out


class Page(html.parser.HTMLParser):
    """Sections (h2 heading, paragraphs' text, table rows as cell texts) and
    every start tag with its attribute names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sections = []
        self.tags = []
        self.text = []
        self.cell = None
        self.row = None
        self.capture = None  # "h1", "h2", "p" while inside one

    def handle_starttag(self, tag, attrs):
        self.tags.append({"tag": tag, "attrs": [a for a, _ in attrs]})
        if tag == "h2":
            self.sections.append({"heading": "", "paragraphs": [], "rows": []})
            self.capture = "h2"
        elif tag == "p":
            self.capture = "p"
            if self.sections:
                self.sections[-1]["paragraphs"].append("")
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.row is not None and self.cell is not None:
            self.row.append(self.cell.strip())
            self.cell = None
        elif tag == "tr" and self.row is not None:
            if self.sections:
                self.sections[-1]["rows"].append(self.row)
            self.row = None
        elif tag in ("h2", "p"):
            self.capture = None

    def handle_data(self, data):
        self.text.append(data)
        if self.cell is not None:
            self.cell += data
        if self.capture == "h2" and self.sections:
            self.sections[-1]["heading"] += data
        elif self.capture == "p" and self.sections and self.sections[-1]["paragraphs"]:
            self.sections[-1]["paragraphs"][-1] += data


def page(path):
    p = Page()
    with open(path, encoding="utf-8") as f:
        p.feed(f.read())
    p.close()
    return {"sections": p.sections, "tags": p.tags, "text": "".join(p.text)}


def png(path, wanted):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise SystemExit("only 8-bit RGB or RGBA without interlace")
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    counts = {}
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        for x in range(0, stride, bpp):
            key = "%02x%02x%02x" % (line[x], line[x + 1], line[x + 2])
            counts[key] = counts.get(key, 0) + 1
        prev = line
    return {"width": width, "height": height, "distinct": len(counts),
            "found": {w.lower(): counts.get(w.lower(), 0) for w in wanted}}


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "prometheus":
        from prometheus_client.parser import text_string_to_metric_families
        out = families(path, text_string_to_metric_families)
    elif mode == "openmetrics":
        from prometheus_client.openmetrics.parser import text_string_to_metric_families
        out = families(path, text_string_to_metric_families)
    elif mode == "page":
        out = page(path)
    elif mode == "png":
        out = png(path, sys.argv[3:])
    else:
        raise SystemExit("unknown mode " + mode)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
