// The block editor as the user feels it: one autosave of a conclusion typed into a defect report with 200
// defects, run on the UI thread (the repository's write and the re-read of the document), and the same
// save when nothing changed (the compare inside the transaction, no write); the client block opened over
// 10,000 and 100,000 clients and one client chosen in it (the longest hold of the UI thread, and the time
// until the client list can be used).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>

#include "app/app_core.h"
#include "core/database/app_database.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/background_task.h"
#include "platform/widgets/form_text_field.h"
#include "screen_bench_support.h"

namespace {

using namespace tobrin;

struct Fixture : bench::CoreFixture {
    Fixture() : CoreFixture(DocumentType::defectReport) {
        for (int i = 0; i < 200; ++i) {
            repos().defects().save(id, QStringLiteral("Дефект %1").arg(i), QStringLiteral("Гидравлика"),
                                   std::nullopt, std::nullopt, QStringLiteral("Заменить"),
                                   QStringLiteral("high"));
        }
        screen = std::make_unique<DocumentBlockEditScreen>(repos(), id, DocumentBlock::conclusion, false);
        while (!screen->isLoaded()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    std::unique_ptr<DocumentBlockEditScreen> screen;
};

void BM_BlockEditorSaveWith200Defects(benchmark::State& state) {
    Fixture f;
    int edit = 0;
    for (auto _ : state) {
        f.screen->setText(QStringLiteral("conclusion"), QStringLiteral("Заключение %1").arg(++edit));
        benchmark::DoNotOptimize(f.screen->saveNow());
    }
}
BENCHMARK(BM_BlockEditorSaveWith200Defects)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockEditorUnchangedSave(benchmark::State& state) {
    Fixture f;
    f.screen->setText(QStringLiteral("conclusion"), QStringLiteral("Без изменений"));
    f.screen->saveNow();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.screen->saveNow());
    }
}
BENCHMARK(BM_BlockEditorUnchangedSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// A defect report whose client is one of `count` clients (written in one transaction, as a sync brings
// them), each with a phone and a taxpayer number; the chosen client has three responsible persons.
struct ClientsFixture : bench::CoreFixture {
    explicit ClientsFixture(int count) : CoreFixture(DocumentType::defectReport) {
        repos().database().instance()->transaction([&](Transaction& tx) {
            const QString time = QStringLiteral("2026-03-01T10:00:00.000");
            SqlStatement client = tx.prepare(
                "INSERT INTO clients (id, name, client_type, inn, phone, created_at, updated_at) "
                "VALUES (?, ?, 'organization', ?, ?, ?, ?)");
            for (int i = 0; i < count; ++i) {
                client.reset();
                client.bindAll({QStringLiteral("cl-%1").arg(i), QStringLiteral("ООО «Клиент %1»").arg(i),
                                QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                                QStringLiteral("+7 900 %1").arg(i), time, time});
                client.run();
            }
        });
        first = QStringLiteral("cl-%1").arg(count / 3);
        second = QStringLiteral("cl-%1").arg(2 * count / 3);
        for (const QString& owner : {first, second}) {
            for (int i = 0; i < 3; ++i) {
                repos().directories().save(
                    QStringLiteral("responsibles"),
                    RowMap{{QStringLiteral("client_id"), owner},
                           {QStringLiteral("full_name"), QStringLiteral("Ответственный %1").arg(i)}});
            }
        }
        repos().documents().autosave(id, {{QStringLiteral("client_id"), first}});
    }

    QString first;
    QString second;
};

using bench::longestTurnUntil;

bool anyPickerLoading(const QWidget* screen) {
    const QList<DirectoryPicker*> pickers = screen->findChildren<DirectoryPicker*>();
    return std::any_of(pickers.begin(), pickers.end(), [](DirectoryPicker* p) { return p->isLoading(); });
}

// Opens the client block, waits until the client list can be used, then chooses another client (the
// choice is saved at once and the new client's responsible persons are read). Reports the longest hold
// of the UI thread of each phase and the time from the start of the build until the list is usable.
void BM_ClientBlockOpenAndChoose(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    static std::map<int, std::unique_ptr<ClientsFixture>> fixtures;
    if (!fixtures.count(count)) {
        fixtures[count] = std::make_unique<ClientsFixture>(count);
    }
    ClientsFixture& fixture = *fixtures[count];
    std::vector<double> openHolds;
    std::vector<double> usable;
    std::vector<double> choiceHolds;
    bool chosenShown = true;
    int turn = 0;
    for (auto _ : state) {
        // The previous iteration chose the other client; the block opens on whichever is stored.
        const QString target = (turn++ % 2 == 0) ? fixture.second : fixture.first;
        QElapsedTimer open;
        open.start();
        auto* screen = new DocumentBlockEditScreen(fixture.repos(), fixture.id, DocumentBlock::client, false);
        screen->resize(1280, 800);
        screen->show();
        double hold = open.nsecsElapsed() / 1e6;
        hold = std::max(hold, longestTurnUntil([&] { return screen->isLoaded(); }));
        QElapsedTimer paint;
        paint.start();
        screen->repaint();  // the first frame with the form
        hold = std::max(hold, paint.nsecsElapsed() / 1e6);
        auto* picker = screen->findChild<DirectoryPicker*>(QStringLiteral("directoryPicker"));
        hold = std::max(hold, longestTurnUntil([&] { return !anyPickerLoading(screen); }));
        paint.start();
        screen->repaint();  // the frame with the chosen client's name
        hold = std::max(hold, paint.nsecsElapsed() / 1e6);
        usable.push_back(open.nsecsElapsed() / 1e6);
        openHolds.push_back(hold);

        QElapsedTimer choice;
        choice.start();
        picker->choose(target);
        double choiceHold = choice.nsecsElapsed() / 1e6;
        choiceHold = std::max(choiceHold, longestTurnUntil([&] { return !anyPickerLoading(screen); }));
        paint.start();
        screen->repaint();
        choiceHold = std::max(choiceHold, paint.nsecsElapsed() / 1e6);
        choiceHolds.push_back(choiceHold);
        chosenShown = chosenShown && picker->currentId() == target && screen->selectedRecordId() == target;

        state.SetIterationTime(open.nsecsElapsed() / 1e9);
        delete screen;
        bench::settleBackground();
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["open_ui_hold_median_ms"] = median(openHolds);
    state.counters["open_ui_hold_max_ms"] = *std::max_element(openHolds.begin(), openHolds.end());
    state.counters["list_usable_median_ms"] = median(usable);
    state.counters["choice_ui_hold_median_ms"] = median(choiceHolds);
    state.counters["choice_ui_hold_max_ms"] = *std::max_element(choiceHolds.begin(), choiceHolds.end());
    state.counters["chosen_shown"] = chosenShown ? 1 : 0;
}
BENCHMARK(BM_ClientBlockOpenAndChoose)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
