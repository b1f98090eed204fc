/*
 * Pins what a PDF takes from a document record and its company: the file name, the colours, logo
 * and footer, the QR code's address and the printed title. Small helpers build a record, a company
 * and a real picture, so each case states only the value it is about. The date comes from a manual
 * clock and the logo files from a temporary documents folder, which keeps the results independent
 * of the day and the machine.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "core/storage/app_paths.h"
#include "features/documents/data/pdf_branding_service.h"
#include "support/manual_clock.h"
#include "support/temp_documents_dir.h"

using namespace tobrin;

namespace {

// The id is fixed because the QR test repeats it inside the expected address; changing it here
// means changing it there.
DocumentRecord recordNumbered(const QString& number) {
    DocumentRecord record;
    record.id = QStringLiteral("4b0f8e8e-6a55-4f44-9a4e-0a6a0d6c2c11");
    record.documentNumber = number;
    return record;
}

// The values are keyed by column name, so a case lists only the columns it needs. The title is
// what branding later returns as the company name.
DirectoryEntity company(RowMap values) {
    DirectoryEntity entity;
    entity.id = QStringLiteral("c1");
    entity.title = QStringLiteral("ООО «Ромашка»");
    entity.values = std::move(values);
    return entity;
}

// A real 4 x 4 picture encoded in memory. The branding test calls this twice, once to write the
// file and once to compare, and relies on both calls giving the same bytes.
QByteArray png() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save() can put the encoded picture into bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

TEST(PdfFileNaming, NamesAsTheUserExpects) {
    // Only the date reaches the file name, with zeros filled in: 5 March becomes 2026-03-05, and
    // 9:30 is not used.
    const test::ManualClock clock(LocalDateTime::fromParts(2026, 3, 5, 9, 30));
    struct Case {
        QString number;
        std::optional<QString> client;
        QString expected;
    };
    const Case cases[] = {
        {"WO-2026-000001", QStringLiteral("ООО «Ромашка»"), QStringLiteral("Tobrin_WO-2026-000001_ООО_Ромашка_2026-03-05.pdf")},
        {"WO-2026-000001", QStringLiteral("A/B: C"), QStringLiteral("Tobrin_WO-2026-000001_A_B_C_2026-03-05.pdf")},
        {"WO-2026-000001", QStringLiteral("???"), QStringLiteral("Tobrin_WO-2026-000001___2026-03-05.pdf")},
        {"WO-2026-000001", QStringLiteral("中文客户😀"), QStringLiteral("Tobrin_WO-2026-000001_2026-03-05.pdf")},
        {"", std::nullopt, QStringLiteral("Tobrin__2026-03-05.pdf")},
        {"DV-2026-000007", QStringLiteral("  Ёлка \t и\u00A0ель  "), QStringLiteral("Tobrin_DV-2026-000007_Ёлка_и_ель_2026-03-05.pdf")},
        {"DV-2026-000007", QStringLiteral("Київ"), QStringLiteral("Tobrin_DV-2026-000007_Кив_2026-03-05.pdf")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfFileNamingService::buildFileName(recordNumbered(c.number), c.client, clock), c.expected)
            << c.expected.toStdString();
    }
    // A cleaned part is cut to 48 characters, so 60 letters or digits come back as the first 48.
    EXPECT_EQ(PdfFileNamingService::sanitize(QString(60, QLatin1Char('a'))), QString(48, QLatin1Char('a')));
    EXPECT_EQ(PdfFileNamingService::sanitize(QString(60, QLatin1Char('7'))).size(), 48);
}

TEST(PdfBranding, ColoursParseOrFallBack) {
    // Differs from every colour parsed below, so a fallback cannot be mistaken for a successful
    // parse.
    const PdfColor fallback = PdfBrandingService::fromArgb(0xFF111111);
    const PdfColor blue = PdfBrandingService::fromArgb(0xFF2563EB);
    struct Case {
        std::optional<QString> text;
        PdfColor expected;
    };
    // Three, four, six or eight hex digits are read, with or without # or 0x, in either case and
    // with spaces around them. Alpha comes first: 80FF0000 is red at 128/255. Short forms double
    // each digit, so 8F00 means 88FF0000, and without alpha the colour is opaque. Other lengths
    // (1, 5, 7 or 10 digits) and non-hex letters give the fallback.
    const Case cases[] = {
        {QStringLiteral("#2563EB"), blue},
        {QStringLiteral("2563eb"), blue},
        {QStringLiteral("0x2563EB"), blue},
        {QStringLiteral("FF2563EB"), blue},
        {QStringLiteral("  #2563EB  "), blue},
        {QStringLiteral("80FF0000"), PdfColor{128 / 255.0, 1.0, 0.0, 0.0}},
        {QStringLiteral("#F00"), PdfBrandingService::fromArgb(0xFFFF0000)},
        {QStringLiteral("#2ae"), PdfBrandingService::fromArgb(0xFF22AAEE)},
        {QStringLiteral("8F00"), PdfBrandingService::fromArgb(0x88FF0000)},
        {QStringLiteral("#12345"), fallback},
        {QStringLiteral("#1234567"), fallback},
        {QStringLiteral("#FF2563EB00"), fallback},
        {QStringLiteral("#F"), fallback},
        {QStringLiteral("#GGG"), fallback},
        {QStringLiteral("blue"), fallback},
        {QStringLiteral(""), fallback},
        {std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfBrandingService::parseColor(c.text, fallback), c.expected) << c.text.value_or("<none>").toStdString();
    }
}

TEST(PdfBranding, CompanyValuesWithTheirFallbacks) {
    test::TempDocumentsDir dir;
    const AppPaths paths(dir.path());
    // Both files end in .png but only the first holds a picture, so the logo checks below turn on
    // the content and not on the extension.
    dir.writeFile(QStringLiteral("companies/c1/logo/logo.png"), png());
    dir.writeFile(QStringLiteral("companies/c1/logo/text.png"), "not a picture");

    // Without a company each colour takes its default, the name is the product's own, and logo and
    // footer are absent rather than empty.
    const PdfBranding none = PdfBrandingService::resolve(std::nullopt, paths);
    EXPECT_EQ(none.companyName, QStringLiteral("Tobrin"));
    EXPECT_EQ(none.primaryColor, PdfBrandingService::fromArgb(0xFF2563EB));
    EXPECT_EQ(none.accentColor, PdfBrandingService::fromArgb(0xFF64748B));
    EXPECT_EQ(none.headerColor, PdfBrandingService::fromArgb(0xFF111827));
    EXPECT_EQ(none.tableLineColor, PdfBrandingService::fromArgb(0xFFE5E7EB));
    EXPECT_FALSE(none.logoBytes.has_value());
    EXPECT_FALSE(none.footerText.has_value());

    // Columns are tried in order, and only NULL moves on to the next. The NULL brand_primary_color
    // lets primary_color give red. The empty brand_accent_color counts as found, cannot be parsed
    // and yields the default accent, so the green in secondary_color is not used.
    const PdfBranding full = PdfBrandingService::resolve(
        company({{QStringLiteral("logo_optimized_path"), nullptr},
                 {QStringLiteral("logo_original_path"), QStringLiteral("companies/c1/logo/logo.png")},
                 {QStringLiteral("brand_primary_color"), nullptr},
                 {QStringLiteral("primary_color"), QStringLiteral("#FF0000")},
                 {QStringLiteral("brand_accent_color"), QStringLiteral("")},
                 {QStringLiteral("secondary_color"), QStringLiteral("#00FF00")},
                 {QStringLiteral("footer_text"), QStringLiteral("Сервис 24/7")}}),
        paths);
    EXPECT_EQ(full.companyName, QStringLiteral("ООО «Ромашка»"));
    EXPECT_EQ(full.primaryColor, PdfBrandingService::fromArgb(0xFFFF0000));  // a NULL brand colour falls through
    EXPECT_EQ(full.accentColor, PdfBrandingService::fromArgb(0xFF64748B));   // an empty one does not
    EXPECT_EQ(full.footerText, QStringLiteral("Сервис 24/7"));
    // Must hold before the optional is dereferenced on the next line.
    ASSERT_TRUE(full.logoBytes.has_value());
    EXPECT_EQ(*full.logoBytes, png());  // the bytes as stored, not re-encoded

    // An empty optimised path ends the search; a file that is not a picture gives no logo.
    EXPECT_FALSE(PdfBrandingService::resolve(company({{QStringLiteral("logo_optimized_path"), QStringLiteral("")},
                                                      {QStringLiteral("logo_original_path"),
                                                       QStringLiteral("companies/c1/logo/logo.png")}}),
                                             paths)
                     .logoBytes.has_value());
    EXPECT_FALSE(PdfBrandingService::resolve(
                     company({{QStringLiteral("logo_path"), QStringLiteral("companies/c1/logo/text.png")}}), paths)
                     .logoBytes.has_value());
    // A path that climbs out of the documents folder ends in no logo, and the call still returns
    // the rest of the branding.
    EXPECT_FALSE(PdfBrandingService::resolve(company({{QStringLiteral("logo_path"), QStringLiteral("../outside.png")}}),
                                             paths)
                     .logoBytes.has_value());
}

TEST(QrCode, PayloadAndTitles) {
    // The address is built from the record's id, not from its number, and the slash that ends the
    // base is not doubled before v/.
    EXPECT_EQ(QrCodeService::payload(recordNumbered(QStringLiteral("DV-2026-000001")), QStringLiteral("https://tobrin.example/")),
              QStringLiteral("https://tobrin.example/v/4b0f8e8e-6a55-4f44-9a4e-0a6a0d6c2c11"));
    struct Case {
        DocumentType type;
        const char* language;
        QString title;
    };
    // Only "en" gives English titles; "de" falls back to Russian, as the work order shows.
    // workCompletionAct prints as an inspection act.
    const Case cases[] = {
        {DocumentType::defectReport, "en", QStringLiteral("Defect Report")},
        {DocumentType::defectReport, "ru", QStringLiteral("Дефектная ведомость")},
        {DocumentType::workOrder, "de", QStringLiteral("ЗАКАЗ-НАРЯД")},
        {DocumentType::workOrder, "en", QStringLiteral("Work Order")},
        {DocumentType::workCompletionAct, "en", QStringLiteral("Equipment Inspection Act")},
        {DocumentType::inspectionAct, "ru", QStringLiteral("Акт осмотра техники")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QrCodeService::documentTitle(c.type, QString::fromLatin1(c.language)), c.title);
    }
}
