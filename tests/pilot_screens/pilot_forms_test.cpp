/*
 * Drives the feedback, test scenario, test rating, about and settings screens inside a running
 * app, and checks what is shown, what is stored and what is handed to the share. Each test builds
 * its own PilotApp, pushes a route, takes the current screen by its type and then clicks or types
 * into its widgets. Platform replies, dialog answers and the update site are scripted before the
 * step that needs them. Loads and exports finish after the click that starts them, so the tests
 * wait for a flag, a counter or a message before reading results. The last test covers Back on
 * forms that hold typed text.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QToolButton>

#include <functional>

#include "core/widgets/tobrin_app_bar.h"
#include "features/pilot/presentation/about_app_screen.h"
#include "features/pilot/presentation/feedback_screen.h"
#include "features/pilot/presentation/test_rating_screen.h"
#include "features/pilot/presentation/test_scenario_screen.h"
#include "features/pilot/test_rating_service.h"
#include "features/settings/presentation/settings_screen.h"
#include "pilot_app.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/toggle_switch.h"
#include "support/scripted_dialogs.h"
#include "support/stub_http_server.h"

namespace tobrin {
namespace {

using test::DialogScript;
using test::PilotApp;

// Gives bare file names and leaves out subfolders. A folder that does not exist gives an empty
// list as well, so a caller can't tell a missing folder from an empty one.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files);
}

// A file that is missing or is not JSON ends as an empty object, so a lookup of an expected value
// fails its comparison instead of crashing. A check that a key is absent would pass on such an
// object, so pair it with a check of a key that has to be there.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The result can be null when another page is on top, so callers assert it before use.
FeedbackScreen* openFeedback(PilotApp& running) {
    running.router().push(QStringLiteral("/settings/feedback"));
    return running.current<FeedbackScreen>();
}

TEST(FeedbackScreen, RequiredTextsAreCheckedAndNothingIsWrittenWithoutThem) {
    PilotApp running;
    running.setEnglish(true);
    FeedbackScreen* screen = openFeedback(running);
    ASSERT_NE(screen, nullptr);
    // An empty title and one of three spaces must be refused alike, which means the text is judged
    // after trimming. The description stays empty in both rounds, so both errors have to appear at
    // the same time and not one after the other.
    for (const QString& title : {QString(), QStringLiteral("   ")}) {
        screen->fields().at(0)->setText(title);
        screen->fields().at(1)->setText(QString());
        test::click(screen->exportButton());
        EXPECT_EQ(running.snackText(), running.text("validationFailed"));
        EXPECT_EQ(screen->fields().at(0)->errorText(), running.text("requiredField"));
        EXPECT_EQ(screen->fields().at(1)->errorText(), running.text("requiredField"));
        // Optional texts are never required.
        EXPECT_EQ(screen->fields().at(2)->errorText(), QString());
    }
    // An export does its work after the click returns. Without this pause the two checks below
    // could pass before a wrongly started export had written or shared anything.
    QTest::qWait(50);
    EXPECT_TRUE(filesIn(running.dir.path() + "/feedback").isEmpty());
    EXPECT_TRUE(running.shares().isEmpty());
}

TEST(FeedbackScreen, ClearRestoresTheDefaultsAndAnExportIsSharedAsJson) {
    PilotApp running;
    running.setEnglish(true);
    FeedbackScreen* screen = openFeedback(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->typeBox()->count(), 7);
    EXPECT_EQ(screen->severityBox()->count(), 4);
    // The form is changed before Clear is clicked, so that the checks afterwards see a reset and
    // not a form nobody touched.
    screen->typeBox()->setCurrentIndex(4);
    screen->severityBox()->setCurrentIndex(3);
    for (FormTextField* field : screen->fields()) {
        field->setText(QStringLiteral("  text  "));
    }
    // Flipping moves each switch off its default whatever that default is. They are mixed: the
    // first two start on and the third starts off, so setting one fixed value would leave some of
    // them unchanged.
    for (ToggleSwitch* toggle : screen->switches()) {
        toggle->setChecked(!toggle->isChecked());
    }
    test::click(screen->clearButton());
    // The stored keys are compared instead of the visible labels, so this does not depend on the
    // language or on the position in the list.
    EXPECT_EQ(screen->typeBox()->currentData().toString(), "bug");
    EXPECT_EQ(screen->severityBox()->currentData().toString(), "medium");
    for (FormTextField* field : screen->fields()) {
        EXPECT_EQ(field->text(), QString());
    }
    EXPECT_TRUE(screen->switches().at(0)->isChecked());
    EXPECT_TRUE(screen->switches().at(1)->isChecked());
    EXPECT_FALSE(screen->switches().at(2)->isChecked());

    // Chosen by its key, since the position may change. An unknown key gives index -1, which
    // clears the box, and the check of feedback_type in the file would then fail.
    screen->typeBox()->setCurrentIndex(screen->typeBox()->findData("photo_problem"));
    screen->fields().at(0)->setText(QStringLiteral("  Фото не сохраняется  "));
    screen->fields().at(1)->setText(QStringLiteral("После съёмки пусто"));
    // With this switch off the diagnostics summary must be missing from the file altogether, not
    // present and empty. The other switches keep their defaults, and the recent errors stay in.
    screen->switches().at(0)->setChecked(false);
    test::click(screen->exportButton());
    // The flag has to be up as soon as the click returns; the wait below relies on that, or it
    // would end before the export had begun. While it is up, Clear is locked but the fields stay
    // open for typing.
    EXPECT_TRUE(screen->isExporting());
    EXPECT_FALSE(screen->clearButton()->isEnabled());
    EXPECT_TRUE(screen->fields().at(0)->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isExporting(); }));
    ASSERT_EQ(running.shares().size(), 1);
    // One share is a list: the file path at 0, the media type at 1 and the accompanying text at 2.
    const QStringList share = running.shares().first();
    EXPECT_EQ(share.at(1), "application/json");
    EXPECT_EQ(share.at(2), running.text("feedback_prepared"));
    const QJsonObject json = readJson(share.at(0));
    EXPECT_EQ(json.value("feedback_type").toString(), "photo_problem");
    // The title was entered with two spaces on either side and is exported without them.
    EXPECT_EQ(json.value("title").toString(), "Фото не сохраняется");
    EXPECT_FALSE(json.contains("diagnostics_summary_if_enabled"));
    EXPECT_TRUE(json.contains("recent_errors_if_enabled"));
    // The form keeps its content.
    EXPECT_EQ(screen->fields().at(1)->text(), "После съёмки пусто");
    EXPECT_EQ(running.logCount(), 0);
}

TEST(FeedbackScreen, AFailedExportLeavesOneEntryAndTheGeneralMessage) {
    PilotApp running;
    running.setEnglish(true);
    FeedbackScreen* screen = openFeedback(running);
    ASSERT_NE(screen, nullptr);
    screen->fields().at(0)->setText(QStringLiteral("Title"));
    screen->fields().at(1)->setText(QStringLiteral("Description"));
    // The reply is replaced before the click, so the form passes its own checks and the failure
    // comes from the platform's share.
    running.host.setReply(host_channels::kShare, host_channels::kShareFiles,
                          engine::ChannelReply::error("failed", "no share"));
    test::click(screen->exportButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isExporting(); }));
    EXPECT_EQ(running.snackText(), running.text("unexpected_error"));
    // Comparing the whole list proves there is one entry and no second one from a general handler.
    // The level is "error" because the screen deals with the failure itself; an uncaught one is
    // logged as "fatal".
    ASSERT_EQ(running.logRows(),
              (QList<QStringList>{{"export_feedback", "export", "error", "FeedbackScreen"}}));
    // The text survives the failure, so the export can be tried again without typing it anew.
    EXPECT_EQ(screen->fields().at(0)->text(), "Title");
}

// The steps say what the pilot has to check, not only where to look.
TEST(TestScenarioScreen, StepsCarryTheirAcceptanceCriteriaInBothLanguages) {
    struct Step {
        // Counted from zero, as steps() is. The failure message adds one, so index 6 is reported
        // as step 7.
        int index;
        const char* english;
        const char* russian;
    };
    const Step steps[] = {
        {6, "Add at least two defects.", "Добавить не менее двух дефектов."},
        {7, "Add photos to each defect.", "Добавить фото к каждому дефекту."},
        {10, "Share defect report PDF.", "Отправить PDF дефектной ведомости через Поделиться."},
        {12, "Add at least three inspection stages.", "Добавить не менее трёх этапов осмотра."},
        {16, "Check document history, search and filters.", "Проверить Историю документов, поиск и фильтры."},
        {17, "Check import of clients, equipment and defect templates.",
         "Проверить импорт клиентов, техники и шаблонов дефектов."},
        {18, "Create a backup.", "Создать резервную копию."},
    };
    // Each language gets a fresh app, and the language is set before the route is pushed, so the
    // page is built with it.
    for (const bool english : {true, false}) {
        PilotApp running;
        running.setEnglish(english);
        running.router().push(QStringLiteral("/settings/test-scenario"));
        auto* screen = running.current<TestScenarioScreen>();
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > 0; }));
        // The size is asserted before at() is used, because an index past the end is no failed
        // expectation but an abort or undefined behaviour. The highest index in the table is 18.
        ASSERT_EQ(screen->steps().size(), 20);
        for (const Step& step : steps) {
            EXPECT_EQ(screen->steps().at(step.index)->text(),
                      QString::fromUtf8(english ? step.english : step.russian))
                << "step " << step.index + 1;
        }
    }
}

TEST(TestScenarioScreen, TicksAreStoredCountedAndReset) {
    PilotApp running;
    running.router().push(QStringLiteral("/settings/test-scenario"));
    auto* screen = running.current<TestScenarioScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > 0; }));
    ASSERT_EQ(screen->steps().size(), 20);
    EXPECT_EQ(screen->countText(), "0 / 20");
    EXPECT_EQ(screen->steps().at(10)->text(), running.text("scenario_share_defect_report_pdf"));
    // The counter is read before the click. A tick is followed by a new load, so a higher count
    // means that the state on screen has been read again; waiting for more than 0 would be
    // satisfied by the first load.
    int loads = screen->loadCount();
    screen->steps().at(4)->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    EXPECT_EQ(screen->countText(), "1 / 20");

    // Reopened, the tick is still there.
    running.router().pop();
    running.router().push(QStringLiteral("/settings/test-scenario"));
    // The page was pushed anew, so the pointer is fetched again; the old one belongs to the page
    // that was popped.
    screen = running.current<TestScenarioScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > 0; }));
    EXPECT_EQ(screen->countText(), "1 / 20");
    EXPECT_TRUE(screen->steps().at(4)->isChecked());
    loads = screen->loadCount();
    screen->steps().at(4)->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    EXPECT_EQ(screen->countText(), "0 / 20");
    // The count on screen has gone back to 0, and the query confirms it in the table. The step at
    // index 4 is the one stored under this key.
    EXPECT_EQ(running.db()
                  ->queryValue("SELECT is_completed FROM test_scenario_progress WHERE step_key = "
                               "'fill_repair_object'")
                  .toInt64(),
              0);

    // Two clicks in a row without a wait between them: their loads may overlap or arrive late, so
    // the wait is for the text "2 / 20" and not for a number of loads.
    screen->steps().at(0)->click();
    screen->steps().at(1)->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->countText() == "2 / 20"; }));
    // Created before the click so that a question, if one came up, would be recorded. The reset is
    // expected to ask none, unlike deleting the demo data on the settings screen.
    DialogScript dialogs;
    loads = screen->loadCount();
    test::click(screen->resetButton());
    // A reload of the ticks may still land first; the reset's own reload shows none.
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads && screen->countText() == "0 / 20"; }));
    EXPECT_TRUE(dialogs.requests.isEmpty());

    test::click(screen->exportButton());
    ASSERT_TRUE(test::waitUntil([&] { return running.shares().size() == 1; }));
    // The total counts all the steps, ticked or not: it is 20 although the reset has just removed
    // the ticks.
    EXPECT_EQ(readJson(running.shares().first().at(0)).value("total_count").toInt(), 20);
}

TEST(TestRatingScreen, DefaultsStoredScoresAndTrimmedTexts) {
    PilotApp running;
    running.router().push(QStringLiteral("/settings/test-rating"));
    auto* screen = running.current<TestRatingScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    // A score button counts from 0 while the rating runs from 1 to 5, so index 2 is the middle
    // score, 3. In the same way index 4 below is exported as 5 and index 0 as 1.
    for (SegmentedButton* score : screen->scores()) {
        EXPECT_EQ(score->selectedIndex(), 2);
    }
    screen->scores().at(0)->setSelectedIndex(4);
    screen->scores().at(3)->setSelectedIndex(0);
    screen->texts().at(0)->setText(QStringLiteral("  Быстро  "));
    // Line breaks around a text are trimmed like spaces, so "\nЭкспорт\n" is exported as
    // "Экспорт".
    screen->texts().at(2)->setText(QStringLiteral("\nЭкспорт\n"));
    test::click(screen->exportButton());
    ASSERT_TRUE(test::waitUntil([&] { return running.shares().size() == 1; }));
    const QJsonObject json = readJson(running.shares().first().at(0));
    EXPECT_EQ(json.value("ui_convenience").toInt(), 5);
    EXPECT_EQ(json.value("performance").toInt(), 1);
    EXPECT_EQ(json.value("what_liked").toString(), "Быстро");
    EXPECT_EQ(json.value("top_priority").toString(), "Экспорт");

    // The export has also stored the rating: opened again, the form shows index 4 and the trimmed
    // text, not the defaults and not the text as it was typed.
    running.router().pop();
    running.router().push(QStringLiteral("/settings/test-rating"));
    screen = running.current<TestRatingScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(screen->scores().at(0)->selectedIndex(), 4);
    EXPECT_EQ(screen->texts().at(0)->text(), "Быстро");

    // A stored rating without a performance score shows 3 for it.
    TestRating partial;
    // Saved through the repository because a score in the form starts at 3 and would not be left
    // out. The new row must win over the earlier one: 2 shows as index 1, where the first rating
    // had index 4, and the absent performance shows as index 2, where the first had index 0.
    partial.uiConvenience = 2;
    running.repos().testRating().save(partial);
    running.router().pop();
    running.router().push(QStringLiteral("/settings/test-rating"));
    screen = running.current<TestRatingScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(screen->scores().at(0)->selectedIndex(), 1);
    EXPECT_EQ(screen->scores().at(3)->selectedIndex(), 2);
}

TEST(TestRatingScreen, AFailedLoadShowsTheErrorWithRetry) {
    PilotApp running;
    // The table has to go before the route is pushed, so that the first load of the page already
    // runs into a real database error.
    running.db()->execute("DROP TABLE test_ratings");
    running.router().push(QStringLiteral("/settings/test-rating"));
    auto* screen = running.current<TestRatingScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->body() == PilotPage::Body::message; }));
    EXPECT_EQ(screen->messageLabel()->text(), running.text("unexpected_error"));
    EXPECT_FALSE(screen->retryButton()->isHidden());
    // The log entry may be written after the message appears, so it gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return running.logCount() == 1; }));
    EXPECT_EQ(running.logRows().first().at(2), "fatal");
    // The same pointer shows that the failure did not replace or leave the page, so Retry has
    // something to act on.
    EXPECT_EQ(running.current<TestRatingScreen>(), screen);
}

// Opens the about page and returns its update row once the check is over. There are two waits: the
// row has to exist, then it has to leave the checking state, with a longer limit because the check
// goes over the network. Null means that the page or the row never came. If the second wait runs
// out, the row is returned still checking, and the caller's comparison of the kind reports it.
UpdateRow* aboutUpdateRow(PilotApp& running) {
    running.router().push(QStringLiteral("/settings/about"));
    auto* screen = running.current<AboutAppScreen>();
    if (screen == nullptr || !test::waitUntil([&] { return screen->updateRow() != nullptr; })) {
        return nullptr;
    }
    UpdateRow* row = screen->updateRow();
    test::waitUntil([&] { return row->kind() != UpdateRow::Kind::checking; }, 15000);
    return row;
}

TEST(AboutAppScreen, TheUpdateRowFollowsTheManifest) {
    // The notes of the manifest become the subtitle; without notes a general hint takes their
    // place. The body for the latest version is put together from TOBRIN_VERSION, so the case
    // still holds when the version is raised, whereas 9.1.0 counts as available as long as it is
    // above the installed one. A 404 is shown as a check that could not be made.
    const struct {
        int status;
        std::string body;
        UpdateRow::Kind kind;
        QString title;
        QString subtitle;
    } cases[] = {
        {200,
         R"({"platforms":{"linux":{"version":"9.1.0"}},"notes":"Новые отчёты","page":"https://tobrin.example/dl"})",
         UpdateRow::Kind::available, "Version 9.1.0 is available", "Новые отчёты"},
        {200, R"({"platforms":{"linux":{"version":"9.1.0"}}})", UpdateRow::Kind::available,
         "Version 9.1.0 is available",
         "Open the downloads page and install it over this one: your documents stay where they are."},
        {200, std::string(R"({"platforms":{"linux":{"version":")") + TOBRIN_VERSION + R"("}}})",
         UpdateRow::Kind::latest, "The latest version is installed", ""},
        {404, "", UpdateRow::Kind::unread, "Could not check for updates",
         "No connection to the server: we will check later."},
    };
    for (const auto& c : cases) {
        // The site is declared before the app and therefore destroyed after it, so the app never
        // outlives the server it was given. A fresh pair per case also keeps the recorded calls
        // apart.
        test::StubHttpServer site;
        site.setReply("/download/latest.json", {c.status, c.body});
        PilotApp running(900, 1000, site.baseUrl());
        running.setEnglish(true);
        UpdateRow* row = aboutUpdateRow(running);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind(), c.kind) << c.body;
        EXPECT_EQ(row->title(), c.title);
        EXPECT_EQ(row->subtitle(), c.subtitle);
        if (c.kind == UpdateRow::Kind::available) {
            QTest::mouseClick(row, Qt::LeftButton);
            ASSERT_TRUE(test::waitUntil(
                [&] { return !running.host.callsOn(host_channels::kUrlLauncher).isEmpty(); }));
            const auto call = running.host.callsOn(host_channels::kUrlLauncher).last();
            EXPECT_EQ(call.method, host_channels::kUrlLauncherLaunch);
            // The page named in the manifest is opened if there is one, as in the first case. The
            // second case has none and falls back to the download path of the site itself.
            EXPECT_EQ(call.arguments.toMap().value("url").toString(), c.body.find("page") != std::string::npos
                                                                          ? "https://tobrin.example/dl"
                                                                          : site.baseUrl() + "/download");
        }
    }
    // A site that is gone.
    test::StubHttpServer site;
    // The address is read while the server is still running and the server is stopped afterwards,
    // so the app gets a well-formed address where nobody answers. That must end in the same state
    // as the 404 above.
    const QString url = site.baseUrl();
    site.stop();
    PilotApp running(900, 1000, url);
    UpdateRow* row = aboutUpdateRow(running);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind(), UpdateRow::Kind::unread);
    EXPECT_EQ(row->title(), QStringLiteral("Не удалось проверить обновления"));  // the default language
}

TEST(SettingsScreen, DemoDataIsCreatedOnceAndDeletedAfterAQuestion) {
    PilotApp running;
    running.setEnglish(true);
    running.router().push(QStringLiteral("/settings"));
    auto* screen = running.current<SettingsScreen>();
    ASSERT_NE(screen, nullptr);
    test::click(screen->tile(running.text("create_demo_data")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_EQ(running.snackText(), running.text("demo_data_created"));
    // Runs the query anew at each call, so the same name can be used before and after a change.
    // The demo set has two clients with the flag.
    const auto demoRows = [&] {
        return running.db()->queryValue("SELECT COUNT(*) FROM clients WHERE is_demo = 1").toInt64();
    };
    EXPECT_EQ(demoRows(), 2);
    // The second click must add nothing. Its message differs from the first one, so the wait can't
    // be satisfied by the message that is still showing.
    test::click(screen->tile(running.text("create_demo_data")));
    ASSERT_TRUE(
        test::waitUntil([&] { return running.snackText() == running.text("demo_data_already_exists"); }));
    EXPECT_EQ(demoRows(), 2);

    // Answer 0 declines and answer 1 agrees. Declining must leave both rows in place and start no
    // work, which is why the busy flag is checked straight after the question.
    DialogScript dialogs(0);
    test::click(screen->tile(running.text("delete_demo_data")));
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests.at(0).message, running.text("delete_demo_data_confirm"));
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(demoRows(), 2);
    dialogs.answer(1);
    test::click(screen->tile(running.text("delete_demo_data")));
    ASSERT_TRUE(test::waitUntil([&] { return running.snackText() == running.text("demo_data_deleted"); }));
    EXPECT_EQ(demoRows(), 0);
    EXPECT_EQ(running.logCount(), 0) << running.logDump().toStdString();
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

// The forms of the settings that keep what was typed only by their export: Back asks before it is dropped
// (Cancel stays with it, Discard leaves without an export, Save exports it and leaves); untouched, Back
// leaves at once.
TEST(PilotForms, BackAsksBeforeTypedTextsAreDroppedAndSaveExportsThem) {
    struct Form {
        const char* name;
        const char* route;
        // Tells when the page may be filled. The rating page has to finish its load first, so that
        // stored values do not arrive on top of the typed text.
        std::function<bool(QWidget*)> ready;
        // Types what the export needs; the text that is checked in the exported file under `key`.
        std::function<void(QWidget*)> fill;
        const char* key;
    };
    // Declared ahead of the table because the fill functions hold it by reference.
    const QString typed = QStringLiteral("Набрано перед выходом");
    const Form forms[] = {
        {"feedback", "/settings/feedback", [](QWidget* page) { return qobject_cast<FeedbackScreen*>(page) != nullptr; },
         [&](QWidget* page) {
             auto* screen = qobject_cast<FeedbackScreen*>(page);
             test::typeInto(screen->fields().at(0), typed);
             // The description is required too; without it the export behind Save would be refused
             // and the page would not be left.
             test::typeInto(screen->fields().at(1), QStringLiteral("Описание"));
         },
         "title"},
        {"test rating", "/settings/test-rating",
         [](QWidget* page) {
             auto* screen = qobject_cast<TestRatingScreen*>(page);
             return screen != nullptr && screen->isLoaded();
         },
         [&](QWidget* page) { test::typeInto(qobject_cast<TestRatingScreen*>(page)->texts().at(0), typed); },
         "what_liked"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // A new app for each form, so the numbers of shares and questions start at zero.
        PilotApp running;
        test::ScriptedDialogs dialogs;
        // Goes to the settings first, which gives Back a page to return to and makes the helper
        // usable from wherever the last step ended. Returns null if the page is not ready in time.
        const auto open = [&]() -> QWidget* {
            running.router().go(QStringLiteral("/settings"));
            running.router().push(QString::fromLatin1(form.route));
            return test::waitUntil([&] { return form.ready(running.page()); }) ? running.page() : nullptr;
        };
        const auto back = [&](QWidget* page) {
            test::click(page->findChild<TobrinAppBar*>()->backButton());
        };

        QWidget* page = open();
        ASSERT_NE(page, nullptr);
        back(page);
        EXPECT_EQ(running.location(), "/settings");
        EXPECT_TRUE(dialogs.requests().isEmpty());

        page = open();
        ASSERT_NE(page, nullptr);
        form.fill(page);
        dialogs.answerNext(0);
        back(page);
        ASSERT_EQ(dialogs.requests().size(), 1);
        EXPECT_EQ(dialogs.requests()[0].title, "Сохранить изменения перед выходом?");
        // The order of the actions gives the answers their meaning: 0 stays, 1 discards and 2
        // saves and leaves.
        EXPECT_EQ(dialogs.requests()[0].actions,
                  (QStringList{"Отмена", "Отменить изменения", "Сохранить и выйти"}));
        // After Cancel it is the same page object, still holding the typed text, so the next Back
        // has to ask again.
        EXPECT_EQ(running.page(), page);
        dialogs.answerNext(1);
        // The system's own Back must go through the same question as the button in the app bar. It
        // reports true because the app has dealt with it.
        EXPECT_TRUE(running.router().handleSystemBack());
        EXPECT_EQ(running.location(), "/settings");
        // Lets pending work finish, so that an export started by mistake would show up in the
        // check below.
        running.settle();
        EXPECT_TRUE(running.shares().isEmpty()) << "discarded: nothing exported";

        page = open();
        ASSERT_NE(page, nullptr);
        form.fill(page);
        dialogs.answerNext(2);
        back(page);
        // The list of questions keeps growing through the round: Cancel, Discard and now Save make
        // three. The untouched form at the start added none.
        EXPECT_EQ(dialogs.requests().size(), 3);
        // Saving exports before it leaves, so the location changes later and is waited for; after
        // Discard it could be checked at once.
        ASSERT_TRUE(test::waitUntil([&] { return running.location() == "/settings"; }));
        ASSERT_TRUE(test::waitUntil([&] { return running.shares().size() == 1; }));
        EXPECT_EQ(readJson(running.shares().first().at(0)).value(form.key).toString(), typed);
    }
}

}  // namespace
}  // namespace tobrin
