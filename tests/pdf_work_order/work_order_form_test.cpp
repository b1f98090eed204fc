// The work order form rendered to a real PDF and read back with poppler.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "pdf_work_order/work_order_fixtures.h"

namespace tobrin::test {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After an invalid
// PDF the test therefore goes on, and its own checks fail too.
PdfReader rendered(const PdfInputs& inputs) {
    PdfReader pdf(renderForm(inputs));
    EXPECT_TRUE(pdf.isValid());
    return pdf;
}

// The first word box equal to `word` on the page at or below `belowY`.
PdfTextBox firstBelow(const PdfReader& pdf, const QString& word, double belowY, int page = 0) {
    // Takes the first match in the order find returns them. The top edge decides, so a word that
    // starts above `belowY` and reaches past it is skipped.
    for (const PdfTextBox& box : pdf.find(word, page)) {
        if (box.rect.top() >= belowY) {
            return box;
        }
    }
    // Page -1 stands for "not found"; callers must check the page before they rely on the
    // rectangle.
    return {-1, {}, {}};
}

// Two boxes that were not found would share page -1 and equal empty rectangles, so the page must
// also be at least 0. The middles may differ by just under 3 pt, which allows for cells set a
// little differently in one row.
bool onOneLine(const PdfTextBox& a, const PdfTextBox& b) {
    return a.page == b.page && a.page >= 0 && std::abs(a.rect.center().y() - b.rect.center().y()) < 3;
}

// A unit price is printed as money like the totals, whichever grouping it was typed with; what reads as
// no number is printed as stored.
TEST(WorkOrderForm, UnitPricesArePrintedLikeTheTotals) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // The first price groups with a dot and has a decimal comma, the second the other way round.
    // Both have to be recognised to come out as 2 850,50 and 1 234,50.
    inputs.costLines = {costLine(QStringLiteral("Шлифовка"), QStringLiteral("2 850,50"), QStringLiteral("ч"),
                                 QStringLiteral("1"), QStringLiteral("2.850,50")),
                        costLine(QStringLiteral("Выезд"), QStringLiteral("1 234,50"), QStringLiteral("ч"),
                                 QStringLiteral("1"), QStringLiteral("1,234.50"))};
    // A whole number gains its decimals: 150 becomes 150,00.
    inputs.materials = {material(QStringLiteral("Фильтр"), QStringLiteral("300,00"), QStringLiteral("шт"),
                                 QStringLiteral("2"), QStringLiteral("150"))};
    const PdfReader pdf = rendered(inputs);
    const QString text = plainText(pdf);
    // The cells follow as name, unit, quantity, unit price, total. plainText has made the gap
    // inside the number a plain space, so the expected string can be typed normally.
    EXPECT_TRUE(text.contains(QStringLiteral("Шлифовка ч 1 2 850,50 2 850,50"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Выезд ч 1 1 234,50 1 234,50"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Фильтр шт 2 150,00 300,00"))) << text.toStdString();
    // The new form could stand beside the old one, so the typed spelling must also be gone.
    EXPECT_FALSE(text.contains(QStringLiteral("2.850,50")));
    EXPECT_FALSE(text.contains(QStringLiteral("1,234.50")));
}

