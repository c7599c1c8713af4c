#!/usr/bin/env python3
"""Prints an XML document read from stdin as one line: each element as its
name, its attributes in [], and its children in () or its text after '=';
names of attributes sorted, texts and attribute values JSON-quoted. Exits
non-zero when the document is not well-formed."""
import json
import sys
import xml.etree.ElementTree as ElementTree


def outline(element):
    text = element.tag
    if element.attrib:
        text += "[" + " ".join(
            f"{name}={json.dumps(value, ensure_ascii=False)}"
            for name, value in sorted(element.attrib.items())) + "]"
    children = list(element)
    if children:
        text += "(" + ", ".join(outline(child) for child in children) + ")"
    elif element.text:
        text += "=" + json.dumps(element.text, ensure_ascii=False)
    return text


sys.stdout.write(outline(ElementTree.fromstring(sys.stdin.buffer.read())))
