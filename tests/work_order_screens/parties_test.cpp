/*
 * Exercises the work order block editor through its directory pickers: a customer, responsible
 * person, owner or machine is chosen, and both the fields on the screen and the saved columns are
 * checked. Pickers load their rows separately from the screen, so tests wait through ready() after
 * opening a block, and again after a customer change when they go on to use the list of
 * responsibles. Typed text is written by saveNow(), while a picked responsible person or machine
 * is already stored when choose() returns. The last two tests check the routes to the directory
 * forms and the ids those routes carry.
 */
#include <gtest/gtest.h>

#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/router/route_location.h"
#include "platform/widgets/snack_bar_host.h"
#include "support/screenshot.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

// The query is appended as it is, so a caller that passes one has to include the question mark.
QString mainInfo(const QString& id, const QString& query = {}) {
    return "/documents/" + id + "/work-order/block/workOrderMainInfo" + query;
}

// Null pickers are skipped, so the same check serves the main block and the machine block. One
// picker that is still loading is enough for false.
bool pickersLoaded(WorkOrderBlockEditScreen* screen) {
    for (DirectoryPicker* picker : {screen->customerPicker(), screen->ownerPicker(),
                                    screen->responsiblePicker(), screen->equipmentPicker()}) {
        if (picker != nullptr && picker->isLoading()) {
            return false;
        }
    }
    return true;
}

// Passes null through and also turns a timed-out wait into null, so one ASSERT_NE in the test
// covers a screen that did not open and pickers that did not finish loading.
WorkOrderBlockEditScreen* ready(WorkOrderBlockEditScreen* screen) {
    if (screen != nullptr && !test::waitUntil([&] { return pickersLoaded(screen); })) {
        return nullptr;
    }
    return screen;
}

// Ties the person to a client and returns the new row's id, which the tests pass to choose() or
// compare with responsible_id. Position and phone are the same for everyone, so people can be told
// apart only by name.
QString responsible(test::WorkOrderApp& running, const QString& client, const QString& name) {
    return running.directories().save("responsibles", RowMap{{"client_id", client},
                                                             {"full_name", name},
                                                             {"position", QString("Механик")},
                                                             {"phone", QString("+7 900 000-00-00")}});
}

const QStringList kResponsibleFields = {"responsible_person_name", "responsible_person_position",
                                        "responsible_person_phone", "responsible_person_email",
                                        "responsible_person_comment"};

}  // namespace

TEST(WorkOrderParties, AnotherCustomerUnlinksTheResponsibleAndKeepsWhatWasTyped) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString first = running.client("ООО Северный карьер");
    const QString second = running.client("ИП Петров");  // without responsibles
    const QString person = responsible(running, first, "Иванов Иван");
    WorkOrderBlockEditScreen* screen = ready(running.block(mainInfo(id)));
    ASSERT_NE(screen, nullptr);
    // The list of responsibles belongs to a customer, so until one is chosen the hint is shown
    // instead of the picker.
    EXPECT_FALSE(screen->responsiblePicker()->isVisibleTo(screen));
    EXPECT_TRUE(screen->selectClientHint()->isVisibleTo(screen));

    ASSERT_TRUE(screen->customerPicker()->choose(first));
    // Choosing a customer makes the responsible picker load that customer's people; a choice made
    // before the rows arrive might not find the person.
    ASSERT_TRUE(test::waitUntil([&] { return pickersLoaded(screen); }));
    EXPECT_TRUE(screen->responsiblePicker()->isVisibleTo(screen));
    ASSERT_TRUE(screen->responsiblePicker()->choose(person));
    EXPECT_EQ(screen->responsibleId(), person);
    EXPECT_EQ(screen->text("responsible_person_name"), "Иванов Иван");
    EXPECT_EQ(screen->field("responsible_person_phone")->text(), "+7 900 000-00-00");
    EXPECT_EQ(running.column(id, "responsible_id").toText(), person);  // a pick saves at once
    EXPECT_TRUE(screen->button("deleteResponsible")->isVisibleTo(screen));

    // Typing reads no directory again.
    test::typeInto(screen->field("responsible_person_comment"), "Звонить после 9");
    // Both pickers were idle before the typing, so a loading state here could only come from the
    // edit.
    EXPECT_FALSE(screen->customerPicker()->isLoading());
    EXPECT_FALSE(screen->responsiblePicker()->isLoading());

    ASSERT_TRUE(screen->customerPicker()->choose(second));
    // Checked before the wait, because the link has to go together with the old customer and not
    // when the new list arrives. Only the link is dropped: the name and the comment stay as the
    // document's own text.
    EXPECT_EQ(screen->responsibleId(), std::nullopt);
    EXPECT_EQ(screen->field("responsible_person_name")->text(), "Иванов Иван");
    EXPECT_EQ(screen->field("responsible_person_comment")->text(), "Звонить после 9");
    EXPECT_FALSE(screen->button("deleteResponsible")->isVisibleTo(screen));
    ASSERT_TRUE(test::waitUntil([&] { return pickersLoaded(screen); }));
    // The second customer has no responsibles, so a remaining row would have to be left over from
    // the first one.
    EXPECT_TRUE(screen->responsiblePicker()->rows().isEmpty());
    ASSERT_TRUE(screen->saveNow());
    // One choice of customer fills two columns, work_order_customer_id and client_id, with the
    // same id.
    EXPECT_EQ(running.column(id, "work_order_customer_id").toText(), second);
    EXPECT_EQ(running.column(id, "client_id").toText(), second);
    EXPECT_TRUE(running.column(id, "responsible_id").isNull());
    EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "Иванов Иван");
}

