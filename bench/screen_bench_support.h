#pragma once

// What the screen benchmarks share: an application core over a temporary documents folder with Russian
// texts, a new document of one type, and the event-loop helpers that measure how long the UI thread is
// held.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "app/app_core.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "platform/background_task.h"

namespace tobrin::bench {

struct CoreFixture {
    explicit CoreFixture(DocumentType type) {
        AppCore::Options options;
        options.documentsRoot = dir.path();
        core = std::make_unique<AppCore>(options);
        AppLocalizations::setCurrent(std::make_shared<AppLocalizations>(QLocale(QStringLiteral("ru"))));
        id = repos().documentCreation().create(type);
    }
    ~CoreFixture() { AppLocalizations::setCurrent(nullptr); }
    AppRepositories& repos() const { return core->repositories(); }

    QTemporaryDir dir;
    std::unique_ptr<AppCore> core;
    QString id;
};

// Runs the event loop until the background helper is idle and what it handed back has been applied.
inline void settleBackground() {
    while (BackgroundTask::pool()->activeThreadCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
}

// Runs the event loop until `done`, and gives the longest single turn of it in milliseconds.
template <typename Done>
double longestTurnUntil(Done done) {
    double longest = 0;
    QElapsedTimer turn;
    while (!done()) {
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    }
    return longest;
}

}  // namespace tobrin::bench
