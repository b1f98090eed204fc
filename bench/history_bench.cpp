// The documents history screen: opening it on 20,000 documents up to the painted list (the load with the
// names of the whole list, the model and the painting of the visible cards), and one keystroke of the
// search over 5,000 loaded documents.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QLocale>
#include <QPixmap>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "core/database/app_database.h"
#include "core/l10n/app_localizations.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/documents_history_screen.h"

namespace {

using namespace tobrin;

// A database in a temporary folder with the repositories over it.
struct Fixture {
    Fixture()
        : paths(dir.path()),
          database(paths, clock),
          documents(database, paths, clock),
          directories(database, clock),
          resolver(directories) {}

    QTemporaryDir dir;
    AppPaths paths;
    SystemClock clock;
    AppDatabase database;
    DocumentRepository documents;
    DirectoryRepository directories;
    DisplayNameResolver resolver;
};

// `count` documents of all four types over 50 companies, 200 clients and 200 machines, written in one
// transaction as synchronisation would bring them.
void fillDocuments(DatabaseConnection& db, int count) {
    db.transaction([&](Transaction& tx) {
        const QString time = QStringLiteral("2026-03-01T10:00:00.000");
        SqlStatement company =
            tx.prepare("INSERT INTO companies (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)");
        SqlStatement client = tx.prepare(
            "INSERT INTO clients (id, name, inn, phone, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
        SqlStatement machine = tx.prepare(
            "INSERT INTO equipment (id, brand, model, vin, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
            "?)");
        for (int i = 0; i < 200; ++i) {
            if (i < 50) {
                company.reset();
                company.bindAll(
                    {QStringLiteral("co-%1").arg(i), QStringLiteral("Компания %1").arg(i), time, time});
                company.run();
            }
            client.reset();
            client.bindAll({QStringLiteral("cl-%1").arg(i), QStringLiteral("ООО Клиент %1").arg(i),
                            QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                            QStringLiteral("+7 900 %1").arg(i), time, time});
            client.run();
            machine.reset();
            machine.bindAll({QStringLiteral("eq-%1").arg(i), QStringLiteral("Komatsu"),
                             QStringLiteral("PC%1").arg(i), QStringLiteral("VIN%1").arg(i), time, time});
            machine.run();
        }
        static const char* types[] = {"defect_report", "inspection_act", "work_order", "work_completion_act"};
        static const char* statuses[] = {"draft", "pdf_generated", "synced"};
        SqlStatement document = tx.prepare(
            "INSERT INTO documents (id, document_type, document_number, status, language, company_id, "
            "client_id, "
            "equipment_id, responsible_person_name, work_order_brand, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'ru', ?, ?, ?, 'Иванов Пётр', 'Liebherr', ?, ?)");
        for (int d = 0; d < count; ++d) {
            const QString at = LocalDateTime::fromParts(2026, 1, 1).addSeconds(d * 60).toIsoString();
            document.reset();
            document.bindAll({QStringLiteral("doc-%1").arg(d), QString::fromLatin1(types[d % 4]),
                              QStringLiteral("DV-2026-%1").arg(d + 1, 6, 10, QLatin1Char('0')),
                              QString::fromLatin1(statuses[d % 3]), QStringLiteral("co-%1").arg(d % 50),
                              QStringLiteral("cl-%1").arg(d % 200), QStringLiteral("eq-%1").arg(d % 200), at,
                              at});
            document.run();
        }
    });
}

// The same once, as the first thing the process does after filling the database: every page of memory
// the load uses is fresh then, which is what the first opening in a session pays. Registered first so
// that it runs before the others have warmed the heap.
void BM_HistoryFirstOpen(benchmark::State& state) {
    Fixture f;
    fillDocuments(*f.database.instance(), static_cast<int>(state.range(0)));
    const auto l10n = std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru")));
    QListView view;
    view.resize(420, 800);
    view.setItemDelegate(new DocumentHistoryCardDelegate(l10n, &view));
    view.setUniformItemSizes(true);
    QPixmap canvas(view.size());
    view.render(&canvas);  // the first paint of the process (fonts, style) is not the history's
    for (auto _ : state) {
        DocumentHistoryModel model;
        model.setEntries(loadDocumentHistory(f.documents, f.resolver, *l10n));
        view.setModel(&model);
        view.render(&canvas);
        view.setModel(nullptr);
    }
}
BENCHMARK(BM_HistoryFirstOpen)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryOpenToPaintedList(benchmark::State& state) {
    Fixture f;
    fillDocuments(*f.database.instance(), static_cast<int>(state.range(0)));
    const auto l10n = std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru")));
    QListView view;
    view.resize(420, 800);
    view.setItemDelegate(new DocumentHistoryCardDelegate(l10n, &view));
    view.setUniformItemSizes(true);
    QPixmap canvas(view.size());
    view.render(&canvas);
    for (auto _ : state) {
        DocumentHistoryModel model;
        model.setEntries(loadDocumentHistory(f.documents, f.resolver, *l10n));
        view.setModel(&model);
        view.render(&canvas);
        view.setModel(nullptr);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HistoryOpenToPaintedList)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The UI thread's part of the opening: the loaded list handed to the model, the view taking it in and
// painting the visible cards.
void BM_HistoryModelAndPaint(benchmark::State& state) {
    Fixture f;
    fillDocuments(*f.database.instance(), static_cast<int>(state.range(0)));
    const auto l10n = std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru")));
    const QList<DocumentHistoryEntry> entries = loadDocumentHistory(f.documents, f.resolver, *l10n);
    QListView view;
    view.resize(420, 800);
    view.setItemDelegate(new DocumentHistoryCardDelegate(l10n, &view));
    view.setUniformItemSizes(true);
    QPixmap canvas(view.size());
    for (auto _ : state) {
        DocumentHistoryModel model;
        model.setEntries(entries);
        view.setModel(&model);
        view.render(&canvas);
        view.setModel(nullptr);
    }
}
BENCHMARK(BM_HistoryModelAndPaint)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The UI thread's hold when a load arrives, as the screen does it: the list packed by the loading thread
// (entries and one block of search texts) taken over by a model that holds the previous load, the view
// taking the rows and painting the visible cards.
void BM_HistoryArrival(benchmark::State& state) {
    Fixture f;
    fillDocuments(*f.database.instance(), static_cast<int>(state.range(0)));
    const auto l10n = std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru")));
    const DocumentHistoryList packed =
        DocumentHistoryList::pack(loadDocumentHistory(f.documents, f.resolver, *l10n));
    QListView view;
    view.resize(420, 800);
    view.setItemDelegate(new DocumentHistoryCardDelegate(l10n, &view));
    view.setUniformItemSizes(true);
    QPixmap canvas(view.size());
    DocumentHistoryModel model;
    model.setList(packed);
    view.setModel(&model);
    view.render(&canvas);
    for (auto _ : state) {
        model.setList(packed);
        view.render(&canvas);
    }
}
BENCHMARK(BM_HistoryArrival)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the opening: the lean read alone, and the read with the names and card texts.
void BM_HistoryLeanRead(benchmark::State& state) {
    Fixture f;
    fillDocuments(*f.database.instance(), static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qsizetype rows = 0;
        f.documents.readSummaryPages(1000, [&rows](QList<DocumentSummary>& page) { rows += page.size(); });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_HistoryLeanRead)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryLoad(benchmark::State& state) {
    Fixture f;
    fillDocuments(*f.database.instance(), static_cast<int>(state.range(0)));
    const AppLocalizations l10n(QLocale(QStringLiteral("ru")));
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadDocumentHistory(f.documents, f.resolver, l10n));
    }
}
BENCHMARK(BM_HistoryLoad)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loaded history of `count` documents in a model, as the screen holds it.
DocumentHistoryModel& loadedModel(int count) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    static std::map<int, std::unique_ptr<DocumentHistoryModel>> models;
    if (!models.count(count)) {
        auto fixture = std::make_unique<Fixture>();
        fillDocuments(*fixture->database.instance(), count);
        const AppLocalizations l10n(QLocale(QStringLiteral("ru")));
        auto model = std::make_unique<DocumentHistoryModel>();
        model->setEntries(loadDocumentHistory(fixture->documents, fixture->resolver, l10n));
        fixtures[count] = std::move(fixture);
        models[count] = std::move(model);
    }
    return *models[count];
}

void BM_HistoryKeystroke(benchmark::State& state) {
    DocumentHistoryModel& model = loadedModel(static_cast<int>(state.range(0)));
    // The search text as the user types it, one keystroke per step; then erased back to one letter.
    const QString typed = QStringLiteral("ооо клиент 12");
    model.setFilter(QString(), std::nullopt, std::nullopt);
    int length = 1;
    for (auto _ : state) {
        model.setFilter(typed.left(length), std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(model.rowCount());
        length = length % typed.size() + 1;
    }
}
BENCHMARK(BM_HistoryKeystroke)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Keystrokes that cannot narrow the rows shown: each text holds no part of the one before (a letter
// typed after erasing the last one, a pasted text), so every entry is matched again.
void BM_HistoryKeystrokeFullPass(benchmark::State& state) {
    DocumentHistoryModel& model = loadedModel(static_cast<int>(state.range(0)));
    const QString texts[] = {QStringLiteral("клиент 12"), QStringLiteral("dv-2026-0001"),
                             QStringLiteral("оренбург")};
    int step = 0;
    for (auto _ : state) {
        model.setFilter(texts[step++ % 3], std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_HistoryKeystrokeFullPass)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
