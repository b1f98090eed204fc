#!/usr/bin/python3
"""Workbooks written and read by the two other programs of the spreadsheet tests (openpyxl and LibreOffice).

Usage:
  xlsx_interop.py fixtures OUT_DIR PROFILE_DIR  writes openpyxl_types.xlsx and libreoffice_types.xlsx
  xlsx_interop.py read FILE                      openpyxl's reading: {"sheets": [[name, rows]...]}
  xlsx_interop.py csv FILE OUT_DIR PROFILE_DIR   LibreOffice's reading, one CSV per sheet:
                                                 {"sheets": {name: rows}}
  xlsx_interop.py formulas FILE                  writes FILE by openpyxl: a clients sheet whose name and
                                                 address are formulas stored without their results
  xlsx_interop.py errors FILE                    writes FILE by openpyxl: a clients sheet under a title row
                                                 whose cells hold the error values #REF! and #N/A
  xlsx_interop.py merged OUT_DIR PROFILE_DIR     writes equipment_merged.xlsx by LibreOffice: a client name
                                                 merged over three rows, a model widened over the VIN
                                                 column, numbers (plain, "0.00", "0%") and a date cell

LibreOffice runs headless with the private profile PROFILE_DIR, so it never touches the user's own.
Every result is one JSON line on standard output.
"""

import csv
import datetime
import glob
import json
import os
import subprocess
import sys

import openpyxl

SOFFICE_TIMEOUT = 240


