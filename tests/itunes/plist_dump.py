#!/usr/bin/env python3
"""Prints an iTunes library XML file in the format of `qxml itunes-dump`,
read with Python's plistlib instead of the library's own reader.

The rules are the reader's: a file must begin (after an optional UTF-8
byte-order mark) with an XML declaration and hold a dict with a "Tracks"
dict, else the result is 3; pairs of unknown types (real) are skipped; a
track is kept under the integer value of its "Track ID" (not 0, the later of
two wins); a playlist without a name is skipped; a playlist's items name
tracks by the value of their first pair, each track once.

usage: plist_dump.py FILE
"""
import base64
import datetime
import plistlib
import sys

INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


def wtoi(text):
    """The runtime's _wtoi: white space, a sign, digits; saturated."""
    i = 0
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    negative = False
    if i < len(text) and text[i] in "+-":
        negative = text[i] == "-"
        i += 1
    v = 0
    while i < len(text) and "0" <= text[i] <= "9":
        v = v * 10 + ord(text[i]) - 48
        i += 1
    v = -v if negative else v
    return max(INT_MIN, min(INT_MAX, v))


def typed(value):
    """(type number, value text) as the reader holds a value, or None."""
    if isinstance(value, bool):
        return (1 if value else 0, "")
    if isinstance(value, int):
        return (3, str(value))
    if isinstance(value, str):
        return (4, value)
    if isinstance(value, datetime.datetime):
        return (5, value.strftime("%Y-%m-%dT%H:%M:%SZ"))
    if isinstance(value, dict):
        return (6, "")
    if isinstance(value, list):
        return (7, "")
    if isinstance(value, bytes):
        return (8, base64.b64encode(value).decode("ascii"))
    return None  # real and anything else: not stored


def utf16_order(s):
    return s.encode("utf-16-be", "surrogatepass")


def field(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def attributes(d, skip=()):
    out = {}
    for k, v in d.items():
        if k in skip:
            continue
        t = typed(v)
        if t is not None:
            out[k] = t
    return out


def print_attributes(prefix, attrs, out):
    for k in sorted(attrs, key=utf16_order):
        t, v = attrs[k]
        out.append("%s%s\t%d\t%s" % (prefix, field(k), t, field(v)))


def dump(data):
    body = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    if not body.startswith(b"<?xml"):
        return ["result\t3"]
    try:
        top = plistlib.loads(data, fmt=plistlib.FMT_XML)
    except Exception:  # any parse failure
        return ["result\t3"]
    if not isinstance(top, dict) or not isinstance(top.get("Tracks"), dict):
        return ["result\t3"]
    out = ["result\t0"]
    print_attributes("library\t", attributes(top, ("Tracks", "Playlists")), out)

    tracks = {}
    for value in top["Tracks"].values():
        if not isinstance(value, dict):
            continue
        attrs = attributes(value)
        tid = wtoi(attrs.get("Track ID", (0, ""))[1])
        if tid != 0:
            tracks[tid] = attrs
    for tid in sorted(tracks):
        print_attributes("track\t%d\t" % tid, tracks[tid], out)

    playlists = {}
    lists = top.get("Playlists")
    for p in lists if isinstance(lists, list) else []:
        if not isinstance(p, dict):
            continue
        attrs = attributes(p, ("Playlist Items",))
        if attrs.get("Name", (0, ""))[1] == "":
            continue
        items = set()
        for item in p.get("Playlist Items", []) if isinstance(p.get("Playlist Items"), list) else []:
            if not isinstance(item, dict) or not item:
                continue
            first = typed(next(iter(item.values())))
            tid = wtoi(first[1]) if first is not None else 0
            if tid in tracks:
                items.add(tid)
        playlists[attrs.get("Playlist Persistent ID", (0, ""))[1]] = (attrs, sorted(items))
    for pid in sorted(playlists, key=utf16_order):
        attrs, items = playlists[pid]
        print_attributes("playlist\t%s\t" % field(pid), attrs, out)
        for tid in items:
            out.append("item\t%s\t%d" % (field(pid), tid))
    return out


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    sys.stdout.buffer.write(("\n".join(dump(data)) + "\n").encode("utf-8", "surrogatepass"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
