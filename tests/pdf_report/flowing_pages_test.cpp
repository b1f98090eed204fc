/*
 * Renders whole reports from fixture inputs, reads the PDFs back and checks the wording, order and
 * place of what follows the title page. Inputs go through render into a PdfReader, whose page
 * texts flowText or bodyText joins into one line; expectInOrder then checks a sequence in it,
 * while between cuts out one stretch for an exact comparison. Exact comparisons depend on
 * bodyText, because a page break inside a section would otherwise put a footer in the middle of
 * the expected words. Some rules, such as the joining of a person's parts, are checked on
 * PdfReportLayout directly, without a PDF.
 */
#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace tobrin::test {
namespace {

// The text of the flowing pages (the title page left out), each run of white space made one space.
QString flowText(const PdfReader& pdf) {
    QStringList pages;
    for (int page = 1; page < pdf.pageCount(); ++page) {
        pages << pdf.pageText(page);
    }
    // The joining space keeps the last word of a page apart from the first word of the next, and
    // simplified() turns line breaks into spaces, so a title wrapped over two lines is still found
    // as one string.
    return pages.join(QLatin1Char(' ')).simplified();
}

// The flowing text without the footers, so that what lies between two headers can be compared.
QString bodyText(const PdfReader& pdf, const PdfInputs& inputs) {
    QStringList pages;
    for (int page = 1; page < pdf.pageCount(); ++page) {
        // White space is collapsed before the footer is cut out: the strings removed below match
        // only if the page text has the same single spaces.
        QString text = pdf.pageText(page).simplified();
        // Reader pages count from 0 and printed ones from 1, so index 1 is removed as page 2. The
        // inputs must be those the PDF was rendered from; other labels or branding would leave the
        // footers in the text.
        text.remove(PdfReportLayout::pageCounter({page + 1, pdf.pageCount()}, inputs.labels));
        // remove() deletes every occurrence, so body wording equal to the footer text disappears
        // from the result as well.
        text.remove(PdfReportLayout::footerText(inputs.branding));
        pages << text;
    }
    return pages.join(QLatin1Char(' ')).simplified();
}

// What stands between the end of `from` and the start of `to`, trimmed.
QString between(const QString& text, const QString& from, const QString& to) {
    const qsizetype start = text.indexOf(from);
    // The search for the end starts behind `from`, so an earlier occurrence of `to` cannot close
    // the stretch.
    const qsizetype end = text.indexOf(to, start + from.size());
    if (start < 0 || end < 0) {
        // A visible marker instead of an empty string: tests that expect nothing between two
        // headings would otherwise pass when a heading is absent.
        return QStringLiteral("<missing>");
    }
    return text.mid(start + from.size(), end - start - from.size()).trimmed();
}

// Checks that the parts occur one after another without overlapping; other text may stand between
// them. Each search starts where the last match ended, so a part listed twice must occur twice.
void expectInOrder(const QString& text, const QStringList& parts) {
    qsizetype from = 0;
    for (const QString& part : parts) {
        const qsizetype at = text.indexOf(part, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << part.toStdString();
        // After a miss the position stays where it was, so the remaining parts are still searched
        // for and one failure does not cause a row of false ones.
        if (at >= 0) {
            from = at + part.size();
        }
    }
}

TEST(ReportFlowingPages, SectionTitlesInBothLanguages) {
    // The number belongs to each expected title, so a section left out or moved fails here even if
    // its wording is right.
    struct Case {
        PdfInputs inputs;
        QStringList titles;
    };
    const Case cases[] = {
        {fullDefectReport(QStringLiteral("ru")),
         {"1 Общие сведения", "2 Объект ремонта", "3 Фотографии перед дефектовкой",
          "4 Общая таблица дефектов", "5 Детализация дефектов", "6 Заключение", "7 Согласование",
          "8 Подписи сторон"}},
        {fullDefectReport(QStringLiteral("en")),
         {"1 General Information", "2 Repair object", "3 Photos before defect inspection",
          "4 Defects Summary Table", "5 Defect Details", "6 Conclusion", "7 Approval", "8 Signatures"}},
        {fullInspectionAct(QStringLiteral("ru")),
         {"1 Общие сведения", "2 Данные техники", "3 Этапы осмотра", "4 Общий вывод", "5 Подписи сторон"}},
        {fullInspectionAct(QStringLiteral("en")),
         {"1 General Information", "2 Equipment Data", "3 Inspection Stages", "4 General Conclusion",
          "5 Signatures"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.join(QStringLiteral(", ")).toStdString());
        const PdfReader pdf = render(c.inputs);
        ASSERT_TRUE(pdf.isValid());
        // Footers may stay in this text, since only the order of the titles counts and not what
        // lies between them.
        expectInOrder(flowText(pdf), c.titles);
    }
}

TEST(ReportFlowingPages, EveryFlowingPageCountsTheTitlePageAndTheWholeFile) {
    for (const QString& language : {QStringLiteral("ru"), QStringLiteral("en")}) {
        SCOPED_TRACE(language.toStdString());
        const PdfReader pdf = render(fullDefectReport(language));
        const int count = pdf.pageCount();
        // At least three flowing pages are needed for the loop below to see a first, a middle and
        // a last one.
        ASSERT_GE(count, 4);
        const QString word =
            language == QLatin1String("en") ? QStringLiteral("Page") : QStringLiteral("Страница");
        const QString of = language == QLatin1String("en") ? QStringLiteral("of") : QStringLiteral("из");
        // The title page carries no counter of its own, yet it is counted: the first flowing page
        // is number 2.
        EXPECT_FALSE(pdf.pageText(0).contains(word));
        for (int page = 1; page < count; ++page) {
            const QString counter = QStringLiteral("%1 %2 %3 %4").arg(word).arg(page + 1).arg(of).arg(count);
            EXPECT_TRUE(pdf.pageText(page).simplified().contains(counter)) << counter.toStdString();
            EXPECT_TRUE(pdf.pageText(page).contains(QStringLiteral("Tobrin")));
            // The counter stands at the foot of the page, right of the footer text.
            const PdfTextBox number = pdf.find(word, page).back();
            // The counter is taken as the last match of its word on the page, because body text
            // may hold the same word; the footer text is taken as the first match.
            const PdfTextBox footer = pdf.first(QStringLiteral("Tobrin"), page);
            // Coordinates are in points and grow downwards. 841.89 is the height of an A4 page, so
            // the top of the counter must lie below 757.89.
            EXPECT_GT(number.rect.top(), 841.89 - 54 - 30);
            // Centres are compared rather than tops, with 2 points of play, so the two need to
            // share a line but not the exact height of their boxes.
            EXPECT_NEAR(number.rect.center().y(), footer.rect.center().y(), 2);
            EXPECT_GT(number.rect.left(), footer.rect.right());
        }
    }
}

TEST(ReportFlowingPages, FooterTextComesFromTheBrandingEvenWhenEmpty) {
    struct Case {
        // Unset and empty are different states: without a stored value the default text is
        // printed, while a stored one is printed as it is, even when it is empty.
        std::optional<QString> stored;
        QString printed;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("Tobrin")},
        {QString(""), QString()},
        {QStringLiteral("Гидросервис — ремонт гидравлики 24/7"),
         QStringLiteral("Гидросервис — ремонт гидравлики 24/7")},
    };
    for (const Case& c : cases) {
        PdfBranding branding = defaultBranding();
        branding.footerText = c.stored;
        EXPECT_EQ(PdfReportLayout::footerText(branding), c.printed);
    }

    // The same rule through a whole file: an empty footer text must not bring the default back,
    // and the page counter must stay without it.
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
    inputs.branding.footerText = QString("");
    const PdfReader pdf = render(inputs);
    ASSERT_GE(pdf.pageCount(), 2);
    for (int page = 1; page < pdf.pageCount(); ++page) {
        EXPECT_FALSE(pdf.pageText(page).contains(QStringLiteral("Tobrin")));
        EXPECT_TRUE(pdf.pageText(page).contains(QStringLiteral("Страница %1 из").arg(page + 1)));
    }
}

TEST(ReportFlowingPages, GeneralInformationAndApprovalOfADefectReport) {
    PdfInputs inputs = fullDefectReport(QStringLiteral("ru"));
    // A position of blanks counts as missing. The responsible person's line below therefore goes
    // from the name straight to the phone, with one comma between them.
    inputs.record.responsiblePersonPosition = QStringLiteral("  ");
    const PdfReader pdf = render(inputs);
    const QString text = bodyText(pdf, inputs);
    expectInOrder(text, {"1 Общие сведения", "Компания", "Клиент", "Ответственное", "Сотрудник", "Основание",
                         "Дата", "2 Объект ремонта"});
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Компания")), QStringLiteral("Компания ООО «Гидросервис»"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Клиент")), QStringLiteral("Клиент АО «Северный карьер»"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Ответственное")),
              QStringLiteral("Ответственное Орлов Пётр Ильич, +7 900 111-22-33"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Сотрудник")),
              QStringLiteral("Сотрудник Белова Анна Сергеевна, Сервисный инженер"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Основание")), QStringLiteral("Основание Заявка клиента № 17/03"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Дата")), QStringLiteral("Дата 2026-03-05"));
    // The agreement status is printed as stored, never translated.
    expectInOrder(text, {"7 Согласование", "Статус approved", "Комментарий Согласовано по телефону"});

