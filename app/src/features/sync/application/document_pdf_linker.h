#pragma once

namespace tobrin {

class AppDatabase;
class AppPaths;

// Judges the documents queued since the last pass (PdfCurrencyQueue: something their PDF prints, their PDF
// rows or their files changed), never all of them. Points each at its newest generated PDF whose file is
// here (the file locator finds it by its content hash): the newest by generation time, equal times by the
// row id, so every device links the same one. A link to an older PDF, or to no file here, is replaced; the
// newest PDF's file not being here yet leaves the link as it is. Whether the linked PDF is out of date is
// decided from what it was made from (its row's printed state against the document's now), so every
// device that holds the same document, directory rows and PDF says the same. Only pdf_path and
// is_pdf_outdated change: no updated_at, no dirty flag, no outbox entry. Returns the number of documents
// changed. Database and file-system failures reach the caller; a document not judged stays queued.
int linkPdfsFor(AppDatabase& database, const AppPaths& paths);

}  // namespace tobrin
