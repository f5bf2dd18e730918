#!/usr/bin/env python3
"""Reads an OLE2 file with python3-olefile, the tests' oracle for the files
their writer makes, and prints its document properties as one JSON object.

usage: olefile_dump.py FILE [SOURCE-STREAM]
Texts stored as narrow strings are decoded with the set's code page; times
are ISO 8601 UTC; the edit time is in whole seconds, as olefile gives it.
"""
import datetime
import json
import sys

import olefile

CODECS = {1252: 'cp1252', 1251: 'cp1251', 65001: 'utf-8'}


def text(value, codepage):
    if value is None:
        return ''
    if isinstance(value, bytes):
        value = value.decode(CODECS.get(codepage, 'cp1252'))
    # olefile keeps the terminator of wide texts.
    return str(value).rstrip('\x00')


def when(value):
    if not isinstance(value, datetime.datetime):
        return None
    return value.replace(tzinfo=None).isoformat(timespec='seconds') + 'Z'


def number(value):
    return value if isinstance(value, int) else 0


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    meta = ole.get_metadata()
    # The code page is stored as a signed 16-bit number.
    cp = (meta.codepage & 0xFFFF) if meta.codepage else 1252
    cpd = (meta.codepage_doc & 0xFFFF) if meta.codepage_doc else 1252
    out = {
        'title': text(meta.title, cp),
        'subject': text(meta.subject, cp),
        'author': text(meta.author, cp),
        'keywords': text(meta.keywords, cp),
        'comments': text(meta.comments, cp),
        'template': text(meta.template, cp),
        'lastAuthor': text(meta.last_saved_by, cp),
        'revisionNumber': text(meta.revision_number, cp),
        'editTimeSeconds': number(meta.total_edit_time),
        'lastPrinted': when(meta.last_printed),
        'creationTime': when(meta.create_time),
        'lastSaveTime': when(meta.last_saved_time),
        'pageCount': number(meta.num_pages),
        'wordCount': number(meta.num_words),
        'characterCount': number(meta.num_chars),
        'applicationName': text(meta.creating_application, cp),
        'security': number(meta.security),
        'category': text(meta.category, cpd),
        'byteCount': number(meta.bytes),
        'lineCount': number(meta.lines),
        'paragraphCount': number(meta.paragraphs),
        'noteCount': number(meta.notes),
        'manager': text(meta.manager, cpd),
        'company': text(meta.company, cpd),
    }
    if len(sys.argv) > 2:
        props = ole.getproperties(sys.argv[2])
        value = props.get(4)
        out['source'] = text(value, props.get(1, 1252) & 0xFFFF) if isinstance(value, (bytes, str)) else ''
    print(json.dumps(out, sort_keys=True))


main()