// What was typed for the responsible person before the customer is chosen is kept on the screen and in
// the database; an empty field takes the customer's contact, a filled one is only offered it.
TEST(WorkOrderParties, ChoosingTheCustomerKeepsTheTypedResponsibleAndOffersTheContact) {
    // The language only changes the screenshot that is saved; the checks look at names and
    // positions, which are data and read the same in both.
    for (const bool english : {false, true}) {
        test::WorkOrderApp running;
        running.setEnglish(english);
        const QString id = running.newWorkOrder();
        // The contact is part of the client's own record and no row is added to responsibles, so
        // the offer has to be built from the client.
        const QString customer = running.directories().save(
            "clients", RowMap{{"name", QString("ООО Стройка")},
                              {"client_type", "organization"},
                              {"contact_person", QString("Петров Пётр")},
                              {"contact_position", QString("Главный инженер")}});
        WorkOrderBlockEditScreen* screen = ready(running.block(mainInfo(id)));
        ASSERT_NE(screen, nullptr);
        test::typeInto(screen->field("responsible_person_name"), "Сидоров Пётр Ильич");
        test::typeInto(screen->field("responsible_person_position"), "прораб");
        // Puts the typed text into the database before the customer is chosen. The second save
        // would then reveal an overwrite in the columns as well as on the screen.
        ASSERT_TRUE(screen->saveNow());
        ASSERT_TRUE(screen->customerPicker()->choose(customer));
        ASSERT_TRUE(screen->saveNow());
        for (const auto& [key, typed] : {std::pair<QString, QString>{"responsible_person_name", "Сидоров Пётр Ильич"},
                                         {"responsible_person_position", "прораб"}}) {
            EXPECT_EQ(screen->field(key)->text(), typed) << key.toStdString();
            EXPECT_EQ(running.column(id, key).toText(), typed) << key.toStdString();
        }
        EXPECT_EQ(running.column(id, "work_order_customer_id").toText(), customer);
        // Offered, and taken only when the user asks.
        EXPECT_TRUE(running.snackText().contains("Петров Пётр, Главный инженер")) << running.snackText().toStdString();
        test::saveScreenshot(running.app.get(), english ? "work_order_contact_offer_en" : "work_order_contact_offer_ru");
        auto* host = SnackBarHost::of(screen);
        ASSERT_NE(host, nullptr);
        // Stands for pressing the action on the snack bar. Name and position are replaced
        // together, and the typed values are given up only at this point.
        host->triggerAction();
        ASSERT_TRUE(screen->saveNow());
        EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "Петров Пётр");
        EXPECT_EQ(running.column(id, "responsible_person_position").toText(), "Главный инженер");
    }
    // An empty responsible takes the customer's contact at once.
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString customer = running.directories().save(
        "clients", RowMap{{"name", QString("ООО Стройка")}, {"contact_person", QString("Петров Пётр")}});
    WorkOrderBlockEditScreen* screen = ready(running.block(mainInfo(id)));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->customerPicker()->choose(customer));
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "Петров Пётр");
    // No offer is made when the name was empty: there was nothing to protect, so the contact was
    // filled in without asking.
    EXPECT_EQ(running.snackText(), "");
}

