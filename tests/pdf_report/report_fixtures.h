/*
 * Builds report inputs in memory and turns them into a PDF that tests can search. Small builders
 * make pictures, rows and branding; bareInputs combines the minimum a document needs, and the two
 * full builders start from it and add parties, texts, photos and child rows. The inputs are plain
 * values, so a test changes its own copy before rendering. Rendering lays the inputs out into a
 * fresh document, serialises it and hands the bytes to a reader, so checks see the finished file.
 * The last helpers find a word in that reader and rebuild the printed line around it.
 */
#pragma once

// Prepared inputs of defect reports and inspection acts made by hand (no database), tiny generated pictures
// and the rendering of a report read back with the PDF reader.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "features/documents/data/pdf_branding_service.h"
#include "features/documents/pdf/pdf_inputs.h"
#include "features/documents/pdf/pdf_report_layout.h"
#include "platform/pdf/pdf_document.h"
#include "support/image_fixtures.h"
#include "support/pdf_reader.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tobrin::test {

// A small picture with a frame and a diagonal, encoded in `format` ("jpg", "png").
inline QByteArray pictureBytes(int width, int height, const char* format = "jpg",
                               const QColor& fill = QColor(70, 110, 160)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(240, 200, 60), 4));
    // The 4-pixel pen straddles the rectangle's edge, so the inset keeps the whole frame inside
    // the picture: at width 320 the sides run at x = 2 and x = 2 + 315 = 317.
    painter.drawRect(2, 2, width - 5, height - 5);
    painter.drawLine(0, 0, width - 1, height - 1);
    painter.end();
    return encodeImage(image, format, 85);
}

// The decoded result is dereferenced without a check, so the size and format passed in must give a
// picture that can be encoded and read back.
inline pdf::PdfImage pdfImage(int width, int height, const char* format = "jpg") {
    return *pdf::PdfImage::fromEncoded(pictureBytes(width, height, format));
}

inline PdfPhoto photo(int width, int height) {
    PdfPhoto prepared;
    prepared.image = pdfImage(width, height);
    // The flag is derived from the same sizes as the picture, so the two agree: 320 × 240 gives
    // true, 240 × 320 gives false, and a square counts as landscape.
    prepared.isLandscape = width >= height;
    return prepared;
}
inline PdfPhoto landscape() {
    return photo(320, 240);
}
inline PdfPhoto portrait() {
    return photo(240, 320);
}

