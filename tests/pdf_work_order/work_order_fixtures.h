/*
 * Builds form inputs in memory, renders them to PDF bytes, and turns words read back from a PDF
 * into strings that tests can compare. Small builders wrap plain strings and drawn pictures into
 * records; emptyInputs sets the bare minimum, and fullInputs starts from it and fills in the rest.
 * renderForm takes such inputs through PdfWorkOrderForms::build and PdfDocument::render, and a
 * PdfReader over the result serves the text helpers. linesOf, textIn, lineOf and linesInOrder rest
 * on readingOrder, so a change to its 2 pt line tolerance reaches them too.
 */
#pragma once

// Inputs of the work-order forms built by hand (no database), pictures drawn here, and the rendered PDF.

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "features/documents/pdf/pdf_work_order_forms.h"
#include "platform/pdf/pdf_document.h"
#include "support/pdf_reader.h"

namespace tobrin::test {

// A quality of -1 leaves the choice to Qt's image writer; 0 to 100 sets it for formats that have
// one. A format Qt cannot write gives back an empty array.
inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    // The buffer writes straight into `bytes` through a pointer, so `bytes` is declared first and
    // must outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A wide company logo: a blue badge with a gear-like ring and the name beside it.
inline QByteArray logoPng() {
    QImage image(480, 160, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without this fill the area around the badge would be
    // noise instead of transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1F, 0x4E, 0x9C));
    painter.setPen(Qt::NoPen);
    // 8 + 144 = 152, which leaves a margin of 8 pixels on the left, top and bottom of the
    // 160-pixel height.
    painter.drawRoundedRect(QRectF(8, 8, 144, 144), 28, 28);
    // The pen straddles the outline: a radius of 38 with a width of 14 paints from radius 31 to
    // 45. The empty brush keeps the badge's blue inside the ring.
    painter.setPen(QPen(Qt::white, 14));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(80, 80), 38, 38);
    // Text takes the pen's colour, so the white pen of the ring has to be replaced first.
    painter.setPen(QColor(0x1F, 0x4E, 0x9C));
    QFont font = painter.font();
    // Pixels rather than points, so the letters keep their size whatever resolution the image
    // reports.
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    // The text box starts 16 pixels to the right of the badge's edge at 152 and ends at 168 + 312
    // = 480, the full width.
    painter.drawText(QRectF(168, 0, 312, 160), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("ТЕХНО"));
    painter.end();
    return encoded(image, "PNG");
}

// A handwritten-looking stroke on a transparent background.
inline QByteArray signaturePng(quint32 seed) {
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x10, 0x20, 0x60), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A fixed seed gives the same run of numbers, so the stroke repeats between runs, while
    // different seeds tell the signatures apart.
    QRandomGenerator random(seed);
    QPainterPath path(QPointF(15, 70));
    // x takes 40, 65 and so on up to 265, which makes ten curves; the next value, 290, is past the
    // limit.
    for (int x = 40; x <= 285; x += 25) {
        // The first control point lies high (y 10 to 39), the second low (60 to 89), and the curve
        // ends between them (35 to 69). This makes the line swing up and down like writing.
        path.cubicTo(QPointF(x - 15, 10 + random.bounded(30)), QPointF(x - 5, 60 + random.bounded(30)),
                     QPointF(x, 35 + random.bounded(35)));
    }
    painter.drawPath(path);
    painter.drawLine(QPointF(20, 88), QPointF(270, 82));
    painter.end();
    return encoded(image, "PNG");
}

