// Work-order screens as the user feels them: the items list of a work order with 500 lines opening (and
// the longest UI-thread hold while it does), a line saved from the item editor, and the main-info block
// opened with 10,000 clients and 300 responsibles of its customer (time to the first shown frame, and
// that typing reads no directory again).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/app_core.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/work_order/data/work_order_repository.h"
#include "features/work_order/presentation/work_order_block_edit_screen.h"
#include "features/work_order/presentation/work_order_item_edit_screen.h"
#include "features/work_order/presentation/work_order_items_screen.h"
#include "platform/background_task.h"
#include "platform/widgets/form_text_field.h"
#include "screen_bench_support.h"

namespace {

using namespace tobrin;

// Each benchmark keeps its own instance in a function-local static, so its filled document
// survives if the library calls the function again.
struct Fixture : bench::CoreFixture {
    Fixture() : CoreFixture(DocumentType::workOrder) {}
};

using bench::longestTurnUntil;
using bench::settleBackground;

// Opens the list once: the screen's build, every turn of the event loop until the lines are shown, and
// the first frame; gives the longest of these holds of the UI thread in milliseconds.
double openItemsOnce(Fixture& fixture) {
    QElapsedTimer build;
    build.start();
    // Has no parent, so it must be deleted below.
    auto* screen = new WorkOrderItemsScreen(fixture.repos(), fixture.id, WorkOrderLineKind::costLine, false);
    screen->resize(1280, 800);
    screen->show();
    double hold = build.nsecsElapsed() / 1e6;
    // The hold is the longest single stretch, not the sum: a build of 40 ms, turns of up to 12 ms
    // and a paint of 8 ms give 40.
    hold = std::max(hold, longestTurnUntil([&] { return screen->isLoaded(); }));
    QElapsedTimer paint;
    paint.start();
    // Paints before returning, so the frame's cost falls inside this timer and not in a later turn
    // of the event loop.
    screen->repaint();
    hold = std::max(hold, paint.nsecsElapsed() / 1e6);
    delete screen;
    // Comes after the last measured stretch, so it cannot raise the hold; it keeps work left by
    // this opening from running into the next one.
    settleBackground();
    return hold;
}

void BM_WorkOrderItemsOpen500Lines(benchmark::State& state) {
    static Fixture fixture;
    // The initializer runs on the first call only, so the 500 lines are added once. The lambda
    // needs no capture because the fixture is static.
    static const bool filled = [] {
        for (int i = 0; i < 500; ++i) {
            fixture.repos().workOrders().saveCostLine(
                {fixture.id, std::nullopt, QStringLiteral("Работа %1").arg(i), QStringLiteral("н/ч"),
                 QString::number(i % 7 + 1), QStringLiteral("2500"), QStringLiteral("2 500,00")});
        }
        openItemsOnce(fixture);  // the first window of the process: fonts, styles
        return true;
    }();
    (void)filled;
    std::vector<double> holds;
    for (auto _ : state) {
        QElapsedTimer open;
        open.start();
        holds.push_back(openItemsOnce(fixture));
        // Manual time is given in seconds. It spans the whole call, with the deletion and
        // settling, while the holds cover only the build, the turns and the paint.
        state.SetIterationTime(open.nsecsElapsed() / 1e9);
    }
    std::sort(holds.begin(), holds.end());
    // Both counters rely on the sort above. Of ten holds this takes index 5, the sixth smallest;
    // the last one is the longest.
    state.counters["median_ui_hold_ms"] = holds[holds.size() / 2];
    state.counters["longest_ui_hold_ms"] = holds.back();
}
BENCHMARK(BM_WorkOrderItemsOpen500Lines)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_WorkOrderItemSaveWith500Lines(benchmark::State& state) {
    static Fixture fixture;
    static const bool filled = [] {
        for (int i = 0; i < 500; ++i) {
            fixture.repos().workOrders().saveMaterial(
                {fixture.id, std::nullopt, QStringLiteral("Деталь %1").arg(i), QStringLiteral("шт"),
                 QStringLiteral("1"), QStringLiteral("100"), QStringLiteral("100,00"), std::nullopt});
        }
        return true;
    }();
    (void)filled;
    // Every pass edits this same line, so the document stays at 500 lines.
    const QString line = fixture.repos().workOrders().materials(fixture.id).front().id;
    std::vector<double> holds;
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WorkOrderItemEditScreen screen(fixture.repos(), fixture.id, WorkOrderLineKind::material, line, false);
        // The line must be loaded before its quantity can be replaced. The wait has no time limit
        // and lies outside the timing.
        while (!screen.isLoaded()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Gives 2 on the first pass, 9 on the eighth, 1 on the ninth and 2 on the tenth, so two
        // passes in a row never save the same quantity.
        screen.setText(QStringLiteral("quantity"), QString::number(++edit % 9 + 1));
        state.ResumeTiming();
        // A timer of its own around save() alone, so the holds leave out the cost of pausing and
        // resuming the library's timing.
        QElapsedTimer hold;
        hold.start();
        screen.save();  // the write of the line and the touch of its document, on the UI thread
        holds.push_back(hold.nsecsElapsed() / 1e6);
        state.PauseTiming();
        // Lets background work started by the save end untimed, before the next pass opens its
        // screen.
        settleBackground();
        state.ResumeTiming();
    }
    std::sort(holds.begin(), holds.end());
    state.counters["median_ui_hold_ms"] = holds[holds.size() / 2];
    state.counters["longest_ui_hold_ms"] = holds.back();
}
BENCHMARK(BM_WorkOrderItemSaveWith500Lines)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_WorkOrderMainInfoOpen10000Clients(benchmark::State& state) {
    static Fixture fixture;
    // Static so that the lambda without captures can set it. It stays empty until client 5000 is
    // saved, so the responsibles must be added after the clients.
    static QString customer;
    static const bool filled = [] {
        DirectoryRepository& directories = fixture.repos().directories();
        for (int i = 0; i < 10000; ++i) {
            const QString id =
                directories.save(QStringLiteral("clients"),
                                 RowMap{{QStringLiteral("name"), QStringLiteral("Клиент %1").arg(i)}});
            // A client from the middle of the directory, neither the first nor the last one added.
            if (i == 5000) {
                customer = id;
            }
        }
        for (int i = 0; i < 300; ++i) {
            directories.save(
                QStringLiteral("responsibles"),
                RowMap{{QStringLiteral("client_id"), customer},
                       {QStringLiteral("full_name"), QStringLiteral("Ответственный %1").arg(i)}});
        }
        // Stores the customer in the document, so the form opens with a customer that has 300
        // responsibles.
        fixture.repos().documents().autosave(fixture.id,
                                             {{QStringLiteral("work_order_customer_id"), customer}});
        return true;
    }();
    (void)filled;
    // Overwritten on each pass, so its counter shows the last opening; the longest hold and the
    // reread flag below gather over all passes.
    double pickersFilled = 0;
    double longestHold = 0;
    bool reread = false;
    for (auto _ : state) {
        QElapsedTimer open;
        open.start();
        auto* screen = new WorkOrderBlockEditScreen(fixture.repos(), fixture.id,
                                                    DocumentBlock::workOrderMainInfo, false);
        screen->resize(1280, 800);
        screen->show();
        // The returned hold is dropped: the longest hold reported here covers only the filling of
        // the pickers.
        longestTurnUntil([&] { return screen->isLoaded(); });
        screen->repaint();  // the first frame with the form
        // Taken before the pickers are waited for, so the iteration time ends at the first frame
        // with the form.
        state.SetIterationTime(open.nsecsElapsed() / 1e9);
        // True while at least one of the three pickers is still reading.
        const auto loading = [&] {
            for (DirectoryPicker* picker :
                 {screen->customerPicker(), screen->ownerPicker(), screen->responsiblePicker()}) {
                if (picker->isLoading()) {
                    return true;
                }
            }
            return false;
        };
        longestHold = std::max(longestHold, longestTurnUntil([&] { return !loading(); }));
        // Read from the same timer as the first frame, so it counts from the opening, not from
        // that frame.
        pickersFilled = open.nsecsElapsed() / 1e6;
        // Typing into the form reads no directory again.
        FormTextField* comment = screen->field(QStringLiteral("responsible_person_comment"));
        QString typed;
        for (const QChar key : QStringLiteral("abcdefghij")) {
            // The text grows by one character a step ("a", "ab", up to "abcdefghij"), which gives
            // ten separate changes as typing would.
            comment->setText(typed += key);
            QCoreApplication::processEvents();
            // Checked after each key's events have run. Once a read is seen the flag stays set for
            // the remaining keys and passes.
            reread = reread || loading();
        }
        delete screen;
        settleBackground();
    }
    state.counters["pickers_filled_ms"] = pickersFilled;
    state.counters["longest_ui_hold_ms"] = longestHold;
    // A flag, not a count: 1 means that at least one check found a picker loading.
    state.counters["directory_reads_while_typing"] = reread ? 1 : 0;
}
BENCHMARK(BM_WorkOrderMainInfoOpen10000Clients)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform when constructed. The last
    // argument 0 keeps a value already set in the environment, so the screens can be watched on a
    // real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Has to exist before the benchmarks run, since they create widgets.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
