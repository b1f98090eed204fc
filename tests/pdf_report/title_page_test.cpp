/*
 * Renders defect reports and inspection acts to real PDFs and checks what page 0 carries: logo or
 * name box, QR code, title and number, key and value rows, and the note at the foot. Tests that
 * render take a bare or full fixture, change fields of their own PdfInputs and render it, so later
 * steps build on earlier ones where they share that object. The rules for rows, company text,
 * repair object title and note are also checked straight through static functions of
 * PdfReportLayout, without a PDF. Positions are in points, with y growing downwards.
 */
#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace tobrin::test {
namespace {

using Rows = PdfReportLayout::KeyValueRows;

// Drops the values, so one comparison with a QStringList checks both which rows exist and their
// order.
QStringList keys(const Rows& rows) {
    QStringList out;
    for (const auto& [key, value] : rows) {
        out << key;
    }
    return out;
}

// The page's text with every run of white space made one space.
QString flatText(const PdfReader& pdf, int page) {
    // simplified() also turns line breaks into spaces, so a key and its value, or two lines of the
    // note, can be searched as one string such as "Компания -" whatever the gap between them.
    return pdf.pageText(page).simplified();
}

TEST(ReportTitlePage, PrintsTheNameBoxWithoutLogoAndTheLogoInsteadOfIt) {
    PdfInputs inputs = bareInputs(DocumentType::defectReport);
    inputs.branding.companyName = QStringLiteral("Гидросервис");

    const PdfReader withoutLogo = render(inputs);
    ASSERT_TRUE(withoutLogo.isValid());
    EXPECT_TRUE(withoutLogo.pageText(0).contains(QStringLiteral("Гидросервис")));

    // The company name stays set from the step above, so its absence from the next rendering shows
    // that the logo takes its place, not that the name was missing.
    inputs.branding.logoBytes = pictureBytes(400, 100, "png");
    const PdfReader withLogo = render(inputs);
    EXPECT_FALSE(withLogo.pageText(0).contains(QStringLiteral("Гидросервис")));
    int logos = 0;
    for (const PdfImageInfo& image : withLogo.images()) {
        // The width of 400 is that of the picture made above, which tells the logo from other
        // images on the page and shows that it is embedded at its own pixel size.
        if (image.page == 0 && image.type == QLatin1String("image") && image.width == 400) {
            ++logos;
        }
    }
    EXPECT_EQ(logos, 1);

    // Bytes the branding kept but the layout cannot read fall back to the name box.
    inputs.branding.logoBytes = QByteArrayLiteral("not an image");
    EXPECT_TRUE(render(inputs).pageText(0).contains(QStringLiteral("Гидросервис")));
}

// A word cut in two no longer has a text box of its own, so looking up each expected piece as a
// whole word on page 0 reveals a break inside it. The hyphenated name is the exception: its pieces
// are looked up separately, each with its hyphen.
TEST(ReportTitlePage, NameBoxNeverBreaksAWordOfTheName) {
    struct Case {
        QString name;
        QStringList words;
    };
    const Case cases[] = {
        {QStringLiteral("Tobrin"), {"Tobrin"}},
        {QStringLiteral("ООО «Гидросервис»"), {"ООО", "«Гидросервис»"}},
        {QStringLiteral("АО «Гидромеханика» и партнёры"), {"АО", "«Гидромеханика»", "и", "партнёры"}},
        // A hyphen is a place to break: the name keeps its size and breaks there.
        {QStringLiteral("Северо-Западный-Гидроремонт"), {"Северо-", "Западный-", "Гидроремонт"}},
    };
    for (const Case& c : cases) {
        PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
        inputs.branding.companyName = c.name;
        const PdfReader pdf = render(inputs);
        for (const QString& word : c.words) {
            const PdfTextBox box = pdf.first(word, 0);
            EXPECT_EQ(box.page, 0) << word.toStdString();
            // The right edge has to stay left of 42 + 180 = 222 pt; without this a word kept whole
            // by running out of the box would pass.
            EXPECT_LT(box.rect.right(), 42 + 180) << word.toStdString();
        }
    }
    // A name that fits keeps its 18 pt.
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
    // The height stands in for the font size: 18 * 1.16 = 20.88 pt, so 18.38 to 23.38 passes. A
    // name shrunk to 15 pt would measure about 17.4 and fail.
    EXPECT_NEAR(render(inputs).first(QStringLiteral("Tobrin"), 0).rect.height(), 18 * 1.16, 2.5);
}

// Company, client and repair object keep their rows when they have no value and print a hyphen,
// unlike location and basis, whose rows are left out.
TEST(ReportTitlePage, WithoutCompanyShowsTobrinAndDashes) {
    const PdfReader pdf = render(bareInputs(DocumentType::defectReport));
    const QString page = flatText(pdf, 0);
    EXPECT_TRUE(page.contains(QStringLiteral("Tobrin")));
    EXPECT_TRUE(page.contains(QStringLiteral("Компания -")));
    EXPECT_TRUE(page.contains(QStringLiteral("Клиент -")));
    EXPECT_TRUE(page.contains(QStringLiteral("Объект ремонта -")));
}

TEST(ReportTitlePage, QrCodeCarriesTheDocumentLinkAndTitleAndNumberPrint) {
    for (const QString& language : {QStringLiteral("ru"), QStringLiteral("en")}) {
        SCOPED_TRACE(language.toStdString());
        const PdfInputs inputs = fullDefectReport(language);
        const PdfReader pdf = render(inputs);
        ASSERT_TRUE(pdf.isValid());
        // Checks the fixture first: the comparison below only proves that the code matches the
        // payload, so the payload itself must be known to end with the document's path.
        ASSERT_TRUE(inputs.qrPayload.endsWith(QStringLiteral("/v/4b0f8e8e-6a55-4f44-9a4e-0a6a0d6c2c11")));
        // The code is decoded from a picture of the page, so it has to be readable as drawn.
        // Comparing with a list of one item fails on a second code as well as on none.
        EXPECT_EQ(decodeQrCodes(pdf.pageImage(0, 150)), QStringList{inputs.qrPayload});
        const QString page = flatText(pdf, 0);
        // The title follows the language, while the number and the date below are expected in the
        // same form in both.
        EXPECT_TRUE(page.contains(language == QLatin1String("en") ? QStringLiteral("Defect Report")
                                                                  : QStringLiteral("Дефектная ведомость")));
        EXPECT_TRUE(page.contains(QStringLiteral("DV-2026-000042")));
        EXPECT_TRUE(page.contains(QStringLiteral("2026-03-05")));
        // No footer on the title page.
        EXPECT_FALSE(page.contains(inputs.labels.page() + QLatin1Char(' ')));
    }
}

TEST(ReportTitlePage, KeyValueRowsFollowTheTypeAndSkipEmptyLocationAndBasis) {
    struct Case {
        const char* name;
        DocumentType type;
        std::optional<QString> location;
        std::optional<QString> basis;
        QStringList expected;
    };
    const QString where = QStringLiteral("Карьер № 3");
    const QString why = QStringLiteral("Заявка");
    // The cases mix nullopt with a present but empty QString, since both must drop the row. The
    // location is filled in for both defect reports to show that the type alone keeps it out.
    const Case cases[] = {
        {"act with both",
         DocumentType::inspectionAct,
         where,
         why,
         {"Дата", "Компания", "Клиент", "Техника", "Место осмотра", "Основание осмотра"}},
        {"act without location",
         DocumentType::inspectionAct,
         QString(),
         why,
         {"Дата", "Компания", "Клиент", "Техника", "Основание осмотра"}},
        {"act without either",
         DocumentType::inspectionAct,
         std::nullopt,
         QString(),
         {"Дата", "Компания", "Клиент", "Техника"}},
        {"defect report never prints the location",
         DocumentType::defectReport,
         where,
         why,
         {"Дата", "Компания", "Клиент", "Объект ремонта", "Основание осмотра"}},
        {"defect report without basis",
         DocumentType::defectReport,
         where,
         std::nullopt,
         {"Дата", "Компания", "Клиент", "Объект ремонта"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfInputs inputs = bareInputs(c.type);
        inputs.record.inspectionLocation = c.location;
        inputs.record.inspectionBasis = c.basis;
        // Asks the layout for its rows without rendering, so a failure here points at the choice
        // of rows and not at the drawing.
        EXPECT_EQ(keys(PdfReportLayout::titlePageRows(inputs)), c.expected);
    }

    // The rows as printed, top to bottom, with their values.
    const PdfReader pdf = render(fullInspectionAct(QStringLiteral("ru")));
    // Each entry is one printed line. The last key is "Основание осмотра", but its line reads
    // "Основание Плановый осмотр": the key wraps, and its second word falls on the next line.
    const QStringList printed{QStringLiteral("Дата 2026-03-05"),
                              QStringLiteral("Компания ООО «Гидросервис»"),
                              QStringLiteral("Клиент АО «Северный карьер»"),
                              QStringLiteral("Техника JX-220"),
                              QStringLiteral("Место осмотра Карьер № 3, мастерская"),
                              QStringLiteral("Основание Плановый осмотр")};
    double previous = 0;
    for (const QString& line : printed) {
        // The lookup works on single words, so the first word of the expected line serves to find
        // the row, and lineOf then reads the whole line back.
        const PdfTextBox key = pdf.first(line.section(QLatin1Char(' '), 0, 0), 0);
        EXPECT_EQ(lineOf(pdf, key), line);
        // Strictly greater, so two rows at the same height fail as well as rows in the wrong
        // order.
        EXPECT_GT(key.rect.top(), previous) << line.toStdString();
        previous = key.rect.top();
    }
}

TEST(ReportTitlePage, CompanyRowFallsBackToTheEntityThenDash) {
    // The same inputs gain one source at a time: with none the text is "-", then the linked entity
    // gives it, and at the end names.companyName wins although the entity is still there.
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
    EXPECT_EQ(PdfReportLayout::companyText(inputs), QStringLiteral("-"));
    inputs.company = entity(QStringLiteral("co-2"), QStringLiteral("ИП Кузнецов"));
    EXPECT_EQ(PdfReportLayout::companyText(inputs), QStringLiteral("ИП Кузнецов"));
    // A name of spaces counts as missing, so the entity's name must still show through.
    inputs.names.companyName = QStringLiteral("   ");
    EXPECT_EQ(PdfReportLayout::companyText(inputs), QStringLiteral("ИП Кузнецов"));
    inputs.names.companyName = QStringLiteral("ООО «Гидросервис»");
    EXPECT_EQ(PdfReportLayout::companyText(inputs), QStringLiteral("ООО «Гидросервис»"));
}

// The title is the type, a dash and the trimmed name. If the type text or the name is blank, the
// equipment title takes over behind a "legacy" prefix, and if that is blank too the result is "-".
TEST(ReportTitlePage, RepairObjectTitleRules) {
    struct Case {
        const char* name;
        std::optional<QString> type;
        std::optional<QString> customType;
        std::optional<QString> objectName;
        std::optional<QString> equipmentTitle;
        QString russian;
        QString english;
    };
    // In the first case "  ГЦ 200/110 " loses its outer spaces and the code hydraulic_cylinder
    // becomes the label of the language. The custom type text is typed by the user, so it reads
    // the same in Russian and English.
    const Case cases[] = {
        {"built-in type", QStringLiteral("hydraulic_cylinder"), std::nullopt, QStringLiteral("  ГЦ 200/110 "),
         QStringLiteral("JX-220"), QStringLiteral("Гидроцилиндр — ГЦ 200/110"),
         QStringLiteral("Hydraulic cylinder — ГЦ 200/110")},
        {"custom type text wins", QStringLiteral("custom"), QStringLiteral(" Насос-дозатор "),
         QStringLiteral("НД-3"), std::nullopt, QStringLiteral("Насос-дозатор — НД-3"),
         QStringLiteral("Насос-дозатор — НД-3")},
        {"custom without its text is no repair object", QStringLiteral("custom"), QStringLiteral("  "),
         QStringLiteral("НД-3"), QStringLiteral("JX-220"), QStringLiteral("Старые данные объекта: JX-220"),
         QStringLiteral("Legacy equipment data: JX-220")},
        {"blank name falls back to the equipment", QStringLiteral("gearbox"), std::nullopt,
         QStringLiteral(" "), QStringLiteral("JX-220"), QStringLiteral("Старые данные объекта: JX-220"),
         QStringLiteral("Legacy equipment data: JX-220")},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("  "),
         QStringLiteral("-"), QStringLiteral("-")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentRecord record;
        record.repairObjectType = c.type;
        record.repairObjectCustomType = c.customType;
        record.repairObjectName = c.objectName;
        EXPECT_EQ(
            PdfReportLayout::repairObjectTitle(record, c.equipmentTitle, PdfLabels(QStringLiteral("ru"))),
            c.russian);
        EXPECT_EQ(
            PdfReportLayout::repairObjectTitle(record, c.equipmentTitle, PdfLabels(QStringLiteral("en"))),
            c.english);
    }
}

TEST(ReportTitlePage, NoteListsTheExistingEntitiesAndLeavesEquipmentToTheRepairObject) {
    const PdfLabels ru(QStringLiteral("ru"));
    // No entity gives an empty note; there are no dashes here as in the rows.
    EXPECT_EQ(PdfReportLayout::smallDirectory(std::nullopt, std::nullopt, std::nullopt, ru), QString());
    EXPECT_EQ(PdfReportLayout::smallDirectory(
                  std::nullopt, entity(QStringLiteral("c"), QStringLiteral("АО «Карьер»")), excavator(), ru),
              QStringLiteral("Клиент: АО «Карьер»\nТехника: JX-220"));

    // With a repair object the equipment line is left out even though equipment is linked.
    PdfInputs inputs = fullDefectReport(QStringLiteral("ru"));
    QString page = flatText(render(inputs), 0);
    // The two entries are separate lines of the note; flatText has joined them with a space.
    EXPECT_TRUE(page.contains(QStringLiteral("Компания: ООО «Гидросервис» Клиент: АО «Северный карьер»")));
    EXPECT_FALSE(page.contains(QStringLiteral("Техника: JX-220")));
    EXPECT_TRUE(page.contains(QStringLiteral("Объект ремонта Гидроцилиндр — Гидроцилиндр стрелы 200/110")));

    // The note stands at the foot of the page, whole: its last line ends on the bottom margin, not past it.
    const PdfReader full = render(fullInspectionAct(QStringLiteral("en")));
    const PdfTextBox last = full.first(QStringLiteral("Equipment:"), 0);
    // The page is 841.89 pt high, so the margin begins at 793.89. The first check accepts 792.39
    // to 795.39, and the second cuts the upper end to 794.39, as running into the margin matters
    // more than stopping short.
    EXPECT_NEAR(last.rect.bottom(), 841.89 - 48, 1.5);
    EXPECT_LE(last.rect.bottom(), 841.89 - 48 + 0.5);

    // Without one, the object row and the note name the equipment.
    inputs.record.repairObjectName.reset();
    page = flatText(render(inputs), 0);
    EXPECT_TRUE(page.contains(QStringLiteral("Объект ремонта Старые данные объекта: JX-220")));
    EXPECT_TRUE(page.contains(QStringLiteral("Клиент: АО «Северный карьер» Техника: JX-220")));
}

TEST(ReportTitlePage, ANumberTheServerHasNotGivenYetSaysOnThePageThatItMayStillChange) {
    struct Case {
        const char* language;
        bool provisional;
        const char* printed;
    };
    const Case cases[] = {
        {"ru", true, "DV-2026-000042 (предварительный)"},
        {"en", true, "DV-2026-000042 (provisional)"},
        {"ru", false, "DV-2026-000042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        PdfInputs inputs = bareInputs(DocumentType::defectReport, QString::fromLatin1(c.language));
        inputs.record.numberProvisional = c.provisional;
        const QString page = flatText(render(inputs), 0);
        EXPECT_TRUE(page.contains(QString::fromUtf8(c.printed))) << page.toStdString();
        if (!c.provisional) {
            // The plain number is also the beginning of the provisional text, so finding it proves
            // little; the opening bracket must be shown to be absent.
            EXPECT_FALSE(page.contains(QStringLiteral("DV-2026-000042 ("))) << page.toStdString();
        }
    }
}

}  // namespace
}  // namespace tobrin::test
