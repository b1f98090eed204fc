#include "features/excel/data/duplicate_detection_service.h"

#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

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

// Every key by which a row of the file names the record it stands for, each as Lookup::fileKey gives it:
// a later row that finds no stored record names the same record when its key is among these.
QStringList allFileKeys(ExcelDataType type, const ExcelRowValues& values) {
    QStringList keys;
    const auto add = [&](int rule, const QString& key) {
        if (!key.isEmpty()) {
            keys.append(QChar(u'a' + rule) + key);
        }
    };
    if (type == ExcelDataType::clients) {
        const QString name = excelMatchKey(values.text(u"name"));
        const QString phone = phoneKey(values.text(u"phone"));
        add(0, innKey(values.text(u"inn")));
        if (!name.isEmpty() && !phone.isEmpty()) {
            add(1, name + kSeparator + phone);
        }
        add(2, name);
    } else if (type == ExcelDataType::equipment) {
        add(0, vinKey(values.text(u"vin")));
        add(1, identifierKey(values.text(u"chassis_number")));
        add(2, identifierKey(values.text(u"serial_number")));
        const QString brand = excelMatchKey(values.text(u"brand"));
        const QString model = excelMatchKey(values.text(u"model"));
        const QString state = plateKey(values.text(u"state_number"));
        if (!brand.isEmpty() && !model.isEmpty() && !state.isEmpty()) {
            add(3, brand + kSeparator + model + kSeparator + state);
        }
        add(4, wholeEquipmentKey([&](const QString& column) { return values.text(column); }));
    }
    return keys;
}

// The rows of a file by their keys: each key held as its 64-bit digest beside the first row that has it,
// since a file of hundreds of thousands of rows would otherwise hold every key's text a second time. A
// digest found is checked against the keys of its row (`hasKey`); a key whose digest an earlier, other key
// took already is held whole, so no two keys are ever taken for one.
class RowsByKey {
  public:
    using HasKey = std::function<bool(std::size_t row, const QString& key)>;
    explicit RowsByKey(HasKey hasKey) : hasKey_(std::move(hasKey)) {}

    // The first row given under `key`.
    std::optional<std::size_t> find(const QString& key) const {
        const auto at = digests_.constFind(digest(key));
        if (at == digests_.constEnd()) {
            return std::nullopt;
        }
        if (hasKey_(*at, key)) {
            return *at;
        }
        const auto whole = collided_.constFind(key);
        return whole == collided_.constEnd() ? std::nullopt : std::optional<std::size_t>(*whole);
    }
    // Gives `row` the key unless an earlier row has it.
    void insert(const QString& key, std::size_t row) {
        const quint64 of = digest(key);
        const auto at = digests_.constFind(of);
        if (at == digests_.constEnd()) {
            digests_.insert(of, row);
        } else if (!hasKey_(*at, key) && !collided_.contains(key)) {
            collided_.insert(key, row);
        }
    }

  private:
    static quint64 digest(const QString& key) { return qHash(key, size_t{0x9e3779b97f4a7c15ULL}); }

    HasKey hasKey_;
    QHash<quint64, std::size_t> digests_;
    QHash<QString, std::size_t> collided_;
};