// A hand-written signature stroke on a transparent background.
inline pdf::PdfImage signatureImage() {
    QImage image(300, 100, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so the fill must come before the strokes; the alpha
    // channel of ARGB32 is what lets the background stay clear.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(20, 40, 120), 5));
    painter.drawLine(20, 70, 90, 25);
    painter.drawLine(90, 25, 150, 80);
    painter.drawLine(150, 80, 270, 30);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG keeps the transparency, which JPEG would drop. The painter has already ended, so every
    // stroke is in the image when it is written through the buffer into `bytes`.
    image.save(&buffer, "PNG");
    return *pdf::PdfImage::fromEncoded(bytes);
}

// Sets the name and four colours and leaves the other fields as PdfBranding creates them; tests
// that need a logo or footer text set these on the returned copy.
inline PdfBranding defaultBranding() {
    PdfBranding branding;
    branding.companyName = QStringLiteral("Tobrin");
    branding.primaryColor = PdfBrandingService::fromArgb(0xFF2563EB);
    branding.accentColor = PdfBrandingService::fromArgb(0xFF64748B);
    branding.headerColor = PdfBrandingService::fromArgb(0xFF111827);
    branding.tableLineColor = PdfBrandingService::fromArgb(0xFFE5E7EB);
    return branding;
}

inline DirectoryEntity entity(const QString& id, const QString& title, RowMap values = {}) {
    DirectoryEntity row;
    row.id = id;
    row.title = title;
    row.values = std::move(values);
    return row;
}

// An equipment row with the columns the table stores, some of them internal.
inline DirectoryEntity excavator() {
    // The title repeats the model, and the id matches the equipmentId that fullDefectReport puts
    // in its record. The vin is present but holds just two spaces, which gives a blank value as
    // opposed to an absent one. Hours are stored as text, while is_demo is an integer.
    return entity(QStringLiteral("eq-1"), QStringLiteral("JX-220"),
                  RowMap{{QStringLiteral("id"), QStringLiteral("eq-1")},
                         {QStringLiteral("client_id"), QStringLiteral("cl-1")},
                         {QStringLiteral("equipment_type"), QStringLiteral("Экскаватор")},
                         {QStringLiteral("brand"), QStringLiteral("Kordan")},
                         {QStringLiteral("model"), QStringLiteral("JX-220")},
                         {QStringLiteral("vin"), QStringLiteral("  ")},
                         {QStringLiteral("serial_number"), QStringLiteral("SN-448812")},
                         {QStringLiteral("operating_hours"), QStringLiteral("5120")},
                         {QStringLiteral("is_demo"), qint64{0}},
                         {QStringLiteral("org_id"), QStringLiteral("org-77")},
                         {QStringLiteral("last_synced_at"), QStringLiteral("2026-03-01T10:00:00.000")},
                         {QStringLiteral("created_at"), QStringLiteral("2026-03-01T10:00:00.000")},
                         {QStringLiteral("updated_at"), QStringLiteral("2026-03-01T10:00:00.000")}});
}

// One number drives the id, the printed number and the sort order: 2 gives "defect-2" in position
// 2. Numbers must therefore differ within a report, because the id is also the key under which
// photos are attached. Category, comment and recommendation are left for the caller to fill.
inline Defect defect(qint64 number, const QString& description,
                     std::optional<QString> severity = std::nullopt) {
    Defect row;
    row.id = QStringLiteral("defect-%1").arg(number);
    row.documentId = QStringLiteral("doc-1");
    row.number = number;
    row.description = description;
    row.severity = std::move(severity);
    row.sortOrder = number;
    return row;
}

inline InspectionStage stage(qint64 number, const QString& title) {
    InspectionStage row;
    row.id = QStringLiteral("stage-%1").arg(number);
    // A fixed value, different from the record id that bareInputs sets; in these fixtures rows
    // belong to a document by being placed in its PdfInputs.
    row.documentId = QStringLiteral("doc-1");
    row.number = number;
    row.title = title;
    row.sortOrder = number;
    return row;
}

// The id is the key for the picture in signatureImages, which is added separately, so a signature
// can have a date and no picture. A missing position or date is passed as nullopt, a missing name
// as an empty string.
inline Signature signature(const QString& id, const QString& type, const QString& name,
                           std::optional<QString> position, std::optional<LocalDateTime> signedAt) {
    Signature row;
    row.id = id;
    row.documentId = QStringLiteral("doc-1");
    row.signatureType = type;
    row.personName = name;
    row.personPosition = std::move(position);
    row.signedAt = signedAt;
    return row;
}

// The bare inputs of a document: no company, client, equipment, children or photos; default branding.
inline PdfInputs bareInputs(DocumentType type, const QString& language = QStringLiteral("ru")) {
    PdfInputs inputs;
    inputs.record.id = QStringLiteral("4b0f8e8e-6a55-4f44-9a4e-0a6a0d6c2c11");
    inputs.record.documentType = type;
    inputs.record.language = language;
    // Any type other than defectReport takes the second number.
    inputs.record.documentNumber = type == DocumentType::defectReport ? QStringLiteral("DV-2026-000042")
                                                                      : QStringLiteral("AO-2026-000007");
    inputs.record.createdAt = LocalDateTime::fromParts(2026, 3, 5, 9, 30);
    // Both times are the same fixed moment, so the inputs do not depend on the day the tests run.
    inputs.record.updatedAt = inputs.record.createdAt;
    inputs.branding = defaultBranding();
    // Labels come before the title, which asks them for the language code, and the record is
    // filled before the payload is computed from it. Later changes to the record do not recompute
    // either value, so a test that needs them to follow must set them again.
    inputs.labels = PdfLabels(language);
    inputs.title = QrCodeService::documentTitle(type, inputs.labels.languageCode());
    inputs.qrPayload = QrCodeService::payload(inputs.record);
    return inputs;
}

// A defect report with every part filled: company, client, repair object, general photos, three defects
// (landscape, portrait pair, none), conclusion, approval and three signatures.
inline PdfInputs fullDefectReport(const QString& language) {
    // Just the exact code "en" selects the English texts; any other language gets the Russian
    // ones, while the labels still receive the language as passed.
    const bool en = language == QStringLiteral("en");
    PdfInputs inputs = bareInputs(DocumentType::defectReport, language);
    // A reference, not a copy: the assignments below write straight into the inputs that are
    // returned.
    DocumentRecord& r = inputs.record;
    r.companyId = QStringLiteral("co-1");
    r.clientId = QStringLiteral("cl-1");
    r.equipmentId = QStringLiteral("eq-1");
    r.inspectionBasis =
        en ? QStringLiteral("Customer request 17/03") : QStringLiteral("Заявка клиента № 17/03");
    r.responsiblePersonName = en ? QStringLiteral("Peter Orlov") : QStringLiteral("Орлов Пётр Ильич");
    r.responsiblePersonPosition = en ? QStringLiteral("Fleet manager") : QStringLiteral("Начальник участка");
    r.responsiblePersonPhone = QStringLiteral("+7 900 111-22-33");
    r.employeeName = en ? QStringLiteral("Anna Belova") : QStringLiteral("Белова Анна Сергеевна");
    r.employeePosition = en ? QStringLiteral("Service engineer") : QStringLiteral("Сервисный инженер");
    r.repairObjectType = QStringLiteral("hydraulic_cylinder");
    r.repairObjectName =
        en ? QStringLiteral("Boom cylinder 200/110") : QStringLiteral("Гидроцилиндр стрелы 200/110");
    r.repairObjectComment = en ? QStringLiteral("Removed from the machine") : QStringLiteral("Снят с машины");
    r.generalPhotoComment =
        en ? QStringLiteral("Condition on arrival") : QStringLiteral("Состояние при поступлении");
    r.conclusion = en ? QStringLiteral("The cylinder needs a new seal kit and a rod repair.")
                      : QStringLiteral("Требуется замена уплотнений и ремонт штока.");
    r.agreementStatus = QStringLiteral("approved");
    r.agreementComment = en ? QStringLiteral("Agreed by phone") : QStringLiteral("Согласовано по телефону");

    // The names are set first because the company and client rows below dereference them. The
    // company's title then replaces the default branding name, so record, row and branding show
    // one company.
    inputs.names.companyName = en ? QStringLiteral("Hydro Service Ltd") : QStringLiteral("ООО «Гидросервис»");
    inputs.names.clientName =
        en ? QStringLiteral("North Quarry JSC") : QStringLiteral("АО «Северный карьер»");
    inputs.names.equipmentTitle = QStringLiteral("JX-220");
    inputs.company = entity(QStringLiteral("co-1"), *inputs.names.companyName);
    inputs.branding.companyName = inputs.company->title;
    inputs.client = entity(QStringLiteral("cl-1"), *inputs.names.clientName);
    inputs.equipment = excavator();

    inputs.generalPhotos = {landscape(), portrait(), portrait()};
    // The three defects differ in their optional texts: the first has a category and a
    // recommendation, the second a category and a comment, the third none of these.
    Defect first = defect(1, en ? QStringLiteral("Scored rod surface") : QStringLiteral("Задиры на штоке"),
                          QStringLiteral("high"));
    first.category = en ? QStringLiteral("Rod") : QStringLiteral("Шток");
    first.recommendation =
        en ? QStringLiteral("Grind and chrome the rod") : QStringLiteral("Шлифовка и хромирование");
    Defect second = defect(2, en ? QStringLiteral("Leaking seals") : QStringLiteral("Течь уплотнений"),
                           QStringLiteral("critical"));
    second.category = en ? QStringLiteral("Seals") : QStringLiteral("Уплотнения");
    second.comment = en ? QStringLiteral("Oil on the housing") : QStringLiteral("Масло на корпусе");
    Defect third = defect(3, en ? QStringLiteral("Worn bushing") : QStringLiteral("Износ втулки"),
                          QStringLiteral("medium"));
    inputs.defects = {first, second, third};
    // Photos are looked up by defect id, and the third defect gets no entry at all, which is a
    // different case from an empty list.
    inputs.defectPhotos.insert(first.id, {landscape()});
    // Besides the portrait pair, this list ends with an entry that stands for a photo without a
    // picture, so the layout has to handle both kinds in one defect.
    inputs.defectPhotos.insert(second.id,
                               {portrait(), portrait(), PdfPhoto::missing(QStringLiteral("ph-9"))});

    // Each row drops more data: s1 has name, position, date and, below, a picture; s2 has a name
    // and date; s3 has just its type. The names are dereferenced from the record, so they must be
    // set before this point.
    inputs.signatures = {
        signature(QStringLiteral("s1"), QStringLiteral("contractor"), *r.employeeName, r.employeePosition,
                  LocalDateTime::fromParts(2026, 3, 6, 15, 0)),
        signature(QStringLiteral("s2"), QStringLiteral("customer"), *r.responsiblePersonName, std::nullopt,
                  LocalDateTime::fromParts(2026, 3, 7, 8, 45)),
        signature(QStringLiteral("s3"), QStringLiteral("owner"), QString(), std::nullopt, std::nullopt),
    };
    inputs.signatureImages.insert(QStringLiteral("s1"), signatureImage());
    return inputs;
}

// An inspection act with company, client, equipment, location and two stages with photos.
inline PdfInputs fullInspectionAct(const QString& language) {
    // Texts are chosen as in fullDefectReport. Here the record's company, client and equipment ids
    // stay unset, with names and rows supplied directly, and no signatures are added.
    const bool en = language == QStringLiteral("en");
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct, language);
    DocumentRecord& r = inputs.record;
    r.inspectionBasis = en ? QStringLiteral("Scheduled inspection") : QStringLiteral("Плановый осмотр");
    r.inspectionLocation =
        en ? QStringLiteral("Quarry 3, workshop") : QStringLiteral("Карьер № 3, мастерская");
    r.responsiblePersonName = en ? QStringLiteral("Peter Orlov") : QStringLiteral("Орлов Пётр Ильич");
    r.employeeName = en ? QStringLiteral("Anna Belova") : QStringLiteral("Белова Анна Сергеевна");
    r.employeePhone = QStringLiteral("+7 900 444-55-66");
    r.conclusion =
        en ? QStringLiteral("The machine may be operated.") : QStringLiteral("Техника допускается к работе.");
    inputs.names.companyName = en ? QStringLiteral("Hydro Service Ltd") : QStringLiteral("ООО «Гидросервис»");
    inputs.names.clientName =
        en ? QStringLiteral("North Quarry JSC") : QStringLiteral("АО «Северный карьер»");
    inputs.names.equipmentTitle = QStringLiteral("JX-220");
    inputs.company = entity(QStringLiteral("co-1"), *inputs.names.companyName);
    inputs.branding.companyName = inputs.company->title;
    inputs.client = entity(QStringLiteral("cl-1"), *inputs.names.clientName);
    inputs.equipment = excavator();
    inputs.generalPhotos = {landscape()};

    // The first stage carries a comment and a conclusion, the second a title alone, so both a full
    // and a minimal stage are laid out.
    InspectionStage outside = stage(1, en ? QStringLiteral("Exterior") : QStringLiteral("Внешний осмотр"));
    outside.comment =
        en ? QStringLiteral("Paint damaged on the boom") : QStringLiteral("Повреждена краска на стреле");
    outside.conclusion = en ? QStringLiteral("Cosmetic only") : QStringLiteral("Только косметика");
    InspectionStage hydraulics = stage(2, en ? QStringLiteral("Hydraulics") : QStringLiteral("Гидравлика"));
    inputs.stages = {outside, hydraulics};
    // The keys are the ids that stage() derived from the numbers, "stage-1" and "stage-2".
    inputs.stagePhotos.insert(outside.id, {portrait(), portrait()});
    inputs.stagePhotos.insert(hydraulics.id, {landscape()});
    return inputs;
}

