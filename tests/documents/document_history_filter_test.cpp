/*
 * Checks how the document history is narrowed by a search text, a status and a type. SetUp builds
 * six items in memory, and the ids helper runs the filter over them and returns the ids that
 * remain, in order. The search compares normalised text, so letter case and the kind or amount of
 * white space do not matter. The last tests check that normalisation on its own, against Qt's
 * functions.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_history_filter.h"

namespace tobrin {
namespace {

// The update time starts equal to the creation time, so a date search finds an item by a single
// month unless a test sets the two apart.
DocumentHistoryItem item(const QString& id, DocumentType type, DocumentStatus status, const QString& number,
                         const LocalDateTime& created) {
    DocumentHistoryItem result;
    result.record.id = id;
    result.record.documentType = type;
    result.record.status = status;
    result.record.documentNumber = number;
    result.record.createdAt = created;
    result.record.updatedAt = created;
    return result;
}

class DocumentHistoryFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        DocumentHistoryItem defect = item("dr", DocumentType::defectReport, DocumentStatus::draft,
                                          "DV-2026-000001", LocalDateTime::fromParts(2026, 3, 1, 9, 0));
        // The double space and the no-break space are deliberate: searches typed with plain single
        // spaces must still find this name.
        defect.names.clientName = "ООО  «Северный\u00a0Карьер»";
        defect.names.clientType = "organization";
        defect.names.clientInn = "7701234567";
        // The company name is not searched: "наша компания" finds nothing although it is set here.
        defect.names.companyName = "Наша компания";
        defect.record.responsiblePersonName = "Иванов Пётр";

        DocumentHistoryItem act = item("ia", DocumentType::inspectionAct, DocumentStatus::synced, "IA-2026-000001",
                                       LocalDateTime::fromParts(2026, 2, 14, 9, 0));
        // Created in February and updated in April, so both "2026-02" and "2026-04" must find this
        // item.
        act.record.updatedAt = LocalDateTime::fromParts(2026, 4, 2, 9, 0);
        act.names.equipmentTitle = "Komatsu PC200 / SN-778";
        act.names.clientType = "private_person";

        DocumentHistoryItem order = item("wo", DocumentType::workOrder, DocumentStatus::synced, "WO-2026-000001",
                                         LocalDateTime::fromParts(2026, 1, 10, 9, 0));
        order.record.workOrderBrand = "Liebherr";
        order.record.workOrderChassisOrSerialNumber = "CH-5521";
        // The line break counts as white space, so "стучит двигатель" typed with a space matches
        // across it.
        order.record.workOrderClientReportedIssue = "Стучит\nдвигатель";

        DocumentHistoryItem completion = item("wca", DocumentType::workCompletionAct, DocumentStatus::synced,
                                              "WCA-2026-000001", LocalDateTime::fromParts(2026, 1, 11, 9, 0));
        // The same brand and chassis number as the work order, yet a search for either finds only
        // "wo": these fields are searched for work orders and not for completion acts.
        completion.record.workOrderBrand = "Liebherr";
        completion.record.workOrderChassisOrSerialNumber = "CH-5521";

        DocumentHistoryItem draftOrder = item("wo2", DocumentType::workOrder, DocumentStatus::draft,
                                              "WO-2026-000002", LocalDateTime::fromParts(2026, 1, 12, 9, 0));
        DocumentHistoryItem syncedOrder = item("wo3", DocumentType::workOrder, DocumentStatus::synced,
                                               "WO-2026-000003", LocalDateTime::fromParts(2026, 1, 13, 9, 0));
        // The expected lists follow this order, as the filter keeps the order of its input.
        items_ = {defect, act, order, completion, draftOrder, syncedOrder};
    }

    // A null l10n means English. The language matters because labels are searched as shown:
    // "draft" finds two items in English and none in Russian.
    QStringList ids(const QString& search, std::optional<DocumentStatus> status = std::nullopt,
                    std::optional<DocumentType> type = std::nullopt, const AppLocalizations* l10n = nullptr) const {
        QStringList result;
        for (const DocumentHistoryItem& kept : filter_.apply(items_, l10n ? *l10n : en_, search, status, type)) {
            result.append(kept.record.id);
        }
        return result;
    }

    const AppLocalizations en_{QLocale("en")};
    const AppLocalizations ru_{QLocale("ru")};
    const DocumentHistoryFilter filter_{};
    QList<DocumentHistoryItem> items_;
};

TEST_F(DocumentHistoryFilterTest, SearchCases) {
    const QStringList all = {"dr", "ia", "wo", "wca", "wo2", "wo3"};
    struct Case {
        QString search;
        bool russian;
        QStringList expected;
    };
    // The search is one run of text and not a set of words. "ia-2026-000001 inspection act synced"
    // is found because number, type and status follow each other that way, while "synced ia-2026"
    // names the same item in another order and finds nothing. A search of white space alone
    // filters nothing out.
    const Case cases[] = {
        {"", false, all},
        {"   \n\t ", false, all},
        {"  dv-2026 ", false, {"dr"}},
        {"черновик", true, {"dr", "wo2"}},
        {"ЧЕРНОВИК", true, {"dr", "wo2"}},
        {"draft", false, {"dr", "wo2"}},
        {"draft", true, {}},
        {"liebherr", false, {"wo"}},
        {"ch-5521", false, {"wo"}},
        {"not selected", false, {"dr"}},
        {"не выбрано", true, {"dr"}},
        {"2026-02", false, {"ia"}},
        {"2026-04", false, {"ia"}},
        {"«северный карьер»", true, {"dr"}},
        {"ооо «северный\u00a0\u00a0карьер»", true, {"dr"}},
        {"стучит двигатель", true, {"wo"}},
        {"organization", false, {"dr"}},
        {"клиент", true, {"ia"}},
        {"7701234567", false, {"dr"}},
        {"sn-778", false, {"ia"}},
        {"иванов пётр", true, {"dr"}},
        {"наша компания", true, {}},
        {"work completion act", false, {"wca"}},
        {"акт выполненных работ", true, {"wca"}},
        {"synced ia-2026", false, {}},
        {"ia-2026-000001 inspection act synced", false, {"ia"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(c.search, std::nullopt, std::nullopt, c.russian ? &ru_ : &en_), c.expected)
            << c.search.toStdString();
    }
}

TEST_F(DocumentHistoryFilterTest, TypeAndStatusFiltersKeepOrder) {
    // Both filters must hold: "wca" is synced but of another type, and "wo2" is a work order but a
    // draft.
    EXPECT_EQ(ids("", DocumentStatus::synced, DocumentType::workOrder), QStringList({"wo", "wo3"}));
    EXPECT_EQ(ids("", std::nullopt, DocumentType::workOrder), QStringList({"wo", "wo2", "wo3"}));
    EXPECT_EQ(ids("", DocumentStatus::draft), QStringList({"dr", "wo2"}));
    // The search leaves only "wo", which is synced, so the draft filter then leaves nothing.
    EXPECT_EQ(ids("liebherr", DocumentStatus::draft), QStringList());
}

TEST(DocumentHistoryFilterNormalize, CollapsesAllWhiteSpace) {
    // White space at the ends is dropped, no-break spaces included, and each run inside, such as
    // the two tabs, becomes one space.
    EXPECT_EQ(DocumentHistoryFilter::normalize(" \u00a0Акт\t\tОСМОТРА\n\r техники\u00a0 "), "акт осмотра техники");
    EXPECT_EQ(DocumentHistoryFilter::normalize(""), "");
}

// The one-pass normaliser must give what Qt's own simplified().toLower() gives, for every character:
// alone, between letters, and as the spaces around words.
TEST(DocumentHistoryFilterNormalize, MatchesQtsCaseAndSpaceRulesForEveryCharacter) {
    const auto qtNormalized = [](const QString& text) { return text.simplified().toLower(); };
    int differences = 0;
    // Stops after about five failures, so a broken rule does not print a line for every character.
    // The limit is checked once per character, and each can add up to three failures.
    for (char32_t code = 0; code <= 0x10FFFF && differences < 5; ++code) {
        // Surrogates are halves of a UTF-16 pair and not characters of their own, so they are left
        // out.
        if (QChar::isSurrogate(code)) {
            continue;
        }
        // A code above U+FFFF becomes two QChars here, which makes the normaliser handle surrogate
        // pairs as well.
        const QString single = QString::fromUcs4(&code, 1);
        // The third text doubles the character after a space and before a tab, so a white space
        // character has to merge with its neighbours there, while any other one has to stay.
        for (const QString& text : {single, "A" + single + "b", " " + single + single + "\tЯ "}) {
            if (DocumentHistoryFilter::normalize(text) != qtNormalized(text)) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(code);
                ++differences;
            }
        }
    }
}

}  // namespace
}  // namespace tobrin
