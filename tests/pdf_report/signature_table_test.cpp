#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace tobrin::test {
namespace {

constexpr int kDpi = 144;  // two pixels per point

// The last page: where the signature table of a short document stands.
int lastPage(const PdfReader& pdf) {
    return pdf.pageCount() - 1;
}

// How many pixels of the signature column, between the top of `rowWord` and 60 pt below it, have the
// grey of the blank signing line.
int signingLinePixels(const PdfReader& pdf, const QString& rowWord) {
    // The last one: the table closes the document, and the same word may stand in a table above it.
    const std::vector<PdfTextBox> found = pdf.find(rowWord, lastPage(pdf));
    if (found.empty()) {
        return -1;
    }
    const PdfTextBox& word = found.back();
    const QImage page = pdf.pageImage(word.page, kDpi);
    const double content = 595.28 - 84;
    const double left = 42 + content * (2.2 + 2.6) / 8.7;
    const double right = left + content * 2.4 / 8.7;
    int grey = 0;
    for (int y = int(word.rect.top() * 2); y < int((word.rect.top() + 60) * 2); ++y) {
        for (int x = int(left * 2) + 4; x < int(right * 2) - 4; ++x) {
            const QColor pixel(page.pixel(x, y));
            if (std::abs(pixel.red() - 0x75) < 24 && std::abs(pixel.green() - 0x75) < 24 &&
                std::abs(pixel.blue() - 0x75) < 24) {
                ++grey;
            }
        }
    }
    return grey;
}

int imagesOnPage(const PdfReader& pdf, int page) {
    int count = 0;
    for (const PdfImageInfo& image : pdf.images()) {
        count += image.page == page && image.type == QLatin1String("image") ? 1 : 0;
    }
    return count;
}

QString lastPageText(const PdfReader& pdf) {
    return pdf.pageText(lastPage(pdf)).simplified();
}

TEST(ReportSignatureTable, WithoutSignaturesTwoFallbackRowsWithBlankLines) {
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        const PdfInputs inputs = bareInputs(DocumentType::inspectionAct, QString::fromLatin1(language));
        const PdfReader pdf = render(inputs);
        const QString text = lastPageText(pdf);
        const bool en = inputs.labels.isEnglish();
        EXPECT_TRUE(text.contains(en ? QStringLiteral("Side Name / position Signature Date")
                                     : QStringLiteral("Сторона ФИО / должность Подпись Дата")));
        const QString contractor =
            en ? QStringLiteral("Contractor representative") : QStringLiteral("Представитель исполнителя");
        const QString client = en ? QStringLiteral("Client") : QStringLiteral("Клиент");
        EXPECT_GE(text.indexOf(client, text.indexOf(contractor)), 0);
        EXPECT_EQ(imagesOnPage(pdf, lastPage(pdf)), 0);
        // A blank signing line under each of the two rows: a rule across most of the cell.
        const int lineWidthPixels = int(((595.28 - 84) * 2.4 / 8.7 - 12) * 2 * 0.8);
        EXPECT_GE(signingLinePixels(pdf, contractor.section(' ', 0, 0)), lineWidthPixels);
        EXPECT_GE(signingLinePixels(pdf, client), lineWidthPixels);
    }
}

TEST(ReportSignatureTable, RowsPerSignatureWithImageOrBlankLineAndDate) {
    PdfInputs inputs = bareInputs(DocumentType::defectReport);
    inputs.signatures = {
        signature(QStringLiteral("s1"), QStringLiteral("contractor"), QStringLiteral("Белова"),
                  QStringLiteral("Инженер"), LocalDateTime::fromParts(2026, 3, 6, 23, 59, 59)),
        signature(QStringLiteral("s2"), QStringLiteral("customer"), QStringLiteral("Орлов"), QString(""),
                  LocalDateTime::fromParts(2026, 3, 7, 0, 0)),
        signature(QStringLiteral("s3"), QStringLiteral("owner"), QString(), QStringLiteral("Главный механик"),
                  std::nullopt),
        signature(QStringLiteral("s4"), QStringLiteral("company"), QString(), std::nullopt, std::nullopt),
        signature(QStringLiteral("s5"), QStringLiteral("executor"), QStringLiteral("Зуев"), std::nullopt,
                  std::nullopt),
    };
    // s2 has a date but its picture could not be read: a blank line with the date.
    inputs.signatureImages.insert(QStringLiteral("s1"), signatureImage());
    const PdfReader pdf = render(inputs);
    const int page = lastPage(pdf);
    const auto line = [&pdf, page](const char* word) {
        return lineOf(pdf, pdf.find(QString::fromUtf8(word), page).back());
    };
    // Side, name and position, date: each row's first line (long sides wrap below it).
    EXPECT_EQ(line("Представитель"), QStringLiteral("Представитель Белова, Инженер 2026-03-06"));
    EXPECT_EQ(line("Орлов"), QStringLiteral("Клиент Орлов 2026-03-07"));
    EXPECT_EQ(line("Владелец"), QStringLiteral("Владелец Главный механик"));
    EXPECT_EQ(line("company"), QStringLiteral("company"));
    EXPECT_EQ(line("Зуев"), QStringLiteral("Исполнитель Зуев"));
    const QString text = lastPageText(pdf);
    EXPECT_LT(text.indexOf(QStringLiteral("Белова")), text.indexOf(QStringLiteral("Орлов")));
    EXPECT_LT(text.indexOf(QStringLiteral("Орлов")), text.indexOf(QStringLiteral("Главный")));
    EXPECT_LT(text.indexOf(QStringLiteral("company")), text.indexOf(QStringLiteral("Зуев")));

    EXPECT_EQ(imagesOnPage(pdf, lastPage(pdf)), 1);
    EXPECT_EQ(signingLinePixels(pdf, QStringLiteral("Белова,")), 0);
    EXPECT_GT(signingLinePixels(pdf, QStringLiteral("Орлов")), 100);
}

TEST(ReportSignatureTable, SignatureImageIsScaledIntoItsFortyPointArea) {
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
    inputs.signatures = {signature(QStringLiteral("s1"), QStringLiteral("contractor"),
                                   QStringLiteral("Белова"), std::nullopt,
                                   LocalDateTime::fromParts(2026, 3, 6, 12, 0))};
    inputs.signatureImages.insert(QStringLiteral("s1"), signatureImage());
    const PdfReader pdf = render(inputs);
    const PdfTextBox name = pdf.first(QStringLiteral("Белова"), lastPage(pdf));
    ASSERT_GE(name.page, 0);
    const QImage page = pdf.pageImage(name.page, kDpi);
    // The stroke is dark blue; find its vertical extent in the signature column.
    const double content = 595.28 - 84;
    const int left = int((42 + content * 4.8 / 8.7) * 2);
    const int right = int((42 + content * 7.2 / 8.7) * 2);
    int top = -1;
    int bottom = -1;
    for (int y = int(name.rect.top() * 2) - 20; y < int(name.rect.top() * 2) + 120; ++y) {
        for (int x = left; x < right; ++x) {
            const QColor pixel(page.pixel(x, y));
            if (pixel.blue() > 80 && pixel.red() < 80) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0);
    // A 300 × 100 picture in 38 pt of height: its strokes span most of those 76 pixels, and never more.
    EXPECT_LE(bottom - top, 78);
    EXPECT_GE(bottom - top, 30);
}

}  // namespace
}  // namespace tobrin::test