// Goes through the refusals of the add button one by one, then a successful add, then a delete
// that is first cancelled and then confirmed. The steps build on each other: the person added in
// the middle is the one deleted at the end.
TEST(WorkOrderParties, ResponsibleActionsCheckTheirInputAndDeleteAsksFirst) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = running.newWorkOrder();
    const QString client = running.client("ООО Северный карьер");
    WorkOrderBlockEditScreen* screen = ready(running.block(mainInfo(id)));
    ASSERT_NE(screen, nullptr);
    // The name is filled in, so the missing customer is the only reason left for refusing.
    screen->setText("responsible_person_name", "Сидоров");
    QTest::mouseClick(screen->button("addResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Select a client first to keep a responsibles list");

    ASSERT_TRUE(screen->customerPicker()->choose(client));
    // Now the customer is there and the name is three blanks, which count as empty. The row count
    // below covers both refused clicks.
    screen->setText("responsible_person_name", "   ");
    QTest::mouseClick(screen->button("addResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Enter a full name first");
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM responsibles"), 0);

    screen->setText("responsible_person_name", "Сидоров Пётр");
    screen->setText("responsible_person_email", "s@example.org");
    QTest::mouseClick(screen->button("addResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Added to responsibles list");
    // Adding also links the new person to the document. The assertion guards the dereference on
    // the next line.
    ASSERT_TRUE(screen->responsibleId().has_value());
    const QString added = *screen->responsibleId();
    EXPECT_EQ(running.directories().byId("responsibles", added)->text("client_id"), client);
    // The link is in the database without a call to saveNow().
    EXPECT_EQ(running.column(id, "responsible_id").toText(), added);

    // The answer is queued before the click, because the question is asked and settled while the
    // click is being handled. That is why the request can be counted right after it.
    dialogs.cancelNext();
    QTest::mouseClick(screen->button("deleteResponsible"), Qt::LeftButton);
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().last().message, "Remove this responsible from the client directory?");
    // After a cancel both the directory row and the link on the screen have to be untouched.
    EXPECT_TRUE(running.directories().byId("responsibles", added).has_value());
    EXPECT_EQ(screen->responsibleId(), added);

    dialogs.confirmNext();
    QTest::mouseClick(screen->button("deleteResponsible"), Qt::LeftButton);
    EXPECT_FALSE(running.directories().byId("responsibles", added).has_value());
    EXPECT_EQ(screen->responsibleId(), std::nullopt);
    // Deleting the person clears the name as well, unlike a change of customer, which drops the
    // link but keeps the text.
    EXPECT_EQ(screen->text("responsible_person_name"), "");
    EXPECT_TRUE(running.column(id, "responsible_id").isNull());
    EXPECT_EQ(running.snackText(), "Responsible deleted");
}

TEST(WorkOrderParties, ReopenedBlockListsTheCustomersResponsiblePersons) {
    test::WorkOrderApp running;
    const QString client = running.client("ООО Северный карьер");
    const QString person = responsible(running, client, "Иванов Иван");
    const QString other = responsible(running, client, "Петров Пётр");
    const QString id = running.newWorkOrder();
    // The customer and the link are stored directly rather than picked, so the screen has to load
    // the list of responsibles from the saved customer when it opens.
    running.documents().autosave(id, {{"client_id", client},
                                      {"work_order_customer_id", client},
                                      {"responsible_id", person},
                                      {"responsible_person_name", QString("Иванов Иван")}});
    WorkOrderBlockEditScreen* screen = ready(running.block(mainInfo(id)));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->responsiblePicker()->isVisibleTo(screen));
    EXPECT_EQ(screen->responsiblePicker()->rows().size(), 2);
    EXPECT_EQ(screen->responsiblePicker()->shownText(), "Иванов Иван");
    // Picking another person replaces the id and the copied name together, again without
    // saveNow().
    ASSERT_TRUE(screen->responsiblePicker()->choose(other));
    EXPECT_EQ(running.column(id, "responsible_id").toText(), other);
    EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "Петров Пётр");
}

