#!/usr/bin/env python3
"""rename_font.py SRC DST FAMILY STYLE FULL POSTSCRIPT: copies a TrueType font
and gives the copy new names (a name table with only those four, for Windows
in US English), so that a test can install a font under a name it needs."""
import struct
import sys


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def name_table(names):
    records, strings = [], b""
    for name_id, text in sorted(names.items()):
        raw = text.encode("utf-16-be")
        records.append(struct.pack(">6H", 3, 1, 0x409, name_id, len(raw), len(strings)))
        strings += raw
    head = struct.pack(">3H", 0, len(records), 6 + 12 * len(records))
    return head + b"".join(records) + strings


def main(src, dst, family, style, full, postscript):
    font = bytearray(open(src, "rb").read())
    (num_tables,) = struct.unpack_from(">H", font, 4)
    table = name_table({1: family, 2: style, 4: full, 6: postscript})
    font += b"\0" * (-len(font) % 4)
    for i in range(num_tables):
        at = 12 + 16 * i
        if font[at:at + 4] == b"name":
            struct.pack_into(">3I", font, at + 4, checksum(table), len(font), len(table))
            break
    else:
        sys.exit("%s has no name table" % src)
    font += table
    open(dst, "wb").write(font)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])
