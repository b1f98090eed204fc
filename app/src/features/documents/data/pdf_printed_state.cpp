#include "features/documents/data/pdf_printed_state.h"

#include <QCryptographicHash>
#include <QSet>

#include <cmath>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/database/pdf_currency_queue.h"
#include "core/sync/sync_table_lists.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_type.h"

namespace tobrin {

namespace {

const QString kDocuments = QStringLiteral("documents");

// `directoriesAsBefore`: a directory row counts every travelling column, as the states of form "2:" did.
bool printedColumn(const QString& table, const QString& column, bool printsAgreement,
                   bool directoriesAsBefore = false) {
    if (!(directoriesAsBefore ? PdfCurrencyQueue::wasPrintedColumn(table, column)
                              : PdfCurrencyQueue::isPrintedColumn(table, column))) {
        return false;
    }
    if (table == kDocuments &&
        (column == QLatin1String("agreement_status") || column == QLatin1String("agreement_comment"))) {
        return printsAgreement;
    }
    return true;
}

// One value as every device holds it: a number and its decimal text read alike, NULL and "" alike (a field
// emptied is stored as either).
QByteArray valueText(const SqlValue& value) {
    if (value.isNull() || (value.isText() && value.toText().isEmpty())) {
        return QByteArrayLiteral("N");
    }
    if (value.isReal()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15) {
            return 'T' + QByteArray::number(static_cast<qint64>(number));
        }
        return 'T' + QByteArray::number(number, 'g', 15);
    }
    if (value.isBlob()) {
        return 'B' + value.toBytes().toHex();
    }
    return 'T' + value.toText().toUtf8();
}

// The value a printed column counts with.
QByteArray printedValue(const QString& table, const QString& column, const SqlValue& value) {
    if (table == kDocuments && column == QLatin1String("agreement_status")) {
        return valueText(SqlValue(printedAgreementStatus(value)));
    }
    return valueText(value);
}

void addRows(QCryptographicHash& hash, const QString& table, const std::vector<SqlRow>& rows,
             bool printsAgreement, bool directoriesAsBefore = false) {
    hash.addData(table.toUtf8());
    hash.addData(QByteArrayView("\x1d", 1));
    for (const SqlRow& row : rows) {
        QStringList columns = row.columnNames();
        columns.sort();
        for (const QString& column : columns) {
            if (!printedColumn(table, column, printsAgreement, directoriesAsBefore)) {
                continue;
            }
            hash.addData(column.toUtf8());
            hash.addData(QByteArrayView("\x1f", 1));
            hash.addData(printedValue(table, column, row.value(column)));
            hash.addData(QByteArrayView("\x1f", 1));
        }
        hash.addData(QByteArrayView("\x1e", 1));
    }
}

}  // namespace

QString printedAgreementStatus(const SqlValue& status) {
    const QString text = status.isNull() ? QString() : status.toText().trimmed();
    return text == QLatin1String("pending") ? QString() : text;
}

namespace {

// The form of the printed states this version records: the document, its rows and the columns a PDF
// prints of the directory rows it names. Form "2:" was recorded by an earlier version with every
// travelling column of those directory rows; a state without a form (64 hex digits alone) by one before
// it, from the document and its rows only.
const QString kStateForm = QStringLiteral("3:");
const QString kStateFormWithWholeDirectoryRows = QStringLiteral("2:");

bool isBlank(const SqlValue& value) { return value.isNull() || value.toText().trimmed().isEmpty(); }

// The document's own columns and its live rows, as the PDF prints them.
std::optional<SqlRow> addDocumentAndRows(QCryptographicHash& hash, SqlSession& session, const QString& documentId) {
    const std::vector<SqlRow> document = session.query(
        QStringLiteral("SELECT * FROM documents WHERE id = ? AND deleted_at IS NULL"), {documentId});
    // Only the defect report prints its agreement block.
    const bool printsAgreement =
        !document.empty() && documentTypeFromStorage(document.front().textOr(
                                 QStringLiteral("document_type"), QString())) == DocumentType::defectReport;
    addRows(hash, kDocuments, document, printsAgreement);
    for (const sync_tables::ParentLink& link : sync_tables::kParentLinks) {
        const QString table = toQString(link.table);
        if (link.parentTable != "documents" || table == QLatin1String("generated_files")) {
            continue;
        }
        addRows(hash, table,
                session.query(QStringLiteral("SELECT * FROM %1 WHERE document_id = ? AND deleted_at IS NULL "
                                             "ORDER BY id")
                                  .arg(DatabaseSchema::quoted(table)),
                              {documentId}),
                printsAgreement);
    }
    // The marks drawn on the document's live photos.
    addRows(hash, QStringLiteral("photo_annotations"),
            session.query(QStringLiteral("SELECT a.* FROM photo_annotations a JOIN document_photos p ON "
                                         "p.id = a.photo_id WHERE p.document_id = ? AND p.deleted_at IS NULL "
                                         "AND a.deleted_at IS NULL ORDER BY a.id"),
                          {documentId}),
            printsAgreement);
    if (document.empty()) {
        return std::nullopt;
    }
    return document.front();
}

// One directory row the PDF prints, under the part it plays (several parts may name one row).
void addDirectoryRow(QCryptographicHash& hash, const QString& part, const QString& table,
                     const std::optional<SqlRow>& row, bool asBefore) {
    hash.addData(part.toUtf8());
    hash.addData(QByteArrayView("\x1c", 1));
    std::vector<SqlRow> rows;
    if (row) {
        rows.push_back(*row);
    }
    addRows(hash, table, rows, false, asBefore);
}

// The live row of a client or a machine; none for a blank id (the PDF prints none then).
std::optional<SqlRow> liveDirectoryRow(SqlSession& session, const QString& table, const SqlValue& id) {
    if (isBlank(id)) {
        return std::nullopt;
    }
    return session.queryOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1").arg(DatabaseSchema::quoted(table)),
        {id});
}

}  // namespace