    // Starts again from a fresh fixture, so the blank position set above does not carry over into
    // the English report.
    inputs = fullDefectReport(QStringLiteral("en"));
    inputs.record.agreementStatus = QStringLiteral("Одобрено");
    // An unset comment keeps its row and prints a dash; the row is not dropped.
    inputs.record.agreementComment.reset();
    EXPECT_EQ(between(bodyText(render(inputs), inputs), QStringLiteral("7 Approval"),
                      QStringLiteral("8 Signatures")),
              QStringLiteral("Status Одобрено Comment -"));
}

TEST(ReportFlowingPages, PersonJoinsThePartsThatHaveText) {
    // Blankness only decides whether a part is used. A part that is kept is not trimmed, which is
    // why the expected string has two spaces before the position and one before the next comma.
    EXPECT_EQ(
        PdfReportLayout::person(QStringLiteral("Орлов"), QStringLiteral(" Мастер "), QStringLiteral("+7 1")),
        QStringLiteral("Орлов,  Мастер , +7 1"));
    // Parts that are skipped leave no separator behind, so the phone alone comes out without a
    // leading comma.
    EXPECT_EQ(PdfReportLayout::person(std::nullopt, QStringLiteral("  "), QStringLiteral("+7 1")),
              QStringLiteral("+7 1"));
    // With no part left the result is empty; the dash a report shows for a missing person is not
    // made here.
    EXPECT_EQ(PdfReportLayout::person(QString(""), std::nullopt, std::nullopt), QString());
}

