/*
 * Carries the user from the directory editor back to where it was opened, and works out what the
 * saved row changes in the document. DirectoryReturn::from filters the route's parameters first,
 * and the route methods then only choose among what it kept: document block, in-app route, list.
 * For a document return, directoryReturnNeedsRow tells whether the saved row must be read back
 * before directoryReturnColumns builds the column changes. Nothing here reads or writes the
 * database; the functions only build paths and column maps.
 */
#include "features/directories/presentation/directory_return.h"

#include <QStringList>

#include "core/database/sql_row.h"
#include "core/routing/app_router.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "platform/router/route_location.h"

namespace tobrin {

namespace {

const QStringList& returnBlocks() {
    static const QStringList blocks = {QStringLiteral("company"),         QStringLiteral("client"),
                                       QStringLiteral("equipment"),       QStringLiteral("workOrderCustomer"),
                                       QStringLiteral("workOrderOwner"),  QStringLiteral("workOrderExecutor"),
                                       QStringLiteral("workOrderMachine")};
    return blocks;
}

}  // namespace

DirectoryReturn DirectoryReturn::from(const QString& table, const std::optional<QString>& documentId,
                                      const std::optional<QString>& block, bool fromPreview,
                                      const std::optional<QString>& route) {
    DirectoryReturn result;
    result.table = table;
    result.fromPreview = fromPreview;
    // With only one of the two given this is not a document return, and the route below still
    // counts.
    const bool documentGiven = documentId.has_value() && block.has_value();
    if (documentGiven) {
        // The id and block are stored together or not at all, which is what isDocumentReturn
        // relies on.
        if (!documentId->isEmpty() && isDirectoryReturnBlock(*block)) {
            result.documentId = documentId;
            result.block = block;
        }
        return result;  // a broken document return leads to the list, whatever the route says
    }
    if (route && isInAppLocation(*route)) {
        result.route = route;
    }
    return result;
}

QString DirectoryReturn::listRoute() const {
    return QStringLiteral("/directory/") + encodedLocationPart(table);
}

// Meaningful only for a document return; backRoute checks that before calling it.
QString DirectoryReturn::blockRoute() const {
    return directoryReturnBlockPath(documentId.value_or(QString()), block.value_or(QString())) +
           (fromPreview ? QStringLiteral("?from=preview") : QString());
}

QString DirectoryReturn::routeOrList() const {
    return route ? *route : listRoute();
}

QString DirectoryReturn::backRoute() const {
    return isDocumentReturn() ? blockRoute() : routeOrList();
}

bool isDirectoryReturnBlock(const QString& block) {
    return returnBlocks().contains(block);
}

// The main information block is only a destination: returnBlocks doesn't list it, so it can't be
// passed in as a return block. The owner block gives
// "/documents/<id>/work-order/block/workOrderMainInfo", the company block
// "/documents/<id>/block/company". The id is encoded, the block name is appended as it is.
QString directoryReturnBlockPath(const QString& documentId, const QString& block) {
    QString name = block;
    if (name == u"workOrderCustomer" || name == u"workOrderOwner") {
        name = QStringLiteral("workOrderMainInfo");
    }
    const bool workOrder =
        name == u"workOrderMainInfo" || name == u"workOrderExecutor" || name == u"workOrderMachine";
    return QStringLiteral("/documents/") + encodedLocationPart(documentId) +
           (workOrder ? QStringLiteral("/work-order/block/") : QStringLiteral("/block/")) + name;
}

// These are the two pairs for which directoryReturnColumns looks at `row`; a new branch there that
// reads the row needs its pair here too.
bool directoryReturnNeedsRow(const QString& block, const QString& table) {
    return (block == u"workOrderExecutor" && table == u"employees") ||
           (block == u"workOrderMachine" && table == u"equipment");
}

// A block and table that match no branch give an empty map, so nothing in the document changes.
RowMap directoryReturnColumns(const QString& block, const QString& table, const QString& id,
                              const std::optional<DirectoryEntity>& row, const SqlRow& current) {
    RowMap columns;
    const auto newClient = [&] {
        columns.set(QStringLiteral("client_id"), id);
        const QString clientColumn = QStringLiteral("client_id");
        const std::optional<QString> stored =
            current.has(clientColumn) ? current.optionalText(clientColumn) : std::nullopt;
        // A document without a stored client also differs. With "c1" stored, choosing "c1" again
        // sets only client_id and keeps the responsible person; choosing "c2" clears that person
        // as well.
        if (stored != id) {
            // The link becomes null, while the person's text columns become empty strings.
            columns.set(QStringLiteral("responsible_id"), SqlValue());
            for (const PersonField& field : kPersonFields) {
                columns.set(QStringLiteral("responsible_person_") + QLatin1String(field.suffix),
                            QStringLiteral(""));
            }
        }
    };
    if (block == u"company") {
        columns.set(QStringLiteral("company_id"), id);
    } else if (block == u"client") {
        newClient();
    } else if (block == u"equipment") {
        columns.set(QStringLiteral("equipment_id"), id);
    } else if (block == u"workOrderCustomer") {
        // The customer is also the document's client, so both ids are set; the owner below leaves
        // the client alone.
        columns.set(QStringLiteral("work_order_customer_id"), id);
        newClient();
    } else if (block == u"workOrderOwner") {
        columns.set(QStringLiteral("work_order_owner_id"), id);
    } else if (block == u"workOrderExecutor" && table == u"employees") {
        columns.set(QStringLiteral("work_order_service_mechanic_id"), id);
        const auto text = [&](const char* column) -> SqlValue {
            // Without the row the name, position and phone become null, so the previous mechanic's
            // details don't stay beside the new id.
            return row ? SqlValue(row->text(QString::fromLatin1(column))) : SqlValue();
        };
        columns.set(QStringLiteral("work_order_service_mechanic_name"), text("full_name"));
        columns.set(QStringLiteral("work_order_service_mechanic_position"), text("position"));
        columns.set(QStringLiteral("work_order_service_mechanic_phone"), text("phone"));
    } else if (block == u"workOrderMachine" && table == u"equipment") {
        columns.set(QStringLiteral("equipment_id"), id);
        // Unlike the executor, a machine whose row couldn't be read changes only equipment_id.
        if (row) {
            for (const auto& [column, value] : workOrderMachineFieldsFromEquipment(*row)) {
                columns.set(column, value);
            }
        }
    }
    return columns;
}

}  // namespace tobrin
