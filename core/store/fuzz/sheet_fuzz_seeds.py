#!/usr/bin/python3
"""Writes seed corpora for the sheet_*_fuzz targets from the workbook test data.

Usage: sheet_fuzz_seeds.py OUT_DIR   → OUT_DIR/{xls,xlsx,xlsb,ods}/ (whole files, and for the ZIP
formats the parts the harness packs, joined with "@@PART@@"; sheets cut to their first 20 KB).
"""
import os
import pathlib
import sys
import zipfile

TESTDATA = pathlib.Path(__file__).resolve().parent.parent / "sheet" / "testdata"
SEP = b"@@PART@@"
PARTS = {
    "xlsx": ["xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
             "xl/sharedStrings.xml", "xl/styles.xml"],
    "xlsb": ["xl/workbook.bin", "xl/_rels/workbook.bin.rels", "xl/worksheets/sheet1.bin",
             "xl/sharedStrings.bin", "xl/styles.bin"],
    "ods": ["content.xml"],
}


def main():
    out = pathlib.Path(sys.argv[1])
    for fmt in ("xls", "xlsx", "xlsb", "ods"):
        (out / fmt).mkdir(parents=True, exist_ok=True)
    for path in sorted(TESTDATA.rglob("*")):
        fmt = path.suffix[1:]
        if fmt not in ("xls", "xlsx", "xlsb", "ods") or "password" in path.name:
            continue
        data = path.read_bytes()
        name = path.stem
        if len(data) < 200_000:
            (out / fmt / (name + ".whole")).write_bytes(data)
        if fmt == "xls" or not zipfile.is_zipfile(path):
            continue
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            parts = [z.read(p)[:20_000] if p in names else b"" for p in PARTS[fmt]]
        (out / fmt / (name + ".parts")).write_bytes(SEP.join(parts))


if __name__ == "__main__":
    main()
