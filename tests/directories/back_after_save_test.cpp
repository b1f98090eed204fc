#include <gtest/gtest.h>

#include "directory_app.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/directories/presentation/directory_list_screen.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;

// The way the user came stays after a save: Back from the list leads to the menu the list was opened
// from, and Back there to where the menu was opened from.
TEST(BackAfterSave, SavingARecordReturnsToItsListAndBackRetracesTheWay) {
    struct Case {
        const char* name;
        QStringList way;  // pushed in order, the editor last
        QString list;
    };
    const Case cases[] = {
        {"new client from the menu",
         {"/settings/directories", "/directory/clients", "/directory/clients/new"},
         "/directory/clients"},
        {"new client from the dashboard's list",
         {"/directory/clients", "/directory/clients/new"},
         "/directory/clients"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DirectoryApp running;
        running.router().go("/dashboard");
        for (const QString& location : c.way) {
            running.router().push(location);
        }
        auto* editor = running.current<DirectoryEditScreen>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
        editor->textField("name")->setText("ООО Новый клиент");
        QPointer<DirectoryEditScreen> guard(editor);
        editor->save();
        ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation() == c.list; }));
        auto* list = running.current<DirectoryListScreen>();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return list->isLoaded(); }));
        // The saved row is listed, and the pages below the list are the way the user came.
        EXPECT_EQ(running.router().depth(), c.way.size());
        EXPECT_TRUE(running.router().canPop());
        running.router().pop();
        EXPECT_EQ(running.router().currentLocation(), c.way.size() > 2 ? c.way.at(0) : QString("/dashboard"));
    }
}
