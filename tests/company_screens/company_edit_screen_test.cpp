/*
 * Drives the company editor through its fields and buttons, and checks each outcome in the
 * database, the logo folder, the snack bar and the router location. A test builds its own
 * application, seeds rows where it needs them, opens the editor and runs actions through the
 * helpers that wait for them to end. Saving with the save button or opening an employee leaves the
 * editor, while making a company active or changing its logo keeps it open. After leaving, a test
 * has to open the editor again and use the new pointer.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "company_app.h"
#include "support/widget_wait.h"
#include "core/widgets/app_list_card.h"
#include "features/company_branding/presentation/company_logo_preview.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/spinner_button.h"

using namespace tobrin;

namespace {

const QString kInnWarning = "ИНН, похоже, введён с ошибкой — проверьте номер.";

// Reads the raw row, for columns such as is_active and logo_type, whose stored form the profile
// object does not show. The id must exist, as the result is dereferenced unchecked.
SqlRow companyRow(test::CompanyApp& running, const QString& id) {
    return *running.db()->queryOne("SELECT * FROM companies WHERE id = ?", {id});
}

}  // namespace

// Fills the form of a company that has no id yet, makes it active, then saves again. The first
// action has to create both the company and its primary employee; the second has to find those
// same rows.
TEST(CompanyEditScreen, ANewCompanyBecomesActiveAndThenListsItsEmployees) {
    test::CompanyApp running;
    CompanyEditScreen* screen = running.openEditor();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field("brand_primary_color")->text(), "#071B3A");
    EXPECT_EQ(screen->field("brand_accent_color")->text(), "#1E88E5");
    ASSERT_NE(screen->saveFirstLabel(), nullptr);
    EXPECT_EQ(screen->saveFirstLabel()->text(), "Сначала сохраните компанию, чтобы добавлять сотрудников");
    EXPECT_EQ(screen->addEmployeeButton(), nullptr);
    EXPECT_EQ(screen->logoTypeLabel()->text(), "Тип логотипа не определен");
    ASSERT_NE(screen->recommendedSizesLabel(), nullptr);
    EXPECT_EQ(screen->logoButton()->idleText(), "Загрузить логотип");
    EXPECT_EQ(screen->deleteLogoButton(), nullptr);

    running.type(screen, "name", "  ООО Ромашка  ");
    running.type(screen, "emp_full_name", "Иванов Иван");
    running.type(screen, "emp_position", "Инженер");
    // The checks sit inside the callback because the busy state lasts only until the action ends,
    // and act returns after that.
    ASSERT_TRUE(running.act(screen, [&] {
        screen->makeActiveButton()->click();
        EXPECT_TRUE(screen->isBusy());
        EXPECT_FALSE(screen->saveButton()->isEnabled());
        screen->save();  // ignored while busy
    }));
    // One finished action, although two were asked for: the save called during the first was
    // dropped, not queued.
    EXPECT_EQ(screen->finishedActions(), 1);
    ASSERT_TRUE(screen->companyId().has_value());
    EXPECT_EQ(running.companies(), 1);
    const SqlRow row = companyRow(running, *screen->companyId());
    EXPECT_EQ(row.text("name"), "ООО Ромашка");
    EXPECT_EQ(row.int64("is_active"), 1);
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/new");  // make active stays
    EXPECT_EQ(screen->saveFirstLabel(), nullptr);
    ASSERT_NE(screen->addEmployeeButton(), nullptr);
    EXPECT_TRUE(screen->employeeCards().isEmpty());  // the primary employee is not listed
    const auto primary = running.repos().directories().primaryEmployee(*screen->companyId());
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(primary->text("full_name"), "Иванов Иван");
    EXPECT_EQ(primary->text("position"), "Инженер");

    // The next save updates the same rows and leaves for the list.
    running.type(screen, "emp_position", "Главный инженер");
    ASSERT_TRUE(running.press(screen, screen->saveButton()));
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies");
    EXPECT_EQ(running.companies(), 1);
    // Still one employee, so the new position changed the existing primary row instead of adding a
    // second one.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM employees"), 1);
    EXPECT_EQ(running.repos().directories().primaryEmployee(row.text("id"))->text("position"),
              "Главный инженер");
}

TEST(CompanyEditScreen, ABlankNameIsASaveErrorAndStoresNothing) {
    test::CompanyApp running;
    CompanyEditScreen* screen = running.openEditor();
    ASSERT_NE(screen, nullptr);
    // Spaces only: the name is trimmed before it is judged, so this counts as blank. The employee
    // typed below must not be stored either, since there is no company to own it.
    running.type(screen, "name", "   ");
    running.type(screen, "emp_full_name", "Иванов Иван");
    ASSERT_TRUE(running.press(screen, screen->saveButton()));
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    EXPECT_EQ(running.companies(), 0);
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM employees"), 0);
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/new");
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    EXPECT_EQ(running.errorLogs(), 0);  // the company screens show, they do not log

    // Opening an employee of a company whose first save fails stays here.
    ASSERT_TRUE(running.act(screen, [&] { screen->openEmployee(std::nullopt); }));
    // Had the save succeeded, the location would now be the employee form. Staying here keeps the
    // typed text.
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/new");
}

TEST(CompanyEditScreen, AWrongInnOnlyWarnsAndIsSaved) {
    test::CompanyApp running;
    CompanyEditScreen* screen = running.openEditor();
    ASSERT_NE(screen, nullptr);
    running.type(screen, "name", "ООО Ромашка");
    // The spaces are trimmed, and the number ends up in both inn and registration_number, as the
    // query below checks.
    running.type(screen, "inn", " 123 ");
    ASSERT_TRUE(running.act(screen, [&] {
        // The warning is there as soon as the click returns, so it is read here, before the save
        // ends and the editor is left.
        screen->saveButton()->click();
        EXPECT_EQ(running.snackText(), kInnWarning);
    }));
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies");
    EXPECT_EQ(
        running.count("SELECT COUNT(*) FROM companies WHERE inn = '123' AND registration_number = '123'"), 1);

    // A valid number, or none, warns nobody.
    const QString id = running.repos().companies().list().front().id;
    // 7707083893 passes the INN check: the weights 2, 4, 10, 3, 5, 9, 4, 6, 8 on its first nine
    // digits give 267, the remainder by 11 is 3, and 3 is the last digit.
    for (const char* inn : {"7707083893", ""}) {
        // Clears the snack left by the previous save; the empty text expected below would
        // otherwise fail on an old message.
        running.app->findChild<SnackBarHost*>()->hideCurrent();
        CompanyEditScreen* again = running.openEditor(id);
        ASSERT_NE(again, nullptr);
        running.type(again, "inn", inn);
        ASSERT_TRUE(running.press(again, again->makeActiveButton()));
        EXPECT_EQ(running.snackText(), "") << inn;
    }
}

TEST(CompanyEditScreen, PickingLogosStoresThemAndTellsWhatWentWrong) {
    test::CompanyApp running;
    // The INN, address and active flag are set here so that the logo saves below have something to
    // lose.
    const QString id = running.addCompany("ООО Ромашка", QString("7707083893"), QString("Москва"), true);
    CompanyEditScreen* screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);

    // A GIF is refused by its name, whatever it holds; nothing is stored.
    running.panelAnswers(
        {running.bytesFile("logo.gif", test::encodeImage(test::logoImage(600, 600), "png"))});
    ASSERT_TRUE(running.press(screen, screen->logoButton()));
    EXPECT_EQ(running.snackText(), "Поддерживаются только PNG, JPG и JPEG");
    EXPECT_FALSE(QFileInfo::exists(running.repos().logoStorage().logoFolder(id)));

    // A small PNG is stored with a warning; the buttons then offer to replace and delete it.
    running.panelAnswers(
        {running.bytesFile("small.png", test::encodeImage(test::logoImage(300, 300), "png"))});
    ASSERT_TRUE(running.press(screen, screen->logoButton()));
    EXPECT_EQ(running.snackText(), "Логотип меньше рекомендуемого размера, но сохранен.");
    EXPECT_EQ(screen->logoButton()->idleText(), "Заменить логотип");
    EXPECT_EQ(screen->deleteLogoButton()->idleText(), "Удалить логотип");
    EXPECT_EQ(screen->logoTypeLabel()->text(), "Квадратный логотип");
    EXPECT_EQ(screen->recommendedSizesLabel(), nullptr);
    const CompanyProfile stored = *running.repos().companies().byId(id);
    ASSERT_TRUE(stored.logoOptimizedPath.has_value());
    // The optimized copy keeps 300 x 300: a small picture is not enlarged to the recommended size.
    EXPECT_EQ(test::pictureInfo(*stored.logoOptimizedPath).size, QSize(300, 300));
    // Storing a logo saves the profile again, so the INN and the active flag are checked to have
    // survived it.
    EXPECT_EQ(stored.inn, QString("7707083893"));
    EXPECT_TRUE(stored.isActive);
    // The preview may get its picture after the action has ended, hence a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return screen->logoPreview()->hasPicture(); }));

    // Damaged or oversized pictures say so and keep the logo that is there.
    const QByteArray png = test::encodeImage(test::logoImage(800, 800), "png");
    // The names all end in .png, so these files pass the check by name and are refused for what
    // they hold.
    struct Case {
        QString name;
        QByteArray bytes;
        QString message;
    };
    // Half a PNG is reported as damaged, but plain text as an unsupported format. The last one
    // claims 30000 x 30000 pixels, which is 900 megapixels against a limit of 100.
    const QList<Case> cases = {
        {"empty.png", QByteArray(), "Файл логотипа повреждён или пуст"},
        {"cut.png", png.left(png.size() / 2), "Файл логотипа повреждён или пуст"},
        {"text.png", "just text", "Поддерживаются только PNG, JPG и JPEG"},
        {"huge.png", test::pngClaiming(30000, 30000), "Логотип слишком большой: не более 100 мегапикселей"},
    };
    // Taken once before the loop, so a file left behind by one refused picture would show in that
    // case and the ones after it.
    const QStringList files = QDir(running.repos().logoStorage().logoFolder(id)).entryList(QDir::Files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The first two cases expect the same message, so without this the second could pass on
        // the snack of the first.
        running.app->findChild<SnackBarHost*>()->hideCurrent();
        running.panelAnswers({running.bytesFile(c.name, c.bytes)});
        ASSERT_TRUE(running.press(screen, screen->logoButton()));
        EXPECT_EQ(running.snackText(), c.message);
        EXPECT_EQ(QDir(running.repos().logoStorage().logoFolder(id)).entryList(QDir::Files), files);
        EXPECT_EQ(*running.repos().companies().byId(id), stored);
    }

    // A cancelled panel does nothing.
    running.panelAnswers({});
    screen->logoButton()->click();
    // Waits for the panel to be answered instead of for a finished action, then checks that the
    // editor is not left busy.
    ASSERT_TRUE(test::waitUntilAnswered(screen));
    EXPECT_FALSE(screen->isBusy());

    // Deleting the logo clears the profile and the folder.
    ASSERT_TRUE(running.press(screen, screen->deleteLogoButton()));
    EXPECT_EQ(screen->deleteLogoButton(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(running.repos().logoStorage().logoFolder(id)));
    const SqlRow row = companyRow(running, id);
    EXPECT_TRUE(row.value("logo_optimized_path").isNull());
    EXPECT_TRUE(row.value("logo_original_path").isNull());
    // The type goes back to the word unknown, while both paths become null.
    EXPECT_EQ(row.text("logo_type"), "unknown");
    EXPECT_EQ(screen->logoButton()->idleText(), "Загрузить логотип");
}

// Opens an employee from an edited, unsaved company. The click has to store the edit before
// leaving, and the new location has to name the editor to return to and the company the employee
// belongs to.
TEST(CompanyEditScreen, OpeningAnEmployeeSavesFirstAndCarriesTheWayBack) {
    test::CompanyApp running;
    const QString id = running.addCompany("ООО Ромашка");
    running.addEmployee(id, "Иванов Иван", "Инженер", true);
    const QString other = running.addEmployee(id, "Петров Пётр", "Механик", false);
    running.addEmployee(id, "Сидоров Сидор", "  ", false);
    CompanyEditScreen* screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field("emp_full_name")->text(), "Иванов Иван");
    // Three employees but two cards, since the primary one fills the form fields. The later added
    // card comes first, against alphabetical order.
    ASSERT_EQ(screen->employeeCards().size(), 2);
    EXPECT_EQ(screen->employeeCards().at(0)->titleLabel()->fullText(), "Сидоров Сидор");
    EXPECT_EQ(screen->employeeCards().at(0)->subtitleLabel(), nullptr);  // a blank position
    EXPECT_EQ(screen->employeeCards().at(1)->titleLabel()->fullText(), "Петров Пётр");
    EXPECT_EQ(screen->employeeCards().at(1)->subtitleLabel()->fullText(), "Механик");

    running.type(screen, "name", "ООО Ромашка и партнёры");
    // The click is a real mouse event, so the card has to be on screen before it is sent.
    ASSERT_TRUE(test::waitUntilShown(screen->employeeCards().at(1)));
    ASSERT_TRUE(
        running.act(screen, [&] { QTest::mouseClick(screen->employeeCards().at(1), Qt::LeftButton); }));
    EXPECT_EQ(running.repos().companies().byId(id)->name, "ООО Ромашка и партнёры");
    const QUrl location(running.router().currentLocation());
    EXPECT_EQ(location.path(), "/directory/employees/" + other + "/edit");
    // The return route is itself a path inside a query, so it is read fully decoded before the
    // comparison.
    const QUrlQuery query(location);
    EXPECT_EQ(query.queryItemValue("returnRoute", QUrl::FullyDecoded), "/settings/companies/" + id + "/edit");
    EXPECT_EQ(query.queryItemValue("clientId", QUrl::FullyDecoded), id);

    // The editor was left by the click on the card, so the old pointer is replaced before anything
    // else is pressed.
    screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(running.press(screen, screen->addEmployeeButton()));
    EXPECT_EQ(QUrl(running.router().currentLocation()).path(), "/directory/employees/new");
}

// A blank name makes the save pass over the primary employee as a whole: the typed position is
// dropped along with the name, and the stored row keeps both old values.
TEST(CompanyEditScreen, AnEmptiedPrimaryEmployeeNameKeepsTheStoredOne) {
    test::CompanyApp running;
    const QString id = running.addCompany("ООО Ромашка");
    const QString primary = running.addEmployee(id, "Иванов Иван", "Инженер", true);
    CompanyEditScreen* screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);
    running.type(screen, "emp_full_name", "  ");
    running.type(screen, "emp_position", "Директор");
    ASSERT_TRUE(running.press(screen, screen->saveButton()));
    const auto stored = running.repos().directories().byId("employees", primary);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text("full_name"), "Иванов Иван");
    EXPECT_EQ(stored->text("position"), "Инженер");
}

TEST(CompanyEditScreen, AnUnknownIdIsNotFoundAndContactsAreUnavailable) {
    test::CompanyApp running;
    // openEditor returns a screen here as well, because its wait accepts the not-found state.
    CompanyEditScreen* missing = running.openEditor(QString("no-such-company"));
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->isNotFound());
    EXPECT_NE(missing->findChild<QWidget*>("notFoundView"), nullptr);

    // The language is switched before the editor is opened; the label, snack and tooltip below are
    // then expected in English.
    running.setEnglish(true);
    CompanyEditScreen* screen = running.openEditor();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field("website")->label(), "Website");
    screen->contactsButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !running.snackText().isEmpty(); }));
    EXPECT_EQ(running.snackText(), "Contacts are unavailable");
    EXPECT_EQ(screen->contactsButton()->toolTip(), "From contacts");
}

TEST(CompanyEditScreen, SavingReturnsToTheListTheUserCameFromAndBackRetracesTheWay) {
    test::CompanyApp running;
    // Builds a history of three entries: settings, list, editor. The save has to go back to the
    // list already there, which leaves two; pushing a second list would make four.
    running.router().go("/settings");
    running.router().push("/settings/companies");
    running.router().push("/settings/companies/new");
    auto* screen = running.current<CompanyEditScreen>();
    ASSERT_NE(screen, nullptr);
    // The editor was opened by the router and not by openEditor, so its loading has to be awaited
    // here.
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    running.type(screen, "name", "ООО Ромашка");
    ASSERT_TRUE(running.press(screen, screen->saveButton()));
    ASSERT_EQ(running.router().currentLocation(), "/settings/companies");
    auto* list = running.current<CompaniesScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return list->isLoaded() && running.companies() == 1; }));
    // One step back to the settings, not three screens to get home.
    EXPECT_EQ(running.router().depth(), 2);
    running.router().pop();
    EXPECT_EQ(running.router().currentLocation(), "/settings");
}