TEST(WorkOrderParties, OwnerCopiesTheCustomerAndADerivedClientBecomesTheCustomer) {
    test::WorkOrderApp running;
    const QString client = running.client("АО Горняк");
    const QString id = running.newWorkOrder();
    // Sets up a document that has a client but no customer, and an owner id for which no directory
    // row exists.
    running.documents().autosave(id, {{"client_id", client},
                                      {"work_order_customer_id", SqlValue()},
                                      {"work_order_owner_id", QString("old-owner")}});
    WorkOrderBlockEditScreen* screen = ready(running.block(mainInfo(id)));
    ASSERT_NE(screen, nullptr);
    // With work_order_customer_id empty, the screen falls back to client_id. The column itself
    // receives the value at the save further down.
    EXPECT_EQ(screen->customerId(), client);
    EXPECT_EQ(screen->customerPicker()->shownText(), "АО Горняк");
    EXPECT_EQ(screen->ownerPicker()->shownText(), "Не выбрано");  // a deleted or foreign row shows nothing
    QTest::mouseClick(screen->button("copyFromCustomer"), Qt::LeftButton);
    EXPECT_EQ(screen->ownerId(), client);
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "work_order_customer_id").toText(), client);
    EXPECT_EQ(running.column(id, "work_order_owner_id").toText(), client);

    // Without a customer the copy clears the owner.
    running.documents().autosave(id, {{"client_id", SqlValue()}, {"work_order_customer_id", SqlValue()}});
    // Both columns had to be emptied: with client_id still set, the reopened screen would derive
    // the customer from it again.
    screen = ready(running.block(mainInfo(id)));
    ASSERT_NE(screen, nullptr);
    // The owner outlives the cleared customer, so the empty value after the click can only come
    // from the copy.
    EXPECT_EQ(screen->ownerId(), client);
    QTest::mouseClick(screen->button("copyFromCustomer"), Qt::LeftButton);
    EXPECT_EQ(screen->ownerId(), std::nullopt);
    ASSERT_TRUE(screen->saveNow());
    EXPECT_TRUE(running.column(id, "work_order_owner_id").isNull());
}

TEST(WorkOrderParties, AnEquipmentPickFillsTheMachineAndSavesAtOnce) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    // The model is deliberately blank, to see how the combined type and model column treats an
    // empty part.
    const QString machine =
        running.directories().save("equipment", RowMap{{"name", QString("Погрузчик")},
                                                       {"brand", QString("Ковро")},
                                                       {"equipment_type", QString("Фронтальный погрузчик")},
                                                       {"model", QString("  ")},
                                                       {"serial_number", QString("SN-77")},
                                                       {"operating_hours", QString("1200")}});
    WorkOrderBlockEditScreen* screen =
        ready(running.block("/documents/" + id + "/work-order/block/workOrderMachine"));
    ASSERT_NE(screen, nullptr);
    // There is nothing to edit until a machine is linked; the same button is visible after the
    // pick.
    EXPECT_FALSE(screen->button("equipmentEdit")->isVisibleTo(screen));
    const qint64 rev = running.rev(id);
    ASSERT_TRUE(screen->equipmentPicker()->choose(machine));
    // No pending save and a revision raised by exactly one mean that the pick was stored in a
    // single write, although it fills five of the columns checked below.
    EXPECT_FALSE(screen->hasPendingSave());
    EXPECT_EQ(running.rev(id), rev + 1);
    EXPECT_EQ(running.column(id, "equipment_id").toText(), machine);
    EXPECT_EQ(running.column(id, "work_order_brand").toText(), "Ковро");
    // The model consists of two blanks and is left out, so the type stands alone with no trailing
    // spaces.
    EXPECT_EQ(running.column(id, "work_order_machine_type_model_article").toText(), "Фронтальный погрузчик");
    EXPECT_EQ(running.column(id, "work_order_chassis_or_serial_number").toText(), "SN-77");
    EXPECT_EQ(running.column(id, "work_order_operating_hours").toText(), "1200");
    EXPECT_EQ(screen->field("work_order_brand")->text(), "Ковро");
    EXPECT_TRUE(screen->button("equipmentEdit")->isVisibleTo(screen));
}

