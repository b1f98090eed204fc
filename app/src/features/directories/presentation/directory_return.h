#pragma once

#include <QString>

#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

class SqlRow;

// Where the directory editor was opened from and goes back to: a document block, an in-app route, or the
// table's list. Built from the route's query parameters; what cannot be trusted is dropped, so the list
// becomes the destination.
struct DirectoryReturn {
    QString table;
    std::optional<QString> documentId;  // with `block`: a document return
    std::optional<QString> block;
    bool fromPreview = false;
    std::optional<QString> route;  // only an in-app location

    // Keeps the parameters that can be used: a block of the return table, a route of the application.
    // A document return named with an unknown block, or a route that is not the application's, falls
    // back to the list.
    static DirectoryReturn from(const QString& table, const std::optional<QString>& documentId,
                                const std::optional<QString>& block, bool fromPreview,
                                const std::optional<QString>& route);

    bool isDocumentReturn() const { return documentId.has_value() && block.has_value(); }
    // "/directory/<table>".
    QString listRoute() const;
    // The block's route, with "?from=preview" when opened from the preview (document returns only).
    QString blockRoute() const;
    // Where saving or deleting ends without a document return: the route, else the list.
    QString routeOrList() const;
    // The app bar's fallback: the block's route, else the route, else the list.
    QString backRoute() const;
};

// The document blocks a directory row can be written into, as `returnBlock` names them.
bool isDirectoryReturnBlock(const QString& block);
// "/documents/<id>/block/<block>", or ".../work-order/block/..." for the work order's header blocks (the
// customer and owner return to the main information block).
QString directoryReturnBlockPath(const QString& documentId, const QString& block);
// Whether the document columns of the block need the saved row read back (the executor and the machine).
bool directoryReturnNeedsRow(const QString& block, const QString& table);
// The document columns the block takes from the saved row `id` (`row`: the row read back, when needed and
// readable). `current` is the document as stored: a client different from its client also clears the
// responsible person, who belongs to the old client.
RowMap directoryReturnColumns(const QString& block, const QString& table, const QString& id,
                              const std::optional<DirectoryEntity>& row, const SqlRow& current);

}  // namespace tobrin
