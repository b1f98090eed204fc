// Laying out and rendering a large work order: 500 lines (operations, cost lines, materials and periods)
// and 20 photos in the appendix. The photos are made once, before timing, the way a generation makes
// them: 12 MP camera-like JPEGs written to disk and prepared (upright, 1600 px, JPEG 75). The timed part is
// what the PDF lifecycle does after reading its inputs: the form's layout and the PDF's render.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include "features/documents/pdf/pdf_photos.h"
#include "features/documents/pdf/pdf_work_order_forms.h"
#include "platform/pdf/pdf_document.h"

namespace {

using namespace tobrin;
using namespace tobrin::bench;

// Draws one slanted stroke on a transparent canvas and returns it as PNG bytes. ARGB32 and PNG
// both carry an alpha channel, so the background stays transparent after encoding.
QByteArray signaturePng() {
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::darkBlue, 4));
    painter.drawLine(10, 80, 290, 20);
    // Painting has to finish before the image is encoded below; the painter would otherwise still
    // be active on it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 20 photos of 12 MP, landscape and portrait in turn, prepared for the PDF.
QList<PdfPhoto> preparedPhotos() {
    // The folder and its JPEGs are deleted when this function returns, so the preparation has to
    // read them before that; the originalPath values lead nowhere afterwards.
    QTemporaryDir dir;
    QList<DocumentPhoto> photos;
    for (int i = 0; i < 20; ++i) {
        // Portrait falls on i = 1, 4, 7 and so on to 19, which gives 7 portrait and 13 landscape
        // photos.
        const bool landscape = i % 3 != 1;
        const QString path = dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // The last argument runs from 11 to 30, so no two files are generated from the same value.
        file.write(landscape ? cameraLikeJpeg(4000, 3000, 11 + i) : cameraLikeJpeg(3000, 4000, 11 + i));
        // Closing flushes the buffered bytes, so the complete JPEG is on disk before the
        // preparation opens it.
        file.close();
        DocumentPhoto photo;
        photo.id = QStringLiteral("photo-%1").arg(i);
        photo.originalPath = path;
        photos.append(photo);
    }
    return PdfPhotoPreparer::prepare(photos);
}

// Fills the form's inputs in memory, without a database. The first loop adds 150 operations, 150
// cost lines and 150 materials, the second 50 periods: 3 * 150 + 50 = 500 lines.
PdfInputs largeWorkOrder(const QList<PdfPhoto>& photos) {
    PdfInputs inputs;
    inputs.record.id = QStringLiteral("doc-bench");
    inputs.record.documentType = DocumentType::workOrder;
    inputs.record.documentNumber = QStringLiteral("WO-2026-000500");
    inputs.record.workOrderRequestDate = QStringLiteral("03.03.2026");
    inputs.record.workOrderServiceMechanicName = QStringLiteral("Сидоров Пётр Алексеевич");
    inputs.record.workOrderClientReportedIssue = QStringLiteral("Стук при подъёме стрелы, течь масла.");
    inputs.record.workOrderNote = QStringLiteral("Рекомендуется заменить рукава высокого давления.");
    inputs.branding.companyName = QStringLiteral("ООО «Техносервис»");
    for (int i = 0; i < 150; ++i) {
        WorkOrderOperation operation;
        operation.defectReason = QStringLiteral("Люфт узла №%1, износ втулок и пальцев").arg(i);
        operation.operationName = QStringLiteral("Замена втулок и пальцев узла №%1 с регулировкой").arg(i);
        operation.laborHours = QStringLiteral("1,5");
        inputs.operations.push_back(operation);

        WorkOrderCostLine cost;
        cost.name = QStringLiteral("Работы по ремонту, позиция %1").arg(i);
        cost.unit = QStringLiteral("н/ч");
        cost.quantity = QStringLiteral("1,5");
        cost.unitPrice = QStringLiteral("3 000,00");
        // Totals are ready-made text that has to agree with the quantity and price by hand: 1,5 *
        // 3 000,00 = 4 500,00 here, and 2 * 1 234,56 = 2 469,12 for the materials.
        cost.totalPrice = QStringLiteral("4 500,00");
        inputs.costLines.push_back(cost);

        WorkOrderMaterial material;
        // The index is padded to four digits: i = 7 gives 4R-0007.
        material.articleOrName = QStringLiteral("4R-%1 Втулка стрелы").arg(i, 4, 10, QLatin1Char('0'));
        material.unit = QStringLiteral("шт");
        material.quantity = QStringLiteral("2");
        material.unitPrice = QStringLiteral("1 234,56");
        material.totalPrice = QStringLiteral("2 469,12");
        inputs.materials.push_back(material);
    }
    for (int i = 0; i < 50; ++i) {
        WorkOrderPeriod period;
        // The day wraps after 28, so the date stays valid: i = 27 gives 28.03.2026, i = 28 gives
        // 01.03.2026 again.
        period.workDate = QStringLiteral("%1.03.2026").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        period.startTime = QStringLiteral("09:00");
        period.endTime = QStringLiteral("18:00");
        inputs.periods.push_back(period);
    }
    for (const char* type : {"executor", "owner", "customer"}) {
        Signature signature;
        signature.id = QString::fromLatin1(type);
        signature.signatureType = QString::fromLatin1(type);
        signature.personName = QStringLiteral("Иванов И. И.");
        inputs.signatures.append(signature);
        // Images are keyed by the signature's id, here the same text as its type; the three ids
        // differ, so no image replaces another.
        inputs.signatureImages.insert(signature.id, pdf::PdfImage::fromEncoded(signaturePng()).value());
    }
    inputs.generalPhotos = photos;
    return inputs;
}

// Argument: the number of appendix photos (0 shows what the 500 lines cost alone).
void BM_WorkOrder500Lines(benchmark::State& state) {
    // Being static, the list is built on the first call only and shared by both arguments, outside
    // the timed loop.
    static const QList<PdfPhoto> photos = preparedPhotos();
    // An argument of 0 takes an empty list, 20 takes all of them.
    const PdfInputs inputs = largeWorkOrder(photos.mid(0, state.range(0)));
    // Loaded once before the loop, so the time of loading fonts is not measured.
    const pdf::PdfFonts fonts = pdf::PdfFonts::load();
    int pages = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        // Each iteration starts from a new document, so nothing laid out earlier is carried into
        // the next render.
        pdf::PdfDocument document(fonts);
        PdfWorkOrderForms::build(inputs, document);
        const QByteArray file = document.render();
        pages = document.pageCount();
        bytes = file.size();
        benchmark::DoNotOptimize(file.constData());
    }
    qint64 photoBytes = 0;
    for (const PdfPhoto& photo : inputs.generalPhotos) {
        // A photo without an image counts as zero bytes instead of being dereferenced.
        photoBytes += photo.image ? photo.image->bytes.size() : 0;
    }
    state.counters["photos_KiB"] = static_cast<double>(photoBytes) / 1024.0;
    state.counters["pages"] = pages;
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_WorkOrder500Lines)
    ->Arg(0)
    ->Arg(20)
    ->ArgName("photos")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

TOBRIN_BENCHMARK_MAIN_WITH_GUI()