TEST(WorkOrderForm, TotalOfCostsAndMaterialsFollowsTheTotalLabel) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // 1 000,50 + 200 gives 1 200,50. The material's "abc" is no number and adds nothing, yet it is
    // still printed in its row.
    inputs.costLines = {costLine(QStringLiteral("Ремонт"), QStringLiteral("1 000,50")),
                        costLine(QStringLiteral("Выезд"), QStringLiteral("200"))};
    inputs.materials = {material(QStringLiteral("Фильтр"), QStringLiteral("abc"))};
    // A client name with U+00A0 shows what poppler gives back for that character.
    inputs.client = entity(QStringLiteral("cl"), QStringLiteral("Клиент\u00A0Пробный"));
    const PdfReader pdf = rendered(inputs);
    const QString text = pdf.pageText(0);
    const qsizetype client = text.indexOf(QStringLiteral("Клиент"));
    ASSERT_GE(client, 0);
    // The first word has six letters, so the separator stands at offset 6 and the seven letters of
    // the second word start at offset 7.
    const QChar extractedNbsp = text.at(client + 6);
    EXPECT_EQ(text.mid(client + 7, 7), QStringLiteral("Пробный"));
    // The face draws U+00A0 with the space's glyph, and poppler maps that glyph back to U+0020.
    EXPECT_EQ(extractedNbsp, QChar(u' '));

    // The total is written with U+00A0 between digit groups (byte for byte in the values test), so the
    // PDF holds there whatever poppler makes of U+00A0.
    ASSERT_EQ(inputs.costLines.size() + inputs.materials.size(), 3u);
    // Asks the summing code directly with the same three strings, so the U+00A0 in the result is
    // checked before a font or poppler can change it.
    EXPECT_EQ(
        PdfWorkOrderForms::workOrderTotalForTest(
            {inputs.costLines[0].totalPrice, inputs.costLines[1].totalPrice, inputs.materials[0].totalPrice}),
        QStringLiteral("1\u00A0200,50"));
    // The label's brackets and dots are escaped because they mean something in a pattern. The
    // separator is whatever was extracted above, and the closing newline makes sure that nothing
    // follows the total on its line.
    const QRegularExpression total(QStringLiteral("ИТОГО \\(в т\\.ч\\. НДС\\)\\s+1") +
                                   QRegularExpression::escape(QString(extractedNbsp)) +
                                   QStringLiteral("200,50\n"));
    EXPECT_TRUE(text.contains(total)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1 000,50")));
    EXPECT_TRUE(text.contains(QStringLiteral("abc")));

    // Right-aligned in its cell at the right edge of the table, on the line of its label.
    const PdfTextBox totalBox = pdf.first(QStringLiteral("200,50"));
    ASSERT_EQ(totalBox.page, 0);
    // The page margin is 28 pt and the cell's padding 4 pt, so on A4, about 595 pt wide, the text
    // should end near 563.
    EXPECT_NEAR(totalBox.rect.right(), pdf::kA4Width - 28 - 4, 2.0);
    // Equality, not containment: the row holds the label and the total and no other word.
    EXPECT_EQ(lineOf(pdf, totalBox), QStringLiteral("ИТОГО (в т.ч. НДС) 1 200,50"));
}

TEST(WorkOrderForm, WithoutLinesEachTableKeepsAnEmptyRowAndTheTotalIsZero) {
    const PdfReader pdf = rendered(emptyInputs(DocumentType::workOrder));
    ASSERT_EQ(pdf.pageCount(), 1);
    EXPECT_TRUE(plainText(pdf).contains(QStringLiteral("ИТОГО (в т.ч. НДС) 0,00")));

    // Between the heading row of each line table and the block below it stands an empty row at least
    // 16 points high.
    const struct {
        const char* lastHeading;  // the lowest word of the table's heading row
        const char* nextBlock;    // the first word of the block after the table
    } tables[] = {{"часов", "Расчёт"}, {"Стоимость", "Для"}, {"Стоимость", "ИТОГО"}};
    // Moves down the page with each table. "Стоимость" heads two of them, and without this both
    // lookups would find the upper one.
    double from = 0;
    for (const auto& table : tables) {
        const PdfTextBox heading = firstBelow(pdf, QString::fromUtf8(table.lastHeading), from);
        // Starts below the heading, so a word of the same spelling higher on the page is not taken
        // for the next block.
        const PdfTextBox next = firstBelow(pdf, QString::fromUtf8(table.nextBlock), heading.rect.bottom());
        // Checked before the distance is taken, because a word that was not found has an empty
        // rectangle that would make the gap meaningless.
        ASSERT_EQ(heading.page, 0) << table.lastHeading;
        ASSERT_EQ(next.page, 0) << table.nextBlock;
        EXPECT_GT(next.rect.top() - heading.rect.bottom(), 16) << table.lastHeading;
        // The heading just used begins above this point, so the next search cannot return it
        // again.
        from = heading.rect.bottom() + 1;
    }
    // The headings have to stay even when a table has no lines.
    for (const char* heading : {"Наименование", "Артикул", "Ед.", "Количество", "Цена"}) {
        EXPECT_FALSE(pdf.find(QString::fromUtf8(heading)).empty()) << heading;
    }
}