TEST(ReportFlowingPages, DefectsSummaryAndDetails) {
    PdfInputs inputs = fullDefectReport(QStringLiteral("ru"));
    // The leading space cannot show in the comparison below, because bodyText collapses white
    // space before the row is compared.
    inputs.defects[2].severity = QStringLiteral(" Срочно");
    const QString text = bodyText(render(inputs), inputs);
    const QString summary =
        between(text, QStringLiteral("4 Общая таблица дефектов"), QStringLiteral("5 Детализация дефектов"));
    // Columns, then one row per defect: number, category, description, severity, photos (placeholders count).
    EXPECT_EQ(summary, QStringLiteral("# Категория Описание Критичность Фото "
                                      "1 Шток Задиры на штоке Высокая 1 "
                                      "2 Уплотнения Течь уплотнений Критическая 3 "
                                      "3 - Износ втулки Срочно 0"));

    // Each defect: heading, its table with dashes for what is missing, then its photos.
    expectInOrder(text,
                  {"Дефект 1", "Категория Шток", "Описание Задиры на штоке", "Критичность Высокая",
                   "Рекомендация Шлифовка и хромирование", "Комментарий -", "Дефект 2",
                   "Комментарий Масло на корпусе", "Фотография недоступна ph-9", "Дефект 3", "Категория -",
                   "Критичность Срочно", "Рекомендация -", "Нет фотографий", "6 Заключение"});
}

