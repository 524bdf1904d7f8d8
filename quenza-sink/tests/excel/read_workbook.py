#!/usr/bin/env python3
"""Prints what an independent reader (openpyxl) sees in a workbook, one fact per line.

    sheet 'NAME' rows=R
      A1 s 'text' bold        cell: coordinate, openpyxl data type, value, bold font
      width A 15              column width (whole character units)

Only the first five rows and the last row of a sheet are listed. openpyxl 3.0 leaves the
_xHHHH_ escapes of cell text as they are; they are decoded here (with openpyxl's own
unescape) as Excel decodes them.

With --cells it prints the cells' values as JSON, in the form read_workbook.mjs uses
for a second reader:

    sheet "NAME" rows=R
      A1 s "text"

With --zip-flags it prints, instead, each part of the zip container with the deflate
option bits of its header (3 = fastest level); with --zip-check, the container's first
part whose data or CRC-32 is bad (zipfile's testzip), or "parts ok".
"""
import sys

import openpyxl
from openpyxl.utils import get_column_letter
from openpyxl.utils.escape import unescape


def value_of(cell):
    return unescape(cell.value) if isinstance(cell.value, str) else cell.value


def main(path):
    with open(path, "rb") as f:  # by contents: a name need not end in .xlsx
        wb = openpyxl.load_workbook(f)
    for ws in wb.worksheets:
        print(f"sheet {ws.title!r} rows={ws.max_row}")
        last = ws.max_row
        for row in ws.iter_rows():
            for cell in row:
                if cell.row > 5 and cell.row != last:
                    continue
                bold = bool(cell.font and cell.font.b)
                if cell.value is None and not bold:
                    continue
                print(f"  {cell.coordinate} {cell.data_type} {value_of(cell)!r}{' bold' if bold else ''}")
        widths = []
        for dim in ws.column_dimensions.values():
            if dim.width and dim.customWidth:
                for col in range(dim.min, dim.max + 1):
                    widths.append((col, int(dim.width)))
        for col, width in sorted(widths):
            print(f"  width {get_column_letter(col)} {width}")


def cells(path):
    import json

    with open(path, "rb") as f:
        wb = openpyxl.load_workbook(f)
    for ws in wb.worksheets:
        print(f"sheet {json.dumps(ws.title, ensure_ascii=False)} rows={ws.max_row}")
        last = ws.max_row
        for row in ws.iter_rows():
            for cell in row:
                if (cell.row > 5 and cell.row != last) or cell.value is None:
                    continue
                value = value_of(cell)
                if isinstance(value, float) and value.is_integer() and abs(value) < 2**53:
                    value = int(value)
                kind = "b" if cell.data_type == "b" else cell.data_type
                print(f"  {cell.coordinate} {kind} {json.dumps(value, ensure_ascii=False)}")


def zip_flags(path):
    import zipfile

    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            print(f"{info.filename} {(info.flag_bits >> 1) & 3}")


def zip_check(path):
    import zipfile

    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
    print("parts ok" if bad is None else f"bad part {bad}")


def zip64_fields(extra):
    """The number of 8-byte fields in the ZIP64 extra field (tag 1), or 0."""
    import struct

    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 1:
            return size // 8
        at += 4 + size
    return 0


def zip64(path):
    import struct
    import zipfile

    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        print("parts ok" if bad is None else f"bad part {bad}")
        for info in z.infolist():
            signature, _, flags, _, _, _, _, _, _, name_size, extra_size = struct.unpack_from(
                "<IHHHHHIIIHH", data, info.header_offset
            )
            assert signature == 0x04034B50, info.filename
            start = info.header_offset + 30 + name_size
            local = zip64_fields(data[start : start + extra_size])
            print(
                f"{info.filename} central64={zip64_fields(info.extra)} local64={local}"
                f" descriptor={int(bool(flags & 8))}"
            )
    # The end record (no comment) is the last 22 bytes; the ZIP64 locator the 20 before.
    locator = len(data) >= 42 and data[-42:-38] == b"PK\x06\x07"
    print(f"zip64 end records {'yes' if locator else 'no'}")


if __name__ == "__main__":
    if sys.argv[1] == "--cells":
        cells(sys.argv[2])
    elif sys.argv[1] == "--zip-flags":
        zip_flags(sys.argv[2])
    elif sys.argv[1] == "--zip64":
        zip64(sys.argv[2])
    elif sys.argv[1] == "--zip-check":
        zip_check(sys.argv[2])
    else:
        main(sys.argv[1])
