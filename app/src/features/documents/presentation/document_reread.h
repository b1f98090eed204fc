#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "features/documents/domain/document_record.h"

class QObject;

namespace tobrin {

class AppRepositories;

// Reads document `id` again off the UI thread for an editor that follows changes written from elsewhere.
// `serial` belongs to `owner`: each call counts it up, and only the newest read reaches `take` (an older
// one that comes back later is dropped). A failed read is logged under `who` and changes nothing.
void rereadDocument(QObject* owner, const AppRepositories& repositories, const QString& id, int& serial,
                    std::function<void(std::optional<DocumentRecord>)> take, const QString& who);

}  // namespace tobrin
