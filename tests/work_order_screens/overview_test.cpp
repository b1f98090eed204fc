/*
 * Drives the work order overview inside a running test app: the tests prepare a document, open its
 * edit route and compare the block cards and the progress text with what the database holds. Cards
 * are flattened into a map keyed by block name, so one block can be checked without knowing its
 * position. An opened overview is treated as a snapshot: after a direct change to the database it
 * is opened again before its cards are read. The later tests leave through the review button,
 * compare the count with the preview's, and check when a generated PDF stops being current.
 */
#include <gtest/gtest.h>

#include "core/l10n/app_localizations.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/spinner_button.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

// Holds copies of a card's texts, so they can still be compared after another screen has replaced
// the overview.
struct Shown {
    QString status;
    QString summary;
};

// Cuts the ten characters of the prefix from the object name, so blockCard_photos is stored as
// photos; mid() does not check what it cuts. The hash loses the order of the cards and a repeated
// name would replace the earlier entry, so a test that cares about order has to walk blockCards()
// itself.
QHash<QString, Shown> shownCards(WorkOrderEditScreen* screen) {
    QHash<QString, Shown> cards;
    for (BlockListTile* card : screen->blockCards()) {
        cards.insert(card->objectName().mid(QStringLiteral("blockCard_").size()),
                     {card->statusLabel(), card->summary()});
    }
    return cards;
}

// Looks the label up in the language that is current at the time of the call, so statuses can be
// compared in any language. Summaries are compared with English literals, which is why the tests
// that do so call setEnglish(true) first.
QString statusText(BlockStatus status) {
    return blockStatusLabel(*AppLocalizations::current(), status);
}

}  // namespace

TEST(WorkOrderOverview, ANewWorkOrderShowsItsTenBlocksAndCountsOneOfTen) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    // With the request date cleared the main block has something to warn about, and its summary is
    // the document number alone. A stored date would be appended to the number.
    running.documents().autosave(id, {{"work_order_request_date", SqlValue()}});
    const QString number = running.documents().byId(id)->documentNumber;
    WorkOrderEditScreen* screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    const QHash<QString, Shown> cards = shownCards(screen);
    // Only workOrderCost is expected to be completed, because its four rows are there from the
    // start. That single block is the 1 in progressText(1, 10) below. The two signers exist too,
    // but without images they only reach a warning.
    const struct {
        const char* block;
        BlockStatus status;
        QString summary;
    } expected[] = {
        {"workOrderMainInfo", BlockStatus::warning, number},
        {"workOrderMachine", BlockStatus::warning, ""},
        {"workOrderClientInfo", BlockStatus::notStarted, "Not selected"},
        {"workOrderOperations", BlockStatus::warning, "Operations: 0"},
        {"workOrderCost", BlockStatus::completed, "Rows: 4"},
        {"workOrderMaterials", BlockStatus::notStarted, "Rows: 0"},
        {"workOrderPeriods", BlockStatus::warning, "Periods: 0"},
        {"photos", BlockStatus::notStarted, "Photos: 0"},
        {"workOrderNote", BlockStatus::notStarted, "Not selected"},
        {"signatures", BlockStatus::warning, "Signers: 2"},
    };
    ASSERT_EQ(cards.size(), 10);
    QStringList order;
    for (BlockListTile* card : screen->blockCards()) {
        order << card->objectName();
    }
    EXPECT_EQ(order.first(), "blockCard_workOrderMainInfo");
    EXPECT_EQ(order.last(), "blockCard_signatures");
    for (const auto& row : expected) {
        SCOPED_TRACE(row.block);
        // A missing block stops the test here; value() would otherwise return an empty Shown and
        // report two misleading mismatches.
        ASSERT_TRUE(cards.contains(row.block));
        EXPECT_EQ(cards.value(row.block).status, statusText(row.status));
        EXPECT_EQ(cards.value(row.block).summary, row.summary);
    }
    EXPECT_EQ(screen->progressBar()->text(), DocumentProgressBar::progressText(1, 10));
    EXPECT_EQ(screen->appBar()->title(), "Work order");

    // Opening it again keeps the two default signature rows.
    ASSERT_NE(running.overview(id), nullptr);
    // Four live rows would mean that the second opening had added the default pair again.
    EXPECT_EQ(
        running.count("SELECT COUNT(*) FROM signatures WHERE document_id = ? AND deleted_at IS NULL", {id}),
        2);
}

