#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "features/sync/data/sync_lost_field_log.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class SqlSession;

// The logo pictures kept beside a company's logo: "companies/<company id>/kept_logo" under the documents
// directory holds, for the row of that company, the organisation's logo kept when a company typed here
// became the organisation's (CompanyLogoSyncService::keepOwnLogo), and the files of a typed logo that
// gave way when the company merged into the organisation's row. Each file there is named by an unseen
// entry of the lost-field log (the entry's row is the company, its column a logo column, its value the
// file); the file lives exactly as long as some entry or company row names it. An entry may name any
// path, but only a file inside its own company's kept folder ever counts as a kept file: what lies
// elsewhere, or is reached through a symbolic link, is never deleted here.
class KeptLogoFiles {
  public:
    // "<documents>/companies/<company id>/kept_logo"; ArgumentError for an id that is no safe path segment.
    static QString folder(const AppPaths& paths, const QString& companyId);

    // The kept file `field` names: its value as an absolute, normalised path when the field is a logo
    // column of a company row and the path lies (without a link on the way) inside that company's kept
    // folder; empty for anything else.
    static QString fileOf(const AppPaths& paths, const SyncLostField& field);

    // Of the kept files the `ended` entries named, those no unseen entry (of any account) and no company
    // row names any more. Under the caller's lease, in the transaction that ended the entries.
    static QStringList unnamedAfter(SqlSession& session, const AppPaths& paths,
                                    const std::vector<SyncLostField>& ended);

    // Removes `files` (each checked again to be a kept file of its folder) and each kept folder, and its
    // company folder, once empty. Failures are logged; what could not go stays. Call after the
    // transaction that ended their entries committed.
    static void remove(const AppPaths& paths, const QStringList& files);

    // Every file of every company's kept folder that no unseen entry and no company row names goes (an
    // entry forgotten past the log's bound, or a file left by an interrupted run). Runs where no kept
    // file is being written meanwhile: on the sync's own thread, after the pull. Returns the number of
    // files removed.
    static int sweep(AppDatabase& database, const AppPaths& paths);
};

}  // namespace tobrin