namespace {

// The printed state in the form this version records, or with `wholeDirectoryRows` in form "2:".
QString stateOf(SqlSession& session, const QString& documentId, bool wholeDirectoryRows) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::optional<SqlRow> document = addDocumentAndRows(hash, session, documentId);
    if (!wholeDirectoryRows && document &&
        isProvisionalNumber(document->value(QStringLiteral("server_document_number")))) {
        // The page marks the number as one that may still change: once the server has given it (the same
        // or another), such a page no longer prints what the document says. Counted only then, so the state
        // of a numbered document is the one recorded before the mark was counted.
        hash.addData(QByteArrayView("number\x1fprovisional\x1e"));
    }
    // The directory rows the PDF takes names and details from, found as the PDF finds them: the company of
    // the document (also when deleted later), else the active company; the work-order customer when one is
    // set (even blank), else the client; the machine owner; the equipment.
    std::optional<SqlRow> company;
    std::optional<SqlRow> client;
    std::optional<SqlRow> owner;
    std::optional<SqlRow> equipment;
    if (document) {
        const SqlValue companyId = document->value(QStringLiteral("company_id"));
        if (!isBlank(companyId)) {
            company = session.queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ? LIMIT 1"), {companyId});
        }
        if (!company) {
            company = session.queryOne(
                QStringLiteral("SELECT * FROM companies WHERE is_active = 1 AND deleted_at IS NULL LIMIT 1"));
        }
        const SqlValue customerId = document->value(QStringLiteral("work_order_customer_id"));
        client = liveDirectoryRow(session, QStringLiteral("clients"),
                                  customerId.isNull() ? document->value(QStringLiteral("client_id")) : customerId);
        owner = liveDirectoryRow(session, QStringLiteral("clients"),
                                 document->value(QStringLiteral("work_order_owner_id")));
        equipment = liveDirectoryRow(session, QStringLiteral("equipment"),
                                     document->value(QStringLiteral("equipment_id")));
    }
    addDirectoryRow(hash, QStringLiteral("company"), QStringLiteral("companies"), company, wholeDirectoryRows);
    addDirectoryRow(hash, QStringLiteral("client"), QStringLiteral("clients"), client, wholeDirectoryRows);
    addDirectoryRow(hash, QStringLiteral("owner"), QStringLiteral("clients"), owner, wholeDirectoryRows);
    addDirectoryRow(hash, QStringLiteral("equipment"), QStringLiteral("equipment"), equipment, wholeDirectoryRows);
    return (wholeDirectoryRows ? kStateFormWithWholeDirectoryRows : kStateForm) +
           QString::fromLatin1(hash.result().toHex());
}

}  // namespace

QString printedStateOf(SqlSession& session, const QString& documentId) {
    return stateOf(session, documentId, false);
}

QString printedContentStateOf(SqlSession& session, const QString& documentId) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addDocumentAndRows(hash, session, documentId);
    return QString::fromLatin1(hash.result().toHex());
}

PrintedStateMatch comparePrintedState(SqlSession& session, const QString& documentId,
                                      const std::optional<QString>& recorded) {
    if (!recorded || recorded->isEmpty()) {
        return PrintedStateMatch::unknown;
    }
    if (recorded->startsWith(kStateForm)) {
        return *recorded == printedStateOf(session, documentId) ? PrintedStateMatch::same
                                                                : PrintedStateMatch::differs;
    }
    if (recorded->startsWith(kStateFormWithWholeDirectoryRows)) {
        return *recorded == stateOf(session, documentId, true) ? PrintedStateMatch::same
                                                               : PrintedStateMatch::differs;
    }
    return *recorded == printedContentStateOf(session, documentId) ? PrintedStateMatch::sameContent
                                                                   : PrintedStateMatch::differs;
}

}  // namespace tobrin