TEST(WorkOrderOverview, AWorkOrderWithoutPartyRowsCountsItsTwoPartiesAndOpeningWritesNone) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    // Made before its parties were: no signature rows.
    const QString id = running.documents().create(DocumentType::workOrder, std::nullopt,
                                                  {{"work_order_service_mechanic_name", QString("Механиков М.")}});
    const auto queued = [&] { return running.count("SELECT COUNT(*) FROM sync_outbox"); };
    // Taken after the document is created, so whatever creation queued is already included and
    // only a write made by opening the overview can change the number.
    const qint64 before = queued();
    for (int opened = 0; opened < 2; ++opened) {
        WorkOrderEditScreen* screen = running.overview(id);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(shownCards(screen).value("signatures").summary, "Signers: 2");
    }
    // Counts the whole table rather than this document's rows, so a row stored under another id
    // would be noticed as well.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM signatures"), 0);
    EXPECT_EQ(queued(), before);
}

// Covers values that are present but do not count towards readiness: a request date made of
// blanks, an operation that was removed, and signature rows without an image.
TEST(WorkOrderOverview, ReadinessFollowsSignedImagesLiveLinesAndTrimmedRequestDate) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder(DocumentType::workCompletionAct);
    running.documents().autosave(id, {{"work_order_request_date", QString("   ")}});
    const QString operation =
        running.lines().saveOperation({id, std::nullopt, std::nullopt, "Замена фильтра", QString("1")});
    // The line is saved and then removed, so the block has to ignore it both in its status and in
    // the number it shows.
    running.lines().remove(WorkOrderLineKind::operation, id, operation);
    const QString number = running.documents().byId(id)->documentNumber;

    WorkOrderEditScreen* screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), "Work completion act");
    QHash<QString, Shown> cards = shownCards(screen);
    EXPECT_EQ(cards.value("workOrderMainInfo").status, statusText(BlockStatus::warning));
    // The status ignores the blank date, but the summary prints it as stored: one space of the
    // separator and the three blanks of the date make four spaces after the dot.
    EXPECT_EQ(cards.value("workOrderMainInfo").summary, number + " ·    ");
    EXPECT_EQ(cards.value("workOrderOperations").status, statusText(BlockStatus::warning));
    EXPECT_EQ(cards.value("workOrderOperations").summary, "Operations: 0");

    // Signatures with no, one and two images.
    const QStringList signatureIds = [&] {
        // The ids are read after the overview was opened, because opening it is what creates the
        // default rows.
        QStringList ids;
        for (const Signature& s : running.repos().signatures().list(id)) {
            ids << s.id;
        }
        return ids;
    }();
    ASSERT_EQ(signatureIds.size(), 2);
    EXPECT_EQ(cards.value("signatures").status, statusText(BlockStatus::warning));
    // Signs one more row on each pass: 1 signs index 0 and the block still warns, 2 signs index 1
    // and completes it.
    for (int signedCount : {1, 2}) {
        SCOPED_TRACE(signedCount);
        // Only the path is written and the test makes no image file, so the status is decided by
        // the stored path. The update goes past the open screen, hence the new overview below.
        running.db()->execute(
            "UPDATE signatures SET signature_image_path = ? WHERE id = ?",
            {QString("signatures/%1.png").arg(signedCount), signatureIds.at(signedCount - 1)});
        screen = running.overview(id);
        ASSERT_NE(screen, nullptr);
        cards = shownCards(screen);
        EXPECT_EQ(cards.value("signatures").status,
                  statusText(signedCount == 2 ? BlockStatus::completed : BlockStatus::warning));
    }
    EXPECT_EQ(screen->progressBar()->text(), DocumentProgressBar::progressText(2, 10));
}

