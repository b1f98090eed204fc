// A defect report with fourteen long defects: the defects summary runs over pages with its header row on
// top of each of them, no page ends with a header row, every "No photos" note stands with its defect, and
// the signature table stays on one page with its section title.

#include <gtest/gtest.h>

#include <algorithm>

#include "report_fixtures.h"

namespace tobrin::test {
namespace {

constexpr double kFlowTop = 48;  // the top margin of the flowing pages

// Fourteen defects without photos whose descriptions run from two to twelve lines; the variant shifts the
// lengths and the conclusion, so that tables, notes and the signatures meet the foot of a page in many ways.
PdfInputs longDefectReport(int variant) {
    PdfInputs inputs = fullDefectReport(QStringLiteral("ru"));
    inputs.defects.clear();
    inputs.defectPhotos.clear();
    const QString sentence = QStringLiteral(
        "Износ рабочей поверхности, задиры и следы коррозии по всей длине, требуется дефектовка узла. ");
    for (int i = 1; i <= 14; ++i) {
        Defect row =
            defect(i, QStringLiteral("Дефект%1. ").arg(i) + sentence.repeated(2 + (i * 5 + variant) % 9),
                   QStringLiteral("high"));
        row.category = QStringLiteral("Гидравлика");
        row.recommendation =
            QStringLiteral("Заменить уплотнения и проверить шток на биение. ").repeated((i + variant) % 4);
        inputs.defects.append(row);
    }
    inputs.signatureImages.insert(QStringLiteral("s2"), signatureImage());
    inputs.record.conclusion = QStringLiteral("Требуется ремонт гидроцилиндра. ").repeated(1 + variant * 7);
    // Lines before the summary move every later block down by a line a variant.
    inputs.record.repairObjectComment = QStringLiteral("Снят с машины.\n").repeated(1 + variant).trimmed();
    return inputs;
}

// The boxes of `word` on `page`, top to bottom.
std::vector<PdfTextBox> onPage(const PdfReader& pdf, const QString& word, int page) {
    return pdf.find(word, page);
}

void expectTablesKeptTogether(int variant) {
    SCOPED_TRACE(testing::Message() << "variant " << variant);
    const PdfInputs inputs = longDefectReport(variant);
    const PdfLabels& labels = inputs.labels;
    const PdfReader pdf = render(inputs);
    ASSERT_TRUE(pdf.isValid());
    if (variant == 0) {
        for (int page = 0; page < pdf.pageCount(); ++page) {
            pdf.pageImage(page, 80, QStringLiteral("pdf_long_defects_page%1").arg(page + 1));
        }
    }

    // The summary: from the page of its section title to the page where the details begin.
    const PdfTextBox summaryTitle = firstFrom(pdf, QStringLiteral("Общая"), 1);
    const PdfTextBox detailsTitle = firstFrom(pdf, QStringLiteral("Детализация"), 1);
    ASSERT_GE(summaryTitle.page, 1);
    ASSERT_GT(detailsTitle.page, summaryTitle.page) << "the fixture makes the summary run over pages";
    const std::vector<PdfTextBox> headers = pdf.find(QStringLiteral("#"));
    for (int page = summaryTitle.page; page <= detailsTitle.page; ++page) {
        const std::vector<PdfTextBox> here = onPage(pdf, QStringLiteral("#"), page);
        const bool continues =
            page > summaryTitle.page && (page < detailsTitle.page || detailsTitle.rect.top() > kFlowTop + 30);
        if (page != summaryTitle.page && !continues) {
            EXPECT_TRUE(here.empty()) << "page " << page + 1;
            continue;
        }
        EXPECT_EQ(here.size(), 1u) << "header row on page " << page + 1;
        if (here.empty()) {
            continue;
        }
        const PdfTextBox& header = here.front();
        if (continues) {
            EXPECT_NEAR(header.rect.top(), kFlowTop + 5.5, 2) << "the header row tops page " << page + 1;
        }
        // A data row under it on the same page: the number of a defect in the first column.
        const std::vector<PdfTextBox> words = pdf.textBoxes(page);
        const bool rowBelow = std::any_of(words.begin(), words.end(), [&header](const PdfTextBox& box) {
            return box.rect.top() > header.rect.bottom() + 4 &&
                   std::abs(box.rect.left() - header.rect.left()) < 3;
        });
        EXPECT_TRUE(rowBelow) << "the header row ends page " << page + 1;
    }
    EXPECT_EQ(headers.size(), static_cast<std::size_t>(detailsTitle.page - summaryTitle.page +
                                                       (detailsTitle.rect.top() > kFlowTop + 30 ? 1 : 0)));

    // Each defect's "No photos" stands on the page where its table ends, under the table's last row.
    const QString noPhotosFirstWord = labels.noPhotos().section(QLatin1Char(' '), 0, 0);
    const std::vector<PdfTextBox> notes = pdf.find(noPhotosFirstWord);
    ASSERT_EQ(notes.size(), 14u);
    const std::vector<PdfTextBox> commentKeys = pdf.find(labels.comment());
    for (const PdfTextBox& note : notes) {
        const bool underItsTable =
            std::any_of(commentKeys.begin(), commentKeys.end(), [&note](const PdfTextBox& key) {
                return key.page == note.page && key.rect.top() < note.rect.top() &&
                       note.rect.top() - key.rect.bottom() < 30;
            });
        EXPECT_TRUE(underItsTable) << "a note apart from its defect on page " << note.page + 1;
    }

    // The signature table on one page, its section title with it.
    const PdfTextBox side = firstFrom(pdf, labels.side(), 1);
    const PdfTextBox signaturesTitle =
        firstFrom(pdf, labels.signatures().section(QLatin1Char(' '), 0, 0), side.page - 1);
    ASSERT_GE(side.page, 1);
    EXPECT_EQ(signaturesTitle.page, side.page);
    for (const Signature& signature : inputs.signatures) {
        if (!signature.personName.isEmpty()) {
            const QString surname = signature.personName.section(QLatin1Char(' '), 0, 0);
            EXPECT_EQ(firstFrom(pdf, surname, side.page).page, side.page) << surname.toStdString();
        }
    }
    EXPECT_EQ(side.page, pdf.pageCount() - 1);
}

TEST(ReportTablesOverPages, LongDefectsSummaryDetailsAndSignatures) {
    for (int variant = 0; variant < 8; ++variant) {
        expectTablesKeptTogether(variant);
    }
}

}  // namespace
}  // namespace tobrin::test
