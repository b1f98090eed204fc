/*
 * Records for each field of a row which mark changed it last and at what count, as text kept in
 * the row's change_knowledge column. A field's change is noticed by comparing a short check of its
 * present value with the check stored beside the last change, so no old values are needed. Both
 * forms of countedRowKnowledge() parse the text, advance the mark's count, update the fields whose
 * check differs and write the text anew. fieldChangeOf() answers from the parsed form and trusts a
 * record only while its check still fits the value.
 */
#include "features/sync/domain/field_knowledge.h"

#include <cmath>
#include <cstdint>

#include "tobrin/shared/change_knowledge.h"
#include "tobrin/shared/sync_tables.h"

namespace tobrin {

// Decides which columns are tracked at all; both ways of counting a row rely on it, so they cover
// the same fields. The two number columns are left out for documents only; in another table a
// column of that name is judged by the remaining rules.
bool isKnowledgeField(const QString& table, const QString& column) {
    if (isBookkeepingColumn(column) || isDerivedColumn(table, column) || column == QLatin1String("deleted_at") ||
        column == QLatin1String("pdf_generated_at")) {
        return false;
    }
    if (table == QLatin1String("documents") &&
        (column == QLatin1String("document_number") || column == QLatin1String("server_document_number"))) {
        return false;
    }
    // The byte arrays need names: the views passed below do not own their bytes and would dangle
    // over temporaries.
    const QByteArray tableName = table.toUtf8();
    const QByteArray columnName = column.toUtf8();
    return !sync_tables::isDeviceLocalColumn(std::string_view(tableName.constData(), tableName.size()),
                                             std::string_view(columnName.constData(), columnName.size()));
}

namespace {

// FNV-1a over the bytes given, continued from `hash`.
std::uint32_t fnv(std::uint32_t hash, const char* data, qsizetype size) {
    return change_knowledge::valueCheckHash(hash, std::string_view(data, static_cast<std::size_t>(size)));
}

}  // namespace

std::string fieldValueCheck(const SqlValue& value) {
    // change_knowledge::valueCheck of the value's form: a letter for its kind, then its text; hashed as it
    // is built, without the form itself.
    std::uint32_t hash = change_knowledge::kValueCheckSeed;
    // Continues the running hash, so the kind letter and the text give the same result as if
    // hashed in one piece.
    const auto part = [&hash](const QByteArray& bytes) { hash = fnv(hash, bytes.constData(), bytes.size()); };
    if (value.isNull()) {
        hash = fnv(hash, "n", 1);
    } else if (value.isInteger()) {
        hash = fnv(hash, "i", 1);
        part(QByteArray::number(value.toInt64()));
    } else if (value.isReal()) {
        const double number = value.toDouble();
        // A whole real is hashed like an integer, so 5.0 and 5 give the same check and a change of
        // storage type alone is no change. Below 9.0e15 a double holds whole numbers exactly and
        // the cast to 64 bits cannot overflow; infinities and NaN fail the first test.
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15) {
            hash = fnv(hash, "i", 1);
            part(QByteArray::number(static_cast<qint64>(number)));
        } else {
            hash = fnv(hash, "r", 1);
            // Fifteen digits hide rounding noise: 0.30000000000000004 and 0.3 are both hashed as
            // "0.3".
            part(QByteArray::number(number, 'g', 15));
        }
    } else if (value.isBlob()) {
        hash = fnv(hash, "b", 1);
        part(value.toBytes().toBase64());
    } else {
        hash = fnv(hash, "t", 1);
        part(value.toText().toUtf8());
    }
    return change_knowledge::valueCheckText(hash);
}

// Stores positions, not just names, so the result fits only rows whose values come in the order of
// `columns`. It can be worked out once and reused for many rows of that shape.
KnowledgeColumns knowledgeColumnsOf(const QString& table, const QStringList& columns) {
    KnowledgeColumns found;
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i] == QLatin1String("change_knowledge")) {
            found.knowledge = i;
        } else if (isKnowledgeField(table, columns[i])) {
            found.fields.emplace_back(i, columns[i].toStdString());
        }
    }
    return found;
}

// Takes the values by position through valueAt, for columns prepared by knowledgeColumnsOf(). Text
// that is not a text value starts from empty knowledge, so every listed field is then credited to
// `mark`.
QString countedRowKnowledge(const KnowledgeColumns& columns, const std::function<SqlValue(int)>& valueAt,
                            const SqlValue& text, const std::string& mark, bool countNow) {
    change_knowledge::RowKnowledge knowledge =
        text.isText() ? change_knowledge::parseRow(text.toText().toStdString()) : change_knowledge::RowKnowledge();
    std::int64_t& held = knowledge.counts[mark];
    // A mark new to the row starts at 0 and is raised to 1 even without countNow, so its changes
    // carry a real count. A mark at 4 goes to 5 with countNow and otherwise stays at 4.
    if (countNow || held <= 0) {
        ++held;
    }
    const std::int64_t count = held;
    for (const auto& [position, name] : columns.fields) {
        std::string check = fieldValueCheck(valueAt(position));
        const auto known = knowledge.fields.find(name);
        if (known == knowledge.fields.end()) {
            knowledge.fields.emplace(name, change_knowledge::FieldChange{mark, count, std::move(check)});
        } else if (known->second.check != check) {
            known->second = change_knowledge::FieldChange{mark, count, std::move(check)};
        }
    }
    return QString::fromStdString(change_knowledge::text(knowledge));
}

change_knowledge::RowKnowledge rowKnowledgeOf(const RowImage& row) {
    const SqlValue value = row.value(QStringLiteral("change_knowledge"));
    return value.isText() ? change_knowledge::parseRow(value.toText().toStdString())
                          : change_knowledge::RowKnowledge();
}

// The same counting for a row held as a name-to-value image; columns are filtered here, one by
// one. The two forms must follow the same rules, or one row would get different knowledge
// depending on the path it took.
QString countedRowKnowledge(const QString& table, const RowImage& row, const SqlValue& text, const QString& mark,
                            bool countNow) {
    change_knowledge::RowKnowledge knowledge =
        text.isText() ? change_knowledge::parseRow(text.toText().toStdString()) : change_knowledge::RowKnowledge();
    const std::string device = mark.toStdString();
    std::int64_t& held = knowledge.counts[device];
    if (countNow || held <= 0) {
        ++held;
    }
    const std::int64_t count = held;
    for (auto column = row.cbegin(); column != row.cend(); ++column) {
        if (!isKnowledgeField(table, column.key())) {
            continue;
        }
        const std::string name = column.key().toStdString();
        const std::string check = fieldValueCheck(column.value());
        const auto held = knowledge.fields.find(name);
        if (held == knowledge.fields.end() || held->second.check != check) {
            knowledge.fields[name] = change_knowledge::FieldChange{device, count, check};
        }
    }
    return QString::fromStdString(change_knowledge::text(knowledge));
}

std::optional<change_knowledge::FieldChange> fieldChangeOf(const change_knowledge::RowKnowledge& knowledge,
                                                          const QString& column, const SqlValue& value) {
    const auto held = knowledge.fields.find(column.toStdString());
    // A differing check means the record describes another value than the one given, so its mark
    // and count say nothing about this one and none is returned.
    if (held == knowledge.fields.end() || held->second.check != fieldValueCheck(value)) {
        return std::nullopt;
    }
    return held->second;
}

}  // namespace tobrin
