// The block editor's save as the user feels it: one autosave of a conclusion typed into a defect report
// with 200 defects, run on the UI thread (the repository's write and the re-read of the document), and
// the same save when nothing changed (the compare inside the transaction, no write).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

#include "app/app_core.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "platform/widgets/form_text_field.h"

namespace {

using namespace tobrin;

struct Fixture {
    Fixture() {
        AppCore::Options options;
        options.documentsRoot = dir.path();
        core = std::make_unique<AppCore>(options);
        AppLocalizations::setCurrent(std::make_shared<AppLocalizations>(QLocale(QStringLiteral("ru"))));
        AppRepositories& repos = core->repositories();
        id = repos.documentCreation().create(DocumentType::defectReport);
        for (int i = 0; i < 200; ++i) {
            repos.defects().save(id, QStringLiteral("Дефект %1").arg(i), QStringLiteral("Гидравлика"),
                                 std::nullopt, std::nullopt, QStringLiteral("Заменить"),
                                 QStringLiteral("high"));
        }
        screen = std::make_unique<DocumentBlockEditScreen>(repos, id, DocumentBlock::conclusion, false);
        while (!screen->isLoaded()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    ~Fixture() {
        screen.reset();
        AppLocalizations::setCurrent(nullptr);
    }

    QTemporaryDir dir;
    std::unique_ptr<AppCore> core;
    QString id;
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

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
