#include "features/excel/data/import_row_write.h"

#include <map>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/lease_slices.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/domain/excel_data_type.h"

namespace tobrin {

namespace {

// One stored column, filled from the row key of the same name: its name, the text when the key is absent
// (none: NULL), and the header keys whose presence lets an update write it.
struct ColumnSource {
    QString column;  // made once, shared by every row's write
    const char* absent;
    std::vector<const char*> headers;
};

// The value-bearing columns of each table; client_id of equipment and is_active of templates are
// handled apart.
const std::vector<ColumnSource>& columnSources(ExcelDataType type) {
    static const std::vector<ColumnSource> clients = {
        {QStringLiteral("client_type"), "organization", {"client_type"}},
        {QStringLiteral("name"), "", {"name", "client_name", "organization_name", "full_name"}},
        {QStringLiteral("inn"), nullptr, {"inn"}},
        {QStringLiteral("address"), nullptr, {"address"}},
        {QStringLiteral("phone"), nullptr, {"phone"}},
        {QStringLiteral("email"), nullptr, {"email"}},
        {QStringLiteral("contact_person"), nullptr, {"contact_person"}},
        {QStringLiteral("contact_position"), nullptr, {"contact_position"}},
        {QStringLiteral("comment"), nullptr, {"comment"}},
    };
    static const std::vector<ColumnSource> equipment = {
        {QStringLiteral("equipment_type"), nullptr, {"equipment_type"}},
        {QStringLiteral("brand"), nullptr, {"brand"}},
        {QStringLiteral("model"), nullptr, {"model"}},
        {QStringLiteral("vin"), nullptr, {"vin"}},
        {QStringLiteral("chassis_number"), nullptr, {"chassis_number"}},
        {QStringLiteral("serial_number"), nullptr, {"serial_number"}},
        {QStringLiteral("state_number"), nullptr, {"state_number"}},
        {QStringLiteral("inventory_number"), nullptr, {"inventory_number"}},
        {QStringLiteral("operating_hours"), nullptr, {"operating_hours"}},
        {QStringLiteral("comment"), nullptr, {"comment"}},
    };
    static const std::vector<ColumnSource> templates = {
        {QStringLiteral("category"), "other", {"category"}},
        {QStringLiteral("defect_name"), "", {"defect_name"}},
        {QStringLiteral("defect_description"), nullptr, {"defect_description"}},
        {QStringLiteral("default_recommendation"), nullptr, {"default_recommendation"}},
        {QStringLiteral("severity"), "medium", {"severity"}},
        {QStringLiteral("object_group"), nullptr, {"object_group"}},
        {QStringLiteral("comment"), nullptr, {"comment"}},
    };
    switch (type) {
        case ExcelDataType::clients:
            return clients;
        case ExcelDataType::equipment:
            return equipment;
        case ExcelDataType::defectTemplates:
            return templates;
        default:
            throw ArgumentError("Unsupported import type");
    }
}

// The columns every new row of a type writes, in the order its write names them: shared by all of them.
const QStringList& insertColumns(ExcelDataType type) {
    const auto make = [](ExcelDataType of, const char* extra) {
        QStringList columns;
        for (const ColumnSource& source : columnSources(of)) {
            columns.append(source.column);
        }
        if (extra != nullptr) {
            columns.append(QString::fromLatin1(extra));
        }
        return columns + QStringList{QStringLiteral("updated_at"), QStringLiteral("created_at"), QStringLiteral("id")};
    };
    static const QStringList clients = make(ExcelDataType::clients, nullptr);
    static const QStringList equipment = make(ExcelDataType::equipment, "client_id");
    static const QStringList templates = make(ExcelDataType::defectTemplates, "is_active");
    return type == ExcelDataType::equipment        ? equipment
           : type == ExcelDataType::defectTemplates ? templates
                                                    : clients;
}

bool isTrue(const QString& text) {
    const QString lower = text.toLower();
    return lower == QLatin1String("true") || lower == QLatin1String("1") || lower == QLatin1String("yes") ||
           lower == QStringLiteral("да");
}

}  // namespace

QString importTableOf(ExcelDataType type) {
    // The three directories an import writes are stored under their type's own name.
    if (type != ExcelDataType::clients && type != ExcelDataType::equipment &&
        type != ExcelDataType::defectTemplates) {
        throw ArgumentError("Unsupported import type");
    }
    return excelDataTypeStorageValue(type);
}

// An update writes only what the file says: a cell left empty (or a column the file lacks, or a value
// the import filled in by default) keeps the stored value; a filled cell replaces it.
RowWrite rowWrite(const ExcelImportPreview& preview, const ExcelImportRow& row, const ClientKeyIndex& clients,
                  bool update) {
    const auto said = [&](const QString& key) {
        return !row.values.text(key).isEmpty() && !row.filledByDefault.contains(key);
    };
    const std::vector<ColumnSource>& sources = columnSources(preview.type);
    RowWrite write;
    if (update) {
        write.columns.reserve(static_cast<qsizetype>(sources.size()) + 2);
    } else {
        write.columns = insertColumns(preview.type);
    }
    // Room for every column and those the apply adds.
    write.values.reserve(sources.size() + 4);
    for (const ColumnSource& source : sources) {
        if (update && !said(source.column)) {
            continue;
        }
        const std::optional<QString> value = row.values.value(source.column);
        write.add(source.column,
                  value ? SqlValue(*value)
                        : (source.absent ? SqlValue(QString::fromLatin1(source.absent)) : SqlValue()));
    }
    if (preview.type == ExcelDataType::equipment) {
        const std::optional<QString> client =
            clients.find(row.values.text(u"client_inn"), row.values.text(u"client_name"));
        if (client || !update) {
            write.add(QStringLiteral("client_id"), client);
        }
    } else if (preview.type == ExcelDataType::defectTemplates && (!update || said(QStringLiteral("is_active")))) {
        write.add(QStringLiteral("is_active"), isTrue(row.values.text(u"is_active")) ? 1 : 0);
    }
    return write;
}

bool sameStoredValue(const QString& column, const QString& stored, const QString& written) {
    return stored == written || stored.trimmed() == written ||
           ExcelValidationService::normalizedValue(column, stored) ==
               ExcelValidationService::normalizedValue(column, written);
}

// Whether the stored record already holds every value the write would give it (the names of the
// columns are the import's own). A stored text differs from the file's only by blanks around it when
// the file shows the same text: the reader trims every cell. A record that is gone differs. The write
// keeps the columns it changes.
bool checkUnchanged(LeaseSlices& slices, const QString& table, std::vector<UpdateCheck>& checks) {
    const std::size_t perSlice = static_cast<std::size_t>(slices.rowsPerSlice());
    for (std::size_t start = 0; start < checks.size(); start += perSlice) {
        const bool ran = slices.read([&](SqlSession& session) {
            std::map<QString, SqlStatement> statements;  // one a column set
            for (std::size_t i = start; i < checks.size() && i < start + perSlice; ++i) {
                UpdateCheck& check = checks[i];
                RowWrite& write = check.write;
                if (write.columns.isEmpty()) {
                    check.unchanged = true;
                    continue;
                }
                const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
                                        .arg(write.columns.join(QStringLiteral(", ")), table);
                auto statement = statements.find(sql);
                if (statement == statements.end()) {
                    statement = statements.emplace(sql, session.prepare(sql)).first;
                }
                SqlStatement& select = statement->second;
                select.reset();
                select.bindAll({check.id});
                if (!select.step()) {
                    check.unchanged = false;
                    continue;
                }
                RowWrite changed;
                for (int c = 0; c < write.columns.size(); ++c) {
                    const SqlValue now = select.value(c);
                    SqlValue& next = write.values[static_cast<std::size_t>(c)];
                    const bool same =
                        now.isNull() == next.isNull() &&
                        (now.isNull() || sameStoredValue(write.columns[c], now.toText(), next.toText()));
                    if (!same) {
                        changed.add(write.columns[c], std::move(next));
                    }
                }
                check.unchanged = changed.values.empty();
                write = std::move(changed);
            }
        });
        if (!ran) {
            return false;
        }
    }
    return true;
}

}  // namespace tobrin
