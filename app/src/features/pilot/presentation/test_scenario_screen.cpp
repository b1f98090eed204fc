/*
 * Shows the guided test as checkboxes between a count card and a row of buttons, all built once in
 * the constructor. Ticking and resetting take the same way: a background task lets the service
 * store the change, and its completion callback starts a fresh read. That read ends in show(), the
 * one place that fills in the count and sets the boxes from stored progress, so the screen keeps
 * no progress map of its own.
 */
#include "features/pilot/presentation/test_scenario_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/test_scenario_service.h"
#include "platform/background_task.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

TestScenarioScreen::TestScenarioScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("test_scenario")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("testScenarioScreen"));
    const auto l10n = AppLocalizations::of(parent);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };
    count_ = new PilotInfoCard(AppIcon::checklist, AppTheme::of(parent).scheme().primary, QString(),
                               text("test_scenario_progress"), {}, holder());
    count_->titleLabel()->setProperty("textStyle", QStringLiteral("titleMedium"));
    list()->addWidget(count_);
    for (const TestScenarioStep& step : TestScenarioService::steps()) {
        auto* box = new QCheckBox(l10n->text(step.labelKey), holder());
        const QString key = step.key;
        // clicked is not raised by setChecked(), while toggled is: connected to toggled, the boxes
        // that show() sets would store their state and reload again. The key is copied into the
        // slot, which runs long after this loop has ended.
        connect(box, &QCheckBox::clicked, this, [this, key](bool checked) { tick(key, checked); });
        // show() pairs boxes and steps by position, so this list has to keep the order of steps().
        steps_.append(box);
        list()->addWidget(box);
    }
    export_ = pilotButton(AppIcon::share, text("export_test_result"), false, holder());
    reset_ = pilotButton(text("reset_progress"), true, holder());
    rating_ = pilotButton(AppIcon::star, text("test_rating"), true, holder());
    for (QPushButton* button : {export_, reset_, rating_}) {
        list()->addWidget(button);
    }
    list()->addStretch(1);
    connect(export_, &QPushButton::clicked, this, [this] { exportResult(); });
    connect(reset_, &QPushButton::clicked, this, [this] { reset(); });
    connect(rating_, &QPushButton::clicked, this,
            [this] { pushPilotRoute(this, QStringLiteral("/settings/test-rating")); });
    // The spinner stays until the first good read gets to showList() at the end of show().
    showLoading();
    reload();
}

QString TestScenarioScreen::countText() const {
    return count_->titleLabel()->text();
}

void TestScenarioScreen::reload() {
    TestScenarioService* service = &repositories_.testScenario();
    // A failed read keeps what is shown (the spinner at first).
    BackgroundTask::run<QMap<QString, bool>>(
        this, [service] { return service->progress(); },
        [this](const QMap<QString, bool>& progress) {
            ++loads_;
            show(progress);
        },
        [](std::exception_ptr) {});
}

void TestScenarioScreen::show(const QMap<QString, bool>& progress) {
    // Counts the true entries: three true and two false give 3, which with 20 steps reads "3 /
    // 20". The total comes from the step list, not from the size of the map.
    int done = 0;
    for (auto it = progress.begin(); it != progress.end(); ++it) {
        done += it.value() ? 1 : 0;
    }
    count_->titleLabel()->setText(
        QStringLiteral("%1 / %2").arg(done).arg(TestScenarioService::steps().size()));
    for (int i = 0; i < steps_.size(); ++i) {
        // A step with no entry in the map is shown unticked.
        steps_.at(i)->setChecked(progress.value(TestScenarioService::steps()[i].key, false));
    }
    showList();
}

void TestScenarioScreen::tick(const QString& key, bool done) {
    TestScenarioService* service = &repositories_.testScenario();
    // Stored first, then read back; a failure is an uncaught error.
    BackgroundTask::run(
        this, [service, key, done] { service->setCompleted(key, done); }, [this] { reload(); });
}

void TestScenarioScreen::reset() {
    TestScenarioService* service = &repositories_.testScenario();
    // The boxes are not cleared here; they change once the reload shows what the service then
    // holds.
    BackgroundTask::run(
        this, [service] { service->reset(); }, [this] { reload(); });
}

void TestScenarioScreen::exportResult() {
    const QString exported = AppLocalizations::of(this)->text(QStringLiteral("test_result_exported"));
    TestScenarioService* service = &repositories_.testScenario();
    exportJsonReport(
        this, repositories_.messenger(), [service] { return service->exportResult(); }, exported);
}

}  // namespace tobrin
