#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace tobrin {

class SqlSession;
class Transaction;

// The documents whose PDF must be judged again: something it prints, its PDF rows or their files changed
// since the PDF pass last looked at it. Device-local (table pdf_currency_queue, one row per document).
//
// Every writer fills it alike, because the database does: triggers on the document's own tables (the
// document, its child rows, its photos' marks, its generated files) queue the document a row belongs to,
// and triggers on the directories a PDF prints (companies, clients, equipment) queue every document that
// prints the row, and mark the PDFs of those documents out of date at once. A row written here, one
// received from the server or another device, a deletion or a restored backup all count the same way
// (an import's many new rows go in with the triggers off, and insertInBulk then does what they would have
// done, for all of them at once). The PDF pass (linkPdfsFor) then judges only the queued documents and takes each out of the queue in
// the transaction that records its judgement.
class PdfCurrencyQueue {
  public:
    static QString tableName();  // "pdf_currency_queue"

    // Whether `column` of `table` holds something a PDF may print. Of a directory a PDF names (companies,
    // clients, equipment): the columns its layouts print (tobrin/shared/printed_columns.h). Of a document
    // and its rows: every column that travels with the row, except when and by whom it was written and its
    // sync state; of a document also neither its workflow status, its PDF generation time nor the server's
    // copy of its number.
    static bool isPrintedColumn(const QString& table, const QString& column);
    // The rule of earlier versions, which counted every travelling column of a directory row as printed:
    // what the printed states they recorded were made with.
    static bool wasPrintedColumn(const QString& table, const QString& column);

    // Creates the triggers that fill the queue, or writes them again when the table columns they name
    // changed. Idempotent; part of the schema repair that runs at every open.
    static void installTriggers(SqlSession& session);

    // Inserts many rows of `table` at once without the per-row work of its INSERT trigger: `insert` (the
    // statements that insert them) runs with the connection's triggers off, and then a few statements over
    // all the new rows (`newIds`: a SELECT whose one column `id` gives their ids) queue and mark out of
    // date the documents printing any of them, as the trigger does row by row (when none does, which is
    // the rule for rows just made, one look-up per key and row, in one statement). Only where the
    // queue's triggers are the only ones on the table and a new row is printed by its id alone (clients,
    // equipment); otherwise `insert` runs with the triggers as any other writer's.
    static void insertInBulk(Transaction& transaction, const QString& table, const QString& newIds,
                             const std::function<void()>& insert);

    // The approved documents whose PDF prints a directory row that a change of a printed column (or its
    // deletion) reached: the triggers put them here with the row (row_table, row_id, document_id), for the
    // writer of the row to take the approval away (ChangeRecorder) or, when the change is not this
    // device's to decide on (a version the server sent, which carries its own decision), to forget them.
    static QString approvalsTableName();  // "approvals_over_changed_rows"
    // Forgets what the triggers put there (in the caller's transaction).
    static void forgetApprovals(SqlSession& session);

    // The queued documents that have a live PDF, in id order; the others leave the queue.
    static std::vector<QString> pending(SqlSession& session);
    // Takes a document out of the queue: it was judged in the caller's transaction.
    static void markJudged(SqlSession& session, const QString& documentId);
};

}  // namespace tobrin
