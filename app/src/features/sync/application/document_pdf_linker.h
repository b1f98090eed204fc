#pragma once

namespace tobrin {

class AppDatabase;
class AppPaths;

// Points each document at its newest generated PDF whose file is here (the file locator finds it by its
// content hash): the newest by generation time, equal times by the row id, so every device links the
// same one. A link to an older PDF, or to no file here, is replaced; the newest PDF's file not being
// here yet leaves the link as it is. Only pdf_path changes: no updated_at, no dirty flag, no outbox
// entry. Returns the number of documents changed. Database and file-system failures reach the caller.
int linkPdfsFor(AppDatabase& database, const AppPaths& paths);

}  // namespace tobrin
