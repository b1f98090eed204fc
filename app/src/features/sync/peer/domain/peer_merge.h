#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

#include "features/sync/domain/row_merge.h"
#include "features/sync/peer/domain/peer_protocol.h"

namespace tobrin {

// A device's rows as peers compare them: key text ("table|id") to the row's manifest timestamp.
using PeerManifest = QHash<QString, QString>;

inline const QString kPeerEpochTimestamp = QStringLiteral("1970-01-01T00:00:00.000");

struct PeerManifestDiff {
    std::vector<PeerKey> pull;  // newer on the other device
    std::vector<PeerKey> push;  // newer here
};

// True when the incoming version replaces the current one: a missing or empty current always loses, an
// empty incoming never wins; two date-times compare as instants, anything else as plain text. Equal
// timestamps never win.
bool incomingWins(const std::optional<QString>& current, const QString& incoming);

// The timestamp a row is compared by: the later of updated_at and deleted_at (each only when a non-empty
// text), else created_at, else the epoch.
QString peerTimestampOf(const std::optional<QString>& updatedAt, const std::optional<QString>& deletedAt,
                        const std::optional<QString>& createdAt = std::nullopt);

// The rows to fetch and to send, each list ordered by the synced-table order (unknown tables last), then
// by id. A malformed key fails the whole comparison with FormatError.
// Where both devices tell what a row's version knows of its changes (`localKnowledge`, `remoteKnowledge`: key
// to knowledge text), that decides instead of the timestamps: a row is fetched when the other version knows a
// change this one lacks, and sent when this one knows a change the other lacks (both, when made apart).
PeerManifestDiff diffManifests(const PeerManifest& local, const PeerManifest& remote,
                               const PeerManifest& localKnowledge = {}, const PeerManifest& remoteKnowledge = {});

// How a received row meets the version stored here.
struct PeerRowMerge {
    bool write = false;        // the stored row changes
    LocalRowValues values;     // the received columns with the values the row takes
    bool merged = false;       // the result holds fields of both versions: it is newer than either
    bool sendBack = false;     // the result holds values the other device lacks
    QStringList conflicting;   // fields both versions changed, or this device's unsent fields replaced
    RowFate fate = RowFate::merged;  // a deletion against a change: which version stood whole
};

// Both versions grew from the same server revision (`base`): column by column, a field one side changed
// takes that side's value, a field both changed the newer row's value (named in `conflicting`). Without a
// common base the newer row replaces the older whole; when this device's row waited for the server
// (`localUnsent`) and gives way, the fields that differ are named.
PeerRowMerge mergePeerRow(const QString& table, const std::optional<RowImage>& base, const RowImage& local,
                          const LocalRowValues& incoming, bool incomingNewer, bool localUnsent);

// A manifest timestamp strictly later than both (the later one plus a millisecond), for a merged row
// that must win over both versions on the next comparison.
QString peerTimestampAfter(const QString& first, const QString& second);

}  // namespace tobrin
