#pragma once

#include <QString>

namespace tobrin::test {

// Writes a database file as an older version of the application left it: the tables of the first
// version, then every upgrade step up to `version`, with `user_version` set to it and a few rows
// (a company, a client, a document with a defect and a stage, a signature) in it.
void writeLegacyFile(const QString& path, int version);

// Runs statements on a file with a plain connection of its own (no AppDatabase, no schema work).
void executeOnFile(const QString& path, const QString& sql);

// Removes the triggers that keep the PDF pass's queue, as a file of an older version lacks them (they name
// the columns they watch, so a column cannot be dropped while they stand). Returns how many there were.
int dropPdfCurrencyTriggers(const QString& path);

}  // namespace tobrin::test
