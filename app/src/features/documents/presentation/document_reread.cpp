/*
 * Runs one document lookup through BackgroundTask and uses the counter it shares with the owner to
 * decide, when the answer arrives, whether that answer is still wanted.
 */
#include "features/documents/presentation/document_reread.h"

#include <QDebug>

#include "core/app_error.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "platform/background_task.h"

namespace tobrin {

void rereadDocument(QObject* owner, const AppRepositories& repositories, const QString& id, int& serial,
                    std::function<void(std::optional<DocumentRecord>)> take, const QString& who) {
    const int mine = ++serial;
    const AppRepositories* repos = &repositories;
    int* current = &serial;  // a member of `owner`: the callbacks run only while the owner lives
    BackgroundTask::run<std::optional<DocumentRecord>>(
        owner, [repos, id] { return repos->documents().byId(id); },
        [current, mine, take = std::move(take)](std::optional<DocumentRecord> fresh) {
            // Two calls in a row take the numbers 1 and 2; if read 1 comes back last, it compares
            // 1 with 2 and is dropped. An empty optional still reaches take, so it can be told
            // from a failed read.
            if (mine == *current) {
                take(std::move(fresh));
            }
        },
        [who](std::exception_ptr error) {
            qWarning().noquote() << who << "could not read its document again:" << errorText(error);
        });
}

}  // namespace tobrin