// The first of two values of a row that is filled.
QString firstFilled(const ExcelRowValues& values, QStringView first, QStringView second) {
    const QString text = values.text(first);
    return text.isEmpty() ? values.text(second) : text;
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

// A row whose INN finds one stored client while its name and phone find another.
struct KeysDisagree {
    std::size_t row;
    QString byInn;
    QString byNameAndPhone;
};

// The stored names of the clients `ids`, a slice of them under each lease; false when a write came between
// two slices.
bool clientNames(LeaseSlices& slices, const QStringList& ids, QHash<QString, QString>& names) {
    const auto perSlice = static_cast<qsizetype>(slices.rowsPerSlice());
    for (qsizetype start = 0; start < ids.size(); start += perSlice) {
        const bool ran = slices.read([&](SqlSession& session) {
            SqlStatement select = session.prepare(QStringLiteral("SELECT name FROM clients WHERE id = ?"));
            for (qsizetype i = start; i < ids.size() && i < start + perSlice; ++i) {
                select.reset();
                select.bindAll({ids[i]});
                names.insert(ids[i], select.step() ? select.text(0) : QString());
            }
        });
        if (!ran) {
            return false;
        }
    }
    return true;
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

    const auto lookupOf = [&](const ExcelRowValues& values) {
        return preview.type == ExcelDataType::clients           ? clientLookup(clients, values)
               : preview.type == ExcelDataType::equipment       ? equipmentLookup(records, values)
               : preview.type == ExcelDataType::defectTemplates ? templateLookup(records, values)
                                                                : Lookup{};
    };
    // Rows of one file with the same key are one record: the first of them is judged against the
    // directory and used, the later ones are skipped; all of them say so. So is a row that finds no stored
    // record but names by its key the record of an earlier row that is used (an INN there, a name and phone
    // here). Each row is known by its own key; a row that is used also by every other key it has.
    std::vector<char> used(preview.rows.size(), 0);
    RowsByKey rowsByKey([&](std::size_t earlier, const QString& key) {
        const ExcelRowValues& values = preview.rows[earlier].values;
        return lookupOf(values).fileKey() == key ||
               (used[earlier] != 0 && allFileKeys(preview.type, values).contains(key));
    });
    const auto use = [&](std::size_t i) {
        used[i] = 1;
        for (const QString& key : allFileKeys(preview.type, preview.rows[i].values)) {
            rowsByKey.insert(key, i);
        }
    };
    // The rows flagged after the first of their key or record, by that first row.
    std::unordered_map<std::size_t, std::vector<int>> laterRows;
    std::unordered_map<std::size_t, std::vector<int>> sameRecordRows;
    QHash<QString, std::size_t> firstRowOfRecord;  // by the id of the record a row found
    std::vector<std::size_t> updates;  // rows that match a record under "Update existing"
    std::vector<UpdateCheck> checks;
    std::vector<KeysDisagree> disagreeing;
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
        const Lookup lookup = lookupOf(row.values);
        if (lookup.map == nullptr) {
            continue;
        }
        const QString fileKey = lookup.fileKey();
        std::optional<std::size_t> namedBefore;  // an earlier row used whose record this row's key names
        if (const std::optional<std::size_t> earlier = rowsByKey.find(fileKey)) {
            if (lookupOf(preview.rows[*earlier].values).fileKey() == fileKey) {
                row.messages.append(sameKeyMessage({preview.rows[*earlier].rowNumber}));
                row.status = ImportRowStatus::willSkip;
                laterRows[*earlier].push_back(row.rowNumber);
                continue;
            }
            namedBefore = earlier;
        } else {
            rowsByKey.insert(fileKey, i);
        }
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
            use(i);
            row.existingId = *found;
            row.status = statusFor(preview.duplicateMode);
            // The INN finds one client, the name and phone another: an update would give the first the
            // second's name and phone, so the row updates neither, and says so under every mode.
            if (preview.type == ExcelDataType::clients && lookup.rule == 0) {
                const QString name = excelMatchKey(row.values.text(u"name"));
                const QString phone = phoneKey(row.values.text(u"phone"));
                const auto other = name.isEmpty() || phone.isEmpty()
                                       ? clients.byNameAndPhone.constEnd()
                                       : clients.byNameAndPhone.constFind(name + kSeparator + phone);
                if (other != clients.byNameAndPhone.constEnd() && *other != *found) {
                    disagreeing.push_back({i, *found, *other});
                    if (row.status == ImportRowStatus::willUpdate) {
                        row.status = ImportRowStatus::willSkip;
                    }
                    continue;
                }
            }
            if (row.status == ImportRowStatus::willUpdate) {
                updates.push_back(i);
                checks.push_back({*found, rowWrite(preview, row, clients, true)});
            }
        } else if (namedBefore) {
            row.messages.append(sameRecordMessage({preview.rows[*namedBefore].rowNumber}));
            row.status = ImportRowStatus::willSkip;
            sameRecordRows[*namedBefore].push_back(row.rowNumber);
        } else {
            use(i);
        }
    }
    // An update that would write nothing new is a skip, in the preview as in the apply.
    if (!checkUnchanged(slices, importTableOf(preview.type), checks)) {
        return false;
    }
    if (!disagreeing.empty()) {
        QStringList ids;
        for (const KeysDisagree& row : disagreeing) {
            ids.append(row.byInn);
            ids.append(row.byNameAndPhone);
        }
        ids.removeDuplicates();
        QHash<QString, QString> names;
        if (!clientNames(slices, ids, names)) {
            return false;
        }
        for (const KeysDisagree& found : disagreeing) {
            ExcelImportRow& row = preview.rows[found.row];
            row.messages.append(
                QStringLiteral("The INN finds the client «%1», the name and phone another client, «%2»")
                    .arg(names.value(found.byInn), names.value(found.byNameAndPhone)));
            if (preview.duplicateMode == DuplicateMode::updateExisting) {
                row.messages.append(
                    QStringLiteral("Not updated, so that «%1» does not take the name and phone of «%2»: "
                                   "correct the row and choose the file again")
                        .arg(names.value(found.byInn), names.value(found.byNameAndPhone)));
            }
        }
    }
    for (std::size_t k = 0; k < updates.size(); ++k) {
        ExcelImportRow& row = preview.rows[updates[k]];
        if (checks[k].unchanged) {
            row.messages.append(QStringLiteral("Nothing to update: the record already holds these values"));
            row.status = ImportRowStatus::willSkip;
            continue;
        }
        // What the update changes: each field and its new value.
        const RowWrite& write = checks[k].write;
        for (qsizetype c = 0; c < write.columns.size(); ++c) {
            const QString& column = write.columns[c];
            const bool client = column == QLatin1String("client_id");
            const QString value = client ? firstFilled(row.values, u"client_name", u"client_inn")
                                  : column == QLatin1String("is_active")
                                      ? row.values.text(u"is_active")
                                      : write.values[static_cast<std::size_t>(c)].toText();
            row.messages.append(QStringLiteral("Will change %1 to «%2»")
                                    .arg(client ? QStringLiteral("client") : column, value));
        }
    }
    // In the order of the file, so that a row flagged for its key and its record says them in that order.
    for (std::size_t i = 0; i < preview.rows.size() && !(laterRows.empty() && sameRecordRows.empty()); ++i) {
        ExcelImportRow& row = preview.rows[i];
        for (auto* flagged : {&laterRows, &sameRecordRows}) {
            const auto rows = flagged->find(i);
            if (rows == flagged->end()) {
                continue;
            }
            row.messages.append(flagged == &laterRows ? sameKeyMessage(rows->second)
                                                      : sameRecordMessage(rows->second));
            if (row.status == ImportRowStatus::valid) {
                row.status = ImportRowStatus::warning;
            }
        }
    }
    if (clientsRead != nullptr) {
        *clientsRead = std::move(clients);
    }
    return true;
}

}  // namespace tobrin
