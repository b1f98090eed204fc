// The document's faces from the resources, the errors when a face is missing or broken, and rendering on
// worker threads, as the application does.

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QRawFont>
#include <QtConcurrent/QtConcurrent>

#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "pdf_layout/pdf_layout_fixture.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin::test {
namespace {

using namespace pdf;

// A string as it stands in a 'name' table: Macintosh records in single bytes, Windows ones in UTF-16BE.
bool nameTableHas(const QByteArray& table, const QString& text) {
    QByteArray utf16;
    for (const QChar c : text) {
        utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    return table.contains(text.toLatin1()) || table.contains(utf16);
}

TEST(PdfFonts, BothFacesComeFromTheResourcesUnderTheirOwnFamily) {
    const PdfFonts fonts = PdfFonts::load();
    const std::vector<std::tuple<QByteArray, QString, bool>> faces{
        {fonts.regular, QStringLiteral("Regular"), false}, {fonts.bold, QStringLiteral("Bold"), true}};
    for (const auto& [bytes, style, bold] : faces) {
        SCOPED_TRACE(style.toStdString());
        const QRawFont face(bytes, 12);
        ASSERT_TRUE(face.isValid());
        EXPECT_EQ(face.familyName(), QStringLiteral("TobrinSans"));
        EXPECT_EQ(face.styleName(), style);
        EXPECT_EQ(face.weight() >= QFont::Bold, bold);
        EXPECT_LT(face.weight(), bold ? QFont::ExtraBold : QFont::DemiBold);
        EXPECT_TRUE(face.supportsCharacter(QChar(u'Ж')));
        EXPECT_TRUE(face.supportsCharacter(QChar(u'ё')));
        // Renamed through and through (no record names the original family), with its license kept.
        const QByteArray names = face.fontTable("name");
        ASSERT_FALSE(names.isEmpty());
        EXPECT_FALSE(nameTableHas(names, QStringLiteral("DejaVu Sans")));
        EXPECT_FALSE(nameTableHas(names, QStringLiteral("DejaVuSans")));
        EXPECT_TRUE(nameTableHas(names, QStringLiteral("Bitstream Vera Fonts Copyright")));
    }

    // The notice of their origin and license ships beside them.
    QFile notice(QStringLiteral(":/assets/fonts/README"));
    ASSERT_TRUE(notice.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(notice.readAll());
    for (const char* part : {"DejaVu Sans", "TobrinSans", "Bitstream Vera Fonts Copyright",
                             "Arev Fonts Copyright", "Permission is hereby granted"}) {
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
    }
}

// Every document of a process takes the same faces: they are read from the resources once, and faces
// that come again in another buffer with the same bytes are known without a new registration.
TEST(PdfFonts, TheResourceFacesAreReadOnceAndKnownAgainByTheirBytes) {
    const PdfFonts first = PdfFonts::load();
    const PdfFonts second = PdfFonts::load();
    EXPECT_TRUE(second.regular.isSharedWith(first.regular));
    EXPECT_TRUE(second.bold.isSharedWith(first.bold));

    PdfFonts copy;
    copy.regular = QByteArray(first.regular.constData(), first.regular.size());
    copy.bold = QByteArray(first.bold.constData(), first.bold.size());
    ASSERT_FALSE(copy.regular.isSharedWith(first.regular));
    for (const PdfFonts& fonts : {first, copy}) {
        PdfDocument document(fonts);
        document.addPage(plainFormat(), text(QStringLiteral("Жёлтый"), TextStyle{12, true}));
        const PdfReader pdf(document.render());
        ASSERT_TRUE(pdf.isValid());
        EXPECT_TRUE(pdf.pageText(0).contains(QStringLiteral("Жёлтый")));
        for (const PdfFontInfo& font : pdf.fonts()) {
            EXPECT_TRUE(font.embedded);
            EXPECT_TRUE(font.name.contains(QStringLiteral("TobrinSans"))) << font.name.toStdString();
        }
    }
}

// A face whose family the system may also have installed is refused: the font database could answer the
// family with the installed files, and the PDF would embed those instead.
TEST(PdfFonts, AFaceOfAnotherFamilyIsRefused) {
    const QString installed = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(QFile::exists(installed)) << "fonts-dejavu-core is one of the build's dependencies";
    PdfFonts fonts = layoutTestFonts();
    fonts.bold = PdfFonts::load(installed, installed).regular;
    try {
        PdfDocument document(fonts);
        ADD_FAILURE() << "a face of the family \"DejaVu Sans\" was taken";
    } catch (const StateError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("PDF font missing: the bold face")))
            << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("TobrinSans"))) << error.what();
    }
    // The application's own faces still make a document.
    EXPECT_NO_THROW(PdfDocument{layoutTestFonts()});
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
    TableDefinition definition;
    definition.columns = shares({1, 2});
    definition.lineWidth = 0.6;
    for (int i = 0; i < 60; ++i) {
        definition.rows.push_back(
            TableRow{{TableCell{text(QStringLiteral("Ключ%1").arg(i)), {}, Insets::all(6)},
                      TableCell{text(marker), {}, Insets::all(6)}}});
    }
    document.addPage(plainFormat(),
                     column({qrCode(link, 82), flexSpace(), text(marker, TextStyle{28, true})}));
    document.addFlow(plainFormat(),
                     {image(*PdfImage::fromEncoded(solidImage(300, 200, Qt::darkCyan, "jpg")), 460, 260),
                      table(definition)},
                     [](const PageContext& page) {
                         return text(
                             QStringLiteral("Страница %1 из %2").arg(page.pageNumber).arg(page.pageCount),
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
            EXPECT_TRUE(font.name.contains(QStringLiteral("TobrinSans"))) << font.name.toStdString();
            EXPECT_FALSE(font.name.contains(QStringLiteral("DejaVu"))) << font.name.toStdString();
        }
        EXPECT_EQ(decodeQrCodes(pdf.pageImage(0, 150)), QStringList{link}) << marker.toStdString();
    }
}

}  // namespace
}  // namespace tobrin::test
