#!/usr/bin/env python3
"""Prints what an independent reader (openpyxl) sees in a workbook, one fact per line.

    sheet 'NAME' rows=R
      A1 s 'text' bold        cell: coordinate, openpyxl data type, value, bold font
      width A 15              column width (whole character units)

Only the first five rows and the last row of a sheet are listed.

With --zip-flags it prints, instead, each part of the zip container with the deflate
option bits of its header (3 = fastest level); with --zip-check, the container's first
part whose data or CRC-32 is bad (zipfile's testzip), or "parts ok".
"""
import sys

import openpyxl
from openpyxl.utils import get_column_letter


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
                print(f"  {cell.coordinate} {cell.data_type} {cell.value!r}{' bold' if bold else ''}")
        widths = []
        for dim in ws.column_dimensions.values():
            if dim.width and dim.customWidth:
                for col in range(dim.min, dim.max + 1):
                    widths.append((col, int(dim.width)))
        for col, width in sorted(widths):
            print(f"  width {get_column_letter(col)} {width}")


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


if __name__ == "__main__":
    if sys.argv[1] == "--zip-flags":
        zip_flags(sys.argv[2])
    elif sys.argv[1] == "--zip-check":
        zip_check(sys.argv[2])
    else:
        main(sys.argv[1])
