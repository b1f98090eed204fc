#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/documents/domain/directory_definition.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

class AppDatabase;
class Clock;
class SqlSession;

// The nine reference directories behind one generic repository, driven by DirectoryDefinitions. A
// table outside the nine is refused with ArgumentError "Unsupported directory" before any statement.
class DirectoryRepository {
public:
    DirectoryRepository(AppDatabase& database, const Clock& clock, UuidGenerator uuids = randomUuidV4);

    // Live rows, most recently updated first. A row that cannot be read is logged and skipped.
    QList<DirectoryEntity> list(const QString& table) const;
    // Live rows whose `parentColumn` (one of the directory's field columns) equals `parentId`.
    QList<DirectoryEntity> listForParent(const QString& table, const QString& parentColumn,
                                         const QString& parentId) const;
    // The live row, or none. Throws FormatError for a row whose times do not parse.
    std::optional<DirectoryEntity> byId(const QString& table, const QString& id) const;
    // Writes every field of the directory from `values` (a missing field is stored as NULL) and returns
    // the row's id; a new row without `id`, an update of the row with `id` otherwise. A company also gets
    // its taxpayer number and brand colours in the columns the company profile reads first. An update of a
    // row deleted meanwhile writes nothing and throws GoneError.
    QString save(const QString& table, const RowMap& values, const std::optional<QString>& id = std::nullopt);
    // Soft-deletes the row; rows that refer to it are not changed.
    void remove(const QString& table, const QString& id);
    // The live, active employee of the company marked primary (the most recently updated), or none.
    std::optional<DirectoryEntity> primaryEmployee(const QString& companyId) const;

    // The entity of a row of the directory.
    static DirectoryEntity toEntity(const DirectoryDefinition& definition, const SqlRow& row);
    // "organization" or "private_person" as stored; otherwise guessed from the taxpayer number and contact.
    static QString normalizedClientType(const RowMap& row);
    // true/false as is, numbers when not 0, texts "1" and "true" in any case and with spaces around.
    static bool isTruthy(const SqlValue& value);

private:
    QList<DirectoryEntity> readList(const DirectoryDefinition& definition, const QString& sql,
                                    const SqlParams& params) const;

    AppDatabase& database_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
