/*
 * Saves pictures of the directory list, the directories menu and the edit forms in both themes,
 * both languages and two widths. Each pass starts its own app, fills in the same clients and walks
 * through the screens in order, settling before each picture. The narrow width gets the 3 list
 * pictures and the wide one 9, which makes 48 in all. The assertions only make sure that screens
 * open and load; the pictures are not compared with anything here.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "core/navigation/home_shell.h"
#include "directory_app.h"
#include "features/directories/presentation/directories_menu_screen.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// The rows vary in what a card has to show: a long name, a private person with a phone but no
// contact, and a client with nothing beyond name and type.
void fillClients(test::DirectoryApp& running) {
    const struct {
        const char* name;
        const char* type;
        const char* inn;
        const char* phone;
        const char* contact;
    } clients[] = {
        {"ООО «Ромашка»", "organization", "7701234567", "", "Иванов Пётр Сергеевич"},
        {"Сидоров Алексей", "private_person", "", "+7 900 123-45-67", ""},
        {"АО «СтройТехМонтаж» — филиал Северо-Западного региона", "organization", "7812345678", "",
         "Кузнецова Мария"},
        {"ИП Петров", "organization", "", "", ""},
        {"ООО «Гидравлика Сервис»", "organization", "5009876543", "", "Смирнов Олег"},
    };
    for (const auto& c : clients) {
        running.save("clients", {{"name", QString(c.name)},
                                 {"client_type", QString(c.type)},
                                 {"inn", QString(c.inn)},
                                 {"phone", QString(c.phone)},
                                 {"contact_person", QString(c.contact)}});
        // A minute between rows gives them distinct times, so that the oldest client can be picked
        // by created_at later.
        running.clock.advanceSeconds(60);
    }
}

// suffix(1280, false, true) gives "1280_ru_dark". The parts keep the file names of the passes
// apart, so no pass overwrites the pictures of another.
QString suffix(int width, bool english, bool dark) {
    return QStringLiteral("%1_%2_%3").arg(width).arg(english ? "en" : "ru", dark ? "dark" : "light");
}

// The condition is never true, so the wait always runs to its limit of 400.
void settle() {
    // Page transitions of narrow windows finish before the picture.
    test::waitUntil([] { return false; }, 400);
}

}  // namespace

TEST(DirectoryScreens, Screenshots) {
    for (const bool dark : {false, true}) {
        for (const bool english : {false, true}) {
            for (const int width : {600, 1280}) {
                test::DirectoryApp running(width, 800);
                running.setEnglish(english);
                running.setDark(dark);
                running.setAdmin(true);
                fillClients(running);
                const QString s = suffix(width, english, dark);

                DirectoryListScreen* list = running.openList("clients");
                ASSERT_NE(list, nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "directory_list_" + s);
                // The long press starts the selection and the tap adds to it; row 1 between them
                // stays unselected, so the picture shows both states.
                list->longPressRow(0);
                list->tapRow(2);
                settle();
                test::saveScreenshot(running.app.get(), "directory_list_selection_" + s);
                // The selection is cleared first, so that the next picture shows the empty search
                // result without selection mode.
                list->clearSelection();
                // Neither text occurs in the clients above, so the search finds nothing in either
                // language.
                test::typeText(list->searchField(), english ? "zzz" : "яяя");
                settle();
                test::saveScreenshot(running.app.get(), "directory_list_nothing_found_" + s);

                if (width == 1280) {
                    // No part has been saved in this app, so this is the empty directory, unlike
                    // the empty search result above.
                    ASSERT_NE(running.openList("parts"), nullptr);
                    settle();
                    test::saveScreenshot(running.app.get(), "directory_list_empty_" + s);

                    running.router().go("/settings/directories");
                    settle();
                    test::saveScreenshot(running.app.get(), "directories_menu_" + s);
                    running.router().go("/dashboard?tab=directories");
                    settle();
                    test::saveScreenshot(running.app.get(), "directories_menu_tab_" + s);

                    // The oldest client is the first one of the table, "ООО «Ромашка»", so the
                    // edit form shows the same data in each pass.
                    const QString client =
                        running.db()
                            ->queryValue("SELECT id FROM clients ORDER BY created_at LIMIT 1")
                            .toText();
                    auto* editor =
                        running.open<DirectoryEditScreen>("/directory/clients/" + client + "/edit");
                    // The form is pictured only after its data has loaded, otherwise the fields
                    // could still be blank.
                    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
                    settle();
                    test::saveScreenshot(running.app.get(), "directory_edit_client_" + s);
                    // The address ending in "new" opens a form without a stored entry; it reports
                    // itself loaded as well, so the same wait serves.
                    auto* employee = running.open<DirectoryEditScreen>("/directory/employees/new");
                    ASSERT_TRUE(test::waitUntil([&] { return employee->isLoaded(); }));
                    settle();
                    test::saveScreenshot(running.app.get(), "directory_edit_employee_" + s);
                    auto* machine = running.open<DirectoryEditScreen>("/directory/equipment/new");
                    ASSERT_TRUE(test::waitUntil([&] { return machine->isLoaded(); }));
                    settle();
                    test::saveScreenshot(running.app.get(), "directory_edit_equipment_" + s);
                }
            }
        }
    }
}
