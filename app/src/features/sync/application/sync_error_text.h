#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "features/sync/data/sync_lost_field_log.h"

namespace tobrin {

class AppLocalizations;
class DeviceHasUnsentWork;
class SyncApiException;
struct SyncSummary;
struct SyncLostField;

// The name of the sync server in messages: the stored base URL trimmed; its host when it parses as a URL
// with a host; `syncServerLabel` ("Сервер") when nothing (or only spaces) is stored.
QString syncServerLabel(const std::optional<QString>& baseUrl);

// The message of a failure to reach the server, in the interface language: a time-out, a failure of the
// HTTP client, or a failure whose text tells of a time-out or a socket. None for every other failure.
std::optional<QString> syncNetworkErrorMessage(const std::exception_ptr& error, const QString& serverLabel);

// The message of rows of the previous account or organisation that still wait to be sent, in the
// interface language (Russian where none is set).
QString unsentWorkText(const DeviceHasUnsentWork& error);

// The one short message of a failed sync run, in the interface language: the sync exceptions by their
// texts, the unsent work by unsentWorkText, server answers by syncApiErrorMessage, network failures as
// above, anything else by its own text (without a leading "Exception: ").
QString syncFailureMessage(const std::exception_ptr& error, const QString& serverLabel);

// The message of changes the server no longer takes: `stuck` entries, of which `heldForAnotherAuthor` are
// rows the server keeps for another author (in the interface language: saving those again cannot help, the
// user is told who can make the change).
QString stuckChangesText(int stuck, int heldForAnotherAuthor);

// The message of a sign-in the server holds back after wrong passwords (status 429 with "retry_after" in
// its body), in the language of `l10n` (the interface language when null); none for any other answer.
std::optional<QString> signInThrottledText(const SyncApiException& error,
                                           std::shared_ptr<const AppLocalizations> l10n = nullptr);

// The message of a cycle that ended but did not do all it had to (files that did not arrive or could
// not be sent, a pull that stopped early); none for a complete cycle.
std::optional<QString> syncIncompleteMessage(const SyncSummary& summary);

// The fields that gave way in conflicts, in the interface language: the key's text with "{fields}" replaced
// by "DV-2026-000001 — Conclusion, …" (each document and field once). Empty when nothing gave way.
QString lostFieldsText(const std::vector<SyncLostField>& lost,
                       const QString& key = QStringLiteral("syncLostFields"));

// The line that tells of a deletion met by this device's work ("Deleted on another device: DV-… — …", the
// same of this device's own deletion, or a deletion undone) for `document` (its number, or its name).
QString syncDeletionLine(const AppLocalizations& l10n, SyncLostField::Kind kind, const QString& document);

// A field as the user knows it: its label in the interface language, else the column's name.
QString syncFieldLabel(const QString& table, const QString& column);

}  // namespace tobrin
