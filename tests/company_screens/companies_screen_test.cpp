/*
 * Drives the list of companies inside a running test application. Tests put rows and logos in
 * place before the screen opens, act through cards, menus and buttons, and then check the route,
 * the cards, the database and the logo folder. The list reloads and pictures load asynchronously,
 * so results that depend on them are awaited with waitUntil before they are checked.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>

#include "company_app.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/presentation/company_logo_preview.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/floating_action_button.h"
#include "support/scripted_dialogs.h"

using namespace tobrin;

namespace {

// Turns each card into "title | subtitle" so that order and texts are compared in one step. The
// separator stays when the subtitle is empty, as in "ООО Без реквизитов | ". The full text is
// used, so shortening in a narrow label cannot affect the result.
QStringList titles(const CompaniesScreen* screen) {
    QStringList list;
    for (const CompanyCard* card : screen->cards()) {
        list << card->titleLabel()->fullText() + " | " + card->subtitleLabel()->fullText();
    }
    return list;
}

}  // namespace

TEST(CompaniesScreen, AnEmptyDeviceOffersTheFirstCompany) {
    test::CompanyApp running;
    CompaniesScreen* screen = running.openList();
    // ASSERT ends the test here, since the lines below would otherwise use a null pointer.
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->appBar()->showsBack());
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), "Компании пока не добавлены");
    ASSERT_NE(screen->emptyState()->actionButton(), nullptr);
    EXPECT_EQ(screen->emptyState()->actionButton()->text(), "Добавить компанию");
    screen->emptyState()->actionButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/new");
    // Pushed: going back shows the list again.
    running.router().pop();
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies");
    // The list is looked up again after the return, because the earlier pointer need not be the
    // screen now shown.
    running.current<CompaniesScreen>()->addButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/new");
}

TEST(CompaniesScreen, CardsShowTheActiveOneFirstAndTheirSubtitles) {
    test::CompanyApp running;
    const QString plain = running.addCompany("ООО Без реквизитов");
    const QString withAddress =
        running.addCompany("ИП Петров", std::nullopt, QString("Казань, ул. Баумана, 1"));
    const QString withInn = running.addCompany("ООО Ромашка", QString("7707083893"), QString("Москва"));
    // Has a tax number as well as the active mark, which shows below that the mark wins the
    // subtitle.
    const QString active = running.addCompany("АО Техсервис", QString("7707083893"), std::nullopt, true);
    running.addLogo(active, 1600, 500);
    // Set before the screen opens, so the mark is expected as "Active" and not "Активная".
    running.setEnglish(true);
    CompaniesScreen* screen = running.openList();
    ASSERT_NE(screen, nullptr);
    // The active company leads, and the others follow here in the reverse of the order they were
    // added. The subtitle takes the first that applies of active mark, number and address: "ООО
    // Ромашка" has both a number and "Москва" and shows the number.
    EXPECT_EQ(titles(screen), (QStringList{"АО Техсервис | Active", "ООО Ромашка | 7707083893",
                                           "ИП Петров | Казань, ул. Баумана, 1", "ООО Без реквизитов | "}));
    EXPECT_EQ(screen->cards().first()->menuValues(), (QStringList{"edit", "active", "delete"}));
    // The picture arrives after the card itself, so it has to be awaited.
    ASSERT_TRUE(test::waitUntil([&] { return screen->cards().first()->logo()->hasPicture(); }));
    EXPECT_FALSE(screen->cards().last()->logo()->hasPicture());

    screen->cards().at(1)->choose("edit");
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/" + withInn + "/edit");
    running.router().pop();  // shown again: the list is read afresh
    CompaniesScreen* again = nullptr;
    // Waiting for the number of cards as well as the loaded state keeps the click below from
    // hitting a list that is still being filled.
    ASSERT_TRUE(test::waitUntil([&] {
        again = running.current<CompaniesScreen>();
        return again != nullptr && again->isLoaded() && again->cards().size() == 4;
    }));
    // A click on the card itself opens the same edit page as the menu entry does.
    QTest::mouseClick(again->cards().at(2), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/settings/companies/" + withAddress + "/edit");
    (void)plain;
}

TEST(CompaniesScreen, MakeActiveMovesTheMarkAndTheListFollows) {
    test::CompanyApp running;
    const QString first = running.addCompany("Первая", std::nullopt, std::nullopt, true);
    const QString second = running.addCompany("Вторая");
    CompaniesScreen* screen = running.openList();
    ASSERT_NE(screen, nullptr);
    // Index 1 is "Вторая", because the active company takes the first place.
    screen->cards().at(1)->choose("active");
    // The loaded state may still hold from before the action, so the id on the first card is what
    // proves that the list was read again.
    ASSERT_TRUE(test::waitUntil(
        [&] { return screen->isLoaded() && screen->cards().first()->profile().id == second; }));
    EXPECT_EQ(titles(screen).first(), "Вторая | Активная");
    // The query yields the flag itself, so 1 and 0 show that the mark moved and was not merely
    // added to a second row.
    EXPECT_EQ(running.count("SELECT is_active FROM companies WHERE id = ?", {second}), 1);
    EXPECT_EQ(running.count("SELECT is_active FROM companies WHERE id = ?", {first}), 0);
}

TEST(CompaniesScreen, DeletingAsksFirstThenRemovesTheRowAndItsLogo) {
    test::CompanyApp running;
    test::ScriptedDialogs dialogs;
    const QString other = running.addCompany("Другая");
    const QString active = running.addCompany("Активная компания", std::nullopt, std::nullopt, true);
    running.addLogo(active, 600, 600);
    // Taken while the company still exists, to check the same folder after the deletion.
    const QString folder = running.repos().logoStorage().logoFolder(active);
    CompaniesScreen* screen = running.openList();
    ASSERT_NE(screen, nullptr);

    // The answer is queued before the menu entry is chosen, because that choice opens the dialog.
    dialogs.cancelNext();
    screen->cards().first()->choose("delete");
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().last().title, "Удалить компанию");
    // The active company gets a warning of its own; the plain question is checked further down
    // with the company that is left.
    EXPECT_EQ(dialogs.requests().last().message,
              "Это активная компания. Удалить ее и вернуться к fallback Tobrin?");
    EXPECT_EQ(dialogs.requests().last().actions, (QStringList{"Отмена", "Удалить"}));
    EXPECT_EQ(screen->cards().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(folder));

    dialogs.confirmNext();
    screen->cards().first()->choose("delete");
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded() && screen->cards().size() == 1; }));
    EXPECT_EQ(screen->cards().first()->profile().id, other);
    EXPECT_FALSE(screen->cards().first()->profile().isActive);  // nothing else became active
    // The row stays in the table with deleted_at set, so queries for existing companies must
    // filter on that column.
    EXPECT_EQ(
        running.count("SELECT COUNT(*) FROM companies WHERE id = ? AND deleted_at IS NOT NULL", {active}), 1);
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM companies WHERE is_active = 1 AND deleted_at IS NULL"), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));

    dialogs.confirmNext();
    screen->cards().first()->choose("delete");
    // The third request after one cancelled and one confirmed; the count shows that each deletion
    // asked once.
    ASSERT_EQ(dialogs.requests().size(), 3);
    EXPECT_EQ(dialogs.requests().last().message, "Удалить эту компанию?");
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded() && screen->emptyState() != nullptr; }));
}

TEST(CompaniesScreen, FailuresOfTheMenuAndUnreadableRowsAreLoggedAndTheRestShown) {
    test::CompanyApp running;
    test::ScriptedDialogs dialogs;
    const QString good = running.addCompany("Читаемая");
    const QString bad = running.addCompany("Сломанная");
    // A time that cannot be parsed makes this row unreadable: it is left out of the list and
    // logged once, while the other company is still shown.
    running.db()->execute("UPDATE companies SET updated_at = 'not a time' WHERE id = ?", {bad});
    CompaniesScreen* screen = running.openList();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(titles(screen), QStringList{"Читаемая | "});
    EXPECT_EQ(running.errorLogs(), 1);

    // Every write of the table fails from here on.
    running.db()->execute(
        "CREATE TRIGGER refuse_companies BEFORE UPDATE ON companies BEGIN SELECT RAISE(ABORT, 'disk I/O "
        "error'); "
        "END");
    screen->cards().first()->choose("active");
    ASSERT_TRUE(test::waitUntil([&] { return !running.snackText().isEmpty(); }));
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    // The count accumulates: one entry for the unreadable row, one for the refused activation, and
    // a third below for the refused deletion.
    EXPECT_EQ(running.errorLogs(), 2);
    dialogs.confirmNext();
    screen->cards().first()->choose("delete");
    ASSERT_TRUE(test::waitUntil([&] { return running.errorLogs() == 3; }));
    // The failed deletion must leave the company in place.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM companies WHERE id = ? AND deleted_at IS NULL", {good}), 1);
}

TEST(CompaniesScreen, TheHomeShellTabShowsTheListWithoutBackArrow) {
    test::CompanyApp running;
    running.addCompany("ООО Ромашка", std::nullopt, std::nullopt, true);
    running.router().go("/dashboard?tab=company");
    CompaniesScreen* screen = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Here the list is a child inside the page of the home shell, so it is searched for below
        // that page, and again on each poll until it exists and has loaded.
        screen = running.page()->findChild<CompaniesScreen*>();
        return screen != nullptr && screen->isLoaded();
    }));
    EXPECT_TRUE(screen->isEmbedded());
    EXPECT_FALSE(screen->appBar()->showsBack());
    EXPECT_EQ(titles(screen), QStringList{"ООО Ромашка | Активная"});
}
