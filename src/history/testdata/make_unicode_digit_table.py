"""Writes unicode_decimal_and_space.tsv: every code point beyond ASCII that the host's float()
reads as a decimal digit (its value) or as white space ("s"), one "<hex>\t<value>" line each,
plus the ten ASCII digits. The time-folder fuzz target holds the library's tables to it.

    python3 make_unicode_digit_table.py  (run from this folder)
"""
import sys
import unicodedata

with open("unicode_decimal_and_space.tsv", "w", encoding="ascii") as out:
    out.write(f"# Python {sys.version.split()[0]}, Unicode {unicodedata.unidata_version}\n")
    for cp in range(0x110000):
        c = chr(cp)
        value = unicodedata.decimal(c, None)
        if value is not None:
            out.write(f"{cp:x}\t{value}\n")
        elif cp >= 0x7F and c.isspace():
            out.write(f"{cp:x}\ts\n")