// A photo-like JPEG: sky, ground and a machine-coloured block.
inline QByteArray photoJpeg(int width, int height, quint32 seed) {
    // No alpha, since JPEG cannot store it. No initial fill is needed either, because the gradient
    // covers the whole rectangle.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(0x8E, 0xC5, 0xFF));
    sky.setColorAt(0.6, QColor(0xE0, 0xF0, 0xFF));
    // Two stops only 0.01 apart turn the smooth gradient into a sharp horizon at about 60% of the
    // height.
    sky.setColorAt(0.61, QColor(0x6B, 0x8E, 0x23));
    sky.setColorAt(1, QColor(0x3B, 0x5E, 0x13));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(seed);
    painter.setBrush(QColor(0xF2, 0xB7, 0x05));
    // The outline grows with the picture but stays at least 2 pixels wide: a width of 1600 gives
    // 8, a width of 300 would give 1 and is raised to 2.
    painter.setPen(QPen(Qt::black, std::max(2, width / 200)));
    const int w = width / 2;
    const int h = height / 3;
    // The seed moves the block's left edge between a quarter and three eighths of the width. For
    // 1600 that is 400 to 599, so with w = 800 the right edge stays at or below 1399, inside the
    // picture.
    painter.drawRect(width / 4 + random.bounded(width / 8), height / 3, w, h);
    painter.setBrush(Qt::darkGray);
    // The block ends at two thirds of the height, and both circles are centred there, so they sit
    // on its lower edge like wheels.
    painter.drawEllipse(QPoint(width / 3, height * 2 / 3), width / 12, width / 12);
    painter.drawEllipse(QPoint(width * 2 / 3, height * 2 / 3), width / 12, width / 12);
    painter.end();
    return encoded(image, "JPEG", 85);
}

// For bytes that are sure to decode, as value() is taken without a check. A test of unreadable
// bytes has to put them into the inputs directly, as the logo test does.
inline pdf::PdfImage pdfImage(const QByteArray& bytes) {
    return pdf::PdfImage::fromEncoded(bytes).value();
}

inline PdfPhoto photoOf(const QByteArray& jpeg) {
    PdfPhoto photo;
    photo.image = pdfImage(jpeg);
    // Read from the decoded picture, so the flag cannot disagree with the pixels; the image must
    // therefore be set first.
    photo.isLandscape = photo.image->isLandscape();
    return photo;
}

// Sets the id and title and leaves other fields at their defaults, so a party made here brings no
// contact data.
inline DirectoryEntity entity(const QString& id, const QString& title) {
    DirectoryEntity e;
    e.id = id;
    e.title = title;
    return e;
}

// The type is plain text, such as "executor" or "customer". The id is also the key under which a
// picture is put into signatureImages; a signature without an entry there has no picture.
inline Signature signature(const QString& id, const QString& type, const QString& name,
                           std::optional<QString> position = std::nullopt,
                           std::optional<LocalDateTime> signedAt = std::nullopt) {
    Signature s;
    s.id = id;
    // The same id that emptyInputs gives the record, so the signature belongs to that document.
    s.documentId = QStringLiteral("doc-1");
    s.signatureType = type;
    s.personName = name;
    s.personPosition = std::move(position);
    s.signedAt = signedAt;
    return s;
}

// Hours are passed on as typed, with a decimal comma as in "3,5"; nothing is parsed here. A
// missing reason stays nullopt instead of becoming an empty string.
inline WorkOrderOperation operation(std::optional<QString> reason, const QString& name,
                                    std::optional<QString> hours) {
    WorkOrderOperation line;
    line.defectReason = std::move(reason);
    line.operationName = name;
    line.laborHours = std::move(hours);
    return line;
}

// The total comes second, ahead of unit, quantity and price, so a test that cares about sums can
// give just a name and a total. The last four parameters share one type, so swapped arguments
// still compile.
inline WorkOrderCostLine costLine(const QString& name, std::optional<QString> total,
                                  std::optional<QString> unit = std::nullopt,
                                  std::optional<QString> quantity = std::nullopt,
                                  std::optional<QString> price = std::nullopt) {
    WorkOrderCostLine line;
    line.name = name;
    line.unit = std::move(unit);
    line.quantity = std::move(quantity);
    line.unitPrice = std::move(price);
    line.totalPrice = std::move(total);
    return line;
}

// Takes its arguments in the same order as costLine, but the first one goes to articleOrName.
inline WorkOrderMaterial material(const QString& article, std::optional<QString> total,
                                  std::optional<QString> unit = std::nullopt,
                                  std::optional<QString> quantity = std::nullopt,
                                  std::optional<QString> price = std::nullopt) {
    WorkOrderMaterial line;
    line.articleOrName = article;
    line.unit = std::move(unit);
    line.quantity = std::move(quantity);
    line.unitPrice = std::move(price);
    line.totalPrice = std::move(total);
    return line;
}