// The four cards cover the different shapes of route: a block editor, an item list, and two pages
// directly under the document.
TEST(WorkOrderOverview, ACardOpensItsEditorAndReviewTouchesTheDocumentThenOpensThePreview) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    WorkOrderEditScreen* screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    const struct {
        const char* block;
        QString route;
    } routes[] = {{"workOrderMainInfo", "/work-order/block/workOrderMainInfo"},
                  {"workOrderCost", "/work-order/items/cost"},
                  {"photos", "/photos"},
                  {"signatures", "/signatures"}};
    // A tap navigates away from the overview, so each row opens it afresh instead of reusing the
    // previous pointer.
    for (const auto& row : routes) {
        SCOPED_TRACE(row.block);
        screen = running.overview(id);
        ASSERT_NE(screen, nullptr);
        screen->findChild<BlockListTile*>(QString("blockCard_") + row.block)->tap();
        EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + row.route);
    }

    screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    // Read once the overview is open, so the click is the only step between the two readings. The
    // expected rev + 1 means that a review writes the document exactly once.
    const qint64 rev = running.rev(id);
    QTest::mouseClick(screen->reviewButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/preview");
    EXPECT_EQ(running.rev(id), rev + 1);
}

TEST(WorkOrderOverview, AFailedTouchInReviewClearsTheBusyStateAndSaysSaveError) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    WorkOrderEditScreen* screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    // Installed only after the work order exists and its overview is open, so the setup cannot run
    // into it. From here on an UPDATE of a documents row is aborted by SQLite, which makes the
    // touch in the review fail.
    running.db()->execute(
        "CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents BEGIN SELECT RAISE(ABORT, "
        "'injected'); END");
    QTest::mouseClick(screen->reviewButton(), Qt::LeftButton);
    // The touch comes before the navigation, so its failure leaves the route on /edit. The button
    // has to be enabled again, or the user could not retry.
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
    EXPECT_TRUE(screen->reviewButton()->isEnabled());
    EXPECT_EQ(running.snackText(), "Save error");
    EXPECT_EQ(running.errorLogs(), 1);
}

TEST(WorkOrderOverview, AMissingDocumentKeepsTheProgressIndicator) {
    test::WorkOrderApp running;
    running.router().go("/documents/missing/edit");
    // A fixed wait, since there is no condition to poll for when a screen is expected not to
    // appear.
    QTest::qWait(100);
    // The document editor does not hand a missing document to the work-order overview.
    EXPECT_EQ(running.page()->findChild<WorkOrderEditScreen*>(), nullptr);
    EXPECT_THROW(WorkOrderEditScreen::load(running.repos(), "missing"), StateError);
}

namespace {

// Passes isLoaded() as the readiness condition, so progress and block statuses are not read from a
// half-filled preview. Callers treat null as a failure to open.
DraftPreviewScreen* previewOf(test::WorkOrderApp& running, const QString& id) {
    return test::openScreen<DraftPreviewScreen>(running, "/documents/" + id + "/preview",
                                                [](DraftPreviewScreen* s) { return s->isLoaded(); });
}

}  // namespace

