#!/usr/bin/env python3
"""Independent reading of what PDF files say about themselves, the oracle of
the document-information reader: qpdf reads each file (objects, trailer,
encryption) and this script applies the reader's rules to what qpdf saw.

    docinfo_oracle.py < jobs.json > expected.json

jobs.json: [{"file": PATH, "password": TEXT or null}, ...]. The output maps
each PATH to either {"skip": REASON} (qpdf cannot read the file) or

    {"version": 17, "level": 0..3, "pageCount": N, "qpdfWarnings": BOOL,
     "creationDate": ISO or null, "modDate": ISO or null,
     "fields": {"1": [PRESENT, TEXT], ..., "8": [...]}}

Rules applied (the reader's, written here from their description):
- Info entries /Title ... /ModDate (exact keys) are read; strings as text,
  a reference followed to its value (16 levels), any other value gives an
  empty text but counts as present. Text is decoded as a PDF text string
  (UTF-16BE with FE FF, UTF-8 with EF BB BF, else PDFDocEncoding).
- The catalog's XMP packet: without any Info value, Title, Subject, Author,
  Keywords, Creator and Producer come from dc:title, dc:description,
  dc:creator, pdf:Keywords, xmp:CreatorTool and pdf:Producer, the dates from
  xmp:CreateDate and xmp:ModifyDate. With Info values the packet counts only
  when it has an xmp:MetadataDate. In both cases Keywords becomes the
  combination of pdf:Keywords and dc:subject, and Author dc:creator.
- Dates: PDF dates "D:YYYYMMDDHHmmSSOHH'mm'" (missing parts default to the
  first month, day and zero time; without a zone the time is UTC, as the
  tests run with TZ=UTC), ISO 8601 dates of the packet; reported in UTC.
- Level: 0 not encrypted; 3 when strings are not encrypted (/StrF
  /Identity); else 2 when a user password is needed, 1 otherwise.
- /Count of the catalog's /Pages, 0 when negative or not an integer.
The script runs qpdf on two worker threads."""

import base64
import concurrent.futures
import datetime
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

QPDF_TIMEOUT = 60
MAX_REFERENCE_DEPTH = 16

STANDARD_KEYS = ["/Title", "/Subject", "/Author", "/Keywords", "/Creator", "/Producer",
                 "/CreationDate", "/ModDate"]

PDFDOC_HIGH = {
    0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB,
    0x1E: 0x02DA, 0x1F: 0x02DC, 0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026,
    0x84: 0x2014, 0x85: 0x2013, 0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A,
    0x8A: 0x2212, 0x8B: 0x2030, 0x8C: 0x201E, 0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018,
    0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01, 0x94: 0xFB02, 0x95: 0x0141,
    0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D, 0x9A: 0x0131, 0x9B: 0x0142,
    0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E, 0xA0: 0x20AC,
}

NS = {
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "dc": "http://purl.org/dc/elements/1.1/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
}
RDF = "{%s}" % NS["rdf"]
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"

# (namespace, local name, container) of the fields 1 to 8.
XMP_FIELDS = [("dc", "title", "langalt"), ("dc", "description", "langalt"), ("dc", "creator", "seq"),
              ("pdf", "Keywords", None), ("xmp", "CreatorTool", None), ("pdf", "Producer", None),
              ("xmp", "CreateDate", None), ("xmp", "ModifyDate", None)]


def qpdf(args, password):
    cmd = ["qpdf"]
    if password:
        cmd.append("--password=" + password)
    cmd += args
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=QPDF_TIMEOUT)
    except subprocess.TimeoutExpired:
        return 2, b""
    return r.returncode, r.stdout


# ---- PDF text and dates ------------------------------------------------------------

def pdfdoc_decode(data):
    return "".join(chr(PDFDOC_HIGH.get(b, b)) for b in data)


def text_of_bytes(data):
    if data[:2] == b"\xfe\xff":
        body = data[2:]
        if len(body) % 2:
            body = body[:-1]
        text = body.decode("utf-16-be", errors="surrogatepass")
        # Language escapes: ESC ... ESC.
        return re.sub("\x1b[^\x1b]*\x1b?", "", text)
    if data[:3] == b"\xef\xbb\xbf":
        return data[3:].decode("utf-8", errors="replace")
    return pdfdoc_decode(data)


