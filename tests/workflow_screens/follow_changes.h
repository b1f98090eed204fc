#pragma once

// What the screen tests of rows written from elsewhere share: the notices an editor shows and the pull that
// announces such rows.

#include <QString>

#include "features/sync/application/local_data_revision.h"
#include "workflow_app.h"

namespace tobrin::test {

inline const QString kChangedElsewhere = "Документ изменён на другом устройстве; поля показывают новый текст.";
inline const QString kChangedElsewhereKept =
    "Документ изменён на другом устройстве. Набранный вами текст сохранён и будет записан поверх.";
inline const QString kDocumentDeletedElsewhere =
    "Документ удалён на другом устройстве. Набранный текст не сохранится — скопируйте его, если он нужен.";
inline const QString kEntryDeletedElsewhere =
    "Запись удалена на другом устройстве. Набранный текст не сохранится — скопируйте его, если он нужен.";

// What a pull or a peer exchange says once it has written rows here.
inline void pulled(WorkflowApp& running) { running.repos().localDataRevision().bump(); }

}  // namespace tobrin::test
