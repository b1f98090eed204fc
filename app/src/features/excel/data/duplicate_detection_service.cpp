#include "features/excel/data/duplicate_detection_service.h"

#include <functional>
#include <limits>

#include "core/database/app_database.h"
#include "core/database/lease_slices.h"
#include "features/excel/data/import_row_write.h"

namespace tobrin {

namespace {

const QChar kSeparator = QLatin1Char('\n');

void keepFirst(QHash<QString, QString>& map, const QString& key, const QString& id) {
    if (!key.isEmpty() && !map.contains(key)) {
        map.insert(key, id);
    }
}

// Every row of `select`, page by page, a page a slice: the statement selects the rowid first and ends with
// "rowid > ? ORDER BY rowid LIMIT ?", so the pages together hold the rows in the order one read gives them.
// False when a write came between two pages.
bool forEachStored(LeaseSlices& slices, const QString& select,
                   const std::function<void(const SqlRow&)>& each) {
    qint64 after = std::numeric_limits<qint64>::min();
    for (bool more = true; more;) {
        const bool ran = slices.read([&](SqlSession& session) {
            SqlStatement page = session.prepare(select);
            page.bindAll({after, slices.rowsPerSlice()});
            int rows = 0;
            while (page.step()) {
                after = page.int64(0);
                each(page.row());
                ++rows;
            }
            more = rows == slices.rowsPerSlice();
        });
        if (!ran) {
            return false;
        }
    }
    return true;
}

// The keys of one directory's live records: for each rule a map from key to the first record's id.
struct RecordIndex {
    QHash<QString, QString> primary[3];
    QHash<QString, QString> secondary;
    QHash<QString, QString> wholeRecord;  // equipment: every imported column
};

// The equipment columns an import writes, in one key.
const char* const kEquipmentColumns[] = {"equipment_type",   "brand",           "model",
                                         "vin",              "chassis_number",  "serial_number",
                                         "state_number",     "inventory_number", "operating_hours",
                                         "comment"};

template <typename Text>
QString wholeEquipmentKey(Text&& text) {
    QString key;
    for (const char* column : kEquipmentColumns) {
        key += excelMatchKey(text(QString::fromLatin1(column))) + kSeparator;
    }
    return key;
}

bool loadEquipment(LeaseSlices& slices, RecordIndex& index) {
    return forEachStored(
        slices,
        QStringLiteral("SELECT rowid, id, equipment_type, brand, model, vin, chassis_number, serial_number, "
                       "state_number, inventory_number, operating_hours, comment FROM equipment "
                       "WHERE deleted_at IS NULL AND rowid > ? ORDER BY rowid LIMIT ?"),
        [&](const SqlRow& row) {
            const QString id = row.text(QStringLiteral("id"));
            keepFirst(index.wholeRecord,
                      wholeEquipmentKey([&](const QString& column) { return row.textOr(column, {}); }), id);
            keepFirst(index.primary[0], vinKey(row.textOr(QStringLiteral("vin"), {})), id);
            keepFirst(index.primary[1], identifierKey(row.textOr(QStringLiteral("chassis_number"), {})), id);
            keepFirst(index.primary[2], identifierKey(row.textOr(QStringLiteral("serial_number"), {})), id);
            const QString brand = excelMatchKey(row.textOr(QStringLiteral("brand"), {}));
            const QString model = excelMatchKey(row.textOr(QStringLiteral("model"), {}));
            const QString state = plateKey(row.textOr(QStringLiteral("state_number"), {}));
            if (!brand.isEmpty() && !model.isEmpty() && !state.isEmpty()) {
                keepFirst(index.secondary, brand + kSeparator + model + kSeparator + state, id);
            }
        });
}

QString templateKey(const QString& category, const QString& name, const QString& group) {
    return excelMatchKey(category) + kSeparator + excelMatchKey(name) + kSeparator + excelMatchKey(group);
}

bool loadTemplates(LeaseSlices& slices, RecordIndex& index) {
    return forEachStored(
        slices,
        QStringLiteral("SELECT rowid, id, category, defect_name, object_group FROM defect_templates "
                       "WHERE deleted_at IS NULL AND rowid > ? ORDER BY rowid LIMIT ?"),
        [&](const SqlRow& row) {
            // A template stored without an object group matches a row whose group is empty; one without a
            // category is exported with an empty one, which an import reads as "other".
            QString category = row.textOr(QStringLiteral("category"), {});
            if (category.trimmed().isEmpty()) {
                category = QStringLiteral("other");
            }
            keepFirst(index.secondary,
                      templateKey(category, row.textOr(QStringLiteral("defect_name"), {}),
                                  row.textOr(QStringLiteral("object_group"), {})),
                      row.text(QStringLiteral("id")));
        });
}

// The rule that applies to a row: the map to look in and the key; none when the row has no key.
struct Lookup {
    const QHash<QString, QString>* map = nullptr;
    QString key;
    int rule = 0;
    // The key of the row within the file: its rule and the key.
    QString fileKey() const { return QChar(u'a' + rule) + key; }
};

Lookup clientLookup(const ClientKeyIndex& clients, const ExcelRowValues& values) {
    const QString inn = innKey(values.text(u"inn"));
    const QString name = excelMatchKey(values.text(u"name"));
    const QString phone = phoneKey(values.text(u"phone"));
    if (!inn.isEmpty()) {
        return {&clients.byInn, inn, 0};
    }
    if (!name.isEmpty() && !phone.isEmpty()) {
        return {&clients.byNameAndPhone, name + kSeparator + phone, 1};
    }
    if (!name.isEmpty()) {
        return {&clients.byName, name, 2};
    }
    return {};
}

Lookup equipmentLookup(const RecordIndex& index, const ExcelRowValues& values) {
    const QStringView keys[] = {u"vin", u"chassis_number", u"serial_number"};
    for (int i = 0; i < 3; ++i) {
        const QString value =
            i == 0 ? vinKey(values.text(keys[i])) : identifierKey(values.text(keys[i]));
        if (!value.isEmpty()) {
            return {&index.primary[i], value, i};
        }
    }
    const QString brand = excelMatchKey(values.text(u"brand"));
    const QString model = excelMatchKey(values.text(u"model"));
    const QString state = plateKey(values.text(u"state_number"));
    if (!brand.isEmpty() && !model.isEmpty() && !state.isEmpty()) {
        return {&index.secondary, brand + kSeparator + model + kSeparator + state, 3};
    }
    return {&index.wholeRecord, wholeEquipmentKey([&](const QString& column) { return values.text(column); }),
            4};
}

Lookup templateLookup(const RecordIndex& index, const ExcelRowValues& values) {
    if (excelMatchKey(values.text(u"defect_name")).isEmpty()) {
        return {};
    }
    return {&index.secondary,
            templateKey(values.value(u"category").value_or(QStringLiteral("other")),
                        values.text(u"defect_name"), values.text(u"object_group")),
            0};
}

// The numbers of other rows (the first ten).
QString listedRows(const std::vector<int>& rows) {
    constexpr std::size_t kListed = 10;
    QStringList numbers;
    for (std::size_t i = 0; i < rows.size() && i < kListed; ++i) {
        numbers.append(QString::number(rows[i]));
    }
    QString listed = numbers.join(QStringLiteral(", "));
    if (rows.size() > kListed) {
        listed += QStringLiteral(" and %1 more").arg(rows.size() - kListed);
    }
    return listed;
}

// The message of a row whose key other rows of the file share.
QString sameKeyMessage(const std::vector<int>& rows) {
    return QStringLiteral("Same key as row %1: only the first of these rows is used").arg(listedRows(rows));
}

// The message of a row that finds the record other rows of the file found by other keys.
QString sameRecordMessage(const std::vector<int>& rows) {
    return QStringLiteral("Same record as row %1, found by another key: only the first of these rows is used")
        .arg(listedRows(rows));
}

ImportRowStatus statusFor(DuplicateMode mode) {
    switch (mode) {
        case DuplicateMode::skipDuplicates:
            return ImportRowStatus::willSkip;
        case DuplicateMode::updateExisting:
            return ImportRowStatus::willUpdate;
        case DuplicateMode::createNew:
            return ImportRowStatus::duplicate;
    }
    return ImportRowStatus::willSkip;
}

}  // namespace

QString excelMatchKey(const QString& text) {
    QString key = text.simplified().toCaseFolded();
    key.replace(QChar(u'ё'), QChar(u'е'));
    return key;
}

std::optional<ClientKeyIndex> ClientKeyIndex::load(LeaseSlices& slices) {
    ClientKeyIndex index;
    const bool read = forEachStored(
        slices,
        QStringLiteral(
            "SELECT rowid, id, inn, name, phone FROM clients WHERE deleted_at IS NULL AND rowid > ? "
            "ORDER BY rowid LIMIT ?"),
        [&](const SqlRow& row) {
            const QString id = row.text(QStringLiteral("id"));
            const QString name = excelMatchKey(row.textOr(QStringLiteral("name"), {}));
            keepFirst(index.byInn, innKey(row.textOr(QStringLiteral("inn"), {})), id);
            keepFirst(index.byName, name, id);
            if (!name.isEmpty()) {
                keepFirst(index.byNameAndPhone,
                          name + kSeparator + phoneKey(row.textOr(QStringLiteral("phone"), {})), id);
            }
        });
    return read ? std::optional<ClientKeyIndex>(std::move(index)) : std::nullopt;
}

std::optional<QString> ClientKeyIndex::find(const QString& inn, const QString& name) const {
    const QString innOf = innKey(inn);
    if (!innOf.isEmpty()) {
        if (const auto it = byInn.constFind(innOf); it != byInn.constEnd()) {
            return *it;
        }
    }
    const QString nameKey = excelMatchKey(name);
    if (!nameKey.isEmpty()) {
        if (const auto it = byName.constFind(nameKey); it != byName.constEnd()) {
            return *it;
        }
    }
    return std::nullopt;
}

ExcelImportPreview DuplicateDetectionService::markDuplicates(ExcelImportPreview preview) const {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    // In slices, each under a short lease; a write between two of them makes the judgement start again,
    // and after a few such writes it is made under one lease.
    for (int attempt = 0; attempt < kImportReadAttempts; ++attempt) {
        LeaseSlices slices(*connection, kImportRowsPerSlice);
        if (markDuplicates(slices, preview)) {
            return preview;
        }
    }
    connection->withLease([&](SqlSession& session) {
        LeaseSlices held(session, kImportRowsPerSlice);  // on one hold: never broken
        markDuplicates(held, preview);
    });
    return preview;
}

bool DuplicateDetectionService::markDuplicates(LeaseSlices& slices, ExcelImportPreview& preview,
                                               ClientKeyIndex* clientsRead) {
    ClientKeyIndex clients;
    RecordIndex records;
    if (preview.type == ExcelDataType::clients || preview.type == ExcelDataType::equipment) {
        std::optional<ClientKeyIndex> loaded = ClientKeyIndex::load(slices);
        if (!loaded) {
            return false;
        }
        clients = std::move(*loaded);
    }
    if ((preview.type == ExcelDataType::equipment && !loadEquipment(slices, records)) ||
        (preview.type == ExcelDataType::defectTemplates && !loadTemplates(slices, records))) {
        return false;
    }
    for (ExcelImportRow& row : preview.rows) {
        if (row.validatedMessages < 0) {
            row.validatedMessages = static_cast<int>(row.messages.size());
            row.validatedStatus = row.status;
        } else {
            row.messages = row.messages.mid(0, row.validatedMessages);
            row.status = row.validatedStatus;
            row.existingId.reset();
        }
    }

    // Rows of one file with the same key are one record: the first of them is judged against the
    // directory and used, the later ones are skipped; all of them say so.
    QHash<QString, std::size_t> firstRowOfKey;
    std::vector<std::vector<int>> laterRows(preview.rows.size());
    QHash<QString, std::size_t> firstRowOfRecord;  // by the id of the record a row found
    std::vector<std::vector<int>> sameRecordRows(preview.rows.size());
    std::vector<std::size_t> updates;  // rows that match a record under "Update existing"
    std::vector<UpdateCheck> checks;
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        ExcelImportRow& row = preview.rows[i];
        if (row.status == ImportRowStatus::error) {
            continue;
        }
        if (preview.type == ExcelDataType::equipment) {
            const QString inn = row.values.text(u"client_inn");
            const QString name = row.values.text(u"client_name");
            if ((!inn.trimmed().isEmpty() || !name.trimmed().isEmpty()) && !clients.find(inn, name)) {
                row.messages.append(
                    QStringLiteral("Client not found; equipment will import without client link"));
                if (row.status == ImportRowStatus::valid) {
                    row.status = ImportRowStatus::warning;
                }
            }
        }
        const Lookup lookup =
            preview.type == ExcelDataType::clients           ? clientLookup(clients, row.values)
            : preview.type == ExcelDataType::equipment       ? equipmentLookup(records, row.values)
            : preview.type == ExcelDataType::defectTemplates ? templateLookup(records, row.values)
                                                             : Lookup{};
        if (lookup.map == nullptr) {
            continue;
        }
        const QString fileKey = lookup.fileKey();
        if (const auto earlier = firstRowOfKey.constFind(fileKey); earlier != firstRowOfKey.constEnd()) {
            const ExcelImportRow& first = preview.rows[*earlier];
            row.messages.append(sameKeyMessage({first.rowNumber}));
            row.status = ImportRowStatus::willSkip;
            laterRows[*earlier].push_back(row.rowNumber);
            continue;
        }
        firstRowOfKey.insert(fileKey, i);
        if (const auto found = lookup.map->constFind(lookup.key); found != lookup.map->constEnd()) {
            // A record that an earlier row found by another key (an INN there, a name and phone here) is
            // the same record: the earlier row is used, as for a repeated key.
            if (const auto earlier = firstRowOfRecord.constFind(*found); earlier != firstRowOfRecord.constEnd()) {
                row.messages.append(sameRecordMessage({preview.rows[*earlier].rowNumber}));
                row.status = ImportRowStatus::willSkip;
                sameRecordRows[*earlier].push_back(row.rowNumber);
                continue;
            }
            firstRowOfRecord.insert(*found, i);
            row.messages.append(QStringLiteral("Duplicate found"));
            row.existingId = *found;
            row.status = statusFor(preview.duplicateMode);
            if (row.status == ImportRowStatus::willUpdate) {
                updates.push_back(i);
                checks.push_back({*found, rowWrite(preview, row, clients, true)});
            }
        }
    }
    // An update that would write nothing new is a skip, in the preview as in the apply.
    if (!checkUnchanged(slices, importTableOf(preview.type), checks)) {
        return false;
    }
    for (std::size_t k = 0; k < updates.size(); ++k) {
        if (checks[k].unchanged) {
            ExcelImportRow& row = preview.rows[updates[k]];
            row.messages.append(QStringLiteral("Nothing to update: the record already holds these values"));
            row.status = ImportRowStatus::willSkip;
        }
    }
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        if (!laterRows[i].empty()) {
            ExcelImportRow& row = preview.rows[i];
            row.messages.append(sameKeyMessage(laterRows[i]));
            if (row.status == ImportRowStatus::valid) {
                row.status = ImportRowStatus::warning;
            }
        }
        if (!sameRecordRows[i].empty()) {
            preview.rows[i].messages.append(sameRecordMessage(sameRecordRows[i]));
        }
    }
    if (clientsRead != nullptr) {
        *clientsRead = std::move(clients);
    }
    return true;
}

}  // namespace tobrin
