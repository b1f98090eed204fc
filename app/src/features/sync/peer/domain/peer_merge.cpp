/*
 * Compares the rows of two devices and settles how two versions of one row become one.
 * diffManifests works on keys, timestamps and knowledge texts alone and lists what to fetch and
 * what to send; mergePeerRow then works on the columns of a single received row. Both rest on the
 * notion of newer in incomingWins, which mergePeerRow is handed as a flag. peerTimestampAfter
 * gives a timestamp that beats both versions of a row. The functions keep no state and write
 * nothing themselves.
 */
#include "features/sync/peer/domain/peer_merge.h"

#include <algorithm>

#include "core/time/local_date_time.h"
#include "features/sync/domain/synced_tables.h"
#include "tobrin/shared/change_knowledge.h"
#include "tobrin/shared/change_order.h"

namespace tobrin {

namespace {

// Treats an empty text like a missing one, so that peerTimestampOf passes over it to the next
// candidate.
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
        // Settles keys that share position and id. The manifests are hashes with no fixed order
        // and std::sort does not keep equal elements in place, so without this the order could
        // differ from run to run.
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
    // The date-times devices write (no zone) compare as the sync server compares them.
    const QByteArray hereText = current->toLatin1();
    const QByteArray thereText = incoming.toLatin1();
    // The views point into the two byte arrays above, which therefore have to live until the
    // comparison is done.
    const std::string_view hereView(hereText.constData(), static_cast<size_t>(hereText.size()));
    const std::string_view thereView(thereText.constData(), static_cast<size_t>(thereText.size()));
    if (change_order::wallMicrosOf(hereView) && change_order::wallMicrosOf(thereView)) {
        return change_order::isLater(thereView, hereView);
    }
    const std::optional<LocalDateTime> here = LocalDateTime::tryParse(*current);
    const std::optional<LocalDateTime> there = LocalDateTime::tryParse(incoming);
    if (here && there) {
        return *there > *here;
    }
    // Reached when at least one text is no readable date-time. The comparison is strict, so two
    // equal texts keep the current version.
    return incoming > *current;
}

QString peerTimestampOf(const std::optional<QString>& updatedAt, const std::optional<QString>& deletedAt,
                        const std::optional<QString>& createdAt) {
    const std::optional<QString> updated = nonEmpty(updatedAt);
    const std::optional<QString> deleted = nonEmpty(deletedAt);
    if (updated && deleted) {
        // On a tie incomingWins is false and updated_at is returned, which then is the same moment
        // as deleted_at.
        return incomingWins(updated, *deleted) ? *deleted : *updated;
    }
    if (updated || deleted) {
        return updated ? *updated : *deleted;
    }
    return nonEmpty(createdAt).value_or(kPeerEpochTimestamp);
}

PeerManifestDiff diffManifests(const PeerManifest& local, const PeerManifest& remote,
                               const PeerManifest& localKnowledge, const PeerManifest& remoteKnowledge) {
    PeerManifestDiff diff;
    // A device that keeps no knowledge tells none: its rows are compared by their timestamps alone.
    const bool bothTell = !localKnowledge.isEmpty() && !remoteKnowledge.isEmpty();
    // For a key both hold: true when the version of `from` knows a change that the one of `to` lacks; none
    // when neither tells what it knows.
    const auto knowsMore = [bothTell](const PeerManifest& from, const PeerManifest& to,
                                      const QString& key) -> std::optional<bool> {
        if (!bothTell) {
            return std::nullopt;
        }
        const auto there = from.constFind(key);
        const auto here = to.constFind(key);
        // Knowledge on one side alone says nothing of the other: such versions go by their timestamps.
        if (there == from.cend() || here == to.cend() || there.value().trimmed().isEmpty() ||
            here.value().trimmed().isEmpty()) {
            return std::nullopt;
        }
        const auto knowledgeOf = [](const PeerManifest& map, PeerManifest::const_iterator at) {
            return at == map.cend() ? change_knowledge::Knowledge()
                                    : change_knowledge::parse(at.value().toStdString());
        };
        const change_knowledge::Knowledge other = knowledgeOf(from, there);
        const change_knowledge::Knowledge mine = knowledgeOf(to, here);
        // Asks whether the version in `to` covers everything the one in `from` knows. Two versions
        // made apart each lack something of the other, so the question is true in both directions.
        return !change_knowledge::knowsAllOf(mine, other);
    };
    for (auto entry = remote.cbegin(); entry != remote.cend(); ++entry) {
        PeerKey key = PeerKey::parse(entry.key());
        const auto here = local.constFind(entry.key());
        bool pull = false;
        if (here == local.cend()) {
            pull = true;
        } else if (const std::optional<bool> more = knowsMore(remoteKnowledge, localKnowledge, entry.key())) {
            // Three cases when both sides tell their knowledge. The other version knows more:
            // fetch, whatever the timestamps say. Only this one knows more: do not fetch, even if
            // the other timestamp is later. Neither knows more: the later timestamp decides, and
            // equal ones fetch nothing.
            pull = *more || (!knowsMore(localKnowledge, remoteKnowledge, entry.key()).value_or(false) &&
                             incomingWins(here.value(), entry.value()));
        } else {
            pull = incomingWins(here.value(), entry.value());
        }
        if (pull) {
            diff.pull.push_back(std::move(key));
        }
    }
    for (auto entry = local.cbegin(); entry != local.cend(); ++entry) {
        PeerKey key = PeerKey::parse(entry.key());
        const auto there = remote.constFind(entry.key());
        bool push = false;
        if (there == remote.cend()) {
            push = true;
        } else if (const std::optional<bool> more = knowsMore(localKnowledge, remoteKnowledge, entry.key())) {
            // The mirror of the rule for fetching, with the two sides swapped. Keep both in step:
            // a row whose versions each know something the other lacks has to land in both lists.
            push = *more || (!knowsMore(remoteKnowledge, localKnowledge, entry.key()).value_or(false) &&
                             incomingWins(there.value(), entry.value()));
        } else {
            push = incomingWins(there.value(), entry.value());
        }
        if (push) {
            diff.push.push_back(std::move(key));
        }
    }
    sortKeys(diff.pull);
    sortKeys(diff.push);
    return diff;
}

// The caller has to look at `write` before it uses `values`, because with a common base `values`
// is filled even when nothing is to be written.
PeerRowMerge mergePeerRow(const QString& table, const std::optional<RowImage>& base, const RowImage& local,
                          const LocalRowValues& incoming, bool incomingNewer, bool localUnsent) {
    PeerRowMerge result;
    if (!base) {
        // Without a base there is no telling which side changed a field, so an older row is
        // dropped whole, with `write` and `sendBack` left false.
        if (!incomingNewer) {
            return result;
        }
        result.write = true;
        result.values = incoming;
        if (localUnsent) {
            for (const auto& [column, value] : incoming) {
                const auto mine = local.find(column);
                // Names just the fields held here with another value. Bookkeeping columns are left
                // out, as they may differ without anything the user typed being lost.
                if (!isBookkeepingColumn(column) && mine != local.end() && !sameStoredValue(*mine, value)) {
                    result.conflicting.append(column);
                }
            }
        }
        return result;
    }
    ColumnMerge merge = mergeRowColumns(table, base, local, incoming, incomingNewer);
    result.conflicting = merge.conflicting;
    result.fate = merge.fate;
    bool takesIncoming = false;
    for (const auto& [column, value] : merge.merged) {
        const auto mine = local.find(column);
        // Bookkeeping columns alone do not count as taking something from the other device; a
        // column missing here does.
        if (!isBookkeepingColumn(column) && (mine == local.end() || !sameStoredValue(*mine, value))) {
            takesIncoming = true;
        }
    }
    const bool keepsLocal = !merge.keptLocal.isEmpty();
    if (!keepsLocal) {
        // Nothing of this device's own stays: the received row as it came, when it is newer or adds a field.
        result.write = incomingNewer || takesIncoming;
        result.values = incoming;
        return result;
    }
    result.values = std::move(merge.merged);
    // When the received row is older and brings nothing new, the stored row stays untouched and is
    // not marked as merged. It is still sent back, since it holds values the other device lacks.
    result.write = takesIncoming || incomingNewer;
    result.merged = result.write;
    result.sendBack = true;
    return result;
}

QString peerTimestampAfter(const QString& first, const QString& second) {
    const QString later = incomingWins(first, second) ? second : first;
    if (const std::optional<LocalDateTime> parsed = LocalDateTime::tryParse(later)) {
        // The step is 1000 microseconds: from 10:00:00.000 and 10:00:00.250 comes 10:00:00.251.
        return parsed->addMicros(1000).toIsoString();
    }
    // A text that is no date-time is compared as plain text, where a longer text beats its own
    // beginning: "abc1" is greater than "abc".
    return later + QLatin1Char('1');
}

}  // namespace tobrin
