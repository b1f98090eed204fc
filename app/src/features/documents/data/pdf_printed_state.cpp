#include "features/documents/data/pdf_printed_state.h"

#include <QCryptographicHash>
#include <QSet>

#include <cmath>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/sync/sync_table_lists.h"
#include "features/documents/domain/document_type.h"

namespace tobrin {

namespace {

const QString kDocuments = QStringLiteral("documents");

// Columns that say nothing the PDF prints: when and by whom a row was written, its sync state.
bool isBookkeeping(const QString& column) {
    static const QSet<QString> columns = {
        QStringLiteral("created_at"), QStringLiteral("updated_at"),
        QStringLiteral("rev"),        QStringLiteral("server_rev"),
        QStringLiteral("dirty"),      QStringLiteral("deleted_at"),
        QStringLiteral("org_id"),     QStringLiteral("created_by_user_id"),
    };
    return columns.contains(column);
}

bool printedColumn(const QString& table, const QString& column, bool printsAgreement) {
    if (isBookkeeping(column) ||
        sync_tables::isDeviceLocalColumn(table.toStdString(), column.toStdString()) ||
        column == QLatin1String("blob_status") || column == QLatin1String("blob_key")) {
        return false;
    }
    if (table != kDocuments) {
        return true;
    }
    // The workflow status and the generation time change with the PDF itself; the document number the
    // server gave is printed through document_number.
    if (column == QLatin1String("status") || column == QLatin1String("pdf_generated_at") ||
        column == QLatin1String("server_document_number")) {
        return false;
    }
    if (column == QLatin1String("agreement_status") || column == QLatin1String("agreement_comment")) {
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
             bool printsAgreement) {
    hash.addData(table.toUtf8());
    hash.addData(QByteArrayView("\x1d", 1));
    for (const SqlRow& row : rows) {
        QStringList columns = row.columnNames();
        columns.sort();
        for (const QString& column : columns) {
            if (!printedColumn(table, column, printsAgreement)) {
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

QString printedStateOf(SqlSession& session, const QString& documentId) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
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
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<bool> pdfOutdatedNow(SqlSession& session, const QString& documentId,
                                   const std::optional<QString>& printedState, bool actual) {
    if (!printedState || printedState->isEmpty()) {
        return std::nullopt;
    }
    return !actual || *printedState != printedStateOf(session, documentId);
}

}  // namespace tobrin
