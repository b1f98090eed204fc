/*
 * Checks the document history from the stored rows up to the screen. Some tests run the whole
 * application: they create documents, open the list and drive its search, dropdowns, refresh and
 * embedded preview. Others call loadDocumentHistory or the list model directly, to compare order,
 * search text and number marks without widgets. Rows come newest change first, so tests that
 * address a row by index advance the fake clock between creations. Loading is asynchronous, so a
 * check after a refresh first waits for the screen's load count to rise.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/application/document_history_filter.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/form_text_field.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// Returns null when the screen does not open or its first load does not finish in time. Callers
// assert on that, since rows read before the load would be meaningless.
DocumentsHistoryScreen* openHistory(test::WorkflowApp& running) {
    auto* screen = running.open<DocumentsHistoryScreen>("/documents/history");
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

// Keeps row order, so comparing the result checks the order as well as the contents.
QStringList shownNumbers(DocumentsHistoryScreen* screen) {
    QStringList numbers;
    for (int row = 0; row < screen->model()->rowCount(); ++row) {
        numbers << screen->model()->entryAt(row).documentNumber;
    }
    return numbers;
}

// The number as the list shows it: these documents were made on a device that never signed in, so no
// server has given their numbers yet and they are marked.
QString numberOf(test::WorkflowApp& running, const QString& id) {
    // The mark is the English one, so a caller has to switch the application to English first.
    return running.column(id, "document_number").toText() + " (provisional)";
}

}  // namespace

TEST(DocumentsHistory, NoDocumentsOffersToCreateOne) {
    test::WorkflowApp running;
    running.setEnglish(true);
    DocumentsHistoryScreen* screen = openHistory(running);
    ASSERT_NE(screen, nullptr);
    // Asserted, not expected, because the next line dereferences it.
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(),
              "No documents yet\nCreate your first document from the home screen.");
    ASSERT_NE(screen->emptyState()->actionButton(), nullptr);
    EXPECT_EQ(screen->emptyState()->actionButton()->text(), "Create document");
    screen->emptyState()->actionButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/documents/new");
    // Popping back to the history shows that the button pushed the new page on top and did not
    // replace the list.
    running.router().pop();
    EXPECT_EQ(running.router().currentLocation(), "/documents/history");
}

// Three documents with different data: the report has a client, the order has a machine typed into
// its own fields, and the act is left blank. A search can therefore single out one of them.
TEST(DocumentsHistory, FiltersFindClientsByInnAndPhoneAndResetClearsEverything) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString client =
        running.repos().directories().save("clients", {{"name", QString("ООО Ромашка")},
                                                       {"inn", QString("7701234567")},
                                                       {"phone", QString("+7 900 111-22-33")}});
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(report, {{"client_id", client}});
    // One second between creations gives distinct change times, which fixes the rows as act,
    // order, report.
    running.clock.advanceSeconds(1);
    const QString order = running.repos().documentCreation().create(DocumentType::workOrder);
    running.documents().autosave(order, {{"work_order_brand", QString("Komatsu")},
                                         {"work_order_machine_type_model_article", QString("PC200")}});
    running.clock.advanceSeconds(1);
    const QString act = running.repos().documentCreation().create(DocumentType::workCompletionAct);

    DocumentsHistoryScreen* screen = openHistory(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->model()->rowCount(), 3);
    // Newest change first.
    EXPECT_EQ(screen->model()->entryAt(0).id, act);
    EXPECT_TRUE(screen->model()->entryAt(1).subtitle.contains("Komatsu / PC200"))
        << screen->model()->entryAt(1).subtitle.toStdString();
    // The card's lines: the type and the client, then the object (no PDF line without a PDF).
    EXPECT_EQ(screen->model()->entryAt(0).subtitle, "Work completion act · Not selected\nNot selected");

    QLineEdit* search = screen->searchField()->lineEdit();
    // The search ignores case, outer spaces and repeated inner spaces: "  РОМАШКА  " finds "ООО
    // Ромашка", and the phone typed with three spaces after "+7" finds the number stored with one.
    // The client's name, INN and phone reach the report through its client link.
    const std::pair<const char*, QStringList> searches[] = {
        {"7701234567", {numberOf(running, report)}},
        {"  РОМАШКА  ", {numberOf(running, report)}},
        {"+7   900 111-22-33", {numberOf(running, report)}},
        {"komatsu", {numberOf(running, order)}},
    };
    for (const auto& [text, expected] : searches) {
        // Starts from an empty field, so the text typed for the previous case does not run into
        // this one.
        search->clear();
        test::typeText(search, QString::fromUtf8(text));
        EXPECT_EQ(shownNumbers(screen), expected) << text;
    }
    EXPECT_TRUE(screen->clearButton()->isVisibleTo(screen));

    // Documents exist but none match, so the empty state has a different message from that of an
    // empty database, and its button resets the filters instead of creating a document.
    search->setText("nothing like this");
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), "Nothing matches the current filters");
    // Both dropdowns are set while the search still matches nothing, so the empty state stays up
    // and one click has three filters to undo.
    screen->typeFilter()->setCurrentIndex(3);    // work order
    screen->statusFilter()->setCurrentIndex(1);  // draft
    screen->emptyState()->actionButton()->click();
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(screen->typeFilter()->currentText(), "All types");
    EXPECT_EQ(screen->statusFilter()->currentText(), "All statuses");
    EXPECT_EQ(screen->model()->rowCount(), 3);
    // With no filter set there is nothing to clear, so the button hides again.
    EXPECT_FALSE(screen->clearButton()->isVisibleTo(screen));

    screen->typeFilter()->setCurrentIndex(3);
    EXPECT_EQ(shownNumbers(screen), QStringList{numberOf(running, order)});
    // Sets a search on top of the type, so the clear button, unlike the empty state's button
    // above, is tried with two filters at once.
    search->setText("x");
    screen->clearButton()->click();
    EXPECT_EQ(screen->typeFilter()->currentIndex(), 0);
    EXPECT_EQ(screen->model()->rowCount(), 3);
}

// Equipment linked without a repair object: a defect report calls it older data, a completion act its
// machine, with the label of its machine block, in both languages.
TEST(DocumentsHistory, EquipmentOfACompletionActIsItsMachineNotOlderData) {
    test::WorkflowApp running;
    const QString machine = running.repos().directories().save(
        "equipment", {{"brand", QString("Hitachi")}, {"model", QString("ZX200")}});
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(report, {{"equipment_id", machine}});
    // Makes the act the newer document, so it is row 0 and the report row 1 in both passes.
    running.clock.advanceSeconds(1);
    const QString act = running.repos().documentCreation().create(DocumentType::workCompletionAct);
    running.documents().autosave(act, {{"equipment_id", machine}});
    const struct {
        bool english;
        QString report;
        QString act;
    } cases[] = {
        {true, "Legacy equipment data: ", "Machine / work object: "},
        {false, "Старые данные объекта: ", "Техника / объект работ: "},
    };
    for (const auto& c : cases) {
        running.setEnglish(c.english);
        DocumentsHistoryScreen* screen = openHistory(running);
        ASSERT_NE(screen, nullptr);
        // The list reloads in the new language; until it arrives the previous one stays on screen.
        test::waitUntil([&] {
            // Waits for the translated label and not just for two rows, because the old language's
            // list has two rows as well.
            return screen->model()->rowCount() == 2 &&
                   screen->model()->entryAt(0).subtitle.section('\n', 1).startsWith(c.act);
        });
        // The wait's result is not used; if it ran out, the checks from here on report what the
        // list really holds.
        ASSERT_EQ(screen->model()->rowCount(), 2);
        ASSERT_EQ(screen->model()->entryAt(0).id, act);
        // A subtitle is the type and client on its first line and the object after it; section
        // from index 1 drops that first line.
        const QString actObject = screen->model()->entryAt(0).subtitle.section('\n', 1);
        const QString reportObject = screen->model()->entryAt(1).subtitle.section('\n', 1);
        EXPECT_TRUE(actObject.startsWith(c.act)) << actObject.toStdString();
        EXPECT_TRUE(reportObject.startsWith(c.report)) << reportObject.toStdString();
        // Both documents link the same machine, so once each label is cut off by its length the
        // remaining descriptions must be identical.
        EXPECT_EQ(actObject.mid(c.act.size()), reportObject.mid(c.report.size()));
        EXPECT_TRUE(actObject.contains("ZX200")) << actObject.toStdString();
        // Closes this history so that the next pass opens a new one in the other language.
        running.router().pop();
    }
}

// The history reads slim summaries; their names, card object and search texts must be those the full
// records give, timestamps stored in another form and directory rows that are gone included.
TEST(DocumentsHistory, SummariesSearchAndDescribeDocumentsAsTheFullRecordsDo) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString client = running.repos().directories().save(
        "clients", {{"name", QString("ИП Лебедев")}, {"client_type", QString("private_person")},
                    {"inn", QString("500100732259")}});
    const QString machine = running.repos().directories().save(
        "equipment", {{"brand", QString("Hitachi")}, {"model", QString("ZX200")}, {"vin", QString("HCM1")}});
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    // The report links a machine and also describes a repair object of a custom type, so the test
    // shows which of the two the card prefers.
    running.documents().autosave(report, {{"client_id", client},
                                          {"equipment_id", machine},
                                          {"repair_object_type", QString("custom")},
                                          {"repair_object_custom_type", QString("Поворотный редуктор")},
                                          {"repair_object_name", QString("№ 7")},
                                          {"employee_name", QString("Петров")}});
    running.clock.advanceSeconds(1);
    const QString inspection = running.repos().documentCreation().create(DocumentType::inspectionAct);
    // No client row has the id "gone", which stands for a directory entry that no longer exists.
    running.documents().autosave(inspection, {{"equipment_id", machine}, {"client_id", QString("gone")}});
    running.clock.advanceSeconds(1);
    const QString order = running.repos().documentCreation().create(DocumentType::workOrder);
    running.documents().autosave(order, {{"work_order_brand", QString("Komatsu")},
                                         {"work_order_note", QString("течь")},
                                         {"responsible_person_position", QString("мастер")}});
    // A timestamp written in a form other than the one the application writes.
    running.db()->execute("UPDATE documents SET created_at = '2026-03-01T10:00:00' WHERE id = ?", {order});

    const AppLocalizations l10n(QLocale(QStringLiteral("en")));
    // Two routes to the same data: the slim entries the history shows, and the full records whose
    // resolved names serve as the expected values.
    const QList<DocumentHistoryEntry> entries =
        loadDocumentHistory(running.documents(), running.repos().displayNames(), l10n);
    const QList<DocumentRecord> records = running.documents().list();
    const DirectoryNames names = running.repos().displayNames().directoryNames();
    ASSERT_EQ(entries.size(), 3);
    ASSERT_EQ(records.size(), 3);
    for (qsizetype i = 0; i < records.size(); ++i) {
        // Names are resolved one document at a time here, the slow way that the entries are
        // measured against.
        const DocumentHistoryItem full{records.at(i), running.repos().displayNames().resolve(records.at(i))};
        const DocumentHistoryEntry& entry = entries.at(i);
        // Both lists must be in the same order, or the comparisons below would pair different
        // documents.
        ASSERT_EQ(entry.id, full.record.id);
        EXPECT_EQ(entry.documentNumber, full.record.documentNumber + " (provisional)");
        EXPECT_EQ(entry.status, full.record.status);
        EXPECT_EQ(entry.searchText, DocumentHistoryFilter::searchText(full, l10n)) << full.record.id.toStdString();
        // The names of the whole list, read once per directory table, are the names of one document.
        EXPECT_TRUE(names.of(records.at(i)) == full.names) << full.record.id.toStdString();
    }
    // Row 0 is the order, changed last. Its creation time was stored without milliseconds, yet the
    // search text holds it with ".000", and in lower case, hence the "t".
    EXPECT_TRUE(entries.at(0).searchText.contains("2026-03-01t10:00:00.000")) << entries.at(0).searchText.toStdString();
    // The inspection act still describes its machine although its client cannot be found.
    EXPECT_TRUE(entries.at(1).subtitle.contains("Hitachi ZX200 / HCM1")) << entries.at(1).subtitle.toStdString();
    // The report's custom type and name win over the machine it also links.
    EXPECT_TRUE(entries.at(2).subtitle.contains("Поворотный редуктор — № 7")) << entries.at(2).subtitle.toStdString();
}

// The history is read page by page in table order and put in order in memory: newest change first, the
// same moment in table order (also when one of them was stored without milliseconds), across pages.
TEST(DocumentsHistory, ModelKeepsExactlyTheEntriesWhoseTextHoldsTheSearchWhileTyping) {
    // The id fills the number too, and the fields that play no part in filtering stay empty. The
    // search text is given in lower case, as the loaded entries have it.
    const auto entry = [](const char* id, DocumentType type, DocumentStatus status, const char* text) {
        return DocumentHistoryEntry{id, type, id, status, std::nullopt, QString(), QString::fromUtf8(text)};
    };
    // "a" and "e" hold "ооо ромашка" while "c" has the same words reversed, which tells a phrase
    // match from a match on separate words. "d" has no text, so it can pass an empty search but no
    // other.
    const QList<DocumentHistoryEntry> entries = {
        entry("a", DocumentType::defectReport, DocumentStatus::draft, "ооо ромашка 7701 иванов"),
        entry("b", DocumentType::workOrder, DocumentStatus::draft, "ип петров"),
        entry("c", DocumentType::defectReport, DocumentStatus::synced, "ромашка ооо"),
        entry("d", DocumentType::inspectionAct, DocumentStatus::draft, ""),
        entry("e", DocumentType::workOrder, DocumentStatus::synced, "ооо ромашка-2 петров"),
    };
    DocumentHistoryModel model;
    model.setEntries(entries);
    // Joins the ids in row order, so one string checks both which rows remain and their order; no
    // rows give an empty string.
    const auto shown = [&] {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            ids << model.entryAt(row).id;
        }
        return ids.join(',');
    };
    // The steps run in sequence on one model, so each filter starts from the rows the previous one
    // left. That covers narrowing as well as widening: "ооо ромашка-" leaves "e", and erasing the
    // hyphen must bring "a" back.
    struct Step {
        const char* search;
        std::optional<DocumentType> type;
        std::optional<DocumentStatus> status;
        const char* expected;
    };
    // Typing, erasing, a text that spans two entries' texts, a type and a status under a search.
    const Step steps[] = {
        {"", std::nullopt, std::nullopt, "a,b,c,d,e"},
        {"о", std::nullopt, std::nullopt, "a,b,c,e"},
        {"ОО", std::nullopt, std::nullopt, "a,c,e"},
        {"ооо  ром", std::nullopt, std::nullopt, "a,e"},
        {"ооо ромашка-", std::nullopt, std::nullopt, "e"},
        {"ооо ромашка", std::nullopt, std::nullopt, "a,e"},
        {"иванов ип", std::nullopt, std::nullopt, ""},  // the end of "a" and the start of "b"
        {"ооо ромашка", DocumentType::workOrder, std::nullopt, "e"},
        {"ооо ромашка 7", DocumentType::workOrder, std::nullopt, ""},
        {"ромашка", std::nullopt, DocumentStatus::synced, "c,e"},
        {"петров", std::nullopt, std::nullopt, "b,e"},
        {"петровр", std::nullopt, std::nullopt, ""},
        {"", DocumentType::inspectionAct, std::nullopt, "d"},
    };
    // For example, "ооо  ром" has its double space folded to one and so finds "a" and "e". "ооо
    // ромашка 7" under the work order type finds nothing, because its one match, "a", is a defect
    // report.
    for (const Step& step : steps) {
        model.setFilter(QString::fromUtf8(step.search), step.type, step.status);
        EXPECT_EQ(shown(), QString::fromLatin1(step.expected)) << step.search;
    }
    // New entries replace the old under the same filter.
    model.setFilter(QStringLiteral("петров"), std::nullopt, std::nullopt);
    // "петров" is in "e" but not in "a", so one of the two new entries shows. "b" matched too, but
    // is no longer in the list.
    model.setEntries({entries.at(4), entries.at(0)});
    EXPECT_EQ(shown(), "e");
    // A list packed on the loading thread is taken over as it is.
    const DocumentHistoryList packed = DocumentHistoryList::pack({entries.at(1), entries.at(2), entries.at(4)});
    // The packed entry no longer carries its own search text, yet the searches below still match,
    // so the list keeps the text apart from the entries. Code that takes an entry from a packed
    // list cannot rely on its searchText.
    EXPECT_TRUE(packed.entries.at(0).searchText.isEmpty());
    // The filter "петров" is still set and applies to the new list at once, which drops "c".
    model.setList(packed);
    EXPECT_EQ(shown(), "b,e");
    // The phrase has the word order of "c"; "e" holds both words the other way round and drops
    // out.
    model.setFilter(QStringLiteral("ромашка ооо"), std::nullopt, std::nullopt);
    EXPECT_EQ(shown(), "c");
    // Emptying the list while a filter is set must leave no rows behind.
    model.setEntries({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(DocumentsHistory, LoadsNewestChangeFirstAcrossPages) {
    test::WorkflowApp running;
    // Eight change times, used in rotation. They include equal moments, one moment written with
    // and without milliseconds, and one in the previous year.
    const char* updated[] = {"2026-03-01T10:00:00.000", "2026-03-02T08:00:00.000", "2026-03-01T10:00:00.000",
                             "2026-03-01T10:00:00",     "2025-12-31T23:59:59.999", "2026-03-02T08:00:00.000",
                             "2026-03-01T09:59:59.000", "2026-03-02T08:00:00.000"};
    constexpr int kRepeats = 260;  // 2,080 documents: more than two pages
    QStringList ids;
    // One transaction for the whole set, so 2,080 inserts do not each pay for a commit.
    running.db()->transaction([&](Transaction& tx) {
        // Taking the times by i % 8 spreads equal moments over the whole table, so documents that
        // tie lie on different pages and a sort done page by page would fail.
        for (int i = 0; i < kRepeats * 8; ++i) {
            const QString id = QStringLiteral("doc-%1").arg(i, 5, 10, QLatin1Char('0'));
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', ?, ?)",
                {id, id, QString::fromLatin1(updated[i % 8]), QString::fromLatin1(updated[i % 8])});
            ids << id;
        }
    });
    // The moments, newest first: slots 1, 5 and 7; then 0, 2 and 3 (one moment, one without
    // milliseconds); then 6; then 4. One moment keeps the table order.
    const int rankOfSlot[] = {1, 0, 1, 1, 3, 0, 2, 0};
    // Builds the order a stable sort would give. Rank 0 takes slots 1, 5 and 7 of each group of
    // eight, so the list starts doc-00001, doc-00005, doc-00007, doc-00009. Slot 3 shares rank 1
    // with slots 0 and 2; comparing the times as plain strings would put it after them, since
    // "10:00:00" sorts below "10:00:00.000".
    QStringList expected;
    for (int rank = 0; rank < 4; ++rank) {
        for (int i = 0; i < kRepeats * 8; ++i) {
            if (rankOfSlot[i % 8] == rank) {
                expected << ids.at(i);
            }
        }
    }

    const AppLocalizations l10n(QLocale(QStringLiteral("en")));
    QStringList loaded;
    for (const DocumentHistoryEntry& entry :
         loadDocumentHistory(running.documents(), running.repos().displayNames(), l10n)) {
        loaded << entry.id;
    }
    // Checked first, so a page that was skipped or read twice is reported as a wrong count before
    // the long lists are compared.
    ASSERT_EQ(loaded.size(), expected.size());
    EXPECT_EQ(loaded, expected);
}

// Goes through one window at two widths: at 1280 choosing a row fills a pane beside the list, at
// 1000 it navigates to the preview page.
TEST(DocumentsHistory, WideWindowsShowThePreviewBesideTheListNarrowOnesPushIt) {
    test::WorkflowApp running(1280, 800);
    running.setEnglish(true);
    const QString first = running.repos().documentCreation().create(DocumentType::defectReport);
    running.clock.advanceSeconds(1);
    const QString second = running.repos().documentCreation().create(DocumentType::workOrder);
    DocumentsHistoryScreen* screen = openHistory(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->filtersStacked()) << "the 420 pixel column stacks the dropdowns";
    EXPECT_TRUE(screen->findChild<QLabel*>("selectDocumentHint")->isVisible());
    // Row 1 is the older document, the defect report; the router must stay on the history because
    // the preview opens inside the screen.
    screen->activateRow(1);
    EXPECT_EQ(running.router().currentLocation(), "/documents/history");
    ASSERT_NE(screen->embeddedPreview(), nullptr);
    EXPECT_EQ(screen->embeddedPreview()->documentId(), first);
    ASSERT_TRUE(test::waitUntil([&] { return screen->embeddedPreview()->isLoaded(); }));
    // The embedded preview has no page of its own to go back from.
    EXPECT_FALSE(screen->embeddedPreview()->appBar()->showsBack());
    test::saveScreenshot(running.app.get(), "history_1280_en_light");

    // The chosen document going away lets go of the selection.
    running.documents().remove(first);
    // Read before the key press, so the wait below ends on the reload that F5 causes and not on an
    // earlier load.
    const int before = screen->loadCount();
    // Qt gives keyboard focus to a widget in the active window, so the window is activated before
    // the list asks for focus.
    QApplication::setActiveWindow(running.app.get());
    screen->listView()->setFocus();
    QTest::keyClick(screen->listView(), Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before; }));
    EXPECT_EQ(screen->embeddedPreview(), nullptr);
    EXPECT_FALSE(screen->selectedId().has_value());

    running.app->resize(1000, 800);
    // Lets pending events run, so the layout for the new width is in place before it is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->filtersStacked());
    test::saveScreenshot(running.app.get(), "history_1000_en_light");
    // With the report removed, row 0 is the remaining work order, and the new location names it
    // along with the page it was opened from.
    screen->activateRow(0);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + second + "/preview?source=history");
}

// Covers a row that outlived its document: the embedded preview finds nothing, and its Back button
// must drop the selection and reload the list without leaving the history.
TEST(DocumentsHistory, BackFromAGoneDocumentBesideTheListStaysOnTheHistory) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "ru");
        test::WorkflowApp running(1280, 800);
        running.setEnglish(english);
        const QString kept = running.repos().documentCreation().create(DocumentType::defectReport);
        running.clock.advanceSeconds(1);
        const QString gone = running.repos().documentCreation().create(DocumentType::workOrder);
        DocumentsHistoryScreen* screen = openHistory(running);
        ASSERT_NE(screen, nullptr);
        // Gone after the list was read, without the list hearing of it (a read that fails looks the same).
        running.db()->execute("UPDATE documents SET deleted_at = updated_at WHERE id = ?", {gone});
        // The deleted document is the newer one, so it is still row 0 of the list that was read
        // earlier.
        screen->activateRow(0);
        ASSERT_NE(screen->embeddedPreview(), nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return screen->embeddedPreview()->showsNotFound(); }));
        auto* notFound = screen->embeddedPreview()->findChild<EmptyState*>("notFoundView");
        ASSERT_NE(notFound, nullptr);
        ASSERT_NE(notFound->actionButton(), nullptr);
        EXPECT_EQ(notFound->actionButton()->text(), english ? "Back" : "Назад");
        test::saveScreenshot(running.app.get(),
                             QString("history_1280_%1_light_gone_document").arg(english ? "en" : "ru"));

        // The count from before the click shows that Back itself causes a reload.
        const int before = screen->loadCount();
        QTest::mouseClick(notFound->actionButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before; }));
        EXPECT_EQ(running.router().currentLocation(), "/documents/history");
        // The same screen object must still be on show; an equal location alone could also come
        // from a history opened anew.
        EXPECT_EQ(running.router().currentPage(), screen);
        EXPECT_EQ(screen->embeddedPreview(), nullptr);
        EXPECT_FALSE(screen->selectedId().has_value());
        EXPECT_TRUE(screen->findChild<QLabel*>("selectDocumentHint")->isVisible());
        // The reload has dropped the deleted row, which leaves the document that was kept.
        ASSERT_EQ(screen->model()->rowCount(), 1);
        EXPECT_EQ(screen->model()->entryAt(0).id, kept);
    }
}

TEST(DocumentsHistory, DropdownsStackOnNarrowWindowsAndF5ShowsNewDocuments) {
    test::WorkflowApp running(500, 800);
    running.setEnglish(true);
    DocumentsHistoryScreen* screen = openHistory(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->filtersStacked());
    // Both positions are mapped into the screen's coordinates, because widgets with different
    // parents cannot be compared by their own y. The larger y means the status dropdown sits below
    // the type dropdown.
    EXPECT_GT(screen->statusFilter()->mapTo(screen, QPoint()).y(),
              screen->typeFilter()->mapTo(screen, QPoint()).y());
    // Created behind the open list, which then has to be refreshed to show it.
    running.repos().documentCreation().create(DocumentType::inspectionAct);
    const int before = screen->loadCount();
    screen->refreshButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before; }));
    EXPECT_EQ(screen->model()->rowCount(), 1);
}

// Two themes, two languages and three widths give twelve pictures, each from an application of its
// own so that no state carries over.
TEST(DocumentsHistory, Screenshots) {
    for (const bool dark : {false, true}) {
        for (const bool english : {false, true}) {
            for (const int width : {600, 1000, 1280}) {
                test::WorkflowApp running(width, 800);
                running.setEnglish(english);
                running.setDark(dark);
                const QString client =
                    running.repos().directories().save("clients", {{"name", QString("ООО Ромашка")}});
                for (DocumentType type : kAllDocumentTypes) {
                    const QString id = running.repos().documentCreation().create(type);
                    running.documents().autosave(id, {{"client_id", client}});
                }
                // Written straight into the table, so the work order's card has an agreement
                // status without a server or a review.
                running.db()->execute(
                    "UPDATE documents SET agreement_status = 'pending' WHERE document_type = 'work_order'");
                DocumentsHistoryScreen* screen = openHistory(running);
                ASSERT_NE(screen, nullptr);
                // Page transitions of narrow windows finish before the picture.
                test::waitUntil([] { return false; }, 600);
                // Of the three widths this holds for 1280 alone. At 1000 activating a row opens
                // the preview as a page, which would replace the list in the picture.
                if (width >= 1200) {
                    screen->activateRow(0);
                    // The pointer is tested first because the preview may not exist yet when the
                    // wait begins.
                    test::waitUntil(
                        [&] { return screen->embeddedPreview() && screen->embeddedPreview()->isLoaded(); });
                }
                // The name carries width, language and theme, for example "history_1280_en_dark",
                // so the pictures do not overwrite one another.
                test::saveScreenshot(running.app.get(),
                                     QString("history_%1_%2_%3")
                                         .arg(width)
                                         .arg(english ? "en" : "ru", dark ? "dark" : "light"));
            }
        }
    }
}

TEST(DocumentsHistory, ANumberTheOrganisationsServerHasNotGivenYetIsShownAsProvisional) {
    test::WorkflowApp running;
    // A null author or server number is stored as SQL NULL, which is different from an empty text.
    struct Row {
        const char* id;
        const char* author;  // made under an organisation's account when set
        const char* serverNumber;
        const char* shownRu;
        const char* shownEn;
    };
    // "offline" and "waiting" differ in their author but are both marked, while "numbered" has an
    // author and no mark: what decides is the server's number, not who made the document.
    const Row rows[] = {
        // Made before any sign-in: another device of the organisation may hold the number too.
        {"offline", nullptr, nullptr, "DV-2026-000001 (предварительный)", "DV-2026-000001 (provisional)"},
        {"waiting", "user-1", nullptr, "DV-2026-000002 (предварительный)", "DV-2026-000002 (provisional)"},
        {"numbered", "user-1", "DV-2026-000007", "DV-2026-000007", "DV-2026-000007"},
    };
    running.db()->transaction([&](Transaction& tx) {
        // Counts the rows that have no server number, so "offline" gets DV-2026-000001 and
        // "waiting" DV-2026-000002, matching the texts expected above.
        int n = 0;
        for (const Row& row : rows) {
            // A numbered document carries the server's number as its own.
            const QString number = row.serverNumber != nullptr
                                       ? QString::fromLatin1(row.serverNumber)
                                       : QStringLiteral("DV-2026-%1").arg(++n, 6, 10, QLatin1Char('0'));
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at, created_by_user_id, server_document_number) VALUES (?, 'defect_report', ?, 'draft', "
                "'ru', '2026-03-01T10:00:00.000', '2026-03-01T10:00:00.000', ?, ?)",
                {row.id, number, row.author != nullptr ? SqlValue(row.author) : SqlValue(),
                 row.serverNumber != nullptr ? SqlValue(row.serverNumber) : SqlValue()});
        }
    });
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        // The language is passed straight to the loader, so the same stored rows are read twice
        // without switching the application.
        const AppLocalizations l10n(QLocale(QString::fromLatin1(language)));
        // Looked up by id, because the three rows share one change time and their order is not
        // what this test is about.
        QHash<QString, QString> shown;
        for (const DocumentHistoryEntry& entry :
             loadDocumentHistory(running.documents(), running.repos().displayNames(), l10n)) {
            shown.insert(entry.id, entry.documentNumber);
        }
        for (const Row& row : rows) {
            EXPECT_EQ(shown.value(row.id),
                      QString::fromUtf8(QLatin1String(language) == "ru" ? row.shownRu : row.shownEn));
        }
    }
}