TEST(WorkOrderParties, DirectoryButtonsCarryTheReturnAndEncodeTheIds) {
    const QString doc = "doc/1";
    // Each special character would change the address if it were left bare: & ends a query value,
    // / splits a path segment, and + can be read as a space.
    const QString odd = "a&b +1/2";
    // An absent id leads to the form for a new row, a given id to the edit form of that row. The
    // flag adds from=preview. clientId goes along only with new equipment, so the last case passes
    // one and expects it to be absent.
    const struct {
        QString route;
        QString path;
        QStringList query;  // key=value, decoded
    } cases[] = {
        {WorkOrderBlockEditScreen::clientDirectoryRoute(doc, DocumentBlock::workOrderCustomer, false,
                                                        std::nullopt),
         "/directory/clients/new",
         {"returnDocumentId=doc/1", "returnBlock=workOrderCustomer"}},
        {WorkOrderBlockEditScreen::clientDirectoryRoute(doc, DocumentBlock::workOrderOwner, true, odd),
         "/directory/clients/" + odd + "/edit",
         {"returnDocumentId=doc/1", "returnBlock=workOrderOwner", "from=preview"}},
        {WorkOrderBlockEditScreen::equipmentDirectoryRoute(doc, false, std::nullopt, odd),
         "/directory/equipment/new",
         {"returnDocumentId=doc/1", "returnBlock=workOrderMachine", "clientId=" + odd}},
        {WorkOrderBlockEditScreen::equipmentDirectoryRoute(doc, true, std::nullopt, std::nullopt),
         "/directory/equipment/new",
         {"returnDocumentId=doc/1", "returnBlock=workOrderMachine", "from=preview"}},
        {WorkOrderBlockEditScreen::equipmentDirectoryRoute(doc, true, QString("eq 1"), odd),
         "/directory/equipment/eq 1/edit",
         {"returnDocumentId=doc/1", "returnBlock=workOrderMachine", "from=preview"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.route.toStdString());
        const RouteLocation location = RouteLocation::parse(row.route);
        // The segments are already decoded, so they are joined and compared with the plain path
        // without its leading slash: clients, then a&b +1/2, then edit.
        EXPECT_EQ(location.segments().join('/'), row.path.mid(1));
        QStringList query;
        // Keys are taken from the raw query in their order of appearance and values from the
        // parser, so both order and decoding are compared. A bare & inside an id would split here:
        // clientId=a would be followed by a stray second key. A key that the parser does not find
        // shows up as a question mark.
        for (const QString& pair : row.route.section('?', 1).split('&', Qt::SkipEmptyParts)) {
            const QString key = pair.section('=', 0, 0);
            query << key + "=" + location.queryParameter(key).value_or("?");
        }
        EXPECT_EQ(query, row.query);
    }
}

TEST(WorkOrderParties, TheEquipmentCreateButtonPassesTheOwnerBeforeTheCustomer) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString customer = running.client("Заказчик");
    const QString owner = running.client("Владелец");
    // Both parties are set, to different clients; with only one of them the test could not tell
    // which is preferred.
    running.documents().autosave(id, {{"work_order_customer_id", customer}, {"work_order_owner_id", owner}});
    WorkOrderBlockEditScreen* screen =
        ready(running.block("/documents/" + id + "/work-order/block/workOrderMachine"));
    ASSERT_NE(screen, nullptr);
    // The machine block knows the parties from the record it loaded.
    QTest::mouseClick(screen->button("equipmentCreate"), Qt::LeftButton);
    // The location is parsed first, so the checks do not depend on the order or the encoding of
    // the parameters.
    const RouteLocation there = RouteLocation::parse(running.router().currentLocation());
    EXPECT_EQ(there.path(), "/directory/equipment/new");
    EXPECT_EQ(there.queryParameter("clientId"), owner);
    EXPECT_EQ(there.queryParameter("returnBlock"), "workOrderMachine");
}
