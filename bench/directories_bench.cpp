// The directory list: opening it on 10,000 clients up to the painted list (the read, the card texts and
// search keys, the ordering, the model and the painting of the visible cards), one keystroke of its search,
// and the same search done afresh over the rows as the filter alone does it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLocale>
#include <QPixmap>
#include <QTemporaryDir>

#include "core/database/app_database.h"
#include "core/l10n/app_localizations.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/directories/domain/directory_filter.h"
#include "features/directories/presentation/directory_list_model.h"
#include "features/documents/data/directory_repository.h"
#include "platform/widgets/card_list_view.h"

namespace {

using namespace tobrin;

struct Fixture {
    explicit Fixture(int clients) : paths(dir.path()), database(paths, clock), directories(database, clock) {
        database.instance()->transaction([&](Transaction& tx) {
            SqlStatement insert = tx.prepare(
                "INSERT INTO clients (id, client_type, name, inn, address, phone, email, contact_person, "
                "contact_position, comment, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?)");
            static const char* const forms[] = {"ООО", "АО", "ИП", "ЗАО"};
            static const char* const words[] = {"Ромашка",  "Гидравлика", "СтройТех", "Северный",
                                                "Автопарк", "Машсервис",  "Карьер",   "Логистика"};
            for (int i = 0; i < clients; ++i) {
                const QString at = LocalDateTime::fromParts(2026, 1, 1).addSeconds(i * 37).toIsoString();
                const bool person = i % 5 == 0;
                insert.reset();
                insert.bindAll({QStringLiteral("cl-%1").arg(i), person ? "private_person" : "organization",
                                person ? QStringLiteral("Иванов Пётр %1").arg(i)
                                       : QStringLiteral("%1 «%2 %3»").arg(forms[i % 4], words[i % 8]).arg(i),
                                person ? QString() : QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                                QStringLiteral("г. Москва, ул. Лесная, д. %1").arg(i % 300),
                                QStringLiteral("+7 900 %1").arg(i, 7, 10, QLatin1Char('0')),
                                QStringLiteral("client%1@example.ru").arg(i),
                                QStringLiteral("Сидоров %1").arg(i % 97), QStringLiteral("Механик"),
                                QString(), at, at});
                insert.run();
            }
        });
    }

    QTemporaryDir dir;
    AppPaths paths;
    SystemClock clock;
    AppDatabase database;
    DirectoryRepository directories;
};

const QString kTable = QStringLiteral("clients");

void BM_DirectoryListShown(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const auto l10n = std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru")));
    CardListView view;
    view.resize(960, 800);
    view.setItemDelegate(new DirectoryCardDelegate(AppIcon::people, &view));
    QPixmap canvas(view.size());
    for (auto _ : state) {
        DirectoryListModel model;
        model.setEntries(makeDirectoryListEntries(*l10n, kTable, f.directories.list(kTable)));
        view.setModel(&model);
        view.render(&canvas);
        view.setModel(nullptr);
    }
}
BENCHMARK(BM_DirectoryListShown)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the opening: the read alone, and the read with the card texts and search keys.
void BM_DirectoryRead(benchmark::State& state) {
    Fixture f(10000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.directories.list(kTable));
    }
}
BENCHMARK(BM_DirectoryRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectoryEntries(benchmark::State& state) {
    Fixture f(10000);
    const AppLocalizations l10n(QLocale(QStringLiteral("ru")));
    const QList<DirectoryEntity> rows = f.directories.list(kTable);
    for (auto _ : state) {
        benchmark::DoNotOptimize(makeDirectoryListEntries(l10n, kTable, rows));
    }
}
BENCHMARK(BM_DirectoryEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke: the text grows by one character; at its end it starts again (a full pass).
void BM_DirectoryKeystroke(benchmark::State& state) {
    Fixture f(10000);
    const AppLocalizations l10n(QLocale(QStringLiteral("ru")));
    DirectoryListModel model;
    model.setEntries(makeDirectoryListEntries(l10n, kTable, f.directories.list(kTable)));
    const QString typed = QStringLiteral("ооо «ромашка 12");
    int length = 1;
    for (auto _ : state) {
        model.setQuery(typed.left(length));
        benchmark::DoNotOptimize(model.rowCount());
        length = length % typed.size() + 1;
    }
}
BENCHMARK(BM_DirectoryKeystroke)->Unit(benchmark::kMillisecond);

// A keystroke that cannot narrow the rows shown (a character removed): the full pass over all rows.
void BM_DirectoryKeystrokeFullPass(benchmark::State& state) {
    Fixture f(10000);
    const AppLocalizations l10n(QLocale(QStringLiteral("ru")));
    DirectoryListModel model;
    model.setEntries(makeDirectoryListEntries(l10n, kTable, f.directories.list(kTable)));
    bool longer = false;
    for (auto _ : state) {
        model.setQuery(longer ? QStringLiteral("ромашка 1") : QStringLiteral("ромашка"));
        benchmark::DoNotOptimize(model.rowCount());
        longer = !longer;
    }
}
BENCHMARK(BM_DirectoryKeystrokeFullPass)->Unit(benchmark::kMillisecond);

// The change of order (a press on the sort control or the direction arrow).
void BM_DirectorySortChange(benchmark::State& state) {
    Fixture f(10000);
    const AppLocalizations l10n(QLocale(QStringLiteral("ru")));
    DirectoryListModel model;
    model.setEntries(makeDirectoryListEntries(l10n, kTable, f.directories.list(kTable)));
    bool descending = false;
    for (auto _ : state) {
        descending = !descending;
        model.setOrder(DirectorySort::title, descending);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_DirectorySortChange)->Unit(benchmark::kMillisecond);

// The filter without prepared keys: every text lower-cased again on every call.
void BM_DirectoryFilterApply(benchmark::State& state) {
    Fixture f(10000);
    const QList<DirectoryEntity> rows = f.directories.list(kTable);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DirectoryFilter::apply(rows, QStringLiteral("ромашка 1"), DirectorySort::title, false));
    }
}
BENCHMARK(BM_DirectoryFilterApply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
