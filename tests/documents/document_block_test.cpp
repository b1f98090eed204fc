/*
 * Checks the blocks a document is made of: which ones each document type has and in what order,
 * how a block's name is stored and read back, and which title it shows. The loops over the whole
 * enumeration cast each index to a block, so they rely on the values running from 0 to
 * kDocumentBlockCount - 1 without gaps.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/l10n/app_localizations.h"
#include "features/documents/domain/document_block.h"

namespace tobrin {
namespace {

// The lists are compared in order, so moving a block fails the test just as adding or dropping one
// does.
TEST(DocumentBlock, BlocksPerType) {
    using B = DocumentBlock;
    EXPECT_EQ(blocksForType(DocumentType::defectReport),
              QList<B>({B::client, B::inspectionBasis, B::repairObject, B::photos, B::defects, B::conclusion,
                        B::signatures}));
    EXPECT_EQ(blocksForType(DocumentType::inspectionAct),
              QList<B>({B::client, B::inspectionBasis, B::inspectionLocation, B::equipment, B::stages,
                        B::conclusion, B::signatures}));
    // Work orders and work completion acts share one list, so a block added for one of them has to
    // appear in the other too.
    const QList<B> workOrderBlocks = {B::workOrderMainInfo,   B::workOrderMachine,   B::workOrderClientInfo,
                                      B::workOrderOperations, B::workOrderCost,      B::workOrderMaterials,
                                      B::workOrderPeriods,    B::photos,             B::workOrderNote,
                                      B::signatures};
    EXPECT_EQ(blocksForType(DocumentType::workOrder), workOrderBlocks);
    EXPECT_EQ(blocksForType(DocumentType::workCompletionAct), workOrderBlocks);

    // Clearing a returned list must not reach later callers: the defect report still has its 7
    // blocks afterwards.
    QList<B> changed = blocksForType(DocumentType::defectReport);
    changed.clear();
    EXPECT_EQ(blocksForType(DocumentType::defectReport).size(), 7);
}

TEST(DocumentBlock, NamesRoundTripAndUnknownNamesFallBack) {
    for (int index = 0; index < kDocumentBlockCount; ++index) {
        const auto block = static_cast<DocumentBlock>(index);
        EXPECT_EQ(documentBlockFromStorage(storageText(block)), block) << storageText(block).toStdString();
    }
    // The round trip above would pass with any set of distinct names. This pins one literal text,
    // since documentBlockFromStorage would no longer recognise a stored name after a rename.
    EXPECT_EQ(storageText(DocumentBlock::workOrderNote), "workOrderNote");
    // Names match exactly: a different first letter case, an added "s", a trailing space or a
    // cut-off ending are all unknown. They turn into inspectionBasis without an error, so a caller
    // cannot tell them from a stored inspectionBasis.
    const QString unknown[] = {"WorkOrderNote", "", "workOrderNotes", "signatures ", "defect"};
    for (const QString& text : unknown) {
        EXPECT_EQ(documentBlockFromStorage(text), DocumentBlock::inspectionBasis) << text.toStdString();
    }
}

TEST(DocumentBlock, TitlesByTypeInBothLanguages) {
    const AppLocalizations en(QLocale("en"));
    const AppLocalizations ru(QLocale("ru"));
    struct Case {
        DocumentBlock block;
        DocumentType type;
        const char* english;
        const char* russian;
    };
    // The same block can have a title that depends on the document type. The inspection basis has
    // three: one for defect reports, one shared by inspection acts and work orders, and one for
    // work completion acts. The photos and the conclusion also change their wording between types.
    const Case cases[] = {
        {DocumentBlock::inspectionBasis, DocumentType::defectReport, "Defect inspection basis",
         "Основание дефектовки"},
        {DocumentBlock::inspectionBasis, DocumentType::inspectionAct, "Inspection basis", "Основание осмотра"},
        {DocumentBlock::inspectionBasis, DocumentType::workOrder, "Inspection basis", "Основание осмотра"},
        {DocumentBlock::inspectionBasis, DocumentType::workCompletionAct, "Work basis", "Основание на работы"},
        {DocumentBlock::photos, DocumentType::defectReport, "Condition before defect inspection",
         "Состояние перед дефектовкой"},
        {DocumentBlock::photos, DocumentType::workOrder, "Photos", "Фотографии"},
        {DocumentBlock::conclusion, DocumentType::inspectionAct, "General conclusion", "Общий вывод"},
        {DocumentBlock::conclusion, DocumentType::defectReport, "Conclusion", "Заключение"},
        {DocumentBlock::signatures, DocumentType::defectReport, "Signatures", "Подписи сторон"},
        {DocumentBlock::company, DocumentType::defectReport, "Contractor company", "Компания-исполнитель"},
        {DocumentBlock::workOrderOwner, DocumentType::workOrder, "Machine owner", "Владелец техники"},
        {DocumentBlock::repairObject, DocumentType::defectReport, "Repair object", "Объект ремонта"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DocumentBlockLabels::label(c.block, en, c.type), QString::fromUtf8(c.english));
        EXPECT_EQ(DocumentBlockLabels::label(c.block, ru, c.type), QString::fromUtf8(c.russian));
    }
    // Every block has a title in both languages (no key comes back unchanged).
    for (int index = 0; index < kDocumentBlockCount; ++index) {
        const auto block = static_cast<DocumentBlock>(index);
        // Runs over every pair of block and type, even those blocksForType never yields, such as
        // company in a defect report, because titleKey accepts any pair.
        for (const DocumentType type : kAllDocumentTypes) {
            const QString key = DocumentBlockLabels::titleKey(block, type);
            EXPECT_NE(en.text(key), key);
            EXPECT_NE(ru.text(key), key);
        }
    }
    // Block statuses have localization keys of their own, which the loop above does not reach.
    EXPECT_EQ(ru.text(localizationKey(BlockStatus::warning)), "Требует внимания");
}

}  // namespace
}  // namespace tobrin
