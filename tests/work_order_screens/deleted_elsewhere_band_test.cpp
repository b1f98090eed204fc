// Every editor whose record was deleted on another device says so on the page, under its app bar, for as
// long as the page is open: when the news arrives (a pull bumps the local data revision), and when the user
// saves before it arrived. What was typed stays on screen; the save brings nothing back.

#include <gtest/gtest.h>

#include <QPointer>

#include <functional>

#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/presentation/company_edit_screen.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "support/screenshot.h"
#include "work_order_app.h"
#include "workflow_screens/follow_changes.h"

using namespace tobrin;

namespace {

const QString kDocumentGoneEn =
    "The document was deleted on another device. Your typed text cannot be saved; copy it if you need it.";
// Two cases run in English, and each compares the band's whole text with this string, so any
// rewording of the translation fails them. The Russian cases take their expected text from the
// `test::` constants instead.
const QString kEntryGoneEn =
    "This entry was deleted on another device. Your typed text cannot be saved; copy it if you need it.";

// One open editor of the table: the field typed into, the deletion made elsewhere, the editor's own save
// (returning once it has run), and whether the record is still deleted (and nothing new was written).
struct OpenEditor {
    // Stays null when the editor could not be opened; the shared check asserts on it before it
    // uses any other member.
    QWidget* screen = nullptr;
    FormTextField* field = nullptr;
    // The closures hold the app by reference and the screen by raw pointer, so they may be called
    // only while both are alive.
    std::function<void()> deleteElsewhere;
    std::function<void()> save;
    std::function<bool()> stillGone;
};

struct EditorCase {
    const char* name;
    bool english;
    // Points at a string defined outside the table, which must outlive the row.
    const QString* notice;
    std::function<OpenEditor(test::WorkOrderApp&)> open;
};

// The band is on screen with `text`, right under the app bar.
bool bandSays(QWidget* screen, const QString& text) {
    const DeletedElsewhereBanner* band = deletedElsewhereBanner(screen);
    const TobrinAppBar* bar = screen->findChild<TobrinAppBar*>();
    // QRect::bottom() is top + height - 1, so a bar at y 0 with height 56 has its bottom at 55.
    // The band passes with its top at 55 or 56, and fails if it overlaps the bar further or leaves
    // a gap. Each geometry is relative to the widget's parent, so the comparison needs the bar and
    // the band to share one coordinate system.
    return band != nullptr && bar != nullptr && band->isVisible() && band->text() == text &&
           band->height() > 0 && band->geometry().top() >= bar->geometry().bottom() &&
           band->geometry().top() <= bar->geometry().bottom() + 1;
}

// There is no filter on deleted_at, so a line that was written and then marked deleted would still
// raise the count.
qint64 costLines(test::WorkOrderApp& running, const QString& documentId) {
    return running.count("SELECT COUNT(*) FROM work_order_cost_lines WHERE document_id = ?", {documentId});
}

// Each row creates its own record in the app it is given, opens the editor on it and returns the
// closures that act on that record. To cover another editor, add a row here; the checks themselves
// are shared.
std::vector<EditorCase> editorCases() {
    return {
        {"work-order block", false, &test::kDocumentDeletedElsewhere,
         [](test::WorkOrderApp& running) {
             const QString id = running.newWorkOrder();
             auto* screen = running.block("/documents/" + id + "/work-order/block/workOrderNote");
             if (screen == nullptr) {
                 // An empty result makes the caller's ASSERT on the screen fail with the case
                 // named, where going on would dereference null.
                 return OpenEditor{};
             }
             // Ten minutes, 600000 ms, is far longer than the test runs, so the delayed autosave
             // cannot fire by itself and the write being tested is the explicit saveNow().
             screen->setDebounceInterval(10 * 60 * 1000);
             return OpenEditor{screen, screen->field("work_order_note"),
                               [&running, id] { running.documents().remove(id); },
                               [screen] { screen->saveNow(); },
                               [&running, id] {
                                   // The document's row outlives the deletion with deleted_at set,
                                   // so both things are read from it: the mark is still there, and
                                   // the typed text did not reach the note.
                                   return !running.column(id, "deleted_at").isNull() &&
                                          !running.column(id, "work_order_note").toText().contains("офис 5");
                               }};
         }},
        {"work-order line", true, &kEntryGoneEn,
         [](test::WorkOrderApp& running) {
             const QString id = running.newWorkOrder();
             // With no line id given, saveCostLine() adds a line and returns its id, which the
             // editor's address needs.
             const QString line = running.lines().saveCostLine(
                 {id, std::nullopt, "Мойка", QString("шт"), QString("1"), QString("100"), QString("100,00")});
             auto* screen = running.item("/documents/" + id + "/work-order/items/cost/" + line + "/edit");
             if (screen == nullptr) {
                 return OpenEditor{};
             }
             return OpenEditor{screen, screen->field("name"),
                               [&running, id, line] { running.lines().remove(WorkOrderLineKind::costLine, id, line); },
                               [screen] { screen->save(); },
                               [&running, line] {
                                   // The lookup by id shows that the line did not come back. The
                                   // count over the whole table also catches a save that put the
                                   // typed name into a fresh row under another id.
                                   return !running.lines().byId(WorkOrderLineKind::costLine, line).has_value() &&
                                          running.count("SELECT COUNT(*) FROM work_order_cost_lines WHERE name "
                                                        "LIKE '%офис 5%'") == 0;
                               }};
         }},
        {"new work-order line", false, &test::kDocumentDeletedElsewhere,
         [](test::WorkOrderApp& running) {
             const QString id = running.newWorkOrder();
             auto* screen = running.item("/documents/" + id + "/work-order/items/cost/new");
             if (screen == nullptr) {
                 return OpenEditor{};
             }
             // A line not yet saved has no row that could be deleted, so this case deletes its
             // document. The count taken here is the baseline: a save that added a line would make
             // it one higher.
             const qint64 lines = costLines(running, id);
             return OpenEditor{screen, screen->field("name"), [&running, id] { running.documents().remove(id); },
                               [screen] { screen->save(); },
                               [&running, id, lines] { return costLines(running, id) == lines; }};
         }},
        {"directory row", false, &test::kEntryDeletedElsewhere,
         [](test::WorkOrderApp& running) {
             const QString id = running.directories().save("equipment", RowMap{{"model", QString("PC200")}});
             auto* screen = running.open<DirectoryEditScreen>("/directory/equipment/" + id + "/edit");
             // The screen fills its fields some time after it opens; typing before it has loaded
             // would not test an edit of the stored row.
             if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
                 return OpenEditor{};
             }
             return OpenEditor{screen, screen->textField("model"),
                               [&running, id] { running.directories().remove("equipment", id); },
                               [screen, &running] {
                                   screen->save();
                                   // The save goes on after save() returns, so the database must
                                   // not be checked until the screen is no longer busy.
                                   test::waitUntil([&] { return !screen->isBusy(); });
                                   running.settle();
                               },
                               [&running, id] {
                                   // The first count allows the row to be either marked deleted or
                                   // absent, as long as it is not live. The second covers every
                                   // row, deleted ones too, and finds the typed text wherever it
                                   // was written.
                                   return running.count("SELECT COUNT(*) FROM equipment WHERE id = ? AND "
                                                        "deleted_at IS NULL",
                                                        {id}) == 0 &&
                                          running.count("SELECT COUNT(*) FROM equipment WHERE model LIKE "
                                                        "'%офис 5%'") == 0;
                               }};
         }},
        {"company profile", true, &kEntryGoneEn,
         [](test::WorkOrderApp& running) {
             CompanyProfileDraft draft;
             draft.name = "ООО Север";
             draft.address = "Москва, ул. Старая, 1";
             const QString id = running.repos().companies().save(draft);
             auto* screen = running.open<CompanyEditScreen>("/settings/companies/" + id + "/edit");
             if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
                 return OpenEditor{};
             }
             return OpenEditor{screen, screen->field("address"),
                               [&running, id] { running.repos().companies().remove(id); },
                               [screen, &running] {
                                   // Read before save(), so that the wait below sees the counter
                                   // rise above it even if the action finishes quickly.
                                   const int before = screen->finishedActions();
                                   const bool known = deletedElsewhereBanner(screen) != nullptr;
                                   screen->save();  // once the news is known, it runs no action
                                   // With the band already up the counter would not move, and
                                   // waiting for it would only use up the timeout.
                                   if (known) {
                                       return;
                                   }
                                   test::waitUntil([&] { return screen->finishedActions() > before; });
                                   running.settle();
                               },
                               [&running, id] {
                                   return !running.repos().companies().byId(id).has_value() &&
                                          running.count("SELECT COUNT(*) FROM companies WHERE address LIKE "
                                                        "'%офис 5%'") == 0;
                               }};
         }},
    };
}