TEST(WorkOrderForm, LongWorkOrderFlowsOverPagesWithSheetFooters) {
    // As many operations as make exactly three pages; no row may be lost at a page break.
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // The number of rows per page depends on fonts and spacing, so the count is searched for, not
    // fixed: 60, 64, 68 and so on until the form has three pages. If 396 rows are still too few,
    // or one step jumps past three pages, the check after the loop fails.
    int pages = 0;
    QByteArray bytes;
    for (int count = 60; count < 400 && pages < 3; count += 4) {
        // Each round builds the whole list again, so the last `bytes` and `inputs.operations`
        // describe the same document.
        inputs.operations.clear();
        for (int i = 1; i <= count; ++i) {
            inputs.operations.push_back(operation(QStringLiteral("Дефект %1").arg(i),
                                                  QStringLiteral("Операция-%1").arg(i), QStringLiteral("1")));
        }
        bytes = renderForm(inputs);
        pages = PdfReader(bytes).pageCount();
    }
    const PdfReader pdf(bytes);
    ASSERT_EQ(pdf.pageCount(), 3);
    for (int i = 1; i <= static_cast<int>(inputs.operations.size()); ++i) {
        // Exactly one match catches a row lost at a page break as well as one printed on both
        // pages. The hyphen keeps the text and its number together as one word to search for.
        EXPECT_EQ(pdf.find(QStringLiteral("Операция-%1").arg(i)).size(), 1u) << i;
    }
    for (int page = 0; page < 3; ++page) {
        // The page index starts at 0 and the printed number at 1.
        const QString footer = QStringLiteral("Лист %1 / Листов 3").arg(page + 1);
        EXPECT_TRUE(pdf.pageText(page).simplified().contains(footer)) << footer.toStdString();
        // Right-aligned at the right margin, below every line of the body.
        const std::vector<PdfTextBox> words = pdf.textBoxes(page);
        ASSERT_FALSE(words.empty());
        // Relies on the reader returning the footer's last word at the end of the page's list; the
        // text check that follows confirms it.
        const PdfTextBox& last = words.back();
        EXPECT_EQ(last.text, QStringLiteral("3"));
        EXPECT_NEAR(last.rect.right(), pdf::kA4Width - 28, 2.0);
        for (const PdfTextBox& word : words) {
            // Half a point of slack covers differences in the height of word boxes on the footer's
            // own line.
            EXPECT_LE(word.rect.bottom(), last.rect.bottom() + 0.5);
        }
        // The footer must end at least 34 pt above the page's lower edge, with 1 pt of tolerance.
        EXPECT_LE(last.rect.bottom(), pdf::kA4Height - 34 + 1);
    }
}

TEST(WorkOrderForm, MechanicRowOnlyWithNameOrPhone) {
    // The cases cover a name with stray spaces, cut to the surname and an initial; a single word,
    // kept as it is; a blank name with a phone, which still gives a row with an empty name; and
    // both blank, which counts the same as both missing.
    const struct {
        std::optional<QString> name;
        std::optional<QString> phone;
        const char* expectedName;  // null: no mechanic row
    } cases[] = {
        {QStringLiteral("  Сидоров   Пётр  "), std::nullopt, "Сидоров П."},
        {QStringLiteral("Петров"), QStringLiteral("+7 900 000-00-01"), "Петров"},
        {QStringLiteral("   "), QStringLiteral("+7 900 000-00-02"), ""},
        {QStringLiteral("  "), QStringLiteral("  "), nullptr},
        {std::nullopt, std::nullopt, nullptr},
    };
    // The parties table's columns: label, name, "Контактные данные", contact (21 : 39 : 18 : 22).
    const double width = pdf::kA4Width - 56;
    // 21% and 21 + 39 + 18 = 78% of the width between the margins. On A4 the name column starts
    // near 141 pt and the contact column near 449 pt; a change to the table's proportions has to
    // be repeated here.
    const double nameLeft = 28 + 0.21 * width;
    const double contactLeft = 28 + 0.78 * width;
    for (const auto& c : cases) {
        PdfInputs inputs = emptyInputs(DocumentType::workOrder);
        inputs.record.workOrderServiceMechanicName = c.name;
        inputs.record.workOrderServiceMechanicPhone = c.phone;
        const PdfReader pdf = rendered(inputs);
        const std::string what = c.name.value_or("<none>").toStdString();
        const std::vector<PdfTextBox> contacts = pdf.find(QStringLiteral("Контактные"));
        // Comparing two truth values tests both directions: the row must be there when a name is
        // expected and absent when the expectation is null.
        EXPECT_EQ(!pdf.find(QStringLiteral("СЕРВИСНЫЙ")).empty(), c.expectedName != nullptr) << what;
        if (c.expectedName == nullptr) {
            // Customer, owner and executor have a contact cell in any case; the mechanic's row
            // adds the fourth.
            EXPECT_EQ(contacts.size(), 3u) << what;
            continue;
        }
        ASSERT_EQ(contacts.size(), 4u) << what;
        // The fourth contact cell belongs to the mechanic, whose row comes last. The index is
        // valid because the size was asserted just before.
        const double middle = contacts[3].rect.center().y();
        // A band of 40 pt catches a text that sits higher or lower than the contact label. As the
        // comparison is exact, words of a neighbouring row in the band would fail it.
        EXPECT_EQ(textIn(pdf, 0, QRectF(nameLeft, middle - 20, contacts[3].rect.left() - nameLeft, 40)),
                  QString::fromUtf8(c.expectedName))
            << what;
        // Without a phone the cell must be empty, not filled with a substitute.
        EXPECT_EQ(textIn(pdf, 0, QRectF(contactLeft, middle - 20, 200, 40)),
                  c.phone.value_or(QString()).trimmed())
            << what;
    }
}