// The overview and the preview ask one rule: for the same work order at the same moment they count the same.
TEST(WorkOrderOverview, TheOverviewAndThePreviewCountTheSameReadiness) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    running.lines().saveOperation({id, std::nullopt, std::nullopt, "Замена фильтра", QString("1")});
    running.addPhoto(id);  // a photo without a comment: the work order's forms print none
    // Compares the two screens with each other instead of with a fixed count. The overview's texts
    // are copied before the preview is opened, because that navigates away. An ASSERT in here
    // returns from the lambda only, so the test itself goes on to the next step.
    const auto counts = [&](int expectedSignedRows) {
        SCOPED_TRACE(expectedSignedRows);
        WorkOrderEditScreen* overview = running.overview(id);
        ASSERT_NE(overview, nullptr);
        const QString overviewText = overview->progressBar()->text();
        const QHash<QString, Shown> cards = shownCards(overview);
        DraftPreviewScreen* preview = previewOf(running, id);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->progressBar()->text(), overviewText);
        EXPECT_EQ(cards.value("photos").status, statusText(BlockStatus::completed));
        EXPECT_EQ(cards.value("signatures").status,
                  statusText(expectedSignedRows == 2 ? BlockStatus::completed : BlockStatus::warning));
        // The preview exposes the status as a number in a dynamic property of the frame, so the
        // enum value is compared and not a translated label.
        EXPECT_EQ(preview->findChild<QFrame*>("previewBlock_signatures")->property("blockStatus").toInt(),
                  static_cast<int>(expectedSignedRows == 2 ? BlockStatus::completed : BlockStatus::warning));
        EXPECT_EQ(preview->findChild<QFrame*>("previewBlock_photos")->property("blockStatus").toInt(),
                  static_cast<int>(BlockStatus::completed));
    };
    running.overview(id);  // creates the two default signature rows, without pictures
    counts(0);
    for (const Signature& s : running.repos().signatures().list(id)) {
        running.db()->execute("UPDATE signatures SET signature_image_path = ? WHERE id = ?",
                              {QString("signatures/%1.png").arg(s.id), s.id});
    }
    counts(2);
}

// Reviewing a work order that nothing changed keeps its PDF current: the overview's review, a line saved
// unchanged and the preview's own save. A real change outdates it.
TEST(WorkOrderOverview, ReviewingAnUnchangedWorkOrderKeepsItsPdfCurrent) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    running.lines().saveOperation({id, std::nullopt, std::nullopt, "Замена фильтра", QString("1")});
    running.repos().pdfLifecycle().generate(id);
    // Current takes both conditions: the status is still pdfGenerated and the outdated flag is not
    // set. The record is read anew on each call, so the result reflects what the preceding step
    // stored.
    const auto pdfCurrent = [&] {
        const DocumentRecord record = *running.documents().byId(id);
        return record.status == DocumentStatus::pdfGenerated && !record.isPdfOutdated;
    };
    ASSERT_TRUE(pdfCurrent());

    WorkOrderEditScreen* screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    // A review raises the document's revision, as tested above, so a higher revision alone must
    // not make the PDF outdated.
    QTest::mouseClick(screen->reviewButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/preview");
    EXPECT_TRUE(pdfCurrent());

    const QString line = running.lines().operations(id).front().id;
    WorkOrderItemEditScreen* item =
        running.item("/documents/" + id + "/work-order/items/operations/" + line + "/edit");
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(pdfCurrent());

    DraftPreviewScreen* preview = previewOf(running, id);
    ASSERT_NE(preview, nullptr);
    QTest::mouseClick(preview->saveButton(), Qt::LeftButton);
    // The save may still be running when the click returns; the record is read only after the
    // button stops being busy.
    ASSERT_TRUE(test::waitUntil([&] { return !preview->saveButton()->isBusy(); }));
    EXPECT_TRUE(pdfCurrent());

    item = running.item("/documents/" + id + "/work-order/items/operations/" + line + "/edit");
    ASSERT_NE(item, nullptr);
    test::typeInto(item->field("labor_hours"), ",5");
    QTest::mouseClick(item->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(pdfCurrent());
    // pdfCurrent() would also be false if only the status had changed, so the flag is checked on
    // its own.
    EXPECT_TRUE(running.documents().byId(id)->isPdfOutdated);
}
