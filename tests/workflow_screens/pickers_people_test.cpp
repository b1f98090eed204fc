/*
 * Tests how the block editors choose, add and delete directory records, and what each choice
 * writes into the document. A document keeps both a link to a record, such as responsible_id, and
 * its own copy of the person's texts, so many tests check the column and the field on the screen
 * together. Rows are saved and linked before a screen opens; pickers that load in the background
 * are awaited before a choice, and saveNow stores pending edits before columns are read. The
 * DirectoryPicker test runs the widget alone in a plain window, without any editor.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

// Returns null if the editor does not open or load, for the caller to assert on. It does not wait
// for the layout; a test that measures scrolling has to do that itself.
DocumentBlockEditScreen* openBlock(test::WorkflowApp& running, const QString& location) {
    auto* screen = running.open<DocumentBlockEditScreen>(location);
    if (screen == nullptr ||
        !test::waitUntil([&] { return screen->isLoaded() && screen->navBar() != nullptr; })) {
        return nullptr;
    }
    return screen;
}

// Saves a client and returns its id. The row has no contact person, so choosing this client brings
// no contact details into the document.
QString client(test::WorkflowApp& running, const QString& name) {
    return running.repos().directories().save("clients",
                                              RowMap{{"name", name}, {"client_type", "organization"}});
}

// Saves a person belonging to the given client and returns the new id. The position is the same
// for everyone, so a test can tell whether it stayed in the document.
QString responsible(test::WorkflowApp& running, const QString& clientId, const QString& name) {
    return running.repos().directories().save(
        "responsibles",
        RowMap{{"client_id", clientId}, {"full_name", name}, {"position", "Механик"}, {"phone", "+7 901"}});
}

const QStringList kResponsibleColumns = {"responsible_person_name", "responsible_person_position",
                                         "responsible_person_phone", "responsible_person_email",
                                         "responsible_person_comment"};

}  // namespace

// Starts from a document linked to the first client and to that client's person, chooses the same
// client again, then another one, and compares the stored columns after each choice.
TEST(BlockEditorPickers, AnotherClientUnlinksTheResponsibleButKeepsWhatWasTypedAndTheSameClientWritesNothing) {
    test::WorkflowApp running;
    const QString first = client(running, "ООО Первый");
    const QString second = client(running, "ООО Второй");
    const QString person = responsible(running, first, "Сидоров С.С.");
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    // The link and the copied texts are stored side by side, as they would stand after the person
    // had been chosen.
    running.documents().autosave(id, {{"client_id", first},
                                      {"responsible_id", person},
                                      {"responsible_person_name", QString("Сидоров С.С.")},
                                      {"responsible_person_position", QString("Механик")}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/client");
    ASSERT_NE(screen, nullptr);
    auto* picker = screen->findChild<DirectoryPicker*>("directoryPicker");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
    EXPECT_EQ(picker->currentId(), first);
    EXPECT_EQ(picker->shownText(), "ООО Первый");
    auto* responsibles = screen->findChild<DirectoryPicker*>("responsiblePicker");
    ASSERT_NE(responsibles, nullptr);
    EXPECT_EQ(responsibles->currentId(), person);
    EXPECT_EQ(responsibles->shownText(), "Сидоров С.С.");

    qint64 rev = running.rev(id);
    ASSERT_TRUE(picker->choose(first));
    // An unchanged revision proves more than equal values would: choosing the current client must
    // not write the document at all.
    EXPECT_EQ(running.rev(id), rev);
    EXPECT_EQ(running.column(id, "responsible_id").toText(), person);

    // Looked up and awaited again, so that the next choice is made on loaded rows whatever the
    // first one set off.
    picker = screen->findChild<DirectoryPicker*>("directoryPicker");
    ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
    ASSERT_TRUE(picker->choose(second));
    // The revision rises by exactly one, so the new client and the removed link are stored
    // together. No revision pairs the second client with the first client's person.
    EXPECT_EQ(running.rev(id), rev + 1);
    EXPECT_EQ(running.column(id, "client_id").toText(), second);
    EXPECT_TRUE(running.column(id, "responsible_id").isNull());
    // The person stays as it stood: no longer the first client's directory row, but nothing typed is lost.
    EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "Сидоров С.С.");
    EXPECT_EQ(running.column(id, "responsible_person_position").toText(), "Механик");
    // The section, the same widgets updated in place, now lists the new client's (no) responsible persons.
    EXPECT_EQ(screen->findChild<DirectoryPicker*>("responsiblePicker"), responsibles);
    ASSERT_TRUE(test::waitUntil([&] { return responsibles->isVisible() && responsibles->rows().isEmpty(); }));
    // The picker has no current id at all, matching the NULL in the column, while the name field
    // still shows the typed text.
    EXPECT_EQ(responsibles->currentId(), std::nullopt);
    EXPECT_EQ(screen->field("responsible_person_name")->text(), "Сидоров С.С.");
}

// A responsible person typed before the client is chosen stays, on the screen and stored; empty fields take
// the client's contact person and the contact that differs from what was typed is offered, not imposed.
TEST(BlockEditorPickers, ChoosingTheClientKeepsATypedResponsibleAndOffersTheClientsContact) {
    for (const bool english : {false, true}) {
        test::WorkflowApp running;
        running.setEnglish(english);
        // Saved directly and not through the client helper, because this test needs a client with
        // a contact person and position.
        const QString clientId = running.repos().directories().save(
            "clients", RowMap{{"name", QString("ООО Стройка")},
                              {"client_type", "organization"},
                              {"contact_person", QString("Петров Пётр")},
                              {"contact_position", QString("Директор")}});
        const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
        DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/client");
        ASSERT_NE(screen, nullptr);
        test::typeInto(screen->field("responsible_person_name"), "Сидоров Пётр Ильич");
        // The typed name has to reach the database before the client is chosen, so that the choice
        // meets a stored name and could overwrite it. No explicit save is needed; the editor
        // stores it by itself.
        ASSERT_TRUE(test::waitUntil([&] {
            return running.column(id, "responsible_person_name").toText() == "Сидоров Пётр Ильич";
        }));
        auto* picker = screen->findChild<DirectoryPicker*>("directoryPicker");
        ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
        ASSERT_TRUE(picker->choose(clientId));
        running.settle();
        EXPECT_EQ(running.column(id, "client_id").toText(), clientId);
        EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "Сидоров Пётр Ильич");
        EXPECT_EQ(screen->field("responsible_person_name")->text(), "Сидоров Пётр Ильич");
        // The empty position took the client's; the name that differs is offered.
        EXPECT_EQ(running.column(id, "responsible_person_position").toText(), "Директор");
        EXPECT_EQ(screen->field("responsible_person_position")->text(), "Директор");
        // Only the contact's name is looked for, so the same check holds for the wording of both
        // languages.
        EXPECT_TRUE(running.snackText().contains("Петров Пётр")) << running.snackText().toStdString();
        test::saveScreenshot(running.app.get(), english ? "block_client_contact_offer_en"
                                                        : "block_client_contact_offer_ru");
    }
}

// Checks first the function that builds the route, then the button that uses it. The return
// parameters let the directory form find its way back to the document and block.
TEST(BlockEditorPickers, DirectoryLinksCarryTheDocumentTheBlockThePreviewAndTheClient) {
    EXPECT_EQ(DocumentBlockEditScreen::directoryRoute("equipment", std::nullopt, "D",
                                                      DocumentBlock::equipment, false, "C"),
              "/directory/equipment/new?returnDocumentId=D&returnBlock=equipment&clientId=C");
    EXPECT_EQ(DocumentBlockEditScreen::directoryRoute("equipment", std::nullopt, "D",
                                                      DocumentBlock::equipment, true, "C"),
              "/directory/equipment/new?returnDocumentId=D&returnBlock=equipment&from=preview&clientId=C");
    // Without a client the parameter is left out altogether, not passed empty.
    EXPECT_EQ(DocumentBlockEditScreen::directoryRoute("equipment", std::nullopt, "D",
                                                      DocumentBlock::equipment, false, std::nullopt),
              "/directory/equipment/new?returnDocumentId=D&returnBlock=equipment");
    // With a record id the route leads to that record's edit form instead of a new one. The client
    // id is passed in here too, but a client's own route does not carry it.
    EXPECT_EQ(DocumentBlockEditScreen::directoryRoute("clients", QString("R1"), "D", DocumentBlock::client,
                                                      false, "C"),
              "/directory/clients/R1/edit?returnDocumentId=D&returnBlock=client");

    test::WorkflowApp running;
    const QString clientId = client(running, "ООО Техника");
    const QString id = running.repos().documentCreation().create(DocumentType::inspectionAct);
    // No equipment row has this id, so the document points at a record the directory does not
    // hold.
    running.documents().autosave(id, {{"client_id", clientId}, {"equipment_id", QString("gone")}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/equipment");
    ASSERT_NE(screen, nullptr);
    // A chosen row that is gone: no current entry, but its editor is still offered.
    auto* picker = screen->findChild<DirectoryPicker*>("directoryPicker");
    ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
    EXPECT_EQ(picker->currentRow(), nullptr);
    EXPECT_EQ(picker->shownText(), "Не выбрано");
    ASSERT_NE(screen->findChild<QPushButton*>("editSelectedRecord"), nullptr);
    // The new record is tied to the document's client through clientId. The route has no
    // from=preview, since this editor was not opened from the preview.
    QTest::mouseClick(screen->findChild<QPushButton*>("createInDirectory"), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/directory/equipment/new?returnDocumentId=" + id +
                                                      "&returnBlock=equipment&clientId=" + clientId);
}

// Takes one document through a kind known only to itself, a kind added to the directory, a
// built-in one and a deleted one, checking after each step what is stored.
TEST(BlockEditorPickers, RepairObjectKinds) {
    test::WorkflowApp running;
    // Stands in for the dialogs a user would answer. Each answer is queued before the click that
    // asks for it, because the result is read right after that click.
    test::ScriptedDialogs dialogs;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    // This kind exists only as text in the document; no directory row is saved for it.
    running.documents().autosave(id, {{"repair_object_type", QString("custom")},
                                      {"repair_object_custom_type", QString("Гидроаккумулятор")}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/repairObject");
    ASSERT_NE(screen, nullptr);
    auto* kinds = screen->findChild<ChoiceList*>("repairObjectType");
    ASSERT_NE(kinds, nullptr);
    ASSERT_FALSE(kinds->entries().isEmpty());
    // The list offers the document's own kind as its first entry, so opening the editor does not
    // lose it.
    EXPECT_EQ(kinds->entries().first().label, "Гидроаккумулятор");
    // The custom: prefix followed by the name keeps such a kind apart from built-in values like
    // gearbox.
    EXPECT_EQ(kinds->currentValue(), "custom:Гидроаккумулятор");
    // The kind has no directory row behind it, so there is nothing to delete.
    EXPECT_FALSE(screen->findChild<QToolButton*>("deleteRepairObjectType")->isEnabled());

    // A new kind is stored in the directory and chosen.
    dialogs.answerNext(QString("  Насос-дозатор "));
    // The answer has blanks around the name, and the query finds it without them: the name is
    // trimmed before it is stored.
    QTest::mouseClick(screen->findChild<QToolButton*>("addRepairObjectType"), Qt::LeftButton);
    EXPECT_EQ(running.db()
                  ->queryValue("SELECT COUNT(*) FROM repair_object_types WHERE name = 'Насос-дозатор' "
                               "AND deleted_at IS NULL")
                  .toInt64(),
              1);
    // Writes pending edits at once, so the columns can be read on the next lines without waiting
    // for the autosave.
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "repair_object_type").toText(), "custom");
    EXPECT_EQ(running.column(id, "repair_object_custom_type").toText(), "Насос-дозатор");

    // Choosing a built-in kind empties the custom name.
    kinds = screen->findChild<ChoiceList*>("repairObjectType");
    // Kept in a local because begin and end must come from the same list; two separate calls could
    // return two copies.
    const auto entries = kinds->entries();
    const auto builtin = std::find_if(entries.begin(), entries.end(),
                                      [](const ChoiceList::Entry& e) { return e.value == "gearbox"; });
    ASSERT_NE(builtin, entries.end());
    ASSERT_TRUE(kinds->choose("gearbox"));
    ASSERT_TRUE(screen->saveNow());
    // The type column now holds the built-in value itself. The custom name must be emptied with
    // it, or the document would carry two kinds.
    EXPECT_EQ(running.column(id, "repair_object_type").toText(), "gearbox");
    EXPECT_EQ(running.column(id, "repair_object_custom_type").toText(), "");

    // Deleting the chosen kind asks in Russian and empties the choice.
    dialogs.confirmNext();
    auto* remove = screen->findChild<QToolButton*>("deleteRepairObjectType");
    // A built-in kind can be deleted as well, unlike the one above that existed only in the
    // document.
    ASSERT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_FALSE(dialogs.requests().isEmpty());
    // Only the start of the question is compared, which is enough to tell its language; the name
    // of the kind follows the opening quote.
    EXPECT_TRUE(dialogs.requests().last().message.startsWith("Удалить «"))
        << dialogs.requests().last().message.toStdString();
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "repair_object_type").toText(), "");
}

// Segment 0 stores agreed, segment 1 disagreed and segment 2 an empty status. The comment belongs
// to disagreement only, so it is shown, hidden and emptied along with the choice.
TEST(BlockEditorPickers, DisagreedShowsTheCommentAndAgreedEmptiesIt) {
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/agreement");
    ASSERT_NE(screen, nullptr);
    auto* choice = screen->findChild<SegmentedButton*>("agreementChoice");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->selectedIndex(), 2);  // Not selected
    ASSERT_NE(screen->field("agreement_comment"), nullptr);
    // The field is there from the start and only hidden. isHidden reads the widget's own state,
    // whereas isVisible would also depend on its parents.
    EXPECT_TRUE(screen->field("agreement_comment")->isHidden());
    // All segments are parts of one widget, so the click is aimed at the middle of the wanted
    // segment's rectangle.
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->segmentRect(1).center());
    EXPECT_FALSE(screen->field("agreement_comment")->isHidden());
    test::typeText(screen->field("agreement_comment")->editor(), "Не согласен со сроками");
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "agreement_status").toText(), "disagreed");
    EXPECT_EQ(running.column(id, "agreement_comment").toText(), "Не согласен со сроками");

    choice = screen->findChild<SegmentedButton*>("agreementChoice");
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->segmentRect(0).center());
    EXPECT_TRUE(screen->field("agreement_comment")->isHidden());
    // The field is emptied at the click, before any save, so the hidden field cannot bring the old
    // comment back into the document.
    EXPECT_EQ(screen->field("agreement_comment")->text(), "");
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "agreement_status").toText(), "agreed");
    EXPECT_EQ(running.column(id, "agreement_comment").toText(), "");
    choice = screen->findChild<SegmentedButton*>("agreementChoice");
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->segmentRect(2).center());
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "agreement_status").toText(), "");
}

// Presses the button first without a name, then with one, and finally deletes the person,
// following the messages, the directory table and the document at each step.
TEST(BlockEditorPeople, AddingAResponsibleNeedsANameAndThenLinksTheNewRow) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString clientId = client(running, "ООО Клиент");
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(id, {{"client_id", clientId}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/responsiblePerson");
    ASSERT_NE(screen, nullptr);
    // The name is still empty. The press must only explain what is needed and leave the table
    // without rows.
    QTest::mouseClick(screen->findChild<QPushButton*>("addResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Enter a full name first");
    EXPECT_EQ(running.db()->queryValue("SELECT COUNT(*) FROM responsibles").toInt64(), 0);

    test::typeText(screen->field("responsible_person_name")->editor(), "kuznetsov k.k.");
    test::typeText(screen->field("responsible_person_phone")->editor(), "+7 902");
    QTest::mouseClick(screen->findChild<QPushButton*>("addResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Added to responsibles list");
    const auto rows = running.db()->query("SELECT id, client_id, full_name, phone FROM responsibles");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("client_id"), clientId);
    // Typed in lower case to show the correction: the first letter of each word is raised, while
    // the k after the dot is not, so "kuznetsov k.k." becomes "Kuznetsov K.k.".
    EXPECT_EQ(rows[0].text("full_name"), "Kuznetsov K.k.");
    // Adding also chooses: the document is linked to the new row, and the picker below lists it
    // and shows it as current.
    EXPECT_EQ(running.column(id, "responsible_id").toText(), rows[0].text("id"));
    EXPECT_EQ(running.column(id, "responsible_person_phone").toText(), "+7 902");
    auto* list = screen->findChild<DirectoryPicker*>("responsiblePicker");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentId(), rows[0].text("id"));
    EXPECT_EQ(list->rows().size(), 1);
    // Contacts are not available on this desktop.
    auto* contacts = screen->findChild<QToolButton*>("contacts_responsible_person_phone");
    ASSERT_NE(contacts, nullptr);
    QTest::mouseClick(contacts, Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Contacts are unavailable");

    // Deleting the chosen responsible empties the person in the document.
    test::ScriptedDialogs dialogs;
    dialogs.confirmNext();
    QTest::mouseClick(screen->findChild<QPushButton*>("deleteResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Responsible deleted");
    // Deleting the person clears the link and the name. This differs from choosing another client,
    // which removes the link but keeps the texts.
    EXPECT_TRUE(running.column(id, "responsible_id").isNull());
    EXPECT_EQ(running.column(id, "responsible_person_name").toText(), "");
}

// The picker is hidden and a label asks for a client instead, but the add button still answers.
// The name is empty here too, so the message shows that the missing client is reported before the
// missing name.
TEST(BlockEditorPeople, WithoutAClientTheSectionAsksForOneFirst) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/responsiblePerson");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->findChild<DirectoryPicker*>("responsiblePicker")->isHidden());
    ASSERT_NE(screen->findChild<QLabel*>("selectClientFirst"), nullptr);
    EXPECT_FALSE(screen->findChild<QLabel*>("selectClientFirst")->isHidden());
    QTest::mouseClick(screen->findChild<QPushButton*>("addResponsible"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Select a client first to keep a responsibles list");
}

// Chooses a saved employee of the document's company, then adds another one by name from the same
// form.
TEST(BlockEditorPeople, EmployeesOfTheCompanyAreChosenAndAdded) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString company = running.repos().directories().save("companies", RowMap{{"name", "ООО Сервис"}});
    const QString employee = running.repos().directories().save(
        "employees", RowMap{{"company_id", company}, {"full_name", "Иванов И.И."}, {"position", "Инженер"}});
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    // The employee was saved under this company, so the document has to point at it for the picker
    // to list that person.
    running.documents().autosave(id, {{"company_id", company}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/employee");
    ASSERT_NE(screen, nullptr);
    auto* list = screen->findChild<DirectoryPicker*>("employeePicker");
    ASSERT_NE(list, nullptr);
    // There is no wait for loading: the employee rows are already in the picker when openBlock
    // returns.
    ASSERT_TRUE(list->choose(employee));
    EXPECT_EQ(running.column(id, "employee_id").toText(), employee);
    EXPECT_EQ(running.column(id, "employee_name").toText(), "Иванов И.И.");
    // The saved employee has no email, so the document's email is empty after the choice.
    EXPECT_EQ(running.column(id, "employee_email").toText(), "");

    screen->setText("employee_name", "Смирнов С.С.");
    QTest::mouseClick(screen->findChild<QPushButton*>("addEmployee"), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Added to employees directory");
    // The added person joins the directory without becoming the primary employee.
    EXPECT_EQ(
        running.db()
            ->queryValue("SELECT COUNT(*) FROM employees WHERE full_name = 'Смирнов С.С.' AND is_primary = 0")
            .toInt64(),
        1);
    // The document has moved off the employee chosen before, so its link no longer disagrees with
    // the new name.
    EXPECT_NE(running.column(id, "employee_id").toText(), employee);
}

// Saves sixteen images: four blocks in two languages and two themes, with names such as
// block_editor_client_ru_light. Only the opening of each block is asserted.
TEST(BlockEditorScreens, Screenshots) {
    for (bool english : {false, true}) {
        for (bool dark : {false, true}) {
            test::WorkflowApp running(900, 1000);
            running.setEnglish(english);
            running.setDark(dark);
            const QString clientId = client(running, "ООО Ромашка");
            responsible(running, clientId, "Сидоров Сергей Сергеевич");
            const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
            // Fills fields of all four blocks, so the pictures show forms in use. The disagreed
            // status matters for the last one, since the comment field is hidden without it.
            running.documents().autosave(id, {{"client_id", clientId},
                                              {"employee_name", QString("Иванов Иван")},
                                              {"external_employee_name", QString("Петров Пётр")},
                                              {"repair_object_type", QString("hydraulic_cylinder")},
                                              {"repair_object_name", QString("ГЦ-80.50.900")},
                                              {"agreement_status", QString("disagreed")},
                                              {"agreement_comment", QString("Сроки не согласованы")}});
            const QString suffix =
                QStringLiteral("%1_%2").arg(english ? "en" : "ru", dark ? "dark" : "light");
            for (const char* block : {"client", "employee", "repairObject", "agreement"}) {
                ASSERT_NE(openBlock(running, "/documents/" + id + "/block/" + block), nullptr) << block;
                QTest::qWait(40);
                test::saveScreenshot(
                    running.app.get(),
                    QStringLiteral("block_editor_%1_%2").arg(QString::fromLatin1(block), suffix));
            }
        }
    }
}

// Follows one picker through loading, choosing by typed text, dropping text that matches nothing,
// and a load overtaken by rows set directly.
TEST(DirectoryPicker, LoadsOffTheUiThreadAndChoosesByTypingPartOfATitle) {
    test::WorkflowApp running;
    client(running, "ООО Первый");
    const QString second = client(running, "ООО Второй");
    client(running, "ИП Третьяков");

    // The picker and the line edit are children of this window, which deletes them when the test
    // ends.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* picker = new DirectoryPicker("Выберите запись", "Не выбрано", &window);
    auto* elsewhere = new QLineEdit(&window);
    layout->addWidget(picker);
    layout->addWidget(elsewhere);
    QStringList chosen;
    // Records every signal, so the test can tell a single choice from none or a repeated one.
    QObject::connect(picker, &DirectoryPicker::chosen, [&](const QString& id) { chosen << id; });
    // Set before loading and matching none of the three clients, to see whether the load changes
    // the choice.
    picker->setCurrentId(QString("gone"));
    picker->load(running.repos(), "clients");
    // Nothing has run the event loop since load was called, so the picker must still be loading
    // and empty; a load done on the spot would fail here.
    EXPECT_TRUE(picker->isLoading());
    EXPECT_TRUE(picker->rows().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
    EXPECT_EQ(picker->rows().size(), 3);
    // A chosen row that is not listed stays chosen, and the box shows the placeholder.
    EXPECT_EQ(picker->currentId(), "gone");
    EXPECT_EQ(picker->shownText(), "Не выбрано");
    // Loading is not a choice by the user and must not announce one.
    EXPECT_TRUE(chosen.isEmpty());

    window.show();
    // The clicks, the focus and the popup below need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLineEdit* box = picker->comboBox()->lineEdit();
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return box->hasFocus(); }));
    // Lower-case letters from the middle of "ООО Второй": the match ignores case and need not
    // start the title. Of the three clients only this one contains them, so one completion is
    // expected.
    test::typeText(box, "втор");
    QCompleter* completer = picker->comboBox()->completer();
    ASSERT_TRUE(test::waitUntil([&] { return completer->popup()->isVisible(); }));
    EXPECT_EQ(completer->completionCount(), 1);
    // The keys go to the popup, which has the input while it is open: Down marks the only match
    // and Return accepts it.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList{second});
    EXPECT_EQ(picker->currentId(), second);
    EXPECT_EQ(box->text(), "ООО Второй");

    // Text that matches nothing is dropped when the box loses focus; the choice stays.
    QTest::mouseClick(box, Qt::LeftButton);
    // The old title is selected first, so that the typing replaces it instead of being added to
    // it.
    box->selectAll();
    test::typeText(box, "нет такого");
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return elsewhere->hasFocus(); }));
    EXPECT_EQ(box->text(), "ООО Второй");
    // Still one signal: putting the title back is not a new choice.
    EXPECT_EQ(chosen, QStringList{second});

    // Rows set by the screen win over a load still in flight.
    picker->load(running.repos(), "clients");
    // Sets an empty list while the load that would bring three clients is under way.
    picker->setRows({});
    // Once no thread is active the late result has been produced, and processing events gives it
    // the chance to arrive. Only then does an empty list prove that it was discarded.
    ASSERT_TRUE(test::waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(picker->rows().isEmpty());
    EXPECT_FALSE(picker->isLoading());
}

// A choice updates the sections in place: the same form, scrolled where it was, the focus kept.
TEST(BlockEditorPeople, AChoiceKeepsTheFormItsScrollAndTheFocus) {
    // Small enough for the form to need scrolling; the check for a range above 100 makes sure
    // there is a position to lose.
    test::WorkflowApp running(600, 460);
    const QString clientId = client(running, "ООО Клиент");
    const QString person = responsible(running, clientId, "Сидоров С.С.");
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(id, {{"client_id", clientId}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/client");
    ASSERT_NE(screen, nullptr);
    // Focus is only kept in an active window, so the app's window is made active before the field
    // is focused.
    QApplication::setActiveWindow(running.app.get());
    auto* body = screen->findChild<QScrollArea*>("blockEditorBody");
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(test::waitUntilLaidOut(screen, body));
    ASSERT_GT(body->verticalScrollBar()->maximum(), 100) << "the editor must scroll for this test";
    // A QPointer turns null when its widget is deleted, so the checks below can tell a kept field
    // from a rebuilt one without touching freed memory.
    QPointer<FormTextField> comment = screen->field("responsible_person_comment");
    comment->plainTextEdit()->setFocus();
    // Done after focusing, so that any scrolling the focus causes cannot change the position noted
    // on the next line.
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum() / 2);
    const int scrolled = body->verticalScrollBar()->value();

    auto* responsibles = screen->findChild<DirectoryPicker*>("responsiblePicker");
    // The choice writes into several fields of this section at once, which is when a form built
    // anew would lose the scroll and the focus.
    ASSERT_TRUE(responsibles->choose(person));
    QCoreApplication::processEvents();
    EXPECT_EQ(running.column(id, "responsible_id").toText(), person);
    EXPECT_EQ(screen->findChild<QScrollArea*>("blockEditorBody"), body);
    EXPECT_EQ(body->verticalScrollBar()->value(), scrolled);
    ASSERT_FALSE(comment.isNull());
    // Being alive is not enough: the editor must still use this very widget for the column.
    EXPECT_EQ(screen->field("responsible_person_comment"), comment.data());
    EXPECT_TRUE(comment->plainTextEdit()->hasFocus());
    EXPECT_EQ(screen->field("responsible_person_name")->text(), "Сидоров С.С.");
    // With a person from the directory now linked, the button for updating that record has to be
    // on offer.
    EXPECT_FALSE(screen->findChild<QPushButton*>("updateResponsible")->isHidden());
}
