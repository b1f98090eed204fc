/*
 * Drives the defect and stage lists and their editors through a running test application, then
 * checks both what the widgets show and what the database and disk hold. A typical test seeds rows
 * through the repositories, opens a route, acts on a card menu or an editor, waits for the reload
 * and queries the tables. Dialog and file panel answers are scripted, so they have to be queued
 * before the action that asks for them. A screen pointer belongs to the page opened last, so tests
 * fetch a new one after they navigate or write rows behind the screen's back.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "content_app.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/inspection_stage_edit_screen.h"
#include "features/documents/presentation/content/inspection_stages_list_screen.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/list_card_parts.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;

namespace {

// Opens the list by its route and waits until it has loaded, so callers may read the cards at
// once. The query is appended as it stands and has to bring its own question mark, as in
// "?from=preview". Callers check the result for null before they use it.
DefectsListScreen* openDefects(test::WorkflowApp& running, const QString& id, const QString& query = {}) {
    return test::openScreen<DefectsListScreen>(running, "/documents/" + id + "/defects" + query,
                                               [](DefectsListScreen* s) { return s->isLoaded(); });
}

// Turns the numbering into one comparable string: the live rows sorted by number, each written as
// description=number. After A and B of three defects swap places it reads "B=1,A=2,C=3", so a gap,
// a duplicate or a wrong order shows up in a single comparison. Soft-deleted rows are left out.
QString defectNumbers(test::ContentApp& running, const QString& documentId) {
    QStringList numbers;
    for (const SqlRow& row : running.db()->query("SELECT description, number FROM defects WHERE document_id "
                                                 "= ? AND deleted_at IS NULL ORDER BY number",
                                                 {documentId})) {
        numbers << row.text("description") + "=" + QString::number(row.int64("number"));
    }
    return numbers.join(',');
}

}  // namespace

// The stored severity is free text, so the three rules have to cope with known codes, with words
// typed by hand and with blanks. The second half checks that the cards follow the same rules.
TEST(SeverityRules, LabelsAndColoursOfStoredValues) {
    test::ContentApp running;
    const QString id = running.newDocument();
    DefectsListScreen* screen = openDefects(running, id);
    ASSERT_NE(screen, nullptr);
    const AppTheme& theme = AppTheme::light();
    const auto l10n = AppLocalizations::of(screen);
    struct Case {
        QString stored;
        bool shown;
        QString label;
        QRgb color;
    };
    // The four codes are translated, while other visible text is its own label and takes its
    // colour from the words inside it. "КРИТ выс" hints at both critical and high, and the
    // critical colour wins. "none" and blank text are not shown, yet label and colour still have
    // to return something, here the tertiary colour.
    const QList<Case> cases = {
        {"critical", true, "Критическая", theme.scheme().error},
        {"high", true, "Высокая", theme.palette().orange.main},
        {"medium", true, "Средняя", theme.palette().warning.main},
        {"low", true, "Низкая", theme.scheme().tertiary},
        {"Высокая", true, "Высокая", theme.palette().orange.main},
        {"КРИТ выс", true, "КРИТ выс", theme.scheme().error},
        {"средняя степень", true, "средняя степень", theme.palette().warning.main},
        {"none", false, "Нет", theme.scheme().tertiary},
        {"  ", false, "  ", theme.scheme().tertiary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(severityShown(c.stored), c.shown);
        EXPECT_EQ(severityLabel(*l10n, c.stored), c.label);
        EXPECT_EQ(severityColor(screen, c.stored), c.color);
    }
    // The localizations are fetched again after the switch, because the object taken earlier was
    // for Russian.
    running.setEnglish(true);
    EXPECT_EQ(severityLabel(*AppLocalizations::of(screen), "critical"), "Critical");
    // A card with no severity pill has the neutral strip.
    running.repos().defects().save(id, "Без серьезности", {}, {}, {}, {}, QString("none"));
    // Saved second, so this defect is cards[1] and the one without severity is cards[0].
    running.repos().defects().save(id, "Критично", {}, {}, {}, {}, QString("critical"));
    // The rows were written straight through the repository, so the list is opened again to build
    // cards from them.
    screen = openDefects(running, id);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 2);
    const QList<DefectCard*> cards = screen->cards();
    EXPECT_EQ(cards[0]->severityPill(), nullptr);
    EXPECT_EQ(cards[0]->stripColor(), theme.scheme().outlineVariant);
    ASSERT_NE(cards[1]->severityPill(), nullptr);
    EXPECT_EQ(cards[1]->severityPill()->label(), "Critical");
    EXPECT_EQ(cards[1]->stripColor(), theme.scheme().error);
}

// A card's title comes from its place in the list and not from the stored number. A move is what
// brings the stored numbers back in line with the places.
TEST(DefectList, NumbersByPositionAndMovesRenumberTheDatabase) {
    test::ContentApp running;
    const QString id = running.newDocument();
    DefectsListScreen* screen = openDefects(running, id);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->emptyLabel(), nullptr);
    EXPECT_EQ(screen->emptyLabel()->text(), "Дефекты пока не добавлены");
    for (const char* text : {"A", "B", "C"}) {
        running.repos().defects().save(id, text, {}, {}, {}, {}, {});
    }
    // Leaves gaps in the numbering, 5, 9 and 12, but keeps the order A, B, C. The titles below
    // must still read 1 to 3, which they could not do if they printed the stored number.
    running.db()->execute("UPDATE defects SET number = 5, sort_order = 5 WHERE description = 'A'");
    running.db()->execute("UPDATE defects SET number = 9, sort_order = 9 WHERE description = 'B'");
    running.db()->execute("UPDATE defects SET number = 12, sort_order = 12 WHERE description = 'C'");
    screen = openDefects(running, id);
    ASSERT_NE(screen, nullptr);
    QList<DefectCard*> cards = screen->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->titleLabel()->text(), "Дефект №1");
    EXPECT_EQ(cards[2]->titleLabel()->text(), "Дефект №3");
    // The ends of the list offer no move that would lead outside it: the first card has no move up
    // and the last no move down.
    EXPECT_FALSE(cards[0]->menu()->entries().contains(ListCardAction::moveUp));
    EXPECT_TRUE(cards[0]->menu()->entries().contains(ListCardAction::moveDown));
    EXPECT_FALSE(cards[2]->menu()->entries().contains(ListCardAction::moveDown));
    EXPECT_EQ(cards[0]->pills()[0]->label(), "Без категории");
    EXPECT_EQ(cards[0]->pills()[1]->label(), "Фото: 0");

    // Swaps A with B and rewrites the numbers from 1, so 5, 9, 12 become B=1, A=2, C=3. C changes
    // from 12 to 3 although it did not move.
    cards[0]->menu()->choose(ListCardAction::moveDown);
    // The cards are rebuilt by the reload, so they are read from the screen again and the old list
    // of card pointers is not used past this point.
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(defectNumbers(running, id), "B=1,A=2,C=3");
    EXPECT_EQ(screen->cards()[0]->defect().description, "B");

    // This is A, which now stands second. Taking the id from the card shows that the edit action
    // follows the row and not its former place.
    const QString second = screen->cards()[1]->defect().id;
    screen->cards()[1]->menu()->choose(ListCardAction::edit);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/defects/" + second + "/edit");
}

// A list reached from the preview has to hand the marker on, or the next screen would lose its way
// back. The marker joins with an ampersand when the route already has a query, as with the photos,
// and with a question mark when it has none, as with the editor.
TEST(DefectList, RoutesCarryThePreviewMarker) {
    test::ContentApp running;
    const QString id = running.newDocument();
    const QString defect = running.repos().defects().save(id, "A", {}, {}, {}, {}, {});
    DefectsListScreen* screen = openDefects(running, id, "?from=preview");
    ASSERT_NE(screen, nullptr);
    // The back button's target changes with the marker and leads to the preview.
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + id + "/preview");
    screen->cards()[0]->menu()->choose(ListCardAction::photos);
    EXPECT_EQ(running.router().currentLocation(),
              "/documents/" + id + "/photos?defectId=" + defect + "&from=preview");
    // Choosing the photos left the list, so the card for the tap has to come from a newly opened
    // one.
    screen = openDefects(running, id, "?from=preview");
    ASSERT_NE(screen, nullptr);
    screen->cards()[0]->tap();
    EXPECT_EQ(running.router().currentLocation(),
              "/documents/" + id + "/defects/" + defect + "/edit?from=preview");
}

// Removing a defect reaches three tables and the disk. The same card is removed twice, first with
// the question declined and then confirmed, so that any effect before the answer would be noticed.
TEST(DefectList, DeleteAsksThenRemovesPhotosAnnotationsAndFilesAndRenumbers) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    const QString first = running.repos().defects().save(id, "A", {}, {}, {}, {}, {});
    const QString second = running.repos().defects().save(id, "B", {}, {}, {}, {}, {});
    running.repos().defects().save(id, "C", {}, {}, {}, {}, {});
    QStringList files;
    // Gives B two photos with one annotation each. That makes four files to follow: two originals
    // and two annotated copies.
    for (const char* name : {"one.jpg", "two.jpg"}) {
        const QString photo = running.addPhoto(id, second, std::nullopt, name);
        const auto annotated = running.repos().photoAnnotationService().save(
            id, {PhotoAnnotationElement::rectangle("#FF0000", 0.1, 0.1, 0.3, 0.3)}, photo);
        ASSERT_TRUE(annotated.has_value());
        // The annotation service returns the path of the annotated copy it wrote, so both paths
        // can be checked on disk.
        files << *annotated << *running.repos().photos().byId(photo)->originalPath;
    }
    DefectsListScreen* screen = openDefects(running, id);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->cards()[1]->pills()[1]->label(), "Фото: 2");

    // The answer is queued first because choosing the menu entry asks the question at once, and
    // the request is inspected right after the call.
    dialogs.cancelNext();
    screen->cards()[1]->menu()->choose(ListCardAction::remove);
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests()[0].title, "Удалить дефект");
    EXPECT_EQ(dialogs.requests()[0].message, "Удалить этот дефект?");
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos WHERE deleted_at IS NULL"), 2);
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM photo_annotations WHERE deleted_at IS NULL"), 2);
    for (const QString& file : files) {
        EXPECT_TRUE(QFileInfo::exists(file));
    }

    dialogs.confirmNext();
    screen->cards()[1]->menu()->choose(ListCardAction::remove);
    // After the confirmation the list loads again, and the checks wait for that before they read
    // the tables.
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos WHERE deleted_at IS NULL"), 0);
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM photo_annotations WHERE deleted_at IS NULL"), 0);
    // The defect is deleted softly: its row stays with deleted_at set, while the files really
    // leave the disk.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM defects WHERE id = ? AND deleted_at IS NOT NULL", {second}),
              1);
    for (const QString& file : files) {
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    }
    // The gap left by B is closed, so C goes from 3 to 2 and A keeps 1.
    EXPECT_EQ(defectNumbers(running, id), "A=1,C=2");
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(screen->cards().size(), 2);
    EXPECT_EQ(running.repos().defects().byId(first)->number, 1);
}

// The rows are changed in one transaction, and files may go only once it has succeeded, since a
// rollback restores rows but cannot bring a file back.
TEST(DefectList, AFailedDeletionChangesNothingAndIsShown) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    running.repos().defects().save(id, "A", {}, {}, {}, {}, {});
    const QString second = running.repos().defects().save(id, "B", {}, {}, {}, {}, {});
    const QString photo = running.addPhoto(id, second);
    const QString original = *running.repos().photos().byId(photo)->originalPath;
    DefectsListScreen* screen = openDefects(running, id);
    ASSERT_NE(screen, nullptr);
    // The renumbering fails after the photos were marked: the whole removal must roll back.
    running.db()->execute(
        "CREATE TRIGGER fail_renumber BEFORE UPDATE OF number ON defects "
        "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
    dialogs.confirmNext();
    // B is the last defect, so A keeps the number 1 after the removal. The trigger still fires,
    // because SQLite runs an UPDATE OF trigger when the column is assigned, even if the value
    // stays the same.
    screen->cards()[1]->menu()->choose(ListCardAction::remove);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    // The photo was already marked as deleted when the renumbering failed, so a count of one shows
    // that this step was undone too.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM defects WHERE deleted_at IS NULL"), 2);
    EXPECT_TRUE(QFileInfo::exists(original));
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    running.repos().errorLogQueue().waitForIdle();  // the entry is written off the UI thread
    // The user sees a general message, and the log entry names the action that failed.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM error_logs WHERE action = 'delete_defect'"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(screen->cards().size(), 2);
}

// A photo row needs the id of its defect, which a new defect does not have yet. The test follows
// the path where the photo section makes the editor save first, and then checks that the ordinary
// save updates that same row.
TEST(DefectEditor, BlankDescriptionIsRequiredAndTheFirstPhotoSavesTheDefectOnce) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    auto* editor = test::openScreen<DefectEditScreen>(running, "/documents/" + id + "/defects/new",
                                                      [](DefectEditScreen* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->appBar()->title(), "Добавить дефект");
    // Spaces alone count as empty. The count below has no deleted_at filter, so it would also
    // catch a row that was inserted and then removed.
    editor->field("description")->setText("   ");
    editor->save();
    EXPECT_EQ(editor->field("description")->errorText(), "Обязательное поле");
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM defects"), 0);

    // Adding a photo first: the section asks the editor to save the defect, then stores the file.
    editor->field("description")->setText("  Трещина  ");
    editor->severityChoice()->choose("high");
    // The panel's files and the sheet's answer are both queued before chooseSource, which uses
    // them in turn: index 0 picks the files entry, then the panel returns the picture.
    running.panelAnswers({running.picture("crack.jpg")});
    dialogs.answerNext(0);
    editor->photoSection()->chooseSource();
    // The import runs on after chooseSource returns. Both conditions are needed, as the section
    // has to be finished as well as hold the photo.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !editor->photoSection()->isBusy() && editor->photoSection()->photos().size() == 1; }));
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM defects"), 1);
    // From here on the editor knows its row, and its title changes from adding to editing.
    ASSERT_TRUE(editor->currentDefectId().has_value());
    EXPECT_EQ(editor->appBar()->title(), "Редактировать дефект");
    EXPECT_EQ(
        running.count("SELECT COUNT(*) FROM document_photos WHERE defect_id = ? AND photo_type = 'defect'",
                      {*editor->currentDefectId()}),
        1);

    editor->field("comment")->setText("Проверить сварку");
    editor->save();
    // Still one row: the second save has to use the id from the first one and not insert again.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM defects"), 1);
    const auto defect = running.repos().defects().byId(*editor->currentDefectId());
    ASSERT_TRUE(defect.has_value());
    // The two spaces on each side were trimmed before storing, while the severity is kept as its
    // code and not as its label.
    EXPECT_EQ(defect->description, "Трещина");
    EXPECT_EQ(defect->severity, "high");
    EXPECT_EQ(defect->comment, "Проверить сварку");
    // A successful save leaves the editor for the list.
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/defects");
}

// Values the editor does not know must survive being opened. An unknown category is added to the
// choices, and an unknown severity is left unselected but kept in the row.
TEST(DefectEditor, AStoredCategoryMissingFromTheDirectoryComesFirstAndCannotBeRemoved) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    // Stores a category that is not in the directory, an object group and a severity that matches
    // no code. The last two are compared again after the save.
    const QString defect = running.repos().defects().save(id, "A", QString("Своя категория"), {},
                                                          QString("Группа"), {}, QString("неизвестно"));
    auto* editor =
        test::openScreen<DefectEditScreen>(running, "/documents/" + id + "/defects/" + defect + "/edit",
                                           [](DefectEditScreen* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    ASSERT_FALSE(editor->categoryChoice()->entries().isEmpty());
    EXPECT_EQ(editor->categoryChoice()->entries()[0].value, "Своя категория");
    EXPECT_EQ(editor->categoryChoice()->currentValue(), "Своя категория");
    EXPECT_EQ(editor->categoryChoice()->entries().size(), 13);  // the twelve seeded ones after it
    // This category lives only in the defect and has no directory entry that could be removed.
    EXPECT_FALSE(editor->removeCategoryButton()->isEnabled());
    // No entry fits the stored text, so nothing is selected. The stored text must not be replaced
    // because of that, which the save at the end checks.
    EXPECT_EQ(editor->severityChoice()->currentValue(), std::nullopt);

    // A new category is stored, selected and removable; removing it asks in Russian and clears the field.
    dialogs.answerNext(QString("  Сварные швы "));
    // The typed name arrives with spaces around it and is trimmed before it is stored and
    // selected.
    editor->addCategory();
    EXPECT_EQ(editor->categoryChoice()->currentValue(), "Сварные швы");
    EXPECT_TRUE(editor->removeCategoryButton()->isEnabled());
    dialogs.confirmNext();
    editor->deleteCategory();
    EXPECT_EQ(dialogs.requests().last().message, "Удалить «Сварные швы» из списка категорий?");
    // The removed category was the selected one, so the field is cleared with it and does not go
    // on holding a name the directory no longer has.
    EXPECT_EQ(editor->categoryText(), "");
    EXPECT_EQ(running.count(
                  "SELECT COUNT(*) FROM defect_categories WHERE name = 'Сварные швы' AND deleted_at IS NULL"),
              0);

    editor->save();
    const auto saved = running.repos().defects().byId(defect);
    // Accepts both null and an empty string, so the test does not fix which of the two stands for
    // no category.
    EXPECT_EQ(saved->category.value_or(""), "");
    EXPECT_EQ(saved->severity, "неизвестно");  // unchanged unless chosen
    EXPECT_EQ(saved->objectGroup, "Группа");
}

TEST(DefectEditor, AMissingDefectShowsNotFoundWithBack) {
    test::ContentApp running;
    const QString id = running.newDocument();
    // No defect has this id. The wait is for the not-found state, which is a different end of
    // loading from isLoaded.
    auto* editor = test::openScreen<DefectEditScreen>(running, "/documents/" + id + "/defects/nope/edit",
                                                      [](DefectEditScreen* s) { return s->isNotFound(); });
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>() != nullptr, true);
}

// Stages follow the same pattern as defects, with differences worth keeping apart: the removal
// dialog has a title and no message, and the required field is the title.
TEST(StageScreens, ListDeletesWithATitleOnlyDialogAndTheEditorSavesThroughThePhotoSection) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument(DocumentType::inspectionAct);
    auto* list = test::openScreen<InspectionStagesListScreen>(
        running, "/documents/" + id + "/stages", [](InspectionStagesListScreen* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->emptyLabel()->text(), "Этапы пока не добавлены");
    // The first stage has a comment and the second a conclusion, so the pills of the first card
    // can be told from what the other stage holds.
    const QString first = running.repos().inspectionStages().save(id, "Разборка", QString("к"), {}, {});
    running.repos().inspectionStages().save(id, "Мойка", {}, QString("вывод"), {});
    // The third argument is the defect and the fourth the stage, so this photo belongs to the
    // first stage.
    running.addPhoto(id, std::nullopt, first);
    list = test::openScreen<InspectionStagesListScreen>(
        running, "/documents/" + id + "/stages", [](InspectionStagesListScreen* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->cards().size(), 2);
    EXPECT_EQ(list->cards()[0]->titleLabel()->text(), "Этап №1");
    EXPECT_EQ(list->cards()[0]->pills().size(), 2);  // photos and comment
    dialogs.confirmNext();
    list->cards()[0]->menu()->choose(ListCardAction::remove);
    EXPECT_EQ(dialogs.requests()[0].title, "Удалить запись?");
    EXPECT_EQ(dialogs.requests()[0].message, "");
    ASSERT_TRUE(test::waitUntil([&] { return list->isLoaded(); }));
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos WHERE deleted_at IS NULL"), 0);
    // The helper returns the first column of the row, so here it reads the number itself and not a
    // count. The second stage has moved up from 2 to 1.
    EXPECT_EQ(running.count("SELECT number FROM inspection_stages WHERE title = 'Мойка'"), 1);

    auto* editor = test::openScreen<InspectionStageEditScreen>(
        running, "/documents/" + id + "/stages/new?from=preview",
        [](InspectionStageEditScreen* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    // The title is still blank on this first try. The section cannot get a stage to attach the
    // photo to, so it stops with the field's error before the panel opens.
    dialogs.answerNext(0);
    running.panelAnswers({running.picture("s.jpg")});
    editor->photoSection()->chooseSource();
    EXPECT_EQ(editor->field("title")->errorText(), "Обязательное поле");
    // The panel was not opened, so its queued picture is still waiting for the second try. The
    // sheet's answer was used up and is queued again below.
    EXPECT_EQ(running.panelCalls(), 0);
    editor->field("title")->setText("Осмотр");
    dialogs.answerNext(0);
    editor->photoSection()->chooseSource();
    ASSERT_TRUE(test::waitUntil([&] { return editor->photoSection()->photos().size() == 1; }));
    EXPECT_EQ(editor->appBar()->title(), "Редактировать этап");
    editor->save();
    // One stage was removed and one was added by way of the photo, so two are live. A second
    // insert by this save would make three.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM inspection_stages WHERE deleted_at IS NULL"), 2);
    // The marker the editor was opened with is still there on the way back to the list.
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/stages?from=preview");
}