// Sections without data keep their headings, but what they print differs: a dash, a sentence about
// missing photos, rows of dashes, or nothing.
TEST(ReportFlowingPages, DefectReportWithoutDefectsAndWithoutAnything) {
    PdfInputs inputs = bareInputs(DocumentType::defectReport);
    const PdfReader pdf = render(inputs);
    const QString text = bodyText(pdf, inputs);
    EXPECT_EQ(between(text, QStringLiteral("Общая таблица дефектов"), QStringLiteral("5 Детализация")),
              QStringLiteral("-"));
    // The details section has no placeholder of its own. The empty result still proves that both
    // headings are there, since between returns its marker if one is missing.
    EXPECT_EQ(between(text, QStringLiteral("Детализация дефектов"), QStringLiteral("6 Заключение")),
              QString());
    EXPECT_EQ(between(text, QStringLiteral("2 Объект ремонта"), QStringLiteral("3 Фотографии")),
              QStringLiteral("-"));
    // The search starts from the tail of the heading, so the heading's own words do not end up in
    // the result.
    EXPECT_EQ(between(text, QStringLiteral("перед дефектовкой"), QStringLiteral("4 Общая")),
              QStringLiteral("Нет фотографий"));
    EXPECT_EQ(between(text, QStringLiteral("6 Заключение"), QStringLiteral("7 Согласование")),
              QStringLiteral("-"));
    // Approval prints both of its rows even when neither has a value.
    EXPECT_EQ(between(text, QStringLiteral("7 Согласование"), QStringLiteral("8 Подписи")),
              QStringLiteral("Статус - Комментарий -"));
    // Rows of the first section never vanish for lack of a value; the label must be followed by a
    // dash and nothing else.
    for (const char* key : {"Компания", "Клиент", "Ответственное", "Сотрудник", "Основание"}) {
        EXPECT_EQ(flowLine(pdf, QString::fromUtf8(key)), QString::fromUtf8(key) + QStringLiteral(" -"));
    }
}

TEST(ReportFlowingPages, RepairObjectSectionShowsTheObjectOrTheLegacyEquipment) {
    PdfInputs inputs = fullDefectReport(QStringLiteral("ru"));
    // With this type the free text of the custom type is printed in the type row, not the stored
    // code.
    inputs.record.repairObjectType = QStringLiteral("custom");
    inputs.record.repairObjectCustomType = QStringLiteral(" Насос-дозатор ");
    inputs.record.repairObjectComment = QStringLiteral(" Без маркировки ");
    const PdfReader pdf = render(inputs);
    expectInOrder(bodyText(pdf, inputs),
                  {"2 Объект ремонта", "Тип объекта", "Артикул", "Комментарий", "3 Фотографии"});
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Тип")), QStringLiteral("Тип объекта Насос-дозатор"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Артикул")),
              QStringLiteral("Артикул или Гидроцилиндр стрелы 200/110"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Комментарий")), QStringLiteral("Комментарий Без маркировки"));

    // A comment of blanks removes its whole row, unlike the rows elsewhere that fall back to a
    // dash.
    inputs.record.repairObjectComment = QStringLiteral("   ");
    EXPECT_FALSE(between(bodyText(render(inputs), inputs), QStringLiteral("2 Объект ремонта"),
                         QStringLiteral("3 Фотографии"))
                     .contains(QStringLiteral("Комментарий")));

    // Unsetting the name alone switches the section to the old equipment data, although the type
    // and the custom type are still filled. If there is no equipment either, the section is a
    // single dash, as in the bare report above.
    inputs.record.repairObjectName.reset();
    EXPECT_EQ(between(bodyText(render(inputs), inputs), QStringLiteral("2 Объект ремонта"),
                      QStringLiteral("3 Фотографии")),
              QStringLiteral("Старые данные объекта Тип техники Экскаватор Марка Kordan Модель JX-220 "
                             "Серийный номер SN-448812 Моточасы 5120"));
}