// Nothing is checked or trimmed, so a test can pass a period with just a start time, or one made
// of blanks.
inline WorkOrderPeriod period(std::optional<QString> date, std::optional<QString> start,
                              std::optional<QString> end, std::optional<QString> comment = std::nullopt) {
    WorkOrderPeriod p;
    p.workDate = std::move(date);
    p.startTime = std::move(start);
    p.endTime = std::move(end);
    p.comment = std::move(comment);
    return p;
}

// A document of the type with nothing filled in but its number; default branding without a logo.
inline PdfInputs emptyInputs(DocumentType type, const QString& language = QStringLiteral("ru")) {
    // Company, client and owner stay unset. The branding's company name is filled in even here
    // because the form falls back to it for the executor and, without a logo, for the header.
    PdfInputs inputs;
    inputs.record.id = QStringLiteral("doc-1");
    inputs.record.documentType = type;
    inputs.record.documentNumber =
        type == DocumentType::workOrder ? QStringLiteral("WO-2026-000042") : QStringLiteral("AC-2026-000017");
    inputs.record.language = language;
    // Labels are built from the same language as the record; a test that changes one later has to
    // change the other.
    inputs.labels = PdfLabels(language);
    inputs.branding.companyName = QStringLiteral("ООО «Техносервис»");
    inputs.branding.accentColor = PdfBrandingService::parseColor(QStringLiteral("#64748B"), {});
    return inputs;
}

