#include "features/documents/application/display_name_resolver.h"

#include <QStringList>

#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

std::optional<DirectoryEntity> DisplayNameResolver::byIdOrNull(const QString& table,
                                                               const std::optional<QString>& id) const {
    if (!hasText(id)) {
        return std::nullopt;
    }
    return directories_.byId(table, *id);
}

QString DisplayNameResolver::equipmentTitle(const DirectoryEntity& equipment) {
    QStringList nameParts;
    for (const char* column : {"brand", "model"}) {
        const std::optional<QString> value = equipment.text(QString::fromLatin1(column));
        if (hasText(value)) {
            nameParts.append(*value);
        }
    }
    QString title = nameParts.join(QLatin1Char(' '));
    if (title.isEmpty()) {
        title = equipment.title;
    }
    for (const char* column : {"vin", "chassis_number", "serial_number", "state_number"}) {
        const std::optional<QString> value = equipment.text(QString::fromLatin1(column));
        if (hasText(value)) {
            return title + QStringLiteral(" / ") + *value;
        }
    }
    return title;
}

DocumentDisplayNames DisplayNameResolver::resolve(const DocumentRecord& record) const {
    const std::optional<DirectoryEntity> company = byIdOrNull(QStringLiteral("companies"), record.companyId);
    const std::optional<QString> clientId = record.workOrderCustomerId ? record.workOrderCustomerId : record.clientId;
    const std::optional<DirectoryEntity> client = byIdOrNull(QStringLiteral("clients"), clientId);
    const std::optional<DirectoryEntity> equipment = byIdOrNull(QStringLiteral("equipment"), record.equipmentId);

    DocumentDisplayNames names;
    if (company) {
        names.companyName = company->title;
    }
    if (client) {
        names.clientName = client->title;
        names.clientType = client->text(QStringLiteral("client_type"));
        names.clientInn = client->text(QStringLiteral("inn"));
        names.clientPhone = client->text(QStringLiteral("phone"));
    }
    if (equipment) {
        names.equipmentTitle = equipmentTitle(*equipment);
    }
    names.companyMissing = record.companyId.has_value() && !company;
    names.clientMissing = clientId.has_value() && !client;
    names.equipmentMissing = record.equipmentId.has_value() && !equipment;
    return names;
}

}  // namespace tobrin