def qpdf_string(value):
    """A qpdf JSON string value as text, or None when it is no string."""
    if not isinstance(value, str):
        return None
    if value.startswith("u:"):
        return value[2:]
    if value.startswith("b:"):
        try:
            return text_of_bytes(bytes.fromhex(value[2:]))
        except ValueError:
            return ""
    return None


def iso(dt):
    if dt is None:
        return None
    return dt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + \
        "%03dZ" % (dt.microsecond // 1000)


def pdf_date(text):
    m = re.match(r"^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?"
                 r"(?:(Z)|([+-])(\d{2})(?:'?(\d{2})'?)?)?", text or "")
    if not m:
        return None
    year = int(m.group(1))
    month = int(m.group(2) or 1)
    day = int(m.group(3) or 1)
    hour, minute, second = (int(m.group(i) or 0) for i in (4, 5, 6))
    offset = datetime.timedelta(0)
    if m.group(8):
        offset = datetime.timedelta(hours=int(m.group(9)), minutes=int(m.group(10) or 0))
        if m.group(8) == "-":
            offset = -offset
    try:
        local = datetime.datetime(year, month, day, hour, minute, second)
    except ValueError:
        return None
    utc = local - offset
    if utc.year < 1601:
        return None
    return utc.replace(tzinfo=datetime.timezone.utc)


def iso_date(text):
    m = re.match(r"^\s*(\d{4})(?:-(\d{2})(?:-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?"
                 r"(Z|[+-]\d{2}:?\d{2})?)?)?)?\s*$", text or "")
    if not m:
        return None
    year, month, day = int(m.group(1)), int(m.group(2) or 1), int(m.group(3) or 1)
    hour, minute, second = int(m.group(4) or 0), int(m.group(5) or 0), int(m.group(6) or 0)
    ms = int((m.group(7) or "0")[:3].ljust(3, "0"))
    try:
        dt = datetime.datetime(year, month, day, hour, minute, second, ms * 1000)
    except ValueError:
        return None
    zone = m.group(8)
    if zone and zone != "Z":
        digits = zone.replace(":", "")
        delta = datetime.timedelta(hours=int(digits[1:3]), minutes=int(digits[3:5]))
        dt = dt - delta if digits[0] == "+" else dt + delta
    if dt.year < 1601:
        return None
    return dt.replace(tzinfo=datetime.timezone.utc)


# ---- XMP ------------------------------------------------------------------------------

def element_value(el, container):
    """The value of a property element as the reader gives it."""
    for child in el:
        tag = child.tag
        if tag in (RDF + "Alt", RDF + "Seq", RDF + "Bag"):
            items = [li for li in child if li.tag == RDF + "li"]
            if tag == RDF + "Alt" and container == "langalt":
                chosen = None
                for li in items:
                    if (li.get(XML_LANG) or "").lower() == "x-default":
                        chosen = li
                        break
                if chosen is None:
                    unmarked = [li for li in items if li.get(XML_LANG) is None]
                    chosen = unmarked[0] if unmarked else (items[0] if items else None)
                return (chosen.text or "") if chosen is not None else ""
            if tag == RDF + "Alt":
                return (items[0].text or "") if items else ""
            return "; ".join(li.text for li in items if li.text)
    return el.text or ""


def xmp_property(root, prefix, local, container=None):
    """(found, value) of the first statement of the property in the packet."""
    name = "{%s}%s" % (NS[prefix], local)
    for el in root.iter():
        if el.tag == RDF + "Description" and name in el.attrib:
            return True, el.attrib[name]
        if el.tag == name:
            return True, element_value(el, container)
    return False, ""


def keyword_parts(text):
    parts = []
    for p in re.split("[;,]", text):
        p = p.strip(" \t\r\n\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14"
                    "\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f")
        if p and p not in parts:
            parts.append(p)
    return parts


def combined_keywords(keywords, subject):
    k = ";".join(keyword_parts(keywords))
    d = ";".join(keyword_parts(subject))
    if k and d and k != d:
        merged = []
        for p in (k + ";" + d).split(";"):
            p = p.strip()
            if p and p not in merged:
                merged.append(p)
        return "; ".join(merged)
    if k != d and subject:
        return subject
    return keywords


def apply_packet(packet, fields, dates, info_count):
    try:
        start = packet.find(b"<")
        root = ET.fromstring(packet[start:] if start >= 0 else packet)
    except ET.ParseError:
        return
    rdf = root if root.tag == RDF + "RDF" else root.find(".//" + RDF + "RDF")
    if rdf is None:
        return
    if info_count == 0:
        for i in range(6):
            found, value = xmp_property(rdf, *XMP_FIELDS[i])
            if found and value:
                fields[str(i + 1)] = [True, value]
        for i, key in ((6, "creationDate"), (7, "modDate")):
            found, value = xmp_property(rdf, *XMP_FIELDS[i])
            if found and value:
                dt = iso_date(value)
                fields[str(i + 1)] = [True, None]
                dates[key] = iso(dt)
    else:
        found, value = xmp_property(rdf, "xmp", "MetadataDate")
        if not found or not value:
            return
    _, keywords = xmp_property(rdf, "pdf", "Keywords")
    _, subject = xmp_property(rdf, "dc", "subject", "bag")
    result = combined_keywords(keywords, subject)
    if result:
        fields["4"] = [True, result]
    found, author = xmp_property(rdf, "dc", "creator", "seq")
    if found and author:
        fields["3"] = [True, author]


# ---- one file -------------------------------------------------------------------------

def resolve(objects, value, depth=0):
    if isinstance(value, str) and re.fullmatch(r"\d+ \d+ R", value):
        if depth >= MAX_REFERENCE_DEPTH:
            return None
        obj = objects.get("obj:" + value)
        if obj is None:
            return None
        return resolve(objects, obj.get("value"), depth + 1)
    return value


def read_file(path, password):
    rc, out = qpdf(["--json=2", "--json-key=qpdf", "--json-key=encrypt", "--json-stream-data=none", path],
                   password)
    if rc not in (0, 3):
        return {"skip": "qpdf cannot read the file (exit %d)" % rc}
    try:
        doc = json.loads(out)
    except ValueError:
        return {"skip": "qpdf gave no JSON"}
    head, objects = doc["qpdf"][0], doc["qpdf"][1]
    trailer = objects.get("trailer", {}).get("value", {})
    expected = {"qpdfWarnings": rc == 3, "fields": {}, "creationDate": None, "modDate": None}
    major, _, minor = (head.get("pdfversion") or "0.0").partition(".")
    expected["version"] = int(major or 0) * 10 + int((minor or "0")[:1] or 0)

    encrypt = doc.get("encrypt", {})
    level = 0
    if encrypt.get("encrypted"):
        level = 2 if password else 1
        enc = resolve(objects, trailer.get("/Encrypt"))
        if isinstance(enc, dict) and enc.get("/V", 0) >= 4 and enc.get("/StrF", "/Identity") == "/Identity":
            level = 3
    expected["level"] = level

    root = resolve(objects, trailer.get("/Root"))
    pages_count = 0
    metadata_ref = None
    if isinstance(root, dict):
        pages = resolve(objects, root.get("/Pages"))
        if isinstance(pages, dict):
            count = resolve(objects, pages.get("/Count"))
            if isinstance(count, int) and count > 0:
                pages_count = count
        meta = root.get("/Metadata")
        if isinstance(meta, str) and meta.endswith(" R"):
            metadata_ref = meta
    expected["pageCount"] = pages_count

    fields = expected["fields"]
    dates = {"creationDate": None, "modDate": None}
    info = resolve(objects, trailer.get("/Info"))
    info_count = 0
    if isinstance(info, dict):
        for i, key in enumerate(STANDARD_KEYS):
            if key not in info:
                continue
            info_count += 1
            value = resolve(objects, info[key])
            text = qpdf_string(value)
            if i >= 6:
                dt = pdf_date(text) if text is not None else None
                fields[str(i + 1)] = [True, None]
                dates["creationDate" if i == 6 else "modDate"] = iso(dt)
            else:
                fields[str(i + 1)] = [True, text if text is not None else ""]

    if metadata_ref and not (level == 2 and not password):
        number = metadata_ref.split()[0]
        rc, packet = qpdf(["--show-object=" + number, "--filtered-stream-data", path], password)
        if rc in (0, 3) and packet:
            apply_packet(packet, fields, dates, info_count)
    expected.update(dates)
    return expected


def main():
    jobs = json.load(sys.stdin)
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = {pool.submit(read_file, j["file"], j.get("password")): j["file"] for j in jobs}
        for f in concurrent.futures.as_completed(futures):
            try:
                results[futures[f]] = f.result()
            except Exception as e:  # a file the script cannot handle is reported, not fatal
                results[futures[f]] = {"skip": "oracle error: %r" % (e,)}
    json.dump(results, sys.stdout, ensure_ascii=False, sort_keys=True)


if __name__ == "__main__":
    main()