// A document filled in as a service engineer would: parties, machine, lines, periods, signatures with
// pictures, a logo and photos.
inline PdfInputs fullInputs(DocumentType type) {
    // Work-order and act fields are both filled whatever the type, so one sample serves either
    // form. The language is the default "ru".
    PdfInputs inputs = emptyInputs(type);
    // A reference, so the assignments below write into `inputs` itself.
    DocumentRecord& r = inputs.record;
    r.workOrderRequestDate = QStringLiteral("03.03.2026");
    r.workOrderBrand = QStringLiteral("Caterpillar");
    r.workOrderMachineTypeModelArticle = QStringLiteral("Экскаватор-погрузчик 432F2 / 4R7-0042");
    r.workOrderChassisOrSerialNumber = QStringLiteral("CAT0432FLSMH01234");
    r.workOrderOperatingHours = QStringLiteral("6 412 м/ч");
    r.workOrderClientReportedIssue = QStringLiteral(
        "При подъёме стрелы слышен стук, падает давление в гидросистеме. Течь масла в районе распределителя. "
        "Машина передана с ключами и сервисной книжкой.");
    r.workOrderNote =
        QStringLiteral("Рекомендуется заменить рукава высокого давления стрелы при следующем ТО.");
    r.workOrderServiceMechanicName = QStringLiteral("Сидоров Пётр Алексеевич");
    r.workOrderServiceMechanicPhone = QStringLiteral("+7 912 345-67-89");
    r.actWarrantyWork = QStringLiteral("нет");
    r.actPaidWork = QStringLiteral("да");
    r.actStartDate = QStringLiteral("04.03.2026");
    r.actEndDate = QStringLiteral("05.03.2026");
    r.actCommissioningDate = QStringLiteral("12.05.2021");
    r.actWarrantyPeriodFrom = QStringLiteral("12.05.2021");
    r.actWarrantyPeriodTo = QStringLiteral("12.05.2023");

    // The title equals the branding's company name, so these inputs cannot show which of the two
    // the form printed.
    inputs.company = entity(QStringLiteral("co-1"), QStringLiteral("ООО «Техносервис»"));
    inputs.client = entity(QStringLiteral("cl-1"), QStringLiteral("АО «Северная строительная компания»"));
    inputs.owner = entity(QStringLiteral("cl-2"), QStringLiteral("ООО «Лизинг-Финанс»"));
    inputs.branding.logoBytes = logoPng();

    // The third operation has no reason and so covers the empty cell. The hours add up to 3,5 + 2
    // + 1 = 6,5, the quantity of the first cost line below.
    inputs.operations = {
        operation(QStringLiteral("Стук при подъёме стрелы, люфт пальца"),
                  QStringLiteral("Замена пальца и втулок стрелы"), QStringLiteral("3,5")),
        operation(QStringLiteral("Течь масла у распределителя"),
                  QStringLiteral("Замена уплотнений распределителя"), QStringLiteral("2")),
        operation(std::nullopt, QStringLiteral("Диагностика гидросистемы, замер давлений"),
                  QStringLiteral("1")),
    };
    // Quantity times unit price gives the total: 6,5 × 3 000,00 = 19 500,00 and 120 × 40,00 = 4
    // 800,00. Keep the three in step when editing, as they are separate strings.
    inputs.costLines = {
        costLine(QStringLiteral("Работы по ремонту (нормо-час)"), QStringLiteral("19 500,00"),
                 QStringLiteral("н/ч"), QStringLiteral("6,5"), QStringLiteral("3 000,00")),
        costLine(QStringLiteral("Выезд специалиста"), QStringLiteral("4 800,00"), QStringLiteral("км"),
                 QStringLiteral("120"), QStringLiteral("40,00")),
    };
    // The same rule holds here, for example 20 × 360,00 = 7 200,00. Costs of 24 300,00 and
    // materials of 28 300,50 make 52 600,50 together.
    inputs.materials = {
        material(QStringLiteral("4R-0042 Палец стрелы"), QStringLiteral("12 340,50"), QStringLiteral("шт"),
                 QStringLiteral("1"), QStringLiteral("12 340,50")),
        material(QStringLiteral("Комплект уплотнений распределителя"), QStringLiteral("8 760,00"),
                 QStringLiteral("компл"), QStringLiteral("2"), QStringLiteral("4 380,00")),
        material(QStringLiteral("Масло гидравлическое HVLP 46"), QStringLiteral("7 200,00"),
                 QStringLiteral("л"), QStringLiteral("20"), QStringLiteral("360,00")),
    };
    // One period with a comment and one without, to cover both ways of printing it.
    inputs.periods = {
        period(QStringLiteral("04.03.2026"), QStringLiteral("09:00"), QStringLiteral("18:00"),
               QStringLiteral("разборка, дефектовка")),
        period(QStringLiteral("05.03.2026"), QStringLiteral("08:30"), QStringLiteral("13:00")),
    };
    // The underscore is there because `signed` is a C++ keyword. The moment lies after the last
    // period's end at 13:00.
    const LocalDateTime signed_ = LocalDateTime::fromParts(2026, 3, 5, 14, 10);
    inputs.signatures = {
        signature(QStringLiteral("s-exec"), QStringLiteral("executor"), QStringLiteral("Сидоров П. А."),
                  QStringLiteral("Сервисный инженер"), signed_),
        signature(QStringLiteral("s-owner"), QStringLiteral("owner"), QStringLiteral("Мельникова О. В."),
                  QStringLiteral("Менеджер по технике"), signed_),
        signature(QStringLiteral("s-client"), QStringLiteral("customer"), QStringLiteral("Громов А. Н."),
                  QStringLiteral("Главный механик"), signed_),
    };
    // The keys must match the signature ids above, or the pictures would not be tied to their
    // signatures.
    inputs.signatureImages.insert(QStringLiteral("s-exec"), pdfImage(signaturePng(1)));
    inputs.signatureImages.insert(QStringLiteral("s-owner"), pdfImage(signaturePng(2)));
    inputs.signatureImages.insert(QStringLiteral("s-client"), pdfImage(signaturePng(3)));

    // One wide picture, two tall ones and one that is missing, so the photo pages meet different
    // shapes and the placeholder.
    inputs.generalPhotos = {
        photoOf(photoJpeg(1600, 1200, 1)),
        photoOf(photoJpeg(900, 1200, 2)),
        photoOf(photoJpeg(900, 1200, 3)),
        PdfPhoto::missing(QStringLiteral("ph-0004")),
    };
    return inputs;
}

// Build fills the document and render turns it into bytes, so the order is fixed. Each call makes
// its own document, and two renderings share none of its state.
inline QByteArray renderForm(const PdfInputs& inputs) {
    pdf::PdfDocument document(pdf::PdfFonts::load());
    PdfWorkOrderForms::build(inputs, document);
    return document.render();
}