TEST(WorkOrderForm, PartiesAndTheExecutorFallBackToTheBranding) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // Client and owner are given but the company is not, so the executor's name can come from
    // nowhere but the branding.
    inputs.client = entity(QStringLiteral("cl"), QStringLiteral("Заказчиков"));
    inputs.owner = entity(QStringLiteral("ow"), QStringLiteral("Владельцев"));
    const PdfReader pdf = rendered(inputs);
    const QString text = plainText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("ЗАКАЗЧИК РАБОТ Заказчиков Контактные данные")));
    EXPECT_TRUE(text.contains(QStringLiteral("ВЛАДЕЛЕЦ МАШИНЫ Владельцев Контактные данные")));
    EXPECT_TRUE(text.contains(QStringLiteral("ИСПОЛНИТЕЛЬ РАБОТ ООО «Техносервис» Контактные данные")));
    // Without a logo the company name stands in the header's first cell.
    const PdfTextBox header = pdf.first(QStringLiteral("ЗАКАЗ-НАРЯД"));
    const PdfTextBox name = pdf.first(QStringLiteral("«Техносервис»"));
    // Two bounds place the name in the header: it starts no lower than 10 pt under the title's
    // bottom edge and ends to the left of the title. The same name in the executor's row would
    // fail them.
    EXPECT_LT(name.rect.top(), header.rect.bottom() + 10);
    EXPECT_LT(name.rect.right(), header.rect.left());
    EXPECT_TRUE(text.contains(QStringLiteral("№ WO-2026-000042")));
}

TEST(WorkOrderForm, SignatureRowsTakeTheFirstSignatureOfEachParty) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // One minute before midnight: a shift forward by a time zone would print 08.03 instead of
    // 07.03.
    const LocalDateTime signedAt = LocalDateTime::fromParts(2026, 3, 7, 23, 59);
    // Several types stand for one party, and the order of the list decides. "contractor" comes
    // before "executor" and "company", so it signs for the executor; "client" comes before
    // "customer", so it signs for the customer. The owner has a single candidate.
    inputs.signatures = {
        signature(QStringLiteral("a"), QStringLiteral("owner"), QStringLiteral("Владельцева"), std::nullopt),
        signature(QStringLiteral("b"), QStringLiteral("contractor"), QStringLiteral("Подрядчиков"),
                  QStringLiteral("Инженер"), signedAt),
        signature(QStringLiteral("c"), QStringLiteral("executor"), QStringLiteral("Исполнителев")),
        signature(QStringLiteral("d"), QStringLiteral("client"), QStringLiteral("Клиентова")),
        signature(QStringLiteral("e"), QStringLiteral("customer"), QStringLiteral("Заказчикова")),
        signature(QStringLiteral("f"), QStringLiteral("company"), QStringLiteral("Компаниев")),
    };
    inputs.signatureImages.insert(QStringLiteral("b"), pdfImage(signaturePng(5)));
    const PdfReader pdf = rendered(inputs);

    const PdfTextBox executorRow = pdf.first(QStringLiteral("Исполнителя"));
    const PdfTextBox ownerRow = pdf.first(QStringLiteral("Владельца"));
    const PdfTextBox customerRow = pdf.first(QStringLiteral("Заказчика"));
    // Name, position and date are looked up separately, which shows that they come from the same
    // signature and share the executor's row.
    EXPECT_TRUE(onOneLine(executorRow, pdf.first(QStringLiteral("Подрядчиков"))));
    EXPECT_TRUE(onOneLine(executorRow, pdf.first(QStringLiteral("Инженер"))));
    EXPECT_TRUE(onOneLine(executorRow, pdf.first(QStringLiteral("07.03.2026"))));
    EXPECT_TRUE(onOneLine(ownerRow, pdf.first(QStringLiteral("Владельцева"))));
    EXPECT_TRUE(onOneLine(customerRow, pdf.first(QStringLiteral("Клиентова"))));
    // Signatures passed over must not show up elsewhere on the form either.
    for (const char* unused : {"Исполнителев", "Заказчикова", "Компаниев"}) {
        EXPECT_TRUE(pdf.find(QString::fromUtf8(unused)).empty()) << unused;
    }
    // One picture and one date, because among the three signatures used just the contractor's has
    // them; the other rows leave those cells without a substitute.
    EXPECT_EQ(pdf.imageCount(), 1);
    EXPECT_EQ(pdf.find(QStringLiteral("07.03.2026")).size(), 1u);
}

