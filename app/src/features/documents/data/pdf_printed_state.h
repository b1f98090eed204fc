#pragma once

#include <QString>

#include <optional>

namespace tobrin {

class SqlSession;
class SqlValue;

// What a document's PDF prints of it, as one text: the document's own columns that reach the PDF, the live
// rows of its defects, inspection stages, work-order lines, photos with their marks and signatures, and
// the directory rows the PDF takes names and details from (its company, client, machine owner and
// equipment, found as the PDF finds them). Bookkeeping (times, revisions, sync state), this device's file
// paths and flags, the workflow status and the server's copy of the number are left out, so every device
// that holds the same document and directory rows computes the same text. The agreement status and its
// comment count only for the documents whose PDF prints them.
//
// A PDF row records the text of the document it was made from; the PDF is current on any device exactly
// while the document there still gives that text.
QString printedStateOf(SqlSession& session, const QString& documentId);

// The text an earlier version recorded: the document and its rows, without the directory rows.
QString printedContentStateOf(SqlSession& session, const QString& documentId);

// An agreement status as it counts for the PDF: "pending" (sent for approval, not decided) counts as no
// status, so sending a document with its current PDF for approval keeps that PDF current; a decision
// (approved, returned) or a comment does not.
QString printedAgreementStatus(const SqlValue& status);

// What the printed state a PDF row recorded says of the document now.
enum class PrintedStateMatch {
    unknown,      // none recorded (a PDF made by an older version)
    same,         // the document prints what the PDF printed
    differs,      // the PDF is out of date
    sameContent,  // recorded by an earlier version: the document and its rows are the same; whether the
                  // directory rows it printed changed is not known
};
PrintedStateMatch comparePrintedState(SqlSession& session, const QString& documentId,
                                      const std::optional<QString>& recorded);

}  // namespace tobrin
