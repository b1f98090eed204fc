#!/usr/bin/python3
"""Client lists written by LibreOffice, and openpyxl's read-only load of them, for comparison with Tobrin's
import preview (excel_bench, BM_PreviewBesideOpenpyxl).

Usage:
  excel_openpyxl_compare.py write ROWS OUT_DIR PROFILE_DIR   clients_ROWS.xlsx in OUT_DIR, converted from a
                                                            CSV by LibreOffice (shared strings), headless with
                                                            the private profile PROFILE_DIR
  excel_openpyxl_compare.py read FILE [REPEATS]              openpyxl's read-only load of FILE: every row of the
                                                            first sheet as a map from header to text, best of
                                                            REPEATS (3) runs
  excel_openpyxl_compare.py writeonly ROWS FILE              openpyxl's write-only workbook of ROWS clients (the
                                                            rows excel_bench exports), best of 3 runs

Each result holds peak_mib: the script's peak resident memory.

Prints one JSON line. Needs Debian's python3-openpyxl and libreoffice-calc-nogui.
"""

import csv
import json
import os
import resource
import subprocess
import sys
import time

import openpyxl

HEADER = ["client_type", "organization_name", "full_name", "inn", "phone", "email", "contact_person", "comment",
          "name", "client_name", "contact_position", "address", "registration_number"]


def write(rows, out_dir, profile):
    base = os.path.join(out_dir, "clients_%d" % rows)
    with open(base + ".csv", "w", newline="", encoding="utf-8") as handle:
        out = csv.writer(handle)
        out.writerow(HEADER)
        for i in range(1, rows + 1):
            person = i % 5 == 0
            out.writerow(["private_person" if person else "organization",
                          "" if person else "ООО «Клиент %d»" % i,
                          "Иванов Иван %d" % i if person else "",
                          "" if person else "77%08d" % i,
                          "+7 900 %07d" % i,
                          "client%d@example.ru" % i,
                          "Петров Пётр", "Постоянный клиент", "", "", "Директор",
                          "г. Москва, ул. Ленина, д. %d" % (i % 200 + 1), ""])
    command = ["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless", "--norestore",
               "--infilter=CSV:44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2/9/2/10/2/11/2/12/2/13/2",
               "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out_dir, base + ".csv"]
    subprocess.run(command, check=True, timeout=600, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(base + ".csv")
    return {"file": base + ".xlsx"}


def read(path, repeats):
    best = None
    count = 0
    for _ in range(repeats):
        started = time.perf_counter()
        book = openpyxl.load_workbook(path, read_only=True)
        sheet = book.worksheets[0]
        rows = sheet.iter_rows(values_only=True)
        header = [("" if v is None else str(v)).strip() for v in next(rows)]
        maps = []
        for row in rows:
            values = {key: ("" if v is None else str(v)).strip() for key, v in zip(header, row) if key}
            if any(values.values()):
                maps.append(values)
        book.close()
        elapsed = time.perf_counter() - started
        count = len(maps)
        best = elapsed if best is None else min(best, elapsed)
    return {"seconds": best, "rows": count}


def client_row(i):
    person = i % 5 == 0
    return ["private_person" if person else "organization", "", "", "" if person else "77%08d" % i,
            "+7 900 %07d" % i, "client%d@example.ru" % i, "Петров Пётр", "Постоянный клиент",
            "Иванов Иван %d" % i if person else "ООО «Клиент %d»" % i, "", "Директор",
            "г. Москва, ул. Ленина, д. %d" % (i % 200 + 1), ""]


def write_only(rows, path, repeats=3):
    best = None
    for _ in range(repeats):
        started = time.perf_counter()
        book = openpyxl.Workbook(write_only=True)
        sheet = book.create_sheet("clients")
        sheet.append(HEADER)
        for i in range(1, rows + 1):
            sheet.append(client_row(i))
        meta = book.create_sheet("metadata")
        meta.append(["export_type", "clients"])
        book.save(path)
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return {"seconds": best, "file": path}


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main(argv):
    if argv[1] == "write":
        result = write(int(argv[2]), argv[3], argv[4])
    elif argv[1] == "read":
        result = read(argv[2], int(argv[3]) if len(argv) > 3 else 3)
    elif argv[1] == "writeonly":
        result = write_only(int(argv[2]), argv[3])
    else:
        raise SystemExit("unknown command " + argv[1])
    result["peak_mib"] = peak_mib()
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