inline QByteArray renderBytes(const PdfInputs& inputs) {
    // Every call loads the fonts and starts a new document, so renders share no document state.
    // The layout must be built before render() is called, since that call produces the bytes from
    // what was placed.
    pdf::PdfDocument document(pdf::PdfFonts::load());
    PdfReportLayout::build(inputs, document);
    return document.render();
}

inline PdfReader render(const PdfInputs& inputs) {
    return PdfReader(renderBytes(inputs));
}

// The first `word` on `fromPage` or a later page; page -1 when there is none.
inline PdfTextBox firstFrom(const PdfReader& pdf, const QString& word, int fromPage) {
    // The match is the first in the order find() returns, filtered by page. With hits on pages 0
    // and 2 and `fromPage` 1, the hit on page 2 is returned. The box is returned by value, so it
    // outlives the list.
    for (const PdfTextBox& box : pdf.find(word)) {
        if (box.page >= fromPage) {
            return box;
        }
    }
    return PdfTextBox{-1, QString(), QRectF()};
}

// The words that stand on the same line as `word`, left to right: a table row's first line reads
// "<key> <value>" even when a longer key or value wraps below.
inline QString lineOf(const PdfReader& pdf, const PdfTextBox& word) {
    if (word.page < 0) {
        // A readable marker lets a comparison fail with a clear message when the word was not
        // found, and keeps page -1 from reaching textBoxes().
        return QStringLiteral("<missing>");
    }
    std::vector<PdfTextBox> line;
    for (const PdfTextBox& box : pdf.textBoxes(word.page)) {
        // Centres less than 2 units apart count as one line, which absorbs small differences
        // between boxes: 100 and 101.5 match, 100 and 102 do not. The word itself is at distance
        // 0, so it is part of the result.
        if (std::abs(box.rect.center().y() - word.rect.center().y()) < 2) {
            line.push_back(box);
        }
    }
    // Boxes are collected in the reader's order, so sorting by left edge is what makes the joined
    // text read as printed.
    std::sort(line.begin(), line.end(),
              [](const PdfTextBox& a, const PdfTextBox& b) { return a.rect.left() < b.rect.left(); });
    QStringList words;
    for (const PdfTextBox& box : line) {
        words << box.text;
    }
    return words.join(QLatin1Char(' '));
}

// The line of the first `word` on the flowing pages (the title page left out).
inline QString flowLine(const PdfReader& pdf, const QString& word) {
    // Pages count from 0, so starting at 1 skips the title page, where the same word may also
    // stand. A word found just there gives "<missing>".
    return lineOf(pdf, firstFrom(pdf, word, 1));
}

}  // namespace tobrin::test
