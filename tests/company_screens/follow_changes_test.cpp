// The company list and profiles written here from elsewhere (a pull, a peer exchange): the rows are
// written straight into this device's database, as a pull writes them, and the local data revision is
// bumped, as the pull does after it.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "company_app.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;

// Eight cards in a window 420 high overflow it, so there is a scroll position to lose when the
// list reloads.
TEST(CompaniesFollowChanges, TheListShowsProfilesFromElsewhereWhereTheUserWas) {
    test::CompanyApp running(900, 420);
    QStringList ids;
    for (int i = 1; i <= 8; ++i) {
        ids << running.addCompany(QString("Компания %1").arg(i));
    }
    CompaniesScreen* screen = running.openList();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 8);
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    // A scroll bar clamps its value to its maximum, so setting 80 before the layout has grown past
    // it would leave a smaller value.
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 80; }));
    bar->setValue(80);
    // Taken before the writes, so the wait below can tell the reload caused by the bump from the
    // load on opening.
    const int loads = screen->loads();

    // One new row and one renamed row share a single bump. The count therefore goes from 8 to 9:
    // the rename of the third company changes its card without adding one.
    running.addCompany("Компания с другого устройства");
    CompanyProfileDraft renamed;
    renamed.id = ids[2];
    renamed.name = "Переименована там";
    running.repos().companies().save(renamed);
    running.repos().localDataRevision().bump();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loads() > loads; }));
    ASSERT_EQ(screen->cards().size(), 9);
    QStringList names;
    for (CompanyCard* card : screen->cards()) {
        names << card->profile().name;
    }
    EXPECT_TRUE(names.contains("Компания с другого устройства"));
    EXPECT_TRUE(names.contains("Переименована там"));
    EXPECT_EQ(screen->scrollArea()->verticalScrollBar()->value(), 80);
}

// Each case gets its own application and goes through two outside changes, an edit and then a
// deletion. The editor has to answer each with its own notice, and the second one replaces the
// first.
TEST(CompaniesFollowChanges, TheEditorKeepsTypedTextTakesTheOtherFieldsAndStopsOnceDeleted) {
    struct Case {
        const char* name;
        const char* typed;  // typed at the end of the address, or nothing
        const char* address;
        const char* notice;
    };
    // The outside edit changes the address in both cases. An untouched field takes the new
    // address, while a field with typed text keeps the old one with the addition: "Москва, ул.
    // Старая, 1" plus ", офис 5".
    const Case cases[] = {
        {"untouched", nullptr, "Москва, ул. Новая, 2",
         "Документ изменён на другом устройстве; поля показывают новый текст."},
        {"typed", ", офис 5", "Москва, ул. Старая, 1, офис 5",
         "Документ изменён на другом устройстве. Набранный вами текст сохранён и будет записан поверх."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CompanyApp running;
        const QString id = running.addCompany("ООО Север", std::nullopt, QString("Москва, ул. Старая, 1"));
        CompanyEditScreen* editor = running.openEditor(id);
        ASSERT_NE(editor, nullptr);
        if (c.typed != nullptr) {
            FormTextField* address = editor->field("address");
            // The text goes in as key presses at the end of the field, the way a user adds to it,
            // so the stored address stays in front of it.
            address->editor()->setFocus();
            QTest::keyClick(address->editor(), Qt::Key_End, Qt::ControlModifier);
            test::typeText(address->editor(), QString::fromUtf8(c.typed));
        }

        CompanyProfileDraft draft;
        draft.id = id;
        draft.name = "ООО Север-Запад";
        draft.address = "Москва, ул. Новая, 2";
        running.repos().companies().save(draft);
        running.repos().localDataRevision().bump();
        ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == QString::fromUtf8(c.notice); }))
            << editor->changeNotice().toStdString();
        // The name is taken over in both cases: text typed in the address protects that field
        // alone, not the whole form.
        EXPECT_EQ(editor->field("name")->text(), "ООО Север-Запад");
        EXPECT_EQ(editor->field("address")->text(), QString::fromUtf8(c.address));

        running.repos().companies().remove(id);
        running.repos().localDataRevision().bump();
        ASSERT_TRUE(test::waitUntil([&] {
            return editor->changeNotice() ==
                   "Запись удалена на другом устройстве. Набранный текст не сохранится — скопируйте его, если "
                   "он нужен.";
        })) << editor->changeNotice().toStdString();
        // Called directly and followed by settle, since the point is that nothing is written: a
        // save that went through would bring the removed company back, and byId would find it.
        editor->save();  // says so again and writes nothing
        running.settle();
        EXPECT_FALSE(running.repos().companies().byId(id).has_value());
    }
}
