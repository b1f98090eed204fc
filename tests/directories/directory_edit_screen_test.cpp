/*
 * Drives the editor for directory rows (clients, employees, equipment, parts, companies and
 * others) inside the running application and checks what it stores and where it leads afterwards.
 * A test opens a location, waits until the form has loaded, fills fields by column name, presses
 * Save, and then reads the database and the router. The query of the location decides the way
 * back: a document and one of its blocks, a route, or otherwise the list of the table. When a
 * document is named, the saved row may also be written into its columns. A successful save leaves
 * the page, so tests open the editor again before going on with the same row.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>

#include "../documents/qstring_printer.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/tobrin_app_bar.h"
#include "directory_app.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/spinner_button.h"
#include "platform/widgets/toggle_switch.h"

using namespace tobrin;

namespace {

// Returns the editor only when its row and choices have loaded, and null if the page does not open
// or does not finish loading. Callers check for null before they touch a field. The page belongs
// to the application, so the pointer is good only while the page is open.
DirectoryEditScreen* openEditor(test::DirectoryApp& running, const QString& location) {
    auto* screen = running.open<DirectoryEditScreen>(location);
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

// Saves and waits until the editor has left (or stopped being busy).
bool saveAndWait(test::DirectoryApp& running, DirectoryEditScreen* screen) {
    // Leaving the editor may destroy it, so it is watched through a QPointer, and isBusy() is
    // asked only while it is still alive and still the current page. A result of true says that
    // the save has ended, not that it worked: the tests of failures use this function too and then
    // check that the page is still there. The wait relies on the click marking the editor busy
    // before it returns.
    QPointer<DirectoryEditScreen> alive(screen);
    screen->saveButton()->click();
    return test::waitUntil([&] { return alive.isNull() || running.page() != alive || !alive->isBusy(); });
}

// Table and column names cannot be bound as SQL parameters, so they are put into the text, while
// the id is bound. Callers pass only fixed names.
QString text(test::DirectoryApp& running, const QString& table, const QString& id, const QString& column) {
    return running.db()
        ->queryValue(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(column, table), {id})
        .toText();
}

// Encodes a route so that it stays one query value; a bare "&" or "?" in it would otherwise be
// read as part of the outer location.
QString encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

TEST(DirectoryEditor, AClientFormFollowsItsKindAndCarriesTheHiddenColumnsThroughASave) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryEditScreen* fresh = openEditor(running, "/directory/clients/new");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->appBar()->title(), "Add");
    EXPECT_EQ(fresh->visibleColumns(),
              (QStringList{"client_type", "name", "inn", "phone", "email", "contact_person", "comment"}));
    EXPECT_EQ(fresh->textField("name")->label(), "Organization name");
    EXPECT_EQ(fresh->textField("inn")->label(), "Tax ID");
    // The second kind is the private person. The form drops the tax id and the contact person and
    // relabels the name at once, before anything is saved.
    fresh->clientTypeChoice()->setSelectedIndex(1);
    EXPECT_EQ(fresh->visibleColumns(), (QStringList{"client_type", "name", "phone", "email", "comment"}));
    EXPECT_EQ(fresh->textField("name")->label(), "Full name");
    EXPECT_EQ(fresh->columnText("client_type"), "private_person");

    // The address and the contact position are stored but have no place in the form asked for
    // here. A save that wrote only the visible fields, or wrote empty text for the others, would
    // lose them.
    const QString id = running.save("clients", {{"name", QString("ООО Ромашка")},
                                                {"client_type", QString("organization")},
                                                {"address", QString("  Москва, Тверская 1 ")},
                                                {"contact_position", QString("Механик")},
                                                {"inn", QString("7701234567")}});
    DirectoryEditScreen* editor = openEditor(running, "/directory/clients/" + id + "/edit");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->appBar()->title(), "Edit");
    EXPECT_EQ(editor->textField("address"), nullptr);
    EXPECT_EQ(editor->textField("name")->text(), "ООО Ромашка");
    // The spaces around the name are cut off by the save. The hidden address comes out trimmed as
    // well, although the user never saw it.
    editor->textField("name")->setText("  ООО Ромашка-2  ");
    ASSERT_TRUE(saveAndWait(running, editor));
    EXPECT_EQ(running.router().currentLocation(), "/directory/clients");
    EXPECT_EQ(text(running, "clients", id, "name"), "ООО Ромашка-2");
    EXPECT_EQ(text(running, "clients", id, "address"), "Москва, Тверская 1");
    EXPECT_EQ(text(running, "clients", id, "contact_position"), "Механик");
    EXPECT_EQ(text(running, "clients", id, "inn"), "7701234567");
}

TEST(DirectoryEditor, ABlankRequiredFieldStopsTheSaveUnderTheField) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryEditScreen* screen = openEditor(running, "/directory/clients/new");
    ASSERT_NE(screen, nullptr);
    // Spaces alone count as blank, so the field is refused although it is not empty.
    screen->textField("name")->setText("   ");
    // The refusal is expected straight after the click, with no waiting: the check runs before any
    // work that takes time.
    screen->saveButton()->click();
    EXPECT_EQ(screen->textField("name")->errorText(), "Required field");
    EXPECT_EQ(running.page(), screen);
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM clients"), 0);
}

// A price or stock typed with a letter in it is kept as typed and refused on its field; nothing is stored.
TEST(DirectoryEditor, ANumberFieldKeepsWhatWasTypedAndRefusesTextThatIsNoNumber) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryEditScreen* screen = openEditor(running, "/directory/parts/new");
    ASSERT_NE(screen, nullptr);
    screen->textField("name")->setText("Фильтр");
    screen->textField("article_number")->setText("F-1");
    // The first text has a letter О where a zero seems to stand, and the second is a number to
    // ordinary parsers that accept an exponent. Both must be refused just like the plain "12a".
    for (const QString typed : {QString::fromUtf8("2О0"), QString("1e3"), QString("12a")}) {
        SCOPED_TRACE(typed.toStdString());
        for (const char* key : {"unit_price", "stock_quantity"}) {
            screen->textField(key)->setText(typed);
            screen->saveButton()->click();
            EXPECT_EQ(screen->textField(key)->text(), typed);
            EXPECT_EQ(screen->textField(key)->errorText(), "Enter a number, for example 1 234,50");
            EXPECT_EQ(running.page(), screen);
            EXPECT_EQ(running.count("SELECT COUNT(*) FROM parts"), 0);
            // Clears the field so that the next round finds only the other one at fault; two bad
            // fields at once would not show which of them stopped the save.
            screen->textField(key)->setText("");
        }
    }
    // Spaces between thousands and a decimal comma are accepted. The column keeps the text as
    // typed, "1 234,50", and not a converted 1234.5.
    screen->textField("unit_price")->setText("1 234,50");
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.db()->queryValue("SELECT unit_price FROM parts").toText(), "1 234,50");
}

TEST(DirectoryEditor, ANewClientFromTheClientBlockIsWrittenIntoTheDocumentAndClearsItsResponsible) {
    test::DirectoryApp running;
    const QString old = running.save("clients", {{"name", QString("ООО Старый")}});
    const QString person =
        running.save("responsibles", {{"client_id", old}, {"full_name", QString("Петров")}});
    const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
    // The document starts with the old client and that client's responsible person. This gives the
    // save something to clear: without these values the empty columns checked below would prove
    // nothing.
    running.documents().autosave(document, {{"client_id", old},
                                            {"responsible_id", person},
                                            {"responsible_person_name", QString("Петров")},
                                            {"responsible_person_phone", QString("+7 1")}});
    // The query names the document, the block and the page the user came from. The "from" part
    // must survive in the fallback of the Back button and in the location after the save.
    DirectoryEditScreen* screen = openEditor(
        running, "/directory/clients/new?returnDocumentId=" + document + "&returnBlock=client&from=preview");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + document + "/block/client?from=preview");
    screen->textField("name")->setText("ООО Новый");
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + document + "/block/client?from=preview");
    const QString created =
        running.db()->queryValue("SELECT id FROM clients WHERE name = 'ООО Новый'").toText();
    EXPECT_EQ(running.column(document, "client_id").toText(), created);
    // The responsible person belonged to the old client, so choosing another client clears the
    // link and the copied texts. The id becomes NULL, while name and phone become empty text.
    EXPECT_TRUE(running.column(document, "responsible_id").isNull());
    EXPECT_EQ(running.column(document, "responsible_person_name").toText(), "");
    EXPECT_EQ(running.column(document, "responsible_person_phone").toText(), "");

    // Editing the document's own client keeps its responsible person.
    running.documents().autosave(
        document, {{"responsible_id", person}, {"responsible_person_name", QString("Петров")}});
    // The same client is saved again, so client_id does not change and nothing is cleared. This
    // location has no "from", so the one after the save has none either.
    DirectoryEditScreen* same =
        openEditor(running, "/directory/clients/" + created + "/edit?returnDocumentId=" + document +
                                "&returnBlock=client");
    ASSERT_NE(same, nullptr);
    ASSERT_TRUE(saveAndWait(running, same));
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + document + "/block/client");
    EXPECT_EQ(running.column(document, "responsible_id").toText(), person);
    EXPECT_EQ(running.column(document, "responsible_person_name").toText(), "Петров");
}

// One work order runs through all cases, each saving a new row and returning to a block. The
// customer fills two document columns with the new id, while the owner fills only its own. The
// executor and the machine also have their texts copied, and the machine's type and model are
// joined: "Экскаватор" and "PC200" become "Экскаватор PC200".
TEST(DirectoryEditor, EachReturnBlockWritesItsColumnsAndEndsOnItsBlock) {
    test::DirectoryApp running;
    const QString order = running.repos().documentCreation().create(DocumentType::workOrder);
    // Needed by the executor case, whose form picks the company from a list, so the company must
    // exist before that editor loads.
    const QString companyId = running.save("companies", {{"name", QString("ООО Сервис")}});
    const struct {
        const char* table;
        const char* block;
        // The values to enter, keyed by column; they go into a text field or a choice, whichever
        // the form has for the column.
        RowMap values;
        QStringList written;  // document columns that hold the new row's id
        RowMap alsoWritten;   // other document columns and their values
        // The end of the expected location, after "/documents/" and the id. Customer and owner
        // return to the main block, not to one of their own.
        const char* ends;
    } cases[] = {
        {"clients",
         "workOrderCustomer",
         {{"name", QString("ООО Заказчик")}},
         {"work_order_customer_id", "client_id"},
         {},
         "/work-order/block/workOrderMainInfo"},
        {"clients",
         "workOrderOwner",
         {{"name", QString("ООО Владелец")}},
         {"work_order_owner_id"},
         {},
         "/work-order/block/workOrderMainInfo"},
        {"employees",
         "workOrderExecutor",
         {{"full_name", QString("Кузнецов")},
          {"position", QString("Механик")},
          {"phone", QString("+7 2")},
          {"company_id", companyId}},
         {"work_order_service_mechanic_id"},
         {{"work_order_service_mechanic_name", QString("Кузнецов")},
          {"work_order_service_mechanic_position", QString("Механик")},
          {"work_order_service_mechanic_phone", QString("+7 2")}},
         "/work-order/block/workOrderExecutor"},
        {"equipment",
         "workOrderMachine",
         {{"brand", QString("Komatsu")},
          {"equipment_type", QString("Экскаватор")},
          {"model", QString("PC200")},
          {"serial_number", QString("S-9")},
          {"operating_hours", QString("1200")}},
         {"equipment_id"},
         {{"work_order_brand", QString("Komatsu")},
          {"work_order_machine_type_model_article", QString("Экскаватор PC200")},
          {"work_order_chassis_or_serial_number", QString("S-9")},
          {"work_order_operating_hours", QString("1200")}},
         "/work-order/block/workOrderMachine"},
        {"companies",
         "company",
         {{"name", QString("ООО Исполнитель")}},
         {"company_id"},
         {},
         "/block/company"},
        // An executor block with another table writes nothing, yet ends on its block.
        {"parts",
         "workOrderExecutor",
         {{"name", QString("Фильтр")}, {"article_number", QString("F-1")}},
         {},
         {},
         "/work-order/block/workOrderExecutor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        // Taken before the editor opens, so that for the case without document columns an
        // unchanged number shows that neither opening nor saving wrote to the document.
        const qint64 rev = running.rev(order);
        DirectoryEditScreen* screen = openEditor(
            running,
            QString("/directory/%1/new?returnDocumentId=%2&returnBlock=%3").arg(c.table, order, c.block));
        ASSERT_NE(screen, nullptr);
        for (const auto& [column, value] : c.values) {
            // A text field is tried first, then a choice such as company_id. A column that has
            // neither is passed over here without a failure, so a misspelt key would show up only
            // in the checks on the document.
            if (FormTextField* field = screen->textField(column)) {
                field->setText(value.toText());
            } else if (ChoiceList* box = screen->choice(column)) {
                ASSERT_TRUE(box->choose(value.toText()));
            }
        }
        ASSERT_TRUE(saveAndWait(running, screen));
        EXPECT_EQ(running.router().currentLocation(), "/documents/" + order + c.ends);
        // The newest row of the table is the one just saved. Several cases use the same table, so
        // the order is by creation time, with the rowid deciding between rows of the same moment.
        const QString saved =
            running.db()
                ->queryValue(QStringLiteral("SELECT id FROM %1 ORDER BY created_at DESC, rowid DESC LIMIT 1")
                                 .arg(c.table))
                .toText();
        for (const QString& column : c.written) {
            EXPECT_EQ(running.column(order, column).toText(), saved) << column.toStdString();
        }
        for (const auto& [column, value] : c.alsoWritten) {
            EXPECT_EQ(running.column(order, column).toText(), value.toText()) << column.toStdString();
        }
        if (c.written.isEmpty()) {
            EXPECT_EQ(running.rev(order), rev) << "nothing was written";
        }
        // Moves the clock so that the next row gets a later created_at than the rows before it.
        running.clock.advanceSeconds(1);
    }
}

TEST(DirectoryEditor, ReturnParametersThatCannotBeTrustedLeadToTheList) {
    test::DirectoryApp running;
    const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
    // Created and removed at once, which gives an id that once named a document but no longer
    // leads to one.
    const QString gone = running.repos().documentCreation().create(DocumentType::inspectionAct);
    running.documents().remove(gone);
    // A full address, a route starting with two slashes and an unknown route all end on the list,
    // while a route of the application is followed. A removed document also ends on the list. In
    // the last case the document exists but the block is not one this save can return to, and then
    // the valid returnRoute beside it is not used either.
    const struct {
        QString query;
        QString ends;
    } cases[] = {
        {"returnRoute=" + encoded("https://x.example"), "/directory/clients"},
        {"returnRoute=" + encoded("//x.example/settings"), "/directory/clients"},
        {"returnRoute=" + encoded("/no/such/route"), "/directory/clients"},
        {"returnRoute=" + encoded("/settings/companies/c1/edit"), "/settings/companies/c1/edit"},
        {"returnDocumentId=" + gone + "&returnBlock=client", "/directory/clients"},
        {"returnDocumentId=" + document + "&returnBlock=inspectionBasis&returnRoute=" + encoded("/dashboard"),
         "/directory/clients"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const qint64 rev = running.rev(document);
        DirectoryEditScreen* screen = openEditor(running, "/directory/clients/new?" + c.query);
        ASSERT_NE(screen, nullptr);
        // Each client gets its own number, and the same counter gives the number of rows expected
        // at the end.
        screen->textField("name")->setText(QString("Клиент %1").arg(++n));
        ASSERT_TRUE(saveAndWait(running, screen));
        EXPECT_EQ(running.router().currentLocation(), c.ends);
        // Holds for the last case too, which names this document: without a usable block the save
        // leaves its columns and its revision alone.
        EXPECT_EQ(running.rev(document), rev) << "no document write";
    }
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM clients"), n) << "every row itself was saved";
}

TEST(DirectoryEditor, ChoicesShowWhatTheyKnowAndKeepWhatTheyDoNot) {
    test::DirectoryApp running;
    running.setEnglish(true);
    const QString client = running.save("clients", {{"name", QString("ООО Ромашка")}});
    // The machine points to a client id that has no row, as can happen when the client is unknown
    // here.
    const QString machine =
        running.save("equipment", {{"model", QString("PC200")}, {"client_id", QString("lost")}});
    DirectoryEditScreen* screen = openEditor(running, "/directory/equipment/" + machine + "/edit");
    ASSERT_NE(screen, nullptr);
    ChoiceList* clients = screen->choice("client_id");
    ASSERT_NE(clients, nullptr);
    EXPECT_EQ(clients->labelWidget()->text(), "Client");
    // The form cannot show the unknown client, so it shows "No client". The list has 2 entries,
    // the empty one and the one real client, and "lost" is not offered.
    EXPECT_EQ(clients->shownText(), "No client");
    EXPECT_EQ(clients->entries().size(), 2);
    // Saving without touching the choice must not write what is shown. The stored "lost" stays,
    // because the user did not choose "No client".
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(text(running, "equipment", machine, "client_id"), "lost") << "an unknown client stays";

    // The save has left the page, so the old pointer must not be used again and the editor is
    // opened anew for each step.
    screen = openEditor(running, "/directory/equipment/" + machine + "/edit");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->choice("client_id")->choose(client));
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(text(running, "equipment", machine, "client_id"), client);
    screen = openEditor(running, "/directory/equipment/" + machine + "/edit");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->choice("client_id")->shownText(), "ООО Ромашка");
    // Choosing the empty entry on purpose is different from leaving an unknown value alone: this
    // time the column is emptied.
    ASSERT_TRUE(screen->choice("client_id")->choose(""));
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(text(running, "equipment", machine, "client_id"), "");

    const QString rule =
        running.save("defect_templates", {{"defect_name", QString("Течь")}, {"severity", QString("urgent")}});
    screen = openEditor(running, "/directory/defect_templates/" + rule + "/edit");
    ASSERT_NE(screen, nullptr);
    // A fixed list follows the same rule. "urgent" is none of the five entries, so nothing is
    // selected, and the save keeps the stored word.
    EXPECT_FALSE(screen->choice("severity")->currentValue().has_value());
    EXPECT_EQ(screen->choice("severity")->entries().size(), 5);
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(text(running, "defect_templates", rule, "severity"), "urgent");
}

TEST(DirectoryEditor, ANewEmployeeFromTheCompanyEditorIsPrimaryAloneAndReturnsThere) {
    test::DirectoryApp running;
    running.setEnglish(true);
    const QString company = running.save("companies", {{"name", QString("ООО Сервис")}});
    // A second company, so that the preselected one below comes from the query and not from being
    // the only choice.
    const QString other = running.save("companies", {{"name", QString("ООО Другая")}});
    const QString first = running.save(
        "employees",
        {{"company_id", company}, {"full_name", QString("Иванов")}, {"is_primary", QString("1")}});
    // The route contains slashes, so it goes through encoded() before it is put into the query.
    const QString returnRoute = "/settings/companies/" + company + "/edit";
    DirectoryEditScreen* screen = openEditor(
        running, "/directory/employees/new?returnRoute=" + encoded(returnRoute) + "&clientId=" + company);
    ASSERT_NE(screen, nullptr);
    // The parameter is called clientId, but for an employee it fills the company.
    EXPECT_EQ(screen->choice("company_id")->currentValue(), company);
    EXPECT_EQ(screen->choice("company_id")->entries().size(), 2);
    ASSERT_NE(screen->registrationCode(), nullptr);
    // The control for the code exists on a new employee, but it cannot be used before the row has
    // been saved.
    EXPECT_FALSE(screen->registrationCode()->isEnabled());
    screen->textField("full_name")->setText("Петров");
    ASSERT_NE(screen->primarySwitch(), nullptr);
    // The switch starts off even though the company is already known; the new employee becomes
    // primary only through the click.
    EXPECT_FALSE(screen->primarySwitch()->isChecked());
    screen->primarySwitch()->click();
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.router().currentLocation(), returnRoute);
    const QString second =
        running.db()->queryValue("SELECT id FROM employees WHERE full_name = 'Петров'").toText();
    EXPECT_EQ(text(running, "employees", second, "company_id"), company);
    // Saving the new primary employee takes the flag from the earlier one, so the company still
    // has exactly one. Checking only the new row would miss a second primary left behind.
    EXPECT_EQ(running.db()->queryValue("SELECT is_primary FROM employees WHERE id = ?", {second}).toInt64(),
              1);
    EXPECT_EQ(running.db()->queryValue("SELECT is_primary FROM employees WHERE id = ?", {first}).toInt64(),
              0);
    Q_UNUSED(other);
}

TEST(DirectoryEditor, DeletingAsksNothingEndsOnTheListAndNeedsAnAdministratorForClients) {
    test::DirectoryApp running;
    const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
    const QString machine = running.save("equipment", {{"model", QString("PC200")}});
    const QString client = running.save("clients", {{"name", QString("ООО Ромашка")}});

    DirectoryEditScreen* screen = openEditor(running, "/directory/clients/" + client + "/edit");
    ASSERT_NE(screen, nullptr);
    // The condition is never met, so this simply lets events run for 100 ms. A missing button
    // cannot be waited for, and checking at once would pass even if the button appeared a moment
    // later.
    test::waitUntil([] { return false; }, 100);  // the administrator flag arrives
    EXPECT_EQ(screen->deleteButton(), nullptr);
    running.setAdmin(true);
    // The extra query makes this location differ from the one already open. The flag was set
    // beforehand, and the button may still come only after loading, hence the wait below.
    screen = openEditor(running, "/directory/clients/" + client + "/edit?x=1");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->deleteButton() != nullptr; }));
    EXPECT_EQ(openEditor(running, "/directory/clients/new")->deleteButton(), nullptr)
        << "a new row has no delete";

    // The location names a document and a block, but deleting ends on the list all the same: there
    // is no row left to bring back to the document.
    screen = openEditor(running, "/directory/equipment/" + machine + "/edit?returnDocumentId=" + document +
                                     "&returnBlock=equipment");
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->deleteButton(), nullptr);
    const qint64 rev = running.rev(document);
    screen->deleteButton()->click();
    ASSERT_TRUE(
        test::waitUntil([&] { return running.router().currentLocation() == "/directory/equipment"; }));
    // The row is only marked with deleted_at, so the count looks for rows without that mark.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM equipment WHERE deleted_at IS NULL"), 0);
    // The revision has not moved, so the delete wrote nothing to the document named in the query.
    EXPECT_EQ(running.rev(document), rev);
}

TEST(DirectoryEditor, FailuresAreLoggedAndShownAndTheFormStays) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryEditScreen* screen = openEditor(running, "/directory/parts/new");
    ASSERT_NE(screen, nullptr);
    // The trigger makes SQLite refuse the insert with a known text, which is looked for in the log
    // afterwards.
    running.db()->execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON parts BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    screen->textField("name")->setText("Фильтр");
    screen->textField("article_number")->setText("F-1");
    // True here only means that the editor is no longer busy; the failure shows in the page that
    // stayed and in the message.
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.page(), screen);
    EXPECT_EQ(running.snackText(), "Save error");
    EXPECT_EQ(screen->textField("name")->text(), "Фильтр");
    // The log entry is written in the background, so it is counted only when the queue is idle.
    running.repos().errorLogQueue().waitForIdle();
    EXPECT_EQ(
        running.count("SELECT COUNT(*) FROM error_logs WHERE screen = 'directory_edit' AND action = 'save' "
                      "AND technical_message LIKE '%disk says no%'"),
        1);

    // A failed write into the document keeps the saved row; a second try updates it, not a new one.
    running.db()->execute("DROP TRIGGER refuse");
    const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
    // Only updates of this one document fail, so the client is stored first and the step after it
    // goes wrong.
    running.db()->execute(
        QStringLiteral("CREATE TRIGGER refuse_document BEFORE UPDATE ON documents WHEN OLD.id = '%1' "
                       "BEGIN SELECT RAISE(ABORT, 'document says no'); END")
            .arg(document));
    screen =
        openEditor(running, "/directory/clients/new?returnDocumentId=" + document + "&returnBlock=client");
    ASSERT_NE(screen, nullptr);
    screen->textField("name")->setText("ООО Повтор");
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.page(), screen);
    EXPECT_EQ(running.snackText(), "Save error");
    // The client is kept although the save as a whole was reported as failed. The editor has to
    // remember its id, since a second insert would leave two clients of the same name.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM clients WHERE name = 'ООО Повтор'"), 1);
    running.db()->execute("DROP TRIGGER refuse_document");
    // With the trigger gone, the same button finishes the work: it updates the row already stored,
    // writes the document and returns to the block. The count stays at 1.
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + document + "/block/client");
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM clients WHERE name = 'ООО Повтор'"), 1);
}

// A row deleted while its editor is open (here or by a sync) takes no edit: the save says the row is gone
// (and the page keeps saying it), the texts stay, and the deleted row is not written.
TEST(DirectoryEditor, ARowDeletedMeanwhileTakesNoEditAndTheFormKeepsTheText) {
    test::DirectoryApp running;
    const QString id = running.repos().directories().save(
        "clients", RowMap{{"name", QString("ООО Было")}, {"client_type", QString("organization")}});
    DirectoryEditScreen* screen = openEditor(running, "/directory/clients/" + id + "/edit");
    ASSERT_NE(screen, nullptr);
    // Removed through the repository and not through the form, so the loaded editor still holds
    // the old row when Save is pressed.
    running.repos().directories().remove("clients", id);
    screen->textField("name")->setText("ООО Стало");
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(running.page(), screen);
    const QString gone =
        "Запись удалена на другом устройстве. Набранный текст не сохранится — скопируйте его, если он нужен.";
    EXPECT_EQ(running.snackText(), gone);
    // The short message passes, but the banner stays on the page with the same text, so the user
    // can still read why the text has to be copied.
    ASSERT_NE(deletedElsewhereBanner(screen), nullptr);
    EXPECT_EQ(deletedElsewhereBanner(screen)->text(), gone);
    EXPECT_EQ(screen->textField("name")->text(), "ООО Стало");
    // The query does not filter on deleted_at, so it also shows that the new name was not written
    // into the deleted row.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM clients WHERE name = 'ООО Стало'"), 0);
}

TEST(DirectoryEditor, PhonesOfferTheContactsWhichTheDesktopDoesNotHave) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryEditScreen* screen = openEditor(running, "/directory/responsibles/new");
    ASSERT_NE(screen, nullptr);
    QToolButton* pick = screen->phonePickButton("phone");
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->toolTip(), "From contacts");
    // The button is offered on the desktop as well, but a click only explains that there are no
    // contacts, and the phone field stays as it was.
    pick->click();
    EXPECT_EQ(running.snackText(), "Contacts are unavailable");
    EXPECT_EQ(screen->textField("phone")->text(), "");
}

TEST(DirectoryEditor, ACompanySavedHereWritesTheColumnsTheProfileReads) {
    test::DirectoryApp running;
    const QString id = running.save("companies", {{"name", QString("ООО Сервис")}});
    DirectoryEditScreen* screen = openEditor(running, "/directory/companies/" + id + "/edit");
    ASSERT_NE(screen, nullptr);
    // The keys of the form differ from the columns that are checked: registration_number is stored
    // in inn, primary_color in brand_primary_color and secondary_color in brand_accent_color.
    // Renaming a key on one side only would leave the profile with old values.
    screen->textField("registration_number")->setText("7707083893");
    screen->textField("primary_color")->setText("#112233");
    screen->textField("secondary_color")->setText("#445566");
    ASSERT_TRUE(saveAndWait(running, screen));
    EXPECT_EQ(text(running, "companies", id, "inn"), "7707083893");
    EXPECT_EQ(text(running, "companies", id, "brand_primary_color"), "#112233");
    EXPECT_EQ(text(running, "companies", id, "brand_accent_color"), "#445566");
}
