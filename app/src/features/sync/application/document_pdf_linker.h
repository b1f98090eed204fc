#pragma once

namespace tobrin {

class AppDatabase;
class AppPaths;

// Points each document whose pdf_path names no file here at its newest generated PDF (by updated_at)
// when that file exists here. Only pdf_path changes: no updated_at, no dirty flag, no outbox entry.
// Returns the number of documents changed. Database and file-system failures reach the caller.
int linkPdfsFor(AppDatabase& database, const AppPaths& paths);

}  // namespace tobrin
