// The document's faces from the resources, the errors when a face is missing or broken, and rendering on
// worker threads, as the application does.

#include <gtest/gtest.h>

#include <QFont>
#include <QRawFont>
#include <QtConcurrent/QtConcurrent>

#include "core/app_error.h"
#include "pdf_layout/pdf_layout_fixture.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin::test {
namespace {

using namespace pdf;

TEST(PdfFonts, BothFacesComeFromTheResources) {
    const PdfFonts fonts = PdfFonts::load();
    const QRawFont regular(fonts.regular, 12);
    const QRawFont bold(fonts.bold, 12);
    ASSERT_TRUE(regular.isValid());
    ASSERT_TRUE(bold.isValid());
    EXPECT_EQ(regular.familyName(), QStringLiteral("DejaVu Sans"));
    EXPECT_LT(regular.weight(), QFont::DemiBold);
    EXPECT_GE(bold.weight(), QFont::Bold);
    EXPECT_TRUE(regular.supportsCharacter(QChar(u'Ж')));
    EXPECT_TRUE(bold.supportsCharacter(QChar(u'ё')));
}

TEST(PdfFonts, AMissingOrBrokenFaceIsAStateError) {
    TempDocumentsDir dir;
    const QString good = QStringLiteral(":/assets/fonts/TobrinSans.ttf");
    const QString text = dir.writeFile(QStringLiteral("notes.ttf"), QByteArrayLiteral("not a font at all"));
    const QString empty = dir.writeFile(QStringLiteral("empty.ttf"), QByteArray());
    const QString picture = dir.writeFile(QStringLiteral("picture.ttf"), solidImage(8, 8, Qt::red));
    const QString truncated = dir.writeFile(QStringLiteral("truncated.ttf"), PdfFonts::load().bold.left(200));
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral(":/assets/fonts/Missing.ttf"), good},
        {good, dir.filePath(QStringLiteral("absent.ttf"))},
        {text, good},
        {good, empty},
        {picture, good},
        {good, truncated},
    };
    for (const auto& [regular, bold] : cases) {
        try {
            PdfFonts::load(regular, bold);
            ADD_FAILURE() << "no error for " << regular.toStdString() << ", " << bold.toStdString();
        } catch (const StateError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("PDF font missing: "))) << error.what();
        }
    }
    EXPECT_NO_THROW(PdfFonts::load(good, QStringLiteral(":/assets/fonts/TobrinSans-Bold.ttf")));

    // A document refuses faces it cannot use rather than setting its text in some other font.
    EXPECT_THROW(PdfDocument(PdfFonts{}), StateError);
    PdfFonts broken = layoutTestFonts();
    broken.bold = QByteArrayLiteral("\x00\x01\x00\x00") + QByteArray(300, '\x11');
    EXPECT_THROW(PdfDocument{broken}, StateError);
}

// A document with a bit of everything, built and rendered wholly on the calling thread.
QByteArray renderSample(const QString& marker, const QString& link) {
    PdfDocument document(PdfFonts::load());
    TableSpec spec;
    spec.columns = shares({1, 2});
    spec.lineWidth = 0.6;
    for (int i = 0; i < 60; ++i) {
        spec.rows.push_back(TableRow{{TableCell{text(QStringLiteral("Ключ%1").arg(i)), {}, Insets::all(6)},
                                      TableCell{text(marker), {}, Insets::all(6)}}});
    }
    document.addPage(plainFormat(),
                     column({qrCode(link, 82), flexSpace(), text(marker, TextStyle{28, true})}));
    document.addFlow(
        plainFormat(),
        {image(*PdfImage::fromEncoded(solidImage(300, 200, Qt::darkCyan, "jpg")), 460, 260), table(spec)},
        [](const PageContext& page) {
            return text(QStringLiteral("Страница %1 из %2").arg(page.pageNumber).arg(page.pageCount),
                        TextStyle{9}, Align::end);
        });
    return document.render();
}

TEST(PdfRendering, WorksOnWorkerThreadsSideBySide) {
    const QString firstLink = QStringLiteral("https://tobrin.example/d/first");
    const QString secondLink = QStringLiteral("https://tobrin.example/d/second");
    const QFuture<QByteArray> first =
        QtConcurrent::run([firstLink] { return renderSample(QStringLiteral("первый"), firstLink); });
    const QFuture<QByteArray> second =
        QtConcurrent::run([secondLink] { return renderSample(QStringLiteral("второй"), secondLink); });
    ASSERT_TRUE(waitForFuture(first, 60000));
    ASSERT_TRUE(waitForFuture(second, 60000));
    const std::vector<std::tuple<QFuture<QByteArray>, QString, QString>> results{
        {first, QStringLiteral("первый"), firstLink}, {second, QStringLiteral("второй"), secondLink}};
    for (const auto& [future, marker, link] : results) {
        const PdfReader pdf(future.result());
        ASSERT_TRUE(pdf.isValid()) << marker.toStdString();
        EXPECT_EQ(pdf.pageCount(), 4);
        EXPECT_TRUE(pdf.pageText(0).contains(marker));
        EXPECT_TRUE(pdf.pageText(3).contains(QStringLiteral("Страница 4 из 4")));
        EXPECT_EQ(pdf.imageCount(), 1);
        for (const PdfFontInfo& font : pdf.fonts()) {
            EXPECT_TRUE(font.embedded);
            EXPECT_TRUE(font.name.contains(QStringLiteral("DejaVuSans")));
        }
        EXPECT_EQ(decodeQrCodes(pdf.pageImage(0, 150)), QStringList{link}) << marker.toStdString();
    }
}

}  // namespace
}  // namespace tobrin::test
