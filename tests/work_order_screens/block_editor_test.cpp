/*
 * Drives the block editor by typing, clicking and navigating in an application that each test
 * starts for itself, then compares the widgets with the stored document. A test opens a block by
 * its route and edits a field; the text is saved after a quiet period or when the user leaves, and
 * the column, revision and outbox show what arrived. Navigation replaces the page, so the tests
 * fetch the screen again after opening another route. Failures are injected with a trigger on
 * documents, and date dialogs are answered from a script that has to be filled before the dialog
 * opens. One test turns to the photo screen to compare its comment label between document types.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "platform/widgets/segmented_button.h"
#include "core/l10n/app_localizations.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

// The query is appended as it stands, so it must bring its own question mark. Passing it as part
// of the block, as in "workOrderNote?from=preview", gives the same route.
QString blockRoute(const QString& id, const QString& block, const QString& query = {}) {
    return "/documents/" + id + "/work-order/block/" + block + query;
}

}  // namespace

TEST(WorkOrderBlockEditor, TenQuickEditsGiveOneSaveAfterTheQuietPeriodAndLoadingWritesNothing) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const qint64 rev = running.rev(id);
    WorkOrderBlockEditScreen* screen = running.block(blockRoute(id, "workOrderNote"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->debounceInterval(), WorkOrderBlockEditScreen::kDebounceMs);
    EXPECT_EQ(WorkOrderBlockEditScreen::kDebounceMs, 450);
    // Longer than the 450 ms delay, so a save set off by loading would have happened by now.
    QTest::qWait(600);
    EXPECT_EQ(running.rev(id), rev);  // loading wrote nothing

    int saves = 0;
    QElapsedTimer sinceLastEdit;
    // Starts below zero, so it can't pass for a measured pause if no save is reported.
    qint64 quietBeforeSave = -1;
    QObject::connect(screen, &WorkOrderBlockEditScreen::saved, [&] {
        ++saves;
        quietBeforeSave = sinceLastEdit.elapsed();
    });
    FormTextField* note = screen->field("work_order_note");
    // The ten edits are 50 ms apart and take about 500 ms together, more than the delay. A timer
    // that didn't restart on each edit would therefore save in the middle of the burst.
    bool burstUnbroken = true;
    for (int i = 0; i < 10; ++i) {
        if (i > 0 && sinceLastEdit.elapsed() >= WorkOrderBlockEditScreen::kDebounceMs) {
            burstUnbroken = false;  // a stalled machine: the pause was a real one
        }
        sinceLastEdit.start();  // before the edit, so the measured quiet is never longer than the real one
        test::typeInto(note, QString::number(i));
        QTest::qWait(50);
    }
    // Waits for the first save and for nothing to be pending, so a save still on its way is not
    // missed by the count.
    ASSERT_TRUE(test::waitUntil([&] { return saves > 0 && !screen->hasPendingSave(); }));
    QTest::qWait(100);
    // After a real pause inside the burst a second save is correct, so the exact count is checked
    // only for an unbroken one.
    if (burstUnbroken) {
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(running.rev(id), rev + 1);
    }
    // Holds on a stalled machine too, since the reading counts from the latest edit whichever save
    // it belongs to.
    EXPECT_GE(quietBeforeSave, WorkOrderBlockEditScreen::kDebounceMs);
    // The digits add up because typing goes on from the text already in the field.
    EXPECT_EQ(running.column(id, "work_order_note").toText(), "0123456789");
}

TEST(WorkOrderBlockEditor, LeavingRightAfterTypingStoresTheValueAndTheOverviewShowsIt) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    for (const char* way : {"appBar", "systemBack", "elsewhere"}) {
        SCOPED_TRACE(way);
        WorkOrderBlockEditScreen* screen = running.block(blockRoute(id, "workOrderClientInfo"));
        ASSERT_NE(screen, nullptr);
        // Each way of leaving gets its own text, so a value left from an earlier pass can't
        // satisfy the checks.
        const QString text = QString("Стук в редукторе ") + way;
        test::typeInto(screen->field("work_order_client_reported_issue"), text);
        // Makes sure the text is still unsaved at the moment of leaving. Otherwise the delay
        // timer, and not the way out, could have stored it.
        ASSERT_TRUE(screen->hasPendingSave());
        if (QString(way) == "appBar") {
            QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
        } else if (QString(way) == "systemBack") {
            running.router().handleSystemBack();
        } else {
            running.router().go("/documents/" + id + "/edit");
        }
        EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
        WorkOrderEditScreen* overview = nullptr;
        // The overview is looked up again on each try, because the new page may not be there yet
        // or may still be loading.
        ASSERT_TRUE(test::waitUntil([&] {
            overview = running.page()->findChild<WorkOrderEditScreen*>();
            return overview != nullptr && overview->isLoaded();
        }));
        EXPECT_EQ(running.column(id, "work_order_client_reported_issue").toText(), text);
        const auto card = overview->findChild<BlockListTile*>("blockCard_workOrderClientInfo");
        EXPECT_EQ(card->summary(), text);
        EXPECT_EQ(card->statusLabel(), "Completed");
        // Empties the field for the next pass; typing would otherwise add to the old text, and the
        // card could read as completed before the new edit.
        running.documents().autosave(id, {{"work_order_client_reported_issue", QString()}});
    }
}

TEST(WorkOrderBlockEditor, BackAndNextSaveFirstAndWalkTheBlocksOfTheType) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    WorkOrderBlockEditScreen* screen = running.block(blockRoute(id, "workOrderMainInfo"));
    ASSERT_NE(screen, nullptr);
    // The first block has no block before it, so back leads to the overview of the document.
    EXPECT_EQ(screen->navBar()->backRoute(), "/documents/" + id + "/edit");
    EXPECT_EQ(screen->navBar()->nextRoute(), blockRoute(id, "workOrderMachine"));
    test::typeInto(screen->field("document_number"), "-7");
    // The document already has a number and "-7" is added to it, so the expected value is read
    // from the screen instead of being written out.
    const QString number = screen->text("document_number");
    QTest::mouseClick(screen->navBar()->nextButton(), Qt::LeftButton);
    // Checked straight after the click, without waiting for the delay: the button stores the text
    // before it moves on.
    EXPECT_EQ(running.column(id, "document_number").toText(), number);
    EXPECT_EQ(running.router().currentLocation(), blockRoute(id, "workOrderMachine"));

    screen = running.block(blockRoute(id, "workOrderClientInfo?from=preview"));
    ASSERT_NE(screen, nullptr);
    // The origin travels along in both directions, so a user who came from the preview keeps that
    // way back from block to block.
    EXPECT_EQ(screen->navBar()->backRoute(), blockRoute(id, "workOrderMachine", "?from=preview"));
    // The neighbour of a block need not be another block: here the list of operations follows, and
    // after the note come the signatures.
    EXPECT_EQ(screen->navBar()->nextRoute(),
              "/documents/" + id + "/work-order/items/operations?from=preview");
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + id + "/preview");
    screen = running.block(blockRoute(id, "workOrderNote?from=preview"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->navBar()->nextRoute(), "/documents/" + id + "/signatures?from=preview");

    // A failed write keeps the user on the block with the text.
    running.db()->execute(
        "CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents BEGIN SELECT RAISE(ABORT, "
        "'injected'); END");
    test::typeInto(screen->field("work_order_note"), "Заметка");
    QTest::mouseClick(screen->navBar()->backButton(), Qt::LeftButton);
    // Compares the screen object itself. A reopened block would be a different one and would have
    // lost the typed text.
    EXPECT_EQ(running.current<WorkOrderBlockEditScreen>(), screen);
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(running.current<WorkOrderBlockEditScreen>(), screen);
    // One entry for each refused attempt, first the navigation bar and then the app bar.
    EXPECT_EQ(running.errorLogs(), 2);
    // The screen still holds unsaved text, so the block on writes is lifted before the application
    // closes.
    running.db()->execute("DROP TRIGGER fail_document_update");
}

TEST(WorkOrderBlockEditor, FieldSetsFollowTheBlockAndTheType) {
    test::WorkOrderApp running;
    const QString order = running.newWorkOrder();
    const QString act = running.newWorkOrder(DocumentType::workCompletionAct);
    // These five fields end the main block of both types. The order thus shows 2 + 5 = 7 fields
    // there, and the act 6 + 5 = 11.
    const QStringList parties = {"responsible_person_name", "responsible_person_position",
                                 "responsible_person_phone", "responsible_person_email",
                                 "responsible_person_comment"};
    const struct {
        QString id;
        const char* block;
        QStringList keys;
    } cases[] = {
        {order, "workOrderMainInfo", QStringList{"document_number", "work_order_request_date"} + parties},
        {act, "workOrderMainInfo",
         QStringList{"document_number", "work_order_request_date", "act_warranty_work", "act_paid_work",
                     "act_start_date", "act_end_date"} +
             parties},
        {order,
         "workOrderMachine",
         {"work_order_brand", "work_order_machine_type_model_article", "work_order_chassis_or_serial_number",
          "work_order_operating_hours"}},
        {act,
         "workOrderMachine",
         {"work_order_brand", "work_order_machine_type_model_article", "work_order_chassis_or_serial_number",
          "work_order_operating_hours", "act_commissioning_date", "act_warranty_period_from",
          "act_warranty_period_to"}},
        {order, "workOrderClientInfo", {"work_order_client_reported_issue"}},
        {act, "workOrderNote", {"work_order_note"}},
        {order, "conclusion", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.block);
        WorkOrderBlockEditScreen* screen = running.block(blockRoute(row.id, row.block));
        ASSERT_NE(screen, nullptr);
        // Compares the full list, so a missing, extra or misplaced field fails.
        EXPECT_EQ(screen->fieldKeys(), row.keys);
        // Each picker belongs to one block: the customer to the main information, the equipment to
        // the machine.
        EXPECT_EQ(screen->customerPicker() != nullptr, QString(row.block) == "workOrderMainInfo");
        EXPECT_EQ(screen->equipmentPicker() != nullptr, QString(row.block) == "workOrderMachine");
    }
    // Relies on the last case still being open; a new case has to go before it.
    EXPECT_EQ(running.page()->findChildren<FormTextField*>().size(),
              0);  // the last, unknown block shows none

    // The act's three machine dates take the wide picker: 2000 to ten years ahead.
    test::ScriptedDialogs dialogs;
    WorkOrderBlockEditScreen* screen = running.block(blockRoute(act, "workOrderMachine"));
    ASSERT_NE(screen, nullptr);
    // The answer has to be queued before the click that opens the dialog.
    dialogs.answerNext(QString("2003-04-05"));
    QTest::mouseClick(screen->field("act_commissioning_date")->lineEdit(), Qt::LeftButton);
    ASSERT_EQ(dialogs.requests().size(), 1);
    // The first value is left out, and the other two are the earliest and latest dates allowed.
    EXPECT_EQ(dialogs.requests().last().values.mid(1), (QStringList{"2000-01-01", "2036-12-31"}));
    // The dialog answers with year, month and day, while the field shows "05.04.2003".
    EXPECT_EQ(screen->text("act_commissioning_date"), "05.04.2003");
    screen = running.block(blockRoute(act, "workOrderMainInfo"));
    ASSERT_NE(screen, nullptr);
    // A dismissed dialog still leaves its request behind, so the limits can be read without
    // choosing a date. The ordinary picker ends in 2026, ten years before the wide one.
    dialogs.dismissNext();
    screen->pickDate("act_start_date");
    EXPECT_EQ(dialogs.requests().last().values.mid(1), (QStringList{"2000-01-01", "2026-12-31"}));
}

TEST(WorkOrderBlockEditor, YesNoFieldsReadTheFourYesWordsAndKeepTheStoredTextUntilChosen) {
    test::WorkOrderApp running;
    const QString act = running.newWorkOrder(DocumentType::workCompletionAct);
    const struct {
        const char* stored;
        int segment;
    } cases[] = {{"Да", 0}, {"TRUE", 0}, {"1", 0}, {" yes ", 0}, {"нет", 1}, {"", 1}, {"maybe", 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stored);
        running.documents().autosave(act, {{"act_warranty_work", QString(row.stored)}});
        WorkOrderBlockEditScreen* screen = running.block(blockRoute(act, "workOrderMainInfo"));
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->yesNo("act_warranty_work")->selectedIndex(), row.segment);
        // Showing a segment doesn't rewrite the value: " yes " selects yes but keeps its spaces.
        EXPECT_EQ(screen->text("act_warranty_work"), row.stored);
    }
    WorkOrderBlockEditScreen* screen = running.block(blockRoute(act, "workOrderMainInfo"));
    ASSERT_NE(screen, nullptr);
    // The control is one widget, so the click has to aim at the rectangle of the yes segment. The
    // last case left "maybe", shown as no, so this is a real change.
    QTest::mouseClick(screen->yesNo("act_warranty_work"), Qt::LeftButton, {},
                      screen->yesNo("act_warranty_work")->segmentRect(0).center());
    // Saves without waiting for the delay and reports whether the write succeeded.
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(act, "act_warranty_work").toText(), "yes");
    // The other field was not chosen, so it stays empty and is not filled in as a no.
    EXPECT_EQ(running.column(act, "act_paid_work").toText(), "");
}

TEST(WorkOrderBlockEditor, ThePhoneButtonSaysContactsAreUnavailableOnTheDesktop) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    WorkOrderBlockEditScreen* screen = running.block(blockRoute(id, "workOrderMainInfo"));
    ASSERT_NE(screen, nullptr);
    // With no contacts to pick from, the button gives a message and leaves the number empty.
    QTest::mouseClick(screen->findChild<QToolButton*>("contacts_responsible_person_phone"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Contacts are unavailable");
    EXPECT_EQ(screen->text("responsible_person_phone"), "");
}

TEST(WorkOrderBlockEditor, AWriteThatFailsOnTheWayOutIsLoggedAndShown) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    WorkOrderBlockEditScreen* screen = running.block(blockRoute(id, "workOrderNote"));
    ASSERT_NE(screen, nullptr);
    test::typeInto(screen->field("work_order_note"), "Заметка");
    // Installed after typing, while the text is still pending, so the first write to fail is the
    // one made on leaving.
    running.db()->execute(
        "CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents BEGIN SELECT RAISE(ABORT, "
        "'injected'); END");
    running.router().go("/dashboard");
    // Unlike the back buttons of the block, a direct change of route is not held up by the failed
    // save. The message and the log entry are what tell of it.
    EXPECT_EQ(running.router().currentLocation(), "/dashboard");
    EXPECT_EQ(running.snackText(), "Save error");
    EXPECT_EQ(running.errorLogs(), 1);
    running.db()->execute("DROP TRIGGER fail_document_update");
}

// The act's number field says it is the act's; an end picked before its start is named on the end's field.
TEST(WorkOrderBlockEditor, TheActNamesItsNumberAndAnEndBeforeItsStart) {
    test::WorkOrderApp running;
    test::ScriptedDialogs dialogs;
    const QString order = running.newWorkOrder();
    const QString act = running.newWorkOrder(DocumentType::workCompletionAct);
    const struct {
        bool english;
        const char* orderLabel;
        const char* actLabel;
    } labels[] = {{false, "Номер заказ-наряда", "Номер акта"}, {true, "Work order number", "Act number"}};
    for (const auto& row : labels) {
        // The language is set before the screens are opened, so their labels are built in it.
        running.setEnglish(row.english);
        WorkOrderBlockEditScreen* screen = running.block(blockRoute(order, "workOrderMainInfo"));
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->field("document_number")->label(), QString::fromUtf8(row.orderLabel));
        screen = running.block(blockRoute(act, "workOrderMainInfo"));
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->field("document_number")->label(), QString::fromUtf8(row.actLabel));
    }

    // Read after the loop, which ends in English, so the expected message is in the language of
    // the screens opened below.
    const QString beforeStart = AppLocalizations::current()->text("end_date_before_start");
    const struct {
        const char* block;
        const char* from;
        const char* to;
    } periods[] = {{"workOrderMainInfo", "act_start_date", "act_end_date"},
                   {"workOrderMachine", "act_warranty_period_from", "act_warranty_period_to"}};
    for (const auto& period : periods) {
        SCOPED_TRACE(period.block);
        WorkOrderBlockEditScreen* screen = running.block(blockRoute(act, period.block));
        ASSERT_NE(screen, nullptr);
        dialogs.answerNext(QString("2026-03-10"));
        screen->pickDate(period.from);
        dialogs.answerNext(QString("2025-03-09"));
        screen->pickDate(period.to);
        // The later field of the pair carries the message, and the start stays without one. The
        // dates picked are 2026-03-10 and 2025-03-09.
        EXPECT_EQ(screen->field(period.to)->errorText(), beforeStart);
        EXPECT_EQ(screen->field(period.from)->errorText(), "");
        // Opened again, the stored pair is named at once.
        screen = running.block(blockRoute(act, period.block));
        ASSERT_NE(screen, nullptr);
        // The wrong end date was stored all the same: the message warns but doesn't stop the save.
        EXPECT_EQ(screen->field(period.to)->errorText(), beforeStart);
        dialogs.answerNext(QString("2026-03-10"));
        screen->pickDate(period.to);
        // The same day for start and end is accepted; only an earlier end is named.
        EXPECT_EQ(screen->field(period.to)->errorText(), "");
    }
}

// The photo comment of a work order is the document's general one: no inspection comes before it.
TEST(WorkOrderBlockEditor, TheWorkOrderPhotoCommentIsTheGeneralPhotoComment) {
    test::WorkOrderApp running;
    const QString order = running.newWorkOrder();
    const QString report = running.newDocument(DocumentType::defectReport);
    const struct {
        bool english;
        const char* workOrder;
        const char* defectReport;
    } labels[] = {{false, "Общий комментарий к фото", "Описание перед дефектовкой"},
                  {true, "General photo comment", "Description before inspection"}};
    for (const auto& row : labels) {
        running.setEnglish(row.english);
        // Both documents use the same photo route, so the type alone decides the label.
        for (const auto& [id, expected] : {std::pair{order, row.workOrder}, std::pair{report, row.defectReport}}) {
            auto* screen = test::openScreen<PhotoGroupScreen>(running, "/documents/" + id + "/photos",
                                                              [](PhotoGroupScreen* s) {
                                                                  return s->findChild<FormTextField*>(
                                                                             "photoGroupComment") != nullptr;
                                                              });
            ASSERT_NE(screen, nullptr);
            EXPECT_EQ(screen->findChild<FormTextField*>("photoGroupComment")->label(), QString::fromUtf8(expected));
        }
    }
}

// A date stored as "yyyy-MM-dd" (as older versions stored it) is shown as the picker writes dates; opening
// the block and leaving it without an edit, whichever way, writes nothing: the date keeps its stored form,
// the document is not changed, nothing is queued for the server and its PDF stays current.
TEST(WorkOrderBlockEditor, AnOlderDateOpenedAndLeftUneditedIsNotWritten) {
    test::WorkOrderApp running;
    struct Case {
        const char* way;
        DocumentType type;
        const char* column;
        const char* shown;
    };
    const Case cases[] = {
        {"appBar", DocumentType::workOrder, "work_order_request_date", "01.12.2026"},
        {"systemBack", DocumentType::workOrder, "work_order_request_date", "01.12.2026"},
        {"next block", DocumentType::workOrder, "work_order_request_date", "01.12.2026"},
        {"appBar", DocumentType::workCompletionAct, "act_start_date", "01.12.2026"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.way) + " " + item.column);
        const QString id = running.newWorkOrder(item.type);
        // Writes the old form directly, so no application code can turn it into the new one first.
        // The column name is put into the text because it can't be a bound value.
        running.db()->execute(QStringLiteral("UPDATE documents SET %1 = '2026-12-01' WHERE id = ?")
                                  .arg(QLatin1String(item.column)),
                              {id});
        // Comes after the date is set and before the outbox and dirty flag are cleared, so traces
        // of the preparation are not taken for a write by the editor.
        running.repos().pdfLifecycle().generate(id);
        running.db()->execute("DELETE FROM sync_outbox");
        running.db()->execute("UPDATE documents SET dirty = 0 WHERE id = ?", {id});
        // Taken as the last step of the preparation, so a difference later can come only from
        // opening or leaving the block.
        const QString updatedAt = running.column(id, "updated_at").toText();
        const qint64 rev = running.rev(id);
        ASSERT_EQ(running.column(id, "is_pdf_outdated").toInt64(), 0);

        WorkOrderBlockEditScreen* screen = running.block(blockRoute(id, "workOrderMainInfo"));
        ASSERT_NE(screen, nullptr);
        // The field shows "01.12.2026" while the column holds "2026-12-01". Comparing these two
        // texts would report an edit that nobody made.
        EXPECT_EQ(screen->field(item.column)->text(), item.shown);
        if (QString(item.way) == "appBar") {
            QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
        } else if (QString(item.way) == "systemBack") {
            running.router().handleSystemBack();
        } else {
            QTest::mouseClick(screen->navBar()->nextButton(), Qt::LeftButton);
        }
        running.settle();
        // Shows that the block was really left, without which the checks for no change would miss
        // a write made on the way out.
        EXPECT_NE(running.router().currentLocation(), blockRoute(id, "workOrderMainInfo"));
        EXPECT_EQ(running.column(id, item.column).toText(), "2026-12-01");
        EXPECT_EQ(running.column(id, "updated_at").toText(), updatedAt);
        EXPECT_EQ(running.rev(id), rev);
        EXPECT_EQ(running.column(id, "dirty").toInt64(), 0);
        EXPECT_EQ(running.column(id, "is_pdf_outdated").toInt64(), 0);
        EXPECT_EQ(running.count("SELECT COUNT(*) FROM sync_outbox"), 0);
        // Leaves the open page, which may be the next block, before the following case creates its
        // own document.
        running.router().go("/dashboard");
        running.settle();
    }
}
