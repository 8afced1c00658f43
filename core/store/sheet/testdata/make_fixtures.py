#!/usr/bin/python3
"""Makes the workbooks of the sheet text tests with real producers: openpyxl writes the source
workbook, LibreOffice (headless) recalculates it and saves it as .xlsx, .xls and .ods.

Run from anywhere: /usr/bin/python3 make_fixtures.py  (needs python3-openpyxl and libreoffice-calc).
The outputs are checked in; run again only to change the cases, then update sheet_text_test.cpp.
"""
import datetime
import os
import shutil
import subprocess
import tempfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

HERE = os.path.dirname(os.path.abspath(__file__))


def cases_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Kiểu"
    ws.append([42, 0.1, -7, 1.0, 1e20, 1.5e-7, 2.5])
    ws.append(['a,"b"', "x\ny", "trơn", True, False, "=1/0", "=NA()", "=1<2"])
    ws.append([datetime.datetime(2024, 1, 1), datetime.datetime(2024, 1, 1, 18, 0),
               0.5, 0.25, 45292, 3.75, "=2+3"])
    for ref in ("D2", "E2", "H2"):  # LibreOffice's boolean format, so .ods has boolean cells
        ws[ref].number_format = '"TRUE";"TRUE";"FALSE"'
    ws["H3"] = 1.5
    ws["H3"].number_format = "[$$-409]#,##0.00"  # a currency cell in .ods
    ws["A3"].number_format = "yyyy-mm-dd"
    ws["B3"].number_format = "dd/mm/yyyy hh:mm"
    ws["C3"].number_format = "hh:mm"
    ws["D3"].number_format = "0.00%"
    ws["E3"].number_format = '0 "ngày"'  # letters d and y inside quotes: not a date
    ws["F3"].number_format = "[h]:mm"
    ws["G1"] = '=A1&"-"&"x"'

    # A used range that starts at C3, with an empty row and column inside it.
    ws2 = wb.create_sheet("Lệch")
    ws2["C3"] = "đầu"
    ws2["E3"] = 1
    ws2["D5"] = "giữa"
    ws2["F6"] = "cuối"

    # Identical rows and columns: LibreOffice stores them repeated in .ods.
    ws3 = wb.create_sheet("Lặp")
    for _ in range(4):
        ws3.append(["x", "x", "x", 7])

    ws4 = wb.create_sheet("Dài")
    for i in range(1, 2501):
        ws4.append([i, f"r{i}"])
    ws4["E2400"] = "xa"  # beyond the 2000 rows kept, yet it widens every row

    wb.create_sheet("Trống")
    wb.save(path)


def workbook_1904(path):
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Mac"
    ws.append([datetime.datetime(2024, 1, 1), 10])
    ws["A1"].number_format = "yyyy-mm-dd"
    wb.save(path)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "cases.xlsx")
        cases_workbook(source)
        profile = "file://" + os.path.join(tmp, "profile")
        for ext, filt in (("xlsx", "Calc MS Excel 2007 XML"), ("xls", "MS Excel 97"), ("ods", "calc8")):
            out = os.path.join(tmp, "out_" + ext)
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                            "--convert-to", f"{ext}:{filt}", "--outdir", out, source],
                           check=True, stdout=subprocess.DEVNULL)
            shutil.copy(os.path.join(out, "cases." + ext), os.path.join(HERE, "lo_cases." + ext))
    workbook_1904(os.path.join(HERE, "openpyxl_1904.xlsx"))


if __name__ == "__main__":
    main()
