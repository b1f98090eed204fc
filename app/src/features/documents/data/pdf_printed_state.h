#pragma once

#include <QString>

#include <optional>

namespace tobrin {

class SqlSession;
class SqlValue;

// What a document's PDF prints of it, as one text (64 lowercase hex digits): the document's own columns
// that reach the PDF, and the live rows of its defects, inspection stages, work-order lines, photos with
// their marks and signatures. Bookkeeping (times, revisions, sync state), this device's file paths, the
// workflow status and the server's copy of the number are left out, so every device that holds the same
// document computes the same text. The agreement status and its comment count only for the documents
// whose PDF prints them.
//
// A PDF row records the text of the document it was made from; the PDF is current on any device exactly
// while the document there still gives that text.
QString printedStateOf(SqlSession& session, const QString& documentId);

// An agreement status as it counts for the PDF: "pending" (sent for approval, not decided) counts as no
// status, so sending a document with its current PDF for approval keeps that PDF current; a decision
// (approved, returned) or a comment does not.
QString printedAgreementStatus(const SqlValue& status);

// Whether the document's PDF made from `printedState` (its row's is_actual as `actual`) is out of date
// now. A PDF its maker no longer counts as current (is_actual 0) always is. None when the row carries no
// printed state (made by an older version): the caller decides as before.
std::optional<bool> pdfOutdatedNow(SqlSession& session, const QString& documentId,
                                   const std::optional<QString>& printedState, bool actual);

}  // namespace tobrin