TEST(ReportFlowingPages, EquipmentTablePrintsCaptionsNeverInternalColumns) {
    struct Case {
        const char* language;
        QStringList expected;
    };
    const Case cases[] = {
        {"ru",
         {"Тип техники=Экскаватор", "Марка=Kordan", "Модель=JX-220", "Серийный номер=SN-448812",
          "Моточасы=5120"}},
        {"en",
         {"Equipment type=Экскаватор", "Brand=Kordan", "Model=JX-220", "Serial number=SN-448812",
          "Operating hours=5120"}},
    };
    // Only the captions follow the language; the values are the same in both cases, so the Russian
    // equipment type also stands in the English list.
    for (const Case& c : cases) {
        QStringList rows;
        for (const auto& [key, value] : PdfReportLayout::equipmentRows(excavator(), PdfLabels(c.language))) {
            rows << key + QLatin1Char('=') + value;
        }
        // Comparing the complete list checks the order too, and makes any additional column a
        // failure.
        EXPECT_EQ(rows, c.expected) << c.language;
    }

    // Only ids, bookkeeping and blank or numeric values: the single row with the entity's title.
    DirectoryEntity bare = entity(QStringLiteral("eq-2"), QStringLiteral("Погрузчик"),
                                  RowMap{{QStringLiteral("client_id"), QStringLiteral("cl-1")},
                                         {QStringLiteral("brand"), QStringLiteral(" \t")},
                                         {QStringLiteral("operating_hours"), qint64{1200}},
                                         {QStringLiteral("org_id"), QStringLiteral("org-77")}});
    const auto rows = PdfReportLayout::equipmentRows(bare, PdfLabels(QStringLiteral("en")));
    // Stops the test before front() is called on an empty result, which would be undefined.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front(), std::make_pair(QStringLiteral("Equipment"), QStringLiteral("Погрузчик")));

    PdfInputs inputs = fullInspectionAct(QStringLiteral("en"));
    const QString text = bodyText(render(inputs), inputs);
    EXPECT_EQ(between(text, QStringLiteral("2 Equipment Data"), QStringLiteral("3 Inspection Stages")),
              QStringLiteral("Equipment type Экскаватор Brand Kordan Model JX-220 Serial number SN-448812 "
                             "Operating hours 5120"));
    // These are matched as plain substrings anywhere in the body. The short "org" covers keys and
    // ids alike, but a lower-case word such as "organization" in the fixture would fail here too.
    for (const char* internal :
         {"org", "client_id", "cl-1", "last_synced", "created_at", "is_demo", "eq-1"}) {
        EXPECT_FALSE(text.contains(QLatin1String(internal))) << internal;
    }
}

TEST(ReportFlowingPages, InspectionActStagesInOrder) {
    PdfInputs inputs = fullInspectionAct(QStringLiteral("ru"));
    const QString text = bodyText(render(inputs), inputs);
    expectInOrder(text, {"Место осмотра Карьер № 3, мастерская", "Дата 2026-03-05", "3 Этапы осмотра",
                         "1. Внешний осмотр", "Повреждена краска на стреле", "Заключение Только косметика",
                         "2. Гидравлика", "Заключение -", "4 Общий вывод", "Техника допускается к работе."});
    // The second stage has neither a description nor a conclusion: the first dash stands under the
    // heading, the second in the conclusion row.
    EXPECT_EQ(between(text, QStringLiteral("2. Гидравлика"), QStringLiteral("Заключение -")),
              QStringLiteral("-"));

    // Stages on one page: each heading keeps its distance from the table that closes the stage before.
    inputs.stagePhotos.clear();
    const PdfReader pdf = render(inputs);
    // The search begins at page 1 to pass over the title page, and the first match is the
    // conclusion of the first stage.
    const PdfTextBox conclusion = firstFrom(pdf, QStringLiteral("Заключение"), 1);
    const PdfTextBox next = pdf.first(QStringLiteral("Гидравлика"));
    // Positions are relative to their own page, so the distance below means something only if both
    // boxes are on the same one.
    ASSERT_EQ(conclusion.page, next.page);
    // The gap is measured from the bottom of the conclusion's text to the top of the next
    // heading's text and must be at least 13 points.
    EXPECT_GE(next.rect.top() - conclusion.rect.bottom(), 6 + 8 - 1);
}

