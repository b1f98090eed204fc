#include "features/sync/peer/domain/peer_merge.h"

#include <algorithm>

#include "core/time/local_date_time.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty() ? text : std::nullopt;
}

void sortKeys(std::vector<PeerKey>& keys) {
    std::sort(keys.begin(), keys.end(), [](const PeerKey& a, const PeerKey& b) {
        const int left = syncedTablePosition(a.table);
        const int right = syncedTablePosition(b.table);
        if (left != right) {
            return left < right;
        }
        if (a.id != b.id) {
            return a.id < b.id;
        }
        return a.table < b.table;
    });
}

}  // namespace

bool incomingWins(const std::optional<QString>& current, const QString& incoming) {
    if (!current || current->isEmpty()) {
        return true;
    }
    if (incoming.isEmpty()) {
        return false;
    }
    const std::optional<LocalDateTime> here = LocalDateTime::tryParse(*current);
    const std::optional<LocalDateTime> there = LocalDateTime::tryParse(incoming);
    if (here && there) {
        return *there > *here;
    }
    return incoming > *current;
}

QString peerTimestampOf(const std::optional<QString>& updatedAt, const std::optional<QString>& deletedAt,
                        const std::optional<QString>& createdAt) {
    const std::optional<QString> updated = nonEmpty(updatedAt);
    const std::optional<QString> deleted = nonEmpty(deletedAt);
    if (updated && deleted) {
        return incomingWins(updated, *deleted) ? *deleted : *updated;
    }
    if (updated || deleted) {
        return updated ? *updated : *deleted;
    }
    return nonEmpty(createdAt).value_or(kPeerEpochTimestamp);
}

PeerManifestDiff diffManifests(const PeerManifest& local, const PeerManifest& remote) {
    PeerManifestDiff diff;
    for (auto entry = remote.cbegin(); entry != remote.cend(); ++entry) {
        PeerKey key = PeerKey::parse(entry.key());
        const auto here = local.constFind(entry.key());
        if (incomingWins(here == local.cend() ? std::nullopt : std::optional<QString>(here.value()),
                         entry.value())) {
            diff.pull.push_back(std::move(key));
        }
    }
    for (auto entry = local.cbegin(); entry != local.cend(); ++entry) {
        PeerKey key = PeerKey::parse(entry.key());
        const auto there = remote.constFind(entry.key());
        if (incomingWins(there == remote.cend() ? std::nullopt : std::optional<QString>(there.value()),
                         entry.value())) {
            diff.push.push_back(std::move(key));
        }
    }
    sortKeys(diff.pull);
    sortKeys(diff.push);
    return diff;
}

}  // namespace tobrin