def soffice(profile, *args):
    command = ["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless",
               "--norestore", *args]
    subprocess.run(command, check=True, timeout=SOFFICE_TIMEOUT, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def openpyxl_fixture(path):
    book = openpyxl.Workbook()
    meta = book.active
    meta.title = "metadata"
    meta.append(["template", "clients"])
    sheet = book.create_sheet("clients")
    sheet.append(["name", "inn", "phone", "is_vip", "since", "total", "comment"])
    sheet.append(["ООО «Ромашка»", 7701234567, "+7 900 123-45-67", True, datetime.datetime(2024, 3, 1),
                  "=1+1", "  first"])
    sheet.append(["ИП Петров", 3.5, None, False, datetime.datetime(1900, 3, 1), None, "ёлка 🌲"])
    book.save(path)


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="metadata">
   <table:table-row><table:table-cell office:value-type="string"><text:p>export_type</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>clients</text:p></table:table-cell></table:table-row>
  </table:table>
  <table:table table:name="clients">
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>name</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>inn</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>phone</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>is_vip</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>since</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>total</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>comment</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>ООО <text:span text:style-name="T1">«Ромашка»</text:span></text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="7701234567"><text:p>7701234567</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>+7 900 123-45-67</text:p></table:table-cell>
    <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
    <table:table-cell office:value-type="date" office:date-value="2024-03-01"><text:p>2024-03-01</text:p></table:table-cell>
    <table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>ёлка 🌲</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>ИП Петров</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="3.5"><text:p>3.5</text:p></table:table-cell>
    <table:table-cell/>
    <table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>
   </table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
"""


def libreoffice_fixture(out_dir, profile):
    source = os.path.join(out_dir, "libreoffice_types.fods")
    with open(source, "w", encoding="utf-8") as handle:
        handle.write(FODS)
    soffice(profile, "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out_dir, source)
    os.remove(source)


MERGED_FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <number:date-style style:name="N1"><number:day number:style="long"/><number:text>.</number:text>
   <number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>
  <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
  <number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-decimal-places="2"
   number:min-integer-digits="1"/></number:number-style>
  <number:percentage-style style:name="N3"><number:number number:decimal-places="0" number:min-decimal-places="0"
   number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
  <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
  <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N3"/>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="equipment">
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>client_name</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>client_inn</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>model</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>vin</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>serial_number</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>operating_hours</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>comment</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell table:number-rows-spanned="3" table:number-columns-spanned="1" office:value-type="string"><text:p>ООО «Ромашка»</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="500100732259"><text:p>500100732259</text:p></table:table-cell>
    <table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="1" office:value-type="string"><text:p>ZX200</text:p></table:table-cell>
    <table:covered-table-cell/>
    <table:table-cell office:value-type="string"><text:p>S1</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="1234.56"><text:p>1234.56</text:p></table:table-cell>
    <table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2024-03-15"><text:p>15.03.2024</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:covered-table-cell/>
    <table:table-cell/>
    <table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="1" office:value-type="string"><text:p>ZX200</text:p></table:table-cell>
    <table:covered-table-cell/>
    <table:table-cell office:value-type="string"><text:p>S2</text:p></table:table-cell>
    <table:table-cell table:style-name="ce2" office:value-type="float" office:value="1234.5"><text:p>1234.50</text:p></table:table-cell>
    <table:table-cell table:style-name="ce3" office:value-type="percentage" office:value="0.5"><text:p>50%</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:covered-table-cell/>
    <table:table-cell/>
    <table:table-cell office:value-type="string"><text:p>ZX350</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>VIN3</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>S3</text:p></table:table-cell>
   </table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
"""


def libreoffice_merged(out_dir, profile):
    source = os.path.join(out_dir, "equipment_merged.fods")
    with open(source, "w", encoding="utf-8") as handle:
        handle.write(MERGED_FODS)
    soffice(profile, "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out_dir, source)
    os.remove(source)


def formulas_fixture(path):
    # A script's workbook: openpyxl stores a formula's text and never the value it gives.
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "clients"
    sheet.append(["organization_name", "address", "inn"])
    sheet.append(['="ООО «Без кэша»"', '=UPPER("омск")', "7701000001"])
    sheet.append(["ООО «Обычное»", "Омск", "7701000002"])
    book.save(path)


def errors_fixture(path):
    # A script's workbook with a title above the header and error values where a lookup failed: openpyxl
    # stores a text that is an error value as an error cell.
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "clients"
    sheet.append(["Клиенты на 16.12.2026"])
    sheet.append(["organization_name", "address", "phone", "inn"])
    sheet.append(["ООО «Ссылка»", "#REF!", "+7 900 111-22-33", "7701000001"])
    sheet.append(["ООО «Нет данных»", "Омск", "#N/A", "7701000002"])
    sheet.append(["ООО «Обычное»", "Омск", "+7 900 111-22-34", "7701000003"])
    book.save(path)


def read_openpyxl(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for sheet in book.worksheets:
        rows = [["" if value is None else str(value) for value in row] for row in sheet.iter_rows(values_only=True)]
        sheets.append([sheet.title, rows])
    return {"sheets": sheets}


def read_libreoffice_csv(path, out_dir, profile):
    # Field separator, text delimiter, UTF-8, from line 1, default formats, language, quote all texts,
    # no special numbers, contents as shown, no formulas, keep blanks, every sheet into a file of its own.
    options = "44,34,76,1,,0,true,false,true,false,false,-1"
    soffice(profile, "--convert-to", "csv:Text - txt - csv (StarCalc):" + options, "--outdir", out_dir, path)
    base = os.path.splitext(os.path.basename(path))[0]
    sheets = {}
    for name in glob.glob(os.path.join(out_dir, base + "-*.csv")):
        sheet = os.path.basename(name)[len(base) + 1:-4]
        with open(name, newline="", encoding="utf-8") as handle:
            sheets[sheet] = [row for row in csv.reader(handle)]
    return {"sheets": sheets}


def main(argv):
    command = argv[1]
    if command == "fixtures":
        out_dir, profile = argv[2], argv[3]
        openpyxl_fixture(os.path.join(out_dir, "openpyxl_types.xlsx"))
        libreoffice_fixture(out_dir, profile)
        result = {"written": sorted(os.listdir(out_dir))}
    elif command == "merged":
        out_dir, profile = argv[2], argv[3]
        libreoffice_merged(out_dir, profile)
        result = {"written": sorted(os.listdir(out_dir))}
    elif command == "formulas":
        formulas_fixture(argv[2])
        result = {"written": [argv[2]]}
    elif command == "errors":
        errors_fixture(argv[2])
        result = {"written": [argv[2]]}
    elif command == "read":
        result = read_openpyxl(argv[2])
    elif command == "csv":
        result = read_libreoffice_csv(argv[2], argv[3], argv[4])
    else:
        raise SystemExit("unknown command " + command)
    print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv)