TEST(WorkOrderForm, NoteListsWorkPeriodsThenTheNote) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // The first period has just a start, the second holds nothing but blanks and missing values,
    // and the third is complete with a comment. The second must vanish entirely, without leaving
    // its introductory words.
    inputs.periods = {period(std::nullopt, QStringLiteral("09:00"), std::nullopt),
                      period(QStringLiteral(" "), std::nullopt, QStringLiteral(""), std::nullopt),
                      period(QStringLiteral("05.03.2026"), QStringLiteral("10:00"), QStringLiteral("12:30"),
                             QStringLiteral("замена фильтров"))};
    inputs.record.workOrderNote = QStringLiteral("  Заменить масло через 250 м/ч  ");
    const PdfReader pdf = rendered(inputs);
    const QString text = plainText(pdf);
    // Parts that are missing drop out together with their preposition. In the third period a full
    // stop separates the end time from the comment; the first has no comment and no full stop. The
    // note comes last, without its outer spaces.
    const QString expected = QStringLiteral(
        "Время выполнения работ с 09:00 Время выполнения работ 05.03.2026 с 10:00 до 12:30. замена фильтров "
        "Заменить масло через 250 м/ч");
    EXPECT_TRUE(text.contains(expected)) << text.toStdString();
    // Two, not three: the blank period prints no line.
    EXPECT_EQ(pdf.find(QStringLiteral("Время")).size(), 2u);
    // Below the note's heading, at the left of the content cell.
    const PdfTextBox heading = pdf.first(QStringLiteral("Примечание"));
    const PdfTextBox first = pdf.first(QStringLiteral("Время"));
    EXPECT_GT(first.rect.top(), heading.rect.bottom());
    // The left margin of 28 pt plus the cell's padding of 4 pt.
    EXPECT_NEAR(first.rect.left(), 28 + 4, 1.5);
}

TEST(WorkOrderForm, PhotoAppendixOnlyWithPhotos) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    {
        // The same inputs without photos come first, so the difference below is down to the photos
        // alone.
        const PdfReader pdf = rendered(inputs);
        EXPECT_EQ(pdf.pageCount(), 1);
        EXPECT_FALSE(plainText(pdf).contains(QStringLiteral("Фотоотчёт")));
        EXPECT_EQ(pdf.imageCount(), 0);
    }
    // Four entries but three pictures: the last one has just an id, which the placeholder prints.
    inputs.generalPhotos = {photoOf(photoJpeg(800, 600, 1)), photoOf(photoJpeg(600, 800, 2)),
                            photoOf(photoJpeg(600, 800, 3)), PdfPhoto::missing(QStringLiteral("ph-9"))};
    const PdfReader pdf = rendered(inputs);
    ASSERT_GE(pdf.pageCount(), 2);
    const PdfTextBox heading = pdf.first(QStringLiteral("Фотоотчёт"));
    EXPECT_EQ(heading.page, 1);  // the appendix starts a page of its own
    // The heading starts at the top margin of 28 pt, which shows that nothing of the form stands
    // above it on that page.
    EXPECT_NEAR(heading.rect.top(), 28, 6);
    EXPECT_TRUE(plainText(pdf).contains(QStringLiteral("Приложение №1. Фотоотчёт")));
    // The missing photo is drawn as text and adds no picture to the count.
    EXPECT_EQ(pdf.imageCount(), 3);
    EXPECT_TRUE(plainText(pdf).contains(QStringLiteral("Фотография недоступна ph-9")));
    // Both places are %1, so one arg fills them with the same number. The last sheet must carry
    // the total page count, for instance 2 of 2, which means the appendix is numbered together
    // with the form.
    EXPECT_TRUE(pdf.pageText(pdf.pageCount() - 1)
                    .simplified()
                    .contains(QStringLiteral("Лист %1 / Листов %1").arg(pdf.pageCount())));
}