// The PDF's text with its runs of white space (U+00A0 included) made single spaces.
inline QString plainText(const PdfReader& pdf) {
    // Keeps the order in which the reader returns the text, which need not be the order by
    // position that readingOrder makes.
    QString text = pdf.allText();
    text.replace(QChar(0x00A0), u' ');
    return text.simplified();
}

// The words of `words` ordered as a person reads a form: by line (words whose middles lie within 2 pt
// of each other make one line), then from left to right; joined by single spaces.
inline QString readingOrder(std::vector<PdfTextBox> words) {
    // Sorts by page and height alone. A comparison that treated words within 2 pt as equal would
    // not be transitive, which std::sort requires, so lines are formed in a second step.
    std::sort(words.begin(), words.end(), [](const PdfTextBox& a, const PdfTextBox& b) {
        if (a.page != b.page) {
            return a.page < b.page;
        }
        return a.rect.center().y() < b.rect.center().y();
    });
    QStringList lines;
    // No increment here: `i` jumps to `end`, the first word of the next line.
    for (std::size_t i = 0; i < words.size();) {
        std::size_t end = i + 1;
        // The distance is measured from the line's first word, not from the previous one, so small
        // steps cannot chain lines together. Middles at 100, 101.5 and 103 give one line with the
        // first two words and another with the third. The page is compared as well because heights
        // start afresh on each page.
        while (end < words.size() && words[end].page == words[i].page &&
               words[end].rect.center().y() - words[i].rect.center().y() < 2) {
            ++end;
        }
        std::vector<PdfTextBox> line(words.begin() + static_cast<std::ptrdiff_t>(i),
                                     words.begin() + static_cast<std::ptrdiff_t>(end));
        std::sort(line.begin(), line.end(),
                  [](const PdfTextBox& a, const PdfTextBox& b) { return a.rect.left() < b.rect.left(); });
        QStringList texts;
        for (const PdfTextBox& word : line) {
            texts.append(word.text);
        }
        lines.append(texts.join(u' '));
        i = end;
    }
    return lines.join(u'\n');
}

// The lines of every page, as readingOrder sets them.
inline QStringList linesOf(const PdfReader& pdf) {
    // A PDF without words gives a list with one empty string, not an empty list.
    return readingOrder(pdf.textBoxes()).split(u'\n');
}

// The words whose middles lie inside `area` of the page, in reading order on one line.
inline QString textIn(const PdfReader& pdf, int page, const QRectF& area) {
    std::vector<PdfTextBox> inside;
    for (const PdfTextBox& word : pdf.textBoxes(page)) {
        // Judging by the middle lets a word that crosses the border count on one side only,
        // instead of in both neighbouring cells.
        if (area.contains(word.rect.center())) {
            inside.push_back(word);
        }
    }
    // If the area spans several lines, the upper line's words come first, whatever their
    // horizontal place.
    return readingOrder(std::move(inside)).replace(u'\n', u' ');
}

// The line of the page on which `anchor` stands, left to right.
inline QString lineOf(const PdfReader& pdf, const PdfTextBox& anchor) {
    const double middle = anchor.rect.center().y();
    // A band of 2 pt above and below the anchor's middle; the width of 10000 simply reaches past
    // the right edge of the page.
    return textIn(pdf, anchor.page, QRectF(0, middle - 2, 10000, 4));
}

// Each phrase stands within one line, on that line or a later one than the phrase before it.
inline ::testing::AssertionResult linesInOrder(const PdfReader& pdf, const std::vector<QString>& phrases) {
    const QStringList lines = linesOf(pdf);
    qsizetype at = 0;
    for (const QString& phrase : phrases) {
        qsizetype found = -1;
        // The search starts at the line of the last match, not after it, so two phrases may share
        // a line, in either order. It also means that a phrase listed twice is satisfied by one
        // occurrence.
        for (qsizetype i = at; i < lines.size() && found < 0; ++i) {
            if (lines[i].contains(phrase)) {
                found = i;
            }
        }
        if (found < 0) {
            // Printing the lines shows where the order broke; the line number counts from 0.
            return ::testing::AssertionFailure()
                   << "\"" << phrase.toStdString() << "\" not found from line " << at << " on:\n"
                   << lines.join(u'\n').toStdString();
        }
        at = found;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tobrin::test
