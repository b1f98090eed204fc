#!/usr/bin/python3
"""The same photos as a PDF made with ReportLab, for comparison with Tobrin's report (pdf_report_bench).

Usage: pdf_reportlab_compare.py OUTPUT.pdf PHOTO...

Each photo is read, turned upright by its EXIF orientation, shrunk so that its longer side is at most 1600
pixels (box filter), encoded as JPEG of quality 75 and placed on a page of its own (A4 portrait, margins of
42 pt), scaled to fit with its proportions kept. One photo at a time, as Tobrin does. Prints one JSON line:
the wall time of the whole run in seconds, the process's peak resident memory in MiB and the file's size
in bytes. Needs python3-reportlab (and python3-pil, which it depends on) from Debian.
"""

import io
import json
import os
import resource
import sys
import time

from PIL import Image, ImageOps
from reportlab.lib.pagesizes import A4
from reportlab.lib.utils import ImageReader
from reportlab.pdfgen import canvas

MAX_SIDE = 1600
QUALITY = 75
MARGIN = 42


def prepared(path):
    with Image.open(path) as image:
        upright = ImageOps.exif_transpose(image)
        longer = max(upright.size)
        if longer > MAX_SIDE:
            scale = MAX_SIDE / longer
            size = (max(1, round(upright.width * scale)), max(1, round(upright.height * scale)))
            upright = upright.resize(size, Image.Resampling.BOX)
        out = io.BytesIO()
        upright.convert("RGB").save(out, "JPEG", quality=QUALITY)
        return out.getvalue(), upright.size


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    start = time.monotonic()
    output, photos = sys.argv[1], sys.argv[2:]
    page_width, page_height = A4
    box_width, box_height = page_width - 2 * MARGIN, page_height - 2 * MARGIN
    pdf = canvas.Canvas(output, pagesize=A4)
    for path in photos:
        jpeg, (width, height) = prepared(path)
        scale = min(box_width / width, box_height / height)
        drawn_width, drawn_height = width * scale, height * scale
        x = (page_width - drawn_width) / 2
        y = page_height - MARGIN - drawn_height
        pdf.drawImage(ImageReader(io.BytesIO(jpeg)), x, y, drawn_width, drawn_height)
        pdf.showPage()
    pdf.save()
    elapsed = time.monotonic() - start
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"seconds": elapsed, "peak_mib": peak_mib, "bytes": os.path.getsize(output)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
