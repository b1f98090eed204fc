/*
 * Reads and writes several kinds of directory rows (clients, companies, employees and others)
 * through one set of methods, driven by the definition looked up for the table name. Reads skip
 * soft-deleted rows and pass through toEntity, which fills in a title and a client type where the
 * stored ones are unusable. A save copies the defined columns, applies the extra rules of a few
 * tables, then writes the row and marks it with the change recorder in one transaction. Removal
 * goes through the recorder too.
 */
#include "features/documents/data/directory_repository.h"

#include <QDebug>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/time/clock.h"
#include "features/documents/data/row_statements.h"

namespace tobrin {

namespace {

const QString kUntitled = QStringLiteral("Без названия");

bool isBlank(const SqlValue& value) { return value.isNull() || value.toText().trimmed().isEmpty(); }

}  // namespace

// An empty generator falls back to randomUuidV4. The recorder gets the member uuids_ because the
// parameter may already be moved from; uuids_ must therefore be declared before recorder_, as
// members are initialised in declaration order.
DirectoryRepository::DirectoryRepository(AppDatabase& database, const Clock& clock, UuidGenerator uuids)
    : database_(database),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      recorder_(clock, uuids_) {}

// A recognised stored type wins. Otherwise the type is inferred: a non-empty inn means an
// organization, and without one a row lacking both contact columns is a private person. For
// example, a null type and null inn with contact_person filled gives "organization". Nothing is
// trimmed, so an inn of one space counts as filled.
QString DirectoryRepository::normalizedClientType(const RowMap& row) {
    const SqlValue type = row.value(QStringLiteral("client_type"));
    if (type.isText() && (type.toText() == u"organization" || type.toText() == u"private_person")) {
        return type.toText();
    }
    const SqlValue inn = row.value(QStringLiteral("inn"));
    if (!inn.isNull() && !inn.toText().isEmpty()) {
        return QStringLiteral("organization");
    }
    const auto emptyText = [&](const char* column) {
        const SqlValue value = row.value(QString::fromLatin1(column));
        return value.isNull() || value.toText().isEmpty();
    };
    if (emptyText("contact_person") && emptyText("contact_position")) {
        return QStringLiteral("private_person");
    }
    return QStringLiteral("organization");
}

// Accepts the forms a flag can arrive in. Numbers are true unless zero, while text is true only as
// "1" or "true" after trimming and lowercasing: " TRUE " passes, but the text "2" does not,
// although the number 2 does.
bool DirectoryRepository::isTruthy(const SqlValue& value) {
    if (value.isNull()) {
        return false;
    }
    if (value.isInteger() || value.isReal()) {
        return value.toDouble() != 0.0;
    }
    const QString text = value.toText().trimmed().toLower();
    return text == u"1" || text == u"true";
}

DirectoryEntity DirectoryRepository::toEntity(const DirectoryDefinition& definition, const SqlRow& row) {
    DirectoryEntity entity;
    entity.values = RowMap::fromSqlRow(row);
    if (definition.table == u"clients") {
        // Changes only the entity handed out; the stored row keeps its value.
        entity.values.set(QStringLiteral("client_type"), normalizedClientType(entity.values));
    }
    entity.id = rowread::requiredText(row, QStringLiteral("id"));
    const SqlValue title = row.value(definition.titleColumn);
    // Trimming serves only the blank test; a title that passes is shown with its own spaces.
    entity.title = title.isText() && !title.toText().trimmed().isEmpty() ? title.toText() : kUntitled;
    if (definition.subtitleColumn) {
        entity.subtitle = row.optionalText(*definition.subtitleColumn);
    }
    entity.updatedAt = rowread::requiredDateTime(row, QStringLiteral("updated_at"));
    // The result is dropped on purpose: created_at is not kept as a field of the entity, but it
    // still has to be readable as a date.
    rowread::requiredDateTime(row, QStringLiteral("created_at"));
    return entity;
}

QList<DirectoryEntity> DirectoryRepository::readList(const DirectoryDefinition& definition, const QString& sql,
                                                     const SqlParams& params) const {
    const auto rows = database_.instance()->query(sql, params);
    QList<DirectoryEntity> entities;
    entities.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        // Caught row by row, so one unreadable row is logged and left out while the rest of the
        // list still appears. Other exceptions end the whole read.
        try {
            entities.append(toEntity(definition, row));
        } catch (const FormatError& error) {
            qWarning().noquote() << "Skipping unreadable row of" << definition.table << row.value("id").toText()
                                 << ":" << error.message();
        }
    }
    return entities;
}

QList<DirectoryEntity> DirectoryRepository::list(const QString& table) const {
    const DirectoryDefinition& definition = DirectoryDefinitions::get(table);
    return readList(definition,
                    QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL ORDER BY updated_at DESC")
                        .arg(DatabaseSchema::quoted(definition.table)),
                    {});
}

QList<DirectoryEntity> DirectoryRepository::listForParent(const QString& table, const QString& parentColumn,
                                                          const QString& parentId) const {
    const DirectoryDefinition& definition = DirectoryDefinitions::get(table);
    // A column name cannot be bound as a parameter and goes into the SQL text, so only columns of
    // the definition are accepted. The parent id is bound as usual.
    if (!definition.fieldColumns().contains(parentColumn)) {
        throw ArgumentError(QStringLiteral("Not a column of %1: %2").arg(table, parentColumn.left(80)));
    }
    return readList(definition,
                    QStringLiteral("SELECT * FROM %1 WHERE %2 = ? AND deleted_at IS NULL ORDER BY updated_at DESC")
                        .arg(DatabaseSchema::quoted(definition.table), DatabaseSchema::quoted(parentColumn)),
                    {parentId});
}

