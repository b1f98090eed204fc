// Open directory screens and rows written here from elsewhere (a pull, a peer exchange): the rows are
// written straight into this device's database, as a pull writes them, and the local data revision is
// bumped, as the pull does after it.

#include <gtest/gtest.h>

#include <QScrollBar>

#include "../documents/qstring_printer.h"
#include "directory_app.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/sync/application/local_data_revision.h"
#include "workflow_screens/follow_changes.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

using namespace tobrin;
using test::pulled;
using test::typeInto;

namespace {


}  // namespace

// Selection, current row and scroll position are put on different places (rows 0 and 1, row 8,
// offset 100), so that losing one of them cannot be hidden by another.
TEST(DirectoryFollowsChanges, TheListShowsRowsFromElsewhereKeepingScrollCurrentRowAndSelection) {
    test::DirectoryApp running(900, 420);
    QStringList ids;
    for (int i = 1; i <= 15; ++i) {
        // The number is padded to two digits, so i = 6 gives "Машина 06" and text order agrees
        // with numeric order.
        ids << running.save("equipment", {{"model", QString("Машина %1").arg(i, 2, 10, QChar('0'))}});
    }
    DirectoryListScreen* screen = running.openList("equipment");
    ASSERT_NE(screen, nullptr);
    CardListView* list = screen->listView();
    // The scroll range has to exceed 100 before the test goes on, because a scroll bar clamps a
    // larger value to its maximum and the offset of 100 set below would not hold.
    ASSERT_TRUE(test::waitUntil([&] { return list->verticalScrollBar()->maximum() > 100; }));
    list->longPressRow(0);
    list->tapRow(1);
    ASSERT_EQ(screen->selection().length(), 2);
    list->setCurrentIndex(list->model()->index(8, 0));
    // Ids are noted before the change, since row numbers may shift once a row is deleted and
    // another added.
    const QString currentId = screen->model()->entryAt(8).entity.id;
    list->verticalScrollBar()->setValue(100);
    const QString first = screen->model()->entryAt(0).entity.id;
    const QString second = screen->model()->entryAt(1).entity.id;
    // The wait below compares with this count, so it ends on a reload that came after the change
    // and not on an earlier one.
    const int loads = screen->loadCount();

    // Elsewhere: the second selected row is deleted, another renamed, one added.
    running.repos().directories().remove("equipment", second);
    // ids[5] belongs to the sixth machine saved, i = 6, so the new title replaces "Машина 06".
    running.repos().directories().save("equipment", {{"model", QString("Машина 06 новая")}}, ids[5]);
    running.save("equipment", {{"model", QString("Машина 16")}});
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    // 15 - 1 deleted + 1 added is 15 again. The number alone would also fit a list that never
    // changed, which is why the renamed title is looked for as well.
    EXPECT_EQ(screen->model()->loadedCount(), 15);
    bool renamed = false;
    for (int row = 0; row < screen->model()->rowCount(); ++row) {
        renamed = renamed || screen->model()->entryAt(row).title == "Машина 06 новая";
    }
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(screen->inSelectionMode());
    // The deleted row leaves the selection, and the one that remains keeps selection mode on.
    EXPECT_EQ(screen->selection().ids(), QStringList{first});
    EXPECT_EQ(list->verticalScrollBar()->value(), 100);
    ASSERT_TRUE(list->currentIndex().isValid());
    EXPECT_EQ(screen->model()->entryAt(list->currentIndex().row()).entity.id, currentId);
}

// Both cases receive the same change from elsewhere, a new name and a new phone. They differ in
// whether the user has typed into the name before it arrives, which decides the name shown and the
// notice.
TEST(DirectoryFollowsChanges, TheEditorKeepsTypedTextTakesTheOtherFieldsAndSaysSo) {
    struct Case {
        const char* name;
        const char* typed;
        const char* shownName;
        const QString* notice;
    };
    // Typing " 24" after "ООО Ромашка" gives "ООО Ромашка 24", and that text wins over "ООО
    // Ромашка-2". The phone was not touched, so it goes from 111 to 222 in both cases.
    const Case cases[] = {
        {"untouched", nullptr, "ООО Ромашка-2", &test::kChangedElsewhere},
        {"typed", " 24", "ООО Ромашка 24", &test::kChangedElsewhereKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DirectoryApp running;
        const QString id = running.save("clients", {{"name", QString("ООО Ромашка")}, {"phone", QString("111")}});
        auto* editor = running.open<DirectoryEditScreen>("/directory/clients/" + id + "/edit");
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
        if (c.typed != nullptr) {
            typeInto(editor->textField("name"), QString::fromUtf8(c.typed));
        }

        running.repos().directories().save(
            "clients", {{"name", QString("ООО Ромашка-2")}, {"phone", QString("222")}}, id);
        pulled(running);
        // The notice is the sign that the editor has taken the change in, so the fields are read
        // only after it.
        ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == *c.notice; }))
            << editor->changeNotice().toStdString();
        EXPECT_EQ(editor->textField("name")->text(), QString::fromUtf8(c.shownName));
        EXPECT_EQ(editor->textField("phone")->text(), "222");
        EXPECT_EQ(editor->columnText("phone"), "222");

        // Saving may close the page and destroy the editor; QPointer then turns null instead of
        // dangling. The null test comes first in the wait, so isBusy() is not called on a
        // destroyed editor.
        QPointer<DirectoryEditScreen> alive(editor);
        editor->save();
        ASSERT_TRUE(test::waitUntil([&] { return alive.isNull() || running.page() != alive || !alive->isBusy(); }));
        const auto row = running.repos().directories().byId("clients", id);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->values.value("name").toText(), QString::fromUtf8(c.shownName));
        // Reading the stored phone back shows that saving did not put the 111 the editor was
        // opened with over the 222 from elsewhere.
        EXPECT_EQ(row->values.value("phone").toText(), "222");
    }
}

TEST(DirectoryFollowsChanges, TheEditorOfARowDeletedElsewhereSaysSoAndBringsNothingBack) {
    test::DirectoryApp running;
    const QString id = running.save("equipment", {{"model", QString("PC200")}});
    auto* editor = running.open<DirectoryEditScreen>("/directory/equipment/" + id + "/edit");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    typeInto(editor->textField("model"), "-8");

    running.repos().directories().remove("equipment", id);
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == test::kEntryDeletedElsewhere; }))
        << editor->changeNotice().toStdString();
    EXPECT_EQ(editor->textField("model")->text(), "PC200-8");
    // Nothing visible is expected to follow this save, so the test lets the app settle instead of
    // waiting for a condition. The editor has to stay open with the typed text.
    editor->save();
    running.settle();
    EXPECT_EQ(running.page(), editor);
    // Only live rows are counted: a result of 1 would mean that the save had revived the deleted
    // machine.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM equipment WHERE id = ? AND deleted_at IS NULL", {id}), 0);
}
