/*
 * Pins down the rules that turn a document record into what its cards show: block status, route,
 * summary, colour, progress and the reason why it cannot be sent for approval. The functions are
 * called directly with records built in memory, so no application, database or window is started.
 * Texts are compared in English through one shared localization object. Most tests change one
 * field at a time on the same record, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"

using namespace tobrin;

namespace {

// Built once and kept until the program ends, so the reference stays valid. The fixed locale keeps
// the expected texts independent of the machine.
const AppLocalizations& en() {
    static const AppLocalizations l10n{QLocale(QLocale::English)};
    return l10n;
}

// The party doubles as the id, so two signatures of the same party also share an id.
Signature signature(const QString& party) {
    Signature s;
    s.id = party;
    s.signatureType = party;
    return s;
}

// The id is the key for photo counts, while the number is what the summary prints after "#".
Defect defect(const QString& id, qint64 number) {
    Defect d;
    d.id = id;
    d.number = number;
    return d;
}

// A record with every column the readiness rules read filled in.
DocumentRecord filledRecord() {
    DocumentRecord r;
    r.id = QStringLiteral("D");
    r.documentNumber = QStringLiteral("ЗН-2026-000001");
    // Any text that is not blank will do: even the agreement status is a plain "x" and its block
    // still counts as completed.
    for (auto* text :
         {&r.companyId, &r.clientId, &r.responsiblePersonName, &r.employeeName, &r.inspectionBasis,
          &r.inspectionLocation, &r.equipmentId, &r.generalPhotoComment, &r.conclusion, &r.agreementStatus,
          &r.workOrderRequestDate, &r.workOrderOwnerId, &r.workOrderMachineTypeModelArticle,
          &r.workOrderClientReportedIssue, &r.workOrderNote}) {
        *text = QStringLiteral("x");
    }
    r.repairObjectType = QStringLiteral("gearbox");
    r.repairObjectName = QStringLiteral("R-1");
    return r;
}

}  // namespace

// Runs each block against two extremes, a document with everything and one with nothing. The
// filled side must always be completed; the empty side differs by block, either a warning or
// merely not started.
TEST(BlockStatus, EveryBlockFilledAndEmpty) {
    const DocumentRecord filled = filledRecord();
    const DocumentRecord empty;
    const QList<Defect> defects{defect("a", 1)};
    const QList<InspectionStage> stages{InspectionStage{}};
    const QList<Signature> both{signature("executor"), signature("customer")};
    // One item of each kind is enough to complete the blocks that are lists.
    const BlockCounts counts{1, 1, 1, 1, 1};
    struct Case {
        DocumentBlock block;
        BlockStatus whenEmpty;
    };
    using S = BlockStatus;
    using B = DocumentBlock;
    const Case cases[] = {
        {B::company, S::warning},
        {B::client, S::warning},
        {B::responsiblePerson, S::notStarted},
        {B::employee, S::warning},
        {B::inspectionBasis, S::notStarted},
        {B::inspectionLocation, S::notStarted},
        {B::equipment, S::warning},
        {B::repairObject, S::warning},
        {B::photos, S::notStarted},
        {B::defects, S::warning},
        {B::stages, S::warning},
        {B::conclusion, S::warning},
        {B::agreement, S::notStarted},
        {B::workOrderMainInfo, S::warning},
        {B::workOrderCustomer, S::warning},
        {B::workOrderOwner, S::notStarted},
        {B::workOrderExecutor, S::notStarted},
        {B::workOrderMachine, S::warning},
        {B::workOrderClientInfo, S::notStarted},
        {B::workOrderOperations, S::warning},
        {B::workOrderCost, S::notStarted},
        {B::workOrderMaterials, S::notStarted},
        {B::workOrderPeriods, S::warning},
        {B::workOrderNote, S::notStarted},
        {B::signatures, S::notStarted},
    };
    // Ties the table to the number of blocks, so a block added to the enumeration fails here until
    // it gets a row with its expected status.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(kDocumentBlockCount));
    for (const Case& c : cases) {
        // All blocks get the same full input, so data belonging to other blocks must not lower the
        // status of this one.
        EXPECT_EQ(blockStatus(c.block, filled, defects, stages, both, counts), S::completed)
            << storageText(c.block).toStdString();
        EXPECT_EQ(blockStatus(c.block, empty, {}, {}, {}), c.whenEmpty) << storageText(c.block).toStdString();
    }
}

TEST(BlockStatus, PartialAndWarningCases) {
    DocumentRecord r;
    r.generalPhotoComment = QStringLiteral("до дефектовки");
    EXPECT_EQ(blockStatus(DocumentBlock::photos, r, {}, {}, {}), BlockStatus::partial);  // comment only
    // Spaces alone do not count as a comment, so the three photos are the only part present.
    // Either half of the block without the other gives partial.
    r.generalPhotoComment = QStringLiteral("   ");
    EXPECT_EQ(blockStatus(DocumentBlock::photos, r, {}, {}, {}, BlockCounts{3}),
              BlockStatus::partial);  // photos only

    // All other fields are filled; the missing number alone is enough to bring back the warning,
    // not a partial status.
    DocumentRecord order = filledRecord();
    order.documentNumber = QString();
    EXPECT_EQ(blockStatus(DocumentBlock::workOrderMainInfo, order, {}, {}, {}), BlockStatus::warning);
    // The general client is enough for the customer block: no separate work-order customer is set
    // in this record.
    DocumentRecord customer;
    customer.clientId = QStringLiteral("c1");
    EXPECT_EQ(blockStatus(DocumentBlock::workOrderCustomer, customer, {}, {}, {}), BlockStatus::completed);

    // An equipment id without a repair object type or name still completes the block, so records
    // that hold only the equipment keep their status.
    DocumentRecord legacy;
    legacy.equipmentId = QStringLiteral("e1");
    EXPECT_EQ(blockStatus(DocumentBlock::repairObject, legacy, {}, {}, {}), BlockStatus::completed);

    // Company and client complete the block just as executor and customer do in the table above.
    EXPECT_EQ(blockStatus(DocumentBlock::signatures, r, {}, {}, {signature("company"), signature("client")}),
              BlockStatus::completed);
    // Two signatures of one party are still one side, hence partial. A party the rule does not
    // know, such as the witness below, adds nothing.
    EXPECT_EQ(
        blockStatus(DocumentBlock::signatures, r, {}, {}, {signature("executor"), signature("executor")}),
        BlockStatus::partial);
    EXPECT_EQ(blockStatus(DocumentBlock::signatures, r, {}, {}, {signature("witness")}),
              BlockStatus::notStarted);
}

TEST(BlockRoutes, RoutesFollowTheBlockAndThePreviewMarker) {
    struct Case {
        DocumentBlock block;
        bool fromPreview;
        const char* route;
    };
    // Covers the route shapes: a general block page, a work-order block page, a work-order list,
    // and the pages that photos, defects and signatures have of their own. The marker is added
    // only for a block opened from the preview.
    for (const Case& c :
         {Case{DocumentBlock::client, true, "/documents/X/block/client?from=preview"},
          Case{DocumentBlock::workOrderNote, false, "/documents/X/work-order/block/workOrderNote"},
          Case{DocumentBlock::photos, false, "/documents/X/photos"},
          Case{DocumentBlock::defects, true, "/documents/X/defects?from=preview"},
          Case{DocumentBlock::signatures, false, "/documents/X/signatures"},
          Case{DocumentBlock::workOrderCost, false, "/documents/X/work-order/items/cost"},
          Case{DocumentBlock::repairObject, false, "/documents/X/block/repairObject"}}) {
        EXPECT_EQ(documentBlockRoute("X", c.block, c.fromPreview), QString::fromUtf8(c.route));
    }
    EXPECT_EQ(documentOverviewRoute("X", true), "/documents/X/preview");
    EXPECT_EQ(documentOverviewRoute("X", false), "/documents/X/edit");

    // The last argument is the direction, true for the next block and false for the previous one.
    // The client has none before it and the signatures none after, so callers must handle an empty
    // result.
    EXPECT_EQ(adjacentDocumentBlock(DocumentType::inspectionAct, DocumentBlock::equipment, true),
              DocumentBlock::stages);
    EXPECT_EQ(adjacentDocumentBlock(DocumentType::inspectionAct, DocumentBlock::client, false), std::nullopt);
    EXPECT_EQ(adjacentDocumentBlock(DocumentType::inspectionAct, DocumentBlock::signatures, true),
              std::nullopt);
    EXPECT_EQ(adjacentDocumentBlock(DocumentType::workOrder, DocumentBlock::workOrderCustomer, true),
              std::nullopt);
}

// The checks run in a fixed order and the first that fails gives the reason: server sync, then an
// up-to-date PDF, then the agreement status. The same record is altered step by step, so each
// expectation depends on the lines before it.
TEST(SendForApproval, TheFirstFailingConditionDecides) {
    DocumentRecord r;
    r.clientId = QStringLiteral("c");
    r.pdfPath = QStringLiteral("/docs/generated/D/report.pdf");
    // The spaces are deliberate: the status has to be recognised after trimming.
    r.agreementStatus = QStringLiteral(" pending ");
    EXPECT_FALSE(canSendDocumentForApproval(r, true));
    EXPECT_EQ(sendForApprovalBlockReason(en(), r, true), "Already pending client approval");
    // Sync readiness is checked before anything else.
    EXPECT_EQ(sendForApprovalBlockReason(en(), r, false), "Configure server sync first");
    // The status is still pending here, so this shows that an outdated PDF is reported before it.
    r.isPdfOutdated = true;
    EXPECT_EQ(sendForApprovalBlockReason(en(), r, true), "Generate an up-to-date PDF first");
    r.isPdfOutdated = false;
    r.agreementStatus = QStringLiteral("approved");
    EXPECT_EQ(sendForApprovalBlockReason(en(), r, true), "Document is already approved");
    // A rejected document may be sent again. An empty reason is the counterpart of being allowed
    // to send.
    r.agreementStatus = QStringLiteral("rejected");
    EXPECT_TRUE(canSendDocumentForApproval(r, true));
    EXPECT_EQ(sendForApprovalBlockReason(en(), r, true), "");
    // A client id made of spaces counts as no client.
    r.clientId = QStringLiteral("  ");
    EXPECT_EQ(sendForApprovalBlockReason(en(), r, true), "Select a client in the document");
}

TEST(BlockSummary, TextsOfListsPeopleAndDirectories) {
    DocumentRecord r;
    const QList<Defect> defects{defect("d1", 1), defect("d2", 2)};
    // The photo counts are looked up by defect id. The map has 3 for d1 and nothing for d2, which
    // is printed as 0 and not left out.
    EXPECT_EQ(blockSummary(en(), DocumentBlock::defects, r, defects, {}, {}, 0, {}, {{"d1", 3}}),
              "Defects added: 2 · #1 Photos: 3; #2 Photos: 0");
    EXPECT_EQ(blockSummary(en(), DocumentBlock::defects, r, {}, {}, {}, 0, {}), "Not selected");

    r.clientId = QStringLiteral("c1");
    DocumentDisplayNames names;
    // The spaces around the name are trimmed in the summary. An organization is described by its
    // registration number.
    names.clientName = QStringLiteral(" ООО Ромашка ");
    names.clientType = QStringLiteral("organization");
    names.clientInn = QStringLiteral("7707083893");
    EXPECT_EQ(blockSummary(en(), DocumentBlock::client, r, {}, {}, {}, 0, names),
              "ООО Ромашка, Reg. No. 7707083893, Organization");
    // For a private person the phone takes the place of the registration number, although that
    // number is still set in the names.
    names.clientType = QStringLiteral("private_person");
    names.clientPhone = QStringLiteral("+7 900 000-00-00");
    EXPECT_EQ(blockSummary(en(), DocumentBlock::client, r, {}, {}, {}, 0, names),
              "ООО Ромашка, +7 900 000-00-00, Client");
    // The missing flag wins over the name, which is still filled in.
    names.clientMissing = true;
    EXPECT_EQ(blockSummary(en(), DocumentBlock::client, r, {}, {}, {}, 0, names), "Record not found");
    // The record still holds a client id, but without a display name the summary reads as if none
    // were chosen.
    names = {};
    EXPECT_EQ(blockSummary(en(), DocumentBlock::client, r, {}, {}, {}, 0, names), "Not selected");

    DocumentRecord legacy;
    legacy.equipmentId = QStringLiteral("e1");
    DocumentDisplayNames equipment;
    equipment.equipmentTitle = QStringLiteral("CAT 320D / VIN1");
    // With an equipment id and no repair object, the summary shows the equipment title and says
    // where it comes from.
    EXPECT_EQ(blockSummary(en(), DocumentBlock::repairObject, legacy, {}, {}, {}, 0, equipment),
              "Legacy equipment data: CAT 320D / VIN1");

    DocumentRecord agreement;
    agreement.agreementStatus = QStringLiteral("disagreed");
    EXPECT_EQ(blockSummary(en(), DocumentBlock::agreement, agreement, {}, {}, {}, 0, {}), "Disagreed");
    // The 2 comes from the photo count argument, not from the record.
    EXPECT_EQ(blockSummary(en(), DocumentBlock::photos, agreement, {}, {}, {}, 2, {}), "Photos: 2");
}

TEST(BlockColours, CompactColoursFollowTheRequiredBlocks) {
    const WorkflowPalette palette = WorkflowPalette::forTheme(AppTheme::light());
    EXPECT_EQ(compactBlockStatusColor(palette, BlockStatus::warning, DocumentBlock::client,
                                      DocumentType::defectReport),
              palette.error);
    // In the compact form, photos not yet started on a defect report get the neutral outline
    // colour. The plain colour function below gives the error colour for the same status, because
    // it does not know the block.
    EXPECT_EQ(compactBlockStatusColor(palette, BlockStatus::notStarted, DocumentBlock::photos,
                                      DocumentType::defectReport),
              palette.outline);
    EXPECT_EQ(compactBlockStatusColor(palette, BlockStatus::completed, DocumentBlock::photos,
                                      DocumentType::defectReport),
              kCompletedGreen);
    EXPECT_EQ(blockStatusColor(palette, BlockStatus::notStarted), palette.error);
    EXPECT_EQ(blockStatusColor(palette, BlockStatus::partial), kPartialAmber);
    // The value is opaque ARGB: the leading FF is the alpha byte.
    EXPECT_EQ(documentTypeAccent(palette, DocumentType::inspectionAct).main, 0xFF0D9488u);
    EXPECT_EQ(agreementStatusAccent(palette, "rejected"), palette.accents.slate);
}

TEST(DocumentProgress, TextAndBarColour) {
    struct Case {
        int completed;
        int total;
        const char* text;
        bool green;
    };
    // Percentages are whole numbers: 5 of 7 is 71.4 and shows as 71%. A total of zero must give 0%
    // without a division, and its bar is not green although completed equals total.
    for (const Case& c :
         {Case{1, 7, "1 / 7 · 14%", false}, Case{0, 0, "0 / 0 · 0%", false}, Case{7, 7, "7 / 7 · 100%", true},
          Case{5, 7, "5 / 7 · 71%", false}, Case{1, 3, "1 / 3 · 33%", false}}) {
        EXPECT_EQ(DocumentProgressBar::progressText(c.completed, c.total), QString::fromUtf8(c.text));
        // Only green or not green is compared, so the colour passed in merely has to differ from
        // the green.
        EXPECT_EQ(DocumentProgressBar::barColor(c.completed, c.total, 0xFF112233) == kCompletedGreen, c.green)
            << c.text;
    }
}

TEST(MachineFields, EquipmentRowsFillTheWorkOrderColumns) {
    DirectoryEntity row;
    // The chassis number is blank and the serial number empty, so both are passed over and the VIN
    // fills the column they share. Operating hours are absent from the row and come out as empty
    // text.
    row.values = RowMap{{"brand", "CAT"},      {"equipment_type", "Экскаватор"},
                        {"model", "320D"},     {"chassis_number", "  "},
                        {"serial_number", ""}, {"vin", "VIN-1"}};
    const RowMap fields = workOrderMachineFieldsFromEquipment(row);
    EXPECT_EQ(fields.value("work_order_brand").toText(), "CAT");
    // Equipment type and model are joined with a space; the brand has a column of its own and is
    // not repeated here.
    EXPECT_EQ(fields.value("work_order_machine_type_model_article").toText(), "Экскаватор 320D");
    EXPECT_EQ(fields.value("work_order_chassis_or_serial_number").toText(), "VIN-1");
    EXPECT_EQ(fields.value("work_order_operating_hours").toText(), "");
    // A row with no values at all must still give empty text, so the caller needs no check of its
    // own.
    DirectoryEntity bare;
    EXPECT_EQ(workOrderMachineFieldsFromEquipment(bare).value("work_order_chassis_or_serial_number").toText(),
              "");
}