TEST(WorkOrderForm, EnglishDocumentKeepsTheRussianFormButNotThePlaceholder) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder, QStringLiteral("en"));
    // A missing photo is enough to bring in the appendix, hence the second sheet expected in the
    // footer below.
    inputs.generalPhotos = {PdfPhoto::missing(QStringLiteral("ph-1"))};
    const PdfReader pdf = rendered(inputs);
    const QString text = plainText(pdf);
    for (const char* russian : {"ЗАКАЗ-НАРЯД", "ЗАКАЗЧИК РАБОТ", "ИТОГО (в т.ч. НДС)",
                                "Приложение №1. Фотоотчёт", "Лист 1 / Листов 2"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(russian))) << russian;
    }
    // The placeholder comes in the document's language, while the form's fixed wording stays
    // Russian.
    EXPECT_TRUE(text.contains(QStringLiteral("Photo is unavailable ph-1")));
    EXPECT_FALSE(text.contains(QStringLiteral("Фотография недоступна")));
}

TEST(WorkOrderForm, LogoReplacesTheCompanyNameAndAnUnreadableOneDoesNot) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    inputs.branding.logoBytes = logoPng();
    {
        const PdfReader pdf = rendered(inputs);
        EXPECT_EQ(pdf.imageCount(), 1);
        const std::vector<PdfImageInfo> images = pdf.images();
        ASSERT_FALSE(images.empty());
        // Only the parties row names the company; the header shows the logo.
        EXPECT_EQ(pdf.find(QStringLiteral("«Техносервис»")).size(), 1u);
    }
    // Bytes that do not decode count as no logo: rendering still succeeds, and the name returns to
    // the header as a second occurrence.
    inputs.branding.logoBytes = QByteArrayLiteral("not an image");
    const PdfReader pdf = rendered(inputs);
    EXPECT_EQ(pdf.imageCount(), 0);
    EXPECT_EQ(pdf.find(QStringLiteral("«Техносервис»")).size(), 2u);
}

// A note taller than a page must go on over the next page, not be cut at the page's bottom.
TEST(WorkOrderForm, NoteTallerThanAPageIsPrintedWhole) {
    // 120 lines in one cell are more than a page can hold, so the cell itself has to be split, not
    // just moved to the next page.
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    QStringList lines;
    for (int i = 1; i <= 120; ++i) {
        // The number is joined by a hyphen, so each line has a word of its own to search for.
        lines << QStringLiteral("Строка-%1 примечания").arg(i);
    }
    inputs.record.workOrderNote = lines.join(u'\n');
    const PdfReader pdf = rendered(inputs);
    for (int i = 1; i <= 120; ++i) {
        // One match for each line shows that the split neither drops a line nor repeats it on the
        // following page.
        EXPECT_EQ(pdf.find(QStringLiteral("Строка-%1").arg(i)).size(), 1u) << i;
    }
}

TEST(WorkOrderForm, ANumberTheServerHasNotGivenYetSaysOnTheFormThatItMayStillChange) {
    PdfInputs inputs = emptyInputs(DocumentType::workOrder);
    // Without the flag the word must be missing, or the second check would prove nothing.
    EXPECT_FALSE(rendered(inputs).pageText(0).contains(QStringLiteral("предварительный")));
    inputs.record.numberProvisional = true;
    // The number itself stays the same and the remark follows it. simplified() lets the two match
    // even if the cell breaks the line between them.
    EXPECT_TRUE(rendered(inputs).pageText(0).simplified().contains(QStringLiteral("WO-2026-000042 (предварительный)")));
}

}  // namespace
}  // namespace tobrin::test