TEST(ReportFlowingPages, InspectionActWithoutStagesEquipmentOrLocation) {
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
    const PdfReader pdf = render(inputs);
    // On the title page a missing equipment keeps its row with a dash, while a missing location
    // has no row at all. In the first section, checked at the end of this test, the location row
    // stays and shows a dash.
    EXPECT_TRUE(pdf.pageText(0).simplified().contains(QStringLiteral("Техника -")));
    EXPECT_FALSE(pdf.pageText(0).contains(QStringLiteral("Место осмотра")));
    const QString text = bodyText(pdf, inputs);
    EXPECT_EQ(between(text, QStringLiteral("2 Данные техники"), QStringLiteral("3 Этапы осмотра")),
              QStringLiteral("-"));
    // No stages means nothing under the heading, whereas missing equipment in the section before
    // it prints a dash.
    EXPECT_EQ(between(text, QStringLiteral("3 Этапы осмотра"), QStringLiteral("4 Общий вывод")), QString());
    expectInOrder(text, {"Основание", "Место", "Дата 2026-03-05"});
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Основание")), QStringLiteral("Основание -"));
    EXPECT_EQ(flowLine(pdf, QStringLiteral("Место")), QStringLiteral("Место осмотра -"));
}

TEST(ReportFlowingPages, AnyOtherTypeLaysOutAsAnInspectionAct) {
    // A type with no layout of its own must not fail or come out empty: it gets the inspection
    // act's sections and none of the defect report's.
    PdfInputs inputs = bareInputs(DocumentType::workCompletionAct, QStringLiteral("en"));
    const QString text = bodyText(render(inputs), inputs);
    expectInOrder(text, {"2 Equipment Data", "3 Inspection Stages", "5 Signatures"});
    EXPECT_FALSE(text.contains(QStringLiteral("Defects Summary")));
}

// Texts far longer than a page: the title page stays one page (its table is cut at the foot), a table row
// taller than a page is cut, and the file is complete with every later section and a right page count.
TEST(ReportFlowingPages, OversizedTextsStillGiveACompleteFile) {
    PdfInputs inputs = fullDefectReport(QStringLiteral("ru"));
    // Each long text strains a different place: the basis (25 characters 300 times, 7500 in all) a
    // row of the general information, the description the rows of the summary and the details, the
    // conclusion its own section.
    inputs.record.inspectionBasis = QStringLiteral("Основание очень длинное. ").repeated(300);
    inputs.defects[0].description = QStringLiteral("Описание без конца ").repeated(600);
    inputs.record.conclusion = QStringLiteral("Заключение на много страниц. ").repeated(400);
    const PdfReader pdf = render(inputs);
    ASSERT_TRUE(pdf.isValid());
    EXPECT_TRUE(pdf.pageText(0).contains(QStringLiteral("Дефектная ведомость")));
    // The first section on index 1 shows that the title page did not spill over onto a second
    // page.
    EXPECT_TRUE(pdf.pageText(1).contains(QStringLiteral("Общие сведения")));
    const QString last = pdf.pageText(pdf.pageCount() - 1).simplified();
    EXPECT_TRUE(last.contains(QStringLiteral("Подписи сторон")));
    // One arg() call fills both places, so a file of 30 pages must end with 30 of 30: the last
    // page's number and the total have to agree.
    EXPECT_TRUE(last.contains(QStringLiteral("Страница %1 из %1").arg(pdf.pageCount())));
}

}  // namespace
}  // namespace tobrin::test