std::optional<DirectoryEntity> DirectoryRepository::byId(const QString& table, const QString& id) const {
    const DirectoryDefinition& definition = DirectoryDefinitions::get(table);
    const auto row = database_.instance()->queryOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1")
            .arg(DatabaseSchema::quoted(definition.table)),
        {id});
    if (!row) {
        return std::nullopt;
    }
    // Unlike the lists, a FormatError is not caught here and reaches the caller; nullopt means
    // only that no live row has this id.
    return toEntity(definition, *row);
}

// Without an id a new row is inserted under a generated one; with an id the live row is updated.
// Either way the row's id is returned.
QString DirectoryRepository::save(const QString& table, const RowMap& values, const std::optional<QString>& id) {
    const DirectoryDefinition& definition = DirectoryDefinitions::get(table);
    const QString now = clock_.now().toIsoString();
    const QString rowId = id ? *id : uuids_();
    const bool isEmployees = definition.table == u"employees";

    RowMap row;
    row.set(QStringLiteral("id"), rowId);
    // Takes exactly the columns of the definition: other keys in values are ignored, and a caller
    // must pass the full set of fields, not just the changed ones.
    for (const DirectoryField& field : definition.fields) {
        row.set(field.column, values.value(field.column));
    }
    row.set(QStringLiteral("updated_at"), now);
    const bool primary = isEmployees && isTruthy(values.value(QStringLiteral("is_primary")));
    if (isEmployees) {
        // Replaces the raw value copied by the loop, so that the is_primary = 1 queries find the
        // row whichever form the flag came in.
        row.set(QStringLiteral("is_primary"), primary);
    }
    if (definition.table == u"companies") {
        // The company profile reads the newer columns first: they follow the ones edited here.
        row.set(QStringLiteral("inn"), row.value(QStringLiteral("registration_number")));
        row.set(QStringLiteral("brand_primary_color"), row.value(QStringLiteral("primary_color")));
        row.set(QStringLiteral("brand_accent_color"), row.value(QStringLiteral("secondary_color")));
    }
    if (definition.table == u"repair_object_types" && id) {
        row.set(QStringLiteral("builtin_key"), SqlValue());  // an edited built-in becomes the user's own type
    }
    // An edit never sets created_at, so the original stays. For a new defect template, is_active
    // is set after the field loop and so overrides a value passed in.
    if (!id) {
        row.set(QStringLiteral("created_at"), now);
        if (definition.table == u"defect_templates") {
            row.set(QStringLiteral("is_active"), 1);
        }
    }

    database_.instance()->transaction([&](Transaction& tx) {
        if (!id) {
            rowsql::upsert(tx, definition.table, row);
        } else {
            // The copy drops id, which picks the row and is not among the columns to change.
            RowMap values = row;
            values.remove(QStringLiteral("id"));
            // A row deleted meanwhile (here or by a sync) takes no edit: the caller keeps its texts.
            if (rowsql::updateById(tx, definition.table, values, rowId,
                                   QStringLiteral("AND deleted_at IS NULL")) == 0) {
                throw GoneError(QStringLiteral("The %1 row %2 no longer exists").arg(definition.table, rowId));
            }
        }
        // Comes after the write, so an edit refused with GoneError is not marked as a change.
        recorder_.markUpsert(tx, definition.table, rowId);

        const SqlValue companyId = row.value(QStringLiteral("company_id"));
        // Keeps one primary employee per company: if A is primary and B is saved as primary, A is
        // set to 0 in the same transaction. Employees without a company do not compete. Each
        // demoted row gets a new updated_at and its own mark, since it changed as well.
        if (primary && !isBlank(companyId)) {
            const auto others = tx.query(QStringLiteral("SELECT id FROM employees WHERE company_id = ? AND is_primary = 1 "
                                                        "AND id <> ? AND deleted_at IS NULL"),
                                         {companyId, rowId});
            for (const SqlRow& other : others) {
                const QString otherId = other.text(QStringLiteral("id"));
                tx.execute(QStringLiteral("UPDATE employees SET is_primary = 0, updated_at = ? WHERE id = ?"),
                           {clock_.now().toIsoString(), otherId});
                recorder_.markUpsert(tx, QStringLiteral("employees"), otherId);
            }
        }
    });
    return rowId;
}

void DirectoryRepository::remove(const QString& table, const QString& id) {
    const DirectoryDefinition& definition = DirectoryDefinitions::get(table);
    // No row is touched here directly; the deletion rests entirely on markDelete.
    database_.instance()->transaction([&](Transaction& tx) { recorder_.markDelete(tx, definition.table, id); });
}

// Asks for is_active as well, so a primary employee who is inactive gives nullopt. Should several
// rows qualify, the one updated last is taken.
std::optional<DirectoryEntity> DirectoryRepository::primaryEmployee(const QString& companyId) const {
    const DirectoryDefinition& definition = DirectoryDefinitions::get(QStringLiteral("employees"));
    const auto row = database_.instance()->queryOne(
        QStringLiteral("SELECT * FROM employees WHERE company_id = ? AND is_primary = 1 AND is_active = 1 "
                       "AND deleted_at IS NULL ORDER BY updated_at DESC LIMIT 1"),
        {companyId});
    if (!row) {
        return std::nullopt;
    }
    return toEntity(definition, *row);
}

}  // namespace tobrin
