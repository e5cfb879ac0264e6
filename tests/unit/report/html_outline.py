#!/usr/bin/env python3
"""Parses an HTML page with html5lib, strictly (any parse error fails), and prints a JSON outline
of what a reader of the page sees: texts of key elements, the elements and attributes that could
run or load something, and the sections and panels."""
import json
import sys

import html5lib


def text_of(element):
    return "".join(element.itertext()) if element is not None else None


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        doc = parser.parse(data)
    except html5lib.html5parser.ParseError as err:
        print(json.dumps({"parse_error": str(err)}))
        return
    every = list(doc.iter())
    outline = {
        "parse_error": None,
        "title": text_of(doc.find("head/title")),
        "h1": text_of(doc.find(".//h1")),
        "tags": sorted({e.tag for e in every if isinstance(e.tag, str)}),
        "scripts": [text_of(e) for e in every if e.tag == "script"],
        "handlers": sorted({a for e in every for a in e.attrib if a.lower().startswith("on")}),
        "sources": sorted({e.attrib[a] for e in every for a in e.attrib if a in ("src", "href")}),
        "sections": [e.attrib.get("id") for e in every if e.tag == "section"],
        "frameworks": len([e for e in every if e.attrib.get("class") == "framework"]),
        "badge": text_of(doc.find(".//section[@id='summary']/span")),
        "figures": [text_of(e) for e in doc.findall(".//div[@class='figure']/div")],
        "demo": text_of(doc.find(".//div[@id='demo-notice']")),
        "images": [text_of(e) for e in doc.findall(".//section[@id='images']//tr/td[1]/strong")],
        "trust": [text_of(e) for e in doc.findall(".//section[@id='images']//tr/td[3]/span")],
        "recommendations": [text_of(e) for e in doc.findall(".//div[@class='recommendation']")],
        "bars": [e.attrib.get("style") for e in doc.findall(".//div[@class='bar-track']/div")],
    }
    print(json.dumps(outline))


if __name__ == "__main__":
    main()
