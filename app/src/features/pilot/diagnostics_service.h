#pragma once

#include <QString>

#include <QtGlobal>

#include "core/json/json_text.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

struct DiagnosticsReport {
    Json values = Json::object();  // the report's keys in their fixed order
    qint64 storageSizeBytes = 0;   // repeats "local_storage_size_bytes"
};

// Counters and health probes of the installation, without any document content or personal data: row
// counts (soft-deleted rows included), the size of the documents directory (links not followed, so a
// link loop ends and nothing outside is counted), and whether the database answers and a file can be
// written. Blocking: the storage walk visits every file; run it off the UI thread. Only the two probes
// turn failures into false; any other failure reaches the caller.
class DiagnosticsService {
  public:
    static constexpr const char* kProbeFile = ".tobrin_storage_check";

    DiagnosticsService(AppDatabase& database, const AppPaths& paths, const Clock& clock);

    DiagnosticsReport collect();
    // Writes the report to "diagnostics/Tobrin_diagnostics_<yyyy-MM-dd_HH-mm>.json" (two-space indent,
    // replacing a report of the same minute) and returns its path.
    QString exportReport();

    // Whether a file can be written in the documents directory: writes "ok" to `fileName` there (flushed,
    // through the documents directory's checked writes, so a link planted at that name is never
    // followed), then deletes it. False on any failure of either step; never throws.
    static bool probeStorage(const AppPaths& paths, const QString& fileName);

  private:

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
};

}  // namespace tobrin