// Opens the editor of `c`, types, has its record deleted elsewhere, then saves: the news arrives first, or
// the save comes before it.
void expectBandAndNothingBack(const EditorCase& c, bool newsFirst) {
    test::WorkOrderApp running;
    running.setEnglish(c.english);
    const OpenEditor editor = c.open(running);
    // A failed ASSERT leaves this helper only, so the loops in the test go on to the remaining
    // cases.
    ASSERT_NE(editor.screen, nullptr);
    ASSERT_NE(editor.field, nullptr);
    // Becomes null if the page is destroyed, so the waits below fail where a raw pointer would
    // dangle.
    const QPointer<QWidget> screen(editor.screen);
    // The text goes after what the field holds: the directory row's "PC200" becomes "PC200, офис
    // 5". Its "офис 5" is the marker that the stillGone checks search for.
    test::typeInto(editor.field, ", офис 5");
    const QString typed = editor.field->text();
    EXPECT_EQ(deletedElsewhereBanner(screen), nullptr);

    // Only the database changes here. The open page is not told until pulled() announces it, which
    // is what separates the two orders.
    editor.deleteElsewhere();
    if (newsFirst) {
        test::pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return screen && bandSays(screen, *c.notice); }));
    }
    // If the news has not come yet, the save itself has to discover that the record is gone and
    // raise the band.
    editor.save();
    EXPECT_TRUE(editor.stillGone());
    ASSERT_TRUE(test::waitUntil([&] { return screen && bandSays(screen, *c.notice); }));
    EXPECT_EQ(running.page(), screen.data());  // the page stays, with what was typed
    EXPECT_EQ(editor.field->text(), typed);

    // The snack goes; the band stays for as long as the page is open, one of it.
    for (SnackBarHost* bar : running.app->findChildren<SnackBarHost*>()) {
        bar->hideCurrent();
    }
    // A second announcement reaches a page that already shows the band; it must neither remove it
    // nor add another.
    test::pulled(running);
    running.settle();
    EXPECT_TRUE(bandSays(screen, *c.notice));
    EXPECT_EQ(screen->findChildren<DeletedElsewhereBanner*>().size(), 1);
    // The picture's name does not carry the order of events, so one run per case takes it.
    // "work-order block" gives deleted_elsewhere_work-order_block_ru.
    if (!newsFirst) {
        test::saveScreenshot(running.app.get(),
                             QString("deleted_elsewhere_%1_%2")
                                 .arg(QString::fromLatin1(c.name).replace(' ', '_'),
                                      c.english ? "en" : "ru"));
    }
}

}  // namespace

TEST(EditorsDeletedElsewhere, EveryEditorKeepsABandUnderItsBarAndTheTypedTextAndBringsNothingBack) {
    // Five editors in two orders make ten runs, each with its own app, so no record is carried
    // from one run to the next.
    for (const EditorCase& c : editorCases()) {
        for (const bool newsFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (newsFirst ? ", news first" : ", saved first"));
            expectBandAndNothingBack(c, newsFirst);
        }
    }
}
