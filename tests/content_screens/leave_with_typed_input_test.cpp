// Every editor that can hold typed input it has not stored asks before Back drops it: Cancel stays with the
// text, Discard leaves without storing, Save stores and leaves. With nothing typed Back leaves at once.

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include <functional>

#include "content_app.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/presentation/company_edit_screen.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/content/inspection_stage_edit_screen.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "platform/widgets/form_text_field.h"

namespace tobrin {
namespace {

// Compared with the title of the dialog, so the wording on the screens and here must match
// exactly.
const QString kQuestion = QStringLiteral("Сохранить изменения перед выходом?");
// The order matters: answerNext() below picks by position, so 0 cancels, 1 discards and 2 saves
// and leaves.
const QStringList kAnswers = {QStringLiteral("Отмена"), QStringLiteral("Отменить изменения"),
                              QStringLiteral("Сохранить и выйти")};

// One editor: where it opens (made ready by `prepare`), where Back leads, the field typed into and what the
// store holds of it.
struct Editor {
    // Names the table entry in failure messages, as a single test runs them all.
    const char* name;
    // Fills in both paths, and stores a row first where the case needs an existing one. It gets
    // the running application because ids in the paths come from rows created there.
    std::function<void(test::ContentApp&, QString& location, QString& back)> prepare;
    // Tells whether a page is this editor and has finished loading; it may be handed any page,
    // including the one being left.
    std::function<bool(QWidget*)> ready;
    // Casts without a null check, so it may be called only with a page that `ready` has accepted.
    std::function<FormTextField*(QWidget*)> field;
    // Reads the typed column straight from the database. The same query runs before typing, after
    // Discard and after Save, so it has to give a sensible answer in all three states.
    std::function<QString(test::ContentApp&)> stored;
};

template <typename T>
std::function<bool(QWidget*)> loaded() {
    // qobject_cast gives null for a page of another class, so the wait simply goes on while the
    // router still shows something else.
    return [](QWidget* page) {
        auto* screen = qobject_cast<T*>(page);
        return screen != nullptr && screen->isLoaded();
    };
}

QString value(test::ContentApp& running, const QString& sql) {
    return running.db()->queryValue(sql).toText();
}

// Sets both paths for a new stage and returns the document id. The stored-stage case uses that id
// to add its row and then replaces just the location, keeping the same way back.
QString newStage(test::ContentApp& running, QString& location, QString& back) {
    const QString document = running.newDocument();
    location = "/documents/" + document + "/stages/new";
    back = "/documents/" + document + "/stages";
    return document;
}

// Most editors appear twice, with a new and a stored record. For a new one the query joins the
// matching rows with group_concat, so an extra row would show up as a comma and a second text and
// fail the comparison.
const Editor kEditors[] = {
    {"a new stage",
     [](test::ContentApp& running, QString& location, QString& back) { newStage(running, location, back); },
     loaded<InspectionStageEditScreen>(),
     [](QWidget* page) { return qobject_cast<InspectionStageEditScreen*>(page)->field("title"); },
     [](test::ContentApp& running) {
         return value(running, "SELECT group_concat(title) FROM inspection_stages WHERE deleted_at IS NULL");
     }},
    {"a stored stage",
     [](test::ContentApp& running, QString& location, QString& back) {
         const QString document = newStage(running, location, back);
         // The conclusion starts as "Годен", so after Save the column must read "Годен набрано до
         // выхода".
         const QString stage = running.repos().inspectionStages().save(document, "Осмотр", "", "Годен", std::nullopt);
         location = "/documents/" + document + "/stages/" + stage + "/edit";
     },
     loaded<InspectionStageEditScreen>(),
     [](QWidget* page) { return qobject_cast<InspectionStageEditScreen*>(page)->field("conclusion"); },
     [](test::ContentApp& running) { return value(running, "SELECT conclusion FROM inspection_stages"); }},
    {"a new defect",
     [](test::ContentApp& running, QString& location, QString& back) {
         const QString document = running.newDocument();
         location = "/documents/" + document + "/defects/new";
         back = "/documents/" + document + "/defects";
     },
     loaded<DefectEditScreen>(), [](QWidget* page) { return qobject_cast<DefectEditScreen*>(page)->field("description"); },
     [](test::ContentApp& running) {
         return value(running, "SELECT group_concat(description) FROM defects WHERE deleted_at IS NULL");
     }},
    {"a stored defect",
     [](test::ContentApp& running, QString& location, QString& back) {
         const QString document = running.newDocument();
         // "Заменить" is the recommendation, the field typed into in this case. The description
         // has a value as well, so the row is a filled-in defect before the editor opens.
         const QString defect = running.repos().defects().save(document, "Трещина", "", "", std::nullopt,
                                                               "Заменить", "", std::nullopt);
         location = "/documents/" + document + "/defects/" + defect + "/edit";
         back = "/documents/" + document + "/defects";
     },
     loaded<DefectEditScreen>(),
     [](QWidget* page) { return qobject_cast<DefectEditScreen*>(page)->field("recommendation"); },
     [](test::ContentApp& running) { return value(running, "SELECT recommendation FROM defects"); }},
    {"a new signature",
     [](test::ContentApp& running, QString& location, QString& back) {
         const QString document = running.newDocument();
         location = "/documents/" + document + "/signatures/new";
         back = "/documents/" + document + "/signatures";
     },
     loaded<SignatureEditScreen>(), [](QWidget* page) { return qobject_cast<SignatureEditScreen*>(page)->nameField(); },
     [](test::ContentApp& running) {
         // A new document already has signature rows, so the unnamed ones are filtered out; what
         // remains after Save is the name typed here.
         return value(running, "SELECT group_concat(person_name) FROM signatures WHERE deleted_at IS NULL AND person_name <> ''");
     }},
    {"a new company",
     [](test::ContentApp&, QString& location, QString& back) {
         location = "/settings/companies/new";
         back = "/settings/companies";
     },
     loaded<CompanyEditScreen>(), [](QWidget* page) { return qobject_cast<CompanyEditScreen*>(page)->field("name"); },
     [](test::ContentApp& running) {
         // Demo companies are left out, otherwise their names would be joined to the typed one.
         return value(running, "SELECT group_concat(name) FROM companies WHERE deleted_at IS NULL AND is_demo = 0");
     }},
    {"a stored company",
     [](test::ContentApp& running, QString& location, QString& back) {
         // The address is the field typed into, while the name stays as it is. The query can
         // therefore find this company by name both before and after the save.
         CompanyProfileDraft draft;
         draft.name = "ООО Север";
         draft.address = "Мурманск";
         location = "/settings/companies/" + running.repos().companies().save(draft) + "/edit";
         back = "/settings/companies";
     },
     loaded<CompanyEditScreen>(),
     [](QWidget* page) { return qobject_cast<CompanyEditScreen*>(page)->field("address"); },
     [](test::ContentApp& running) { return value(running, "SELECT address FROM companies WHERE name = 'ООО Север'"); }},
    {"a new directory record",
     [](test::ContentApp&, QString& location, QString& back) {
         location = "/directory/repair_object_types/new";
         back = "/directory/repair_object_types";
     },
     loaded<DirectoryEditScreen>(),
     [](QWidget* page) { return qobject_cast<DirectoryEditScreen*>(page)->textField("name"); },
     [](test::ContentApp& running) {
         // Looks for part of the typed text, so other records in the table do not count: nothing
         // matches before Save, and one record matches after it.
         return value(running, "SELECT group_concat(name) FROM repair_object_types WHERE name LIKE '%набрано%'");
     }},
    {"a stored directory record",
     [](test::ContentApp& running, QString& location, QString& back) {
         // The record is found by the beginning of its name, since typing extends the name itself:
         // "Коррозия кузова" matches before, and "Коррозия кузова набрано до выхода" after.
         const QString id =
             running.repos().directories().save("defect_categories", {{QStringLiteral("name"), "Коррозия кузова"}});
         location = "/directory/defect_categories/" + id + "/edit";
         back = "/directory/defect_categories";
     },
     loaded<DirectoryEditScreen>(),
     [](QWidget* page) { return qobject_cast<DirectoryEditScreen*>(page)->textField("name"); },
     [](test::ContentApp& running) {
         return value(running, "SELECT group_concat(name) FROM defect_categories WHERE name LIKE 'Коррозия кузова%'");
     }},
};

// Opens the editor over the page Back leads to, as the user reaches it.
QWidget* openEditor(test::ContentApp& running, const Editor& editor, const QString& location, const QString& back) {
    // go() puts the list page in place and push() lays the editor over it, so Back has a page to
    // return to. Going to the editor's path directly would not build that stack.
    running.router().go(back);
    running.settle();
    running.router().push(location);
    QWidget* page = running.page();
    // Returns null when the editor does not load in time; the callers assert on that before
    // touching the page.
    if (!test::waitUntil([&] { return editor.ready(running.page()); })) {
        return nullptr;
    }
    return page;
}

void pressBack(QWidget* page) {
    // A real click on the button in the page's own app bar, so the test takes the route a user
    // takes and does not call the router itself.
    QTest::mouseClick(page->findChild<TobrinAppBar*>()->backButton(), Qt::LeftButton);
}

// Each editor is opened three times in one application: left untouched, left after Cancel and then
// Discard, and left through Save. The dialog count runs on across the three visits, going 0, 1, 2,
// 3, so a question too many or too few is noticed at the step where it happens.
TEST(LeaveWithTypedInput, EveryEditorAsksBeforeBackDropsWhatWasTypedAndLeavesAtOnceWithNothing) {
    for (const Editor& editor : kEditors) {
        SCOPED_TRACE(editor.name);
        test::ContentApp running;
        test::ScriptedDialogs dialogs;
        QString location;
        QString back;
        editor.prepare(running, location, back);
        // Taken after `prepare`, so it includes the row stored for the case; Discard has to leave
        // exactly this value.
        const QString before = editor.stored(running);
        // The leading space separates the typed words from text already in the field. In an empty
        // field it becomes the first character, which is why the saved value is compared after
        // trimming.
        const QString typed = " набрано до выхода";

        // Nothing typed: Back leaves at once.
        QWidget* page = openEditor(running, editor, location, back);
        ASSERT_NE(page, nullptr);
        pressBack(page);
        EXPECT_EQ(running.router().currentLocation(), back);
        EXPECT_TRUE(dialogs.requests().isEmpty());

        // Typed: Back asks; Cancel stays with the text; system back asks again, and Discard leaves.
        page = openEditor(running, editor, location, back);
        ASSERT_NE(page, nullptr);
        test::typeInto(editor.field(page), typed);
        // Read back from the field instead of being put together here, because a field may alter
        // what is typed, for instance by capitalising it.
        const QString shown = editor.field(page)->text();
        // The answer is set before the press, as the question comes up while Back is being
        // handled.
        dialogs.answerNext(0);
        pressBack(page);
        ASSERT_EQ(dialogs.requests().size(), 1);
        EXPECT_EQ(dialogs.requests()[0].title, kQuestion);
        EXPECT_EQ(dialogs.requests()[0].actions, kAnswers);
        // Cancel must leave the very same page object with its text; an editor built anew at the
        // same path would fail here.
        EXPECT_EQ(running.page(), page);
        EXPECT_EQ(editor.field(page)->text(), shown);
        dialogs.answerNext(1);
        // System back takes another way in than the button but must end at the same question. True
        // means the press was handled by the application.
        EXPECT_TRUE(running.router().handleSystemBack());
        EXPECT_EQ(dialogs.requests().size(), 2);
        EXPECT_EQ(running.router().currentLocation(), back);
        // Gives any write still under way time to land, so a discarded text that was stored late
        // would be caught by the next check.
        running.settle();
        EXPECT_EQ(editor.stored(running), before) << "discarded";

        // Typed again: Save stores it and leaves.
        page = openEditor(running, editor, location, back);
        ASSERT_NE(page, nullptr);
        test::typeInto(editor.field(page), typed);
        // Taken before Save, while the page still exists. In a new record " набрано до выхода" is
        // expected without its leading space; after a stored "Годен" the inner space stays.
        const QString saved = editor.field(page)->text().trimmed();
        dialogs.answerNext(2);
        pressBack(page);
        EXPECT_EQ(dialogs.requests().size(), 3);
        // Leaving after Save is waited for, unlike after Discard, where the location is checked at
        // once.
        ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation() == back; }));
        running.settle();
        EXPECT_EQ(editor.stored(running), saved);
    }
}

}  // namespace
}  // namespace tobrin
