/*
 * Works out the rows two paired users have in common: each role is reduced to whether it sees
 * everything, and the account of the side that does not becomes the author filter.
 */
#include "features/sync/peer/data/peer_session_scope.h"

namespace tobrin {

PeerScope peerSessionScope(const QString& orgId, const PeerAccount& other, const PeerAccount& here) {
    const role_rules::Role otherRole = role_rules::roleOf(other.role.toStdString());
    const role_rules::Role hereRole = role_rules::roleOf(here.role.toStdString());
    const bool otherSeesAll = role_rules::seesAllDocuments(otherRole);
    const bool hereSeesAll = role_rules::seesAllDocuments(hereRole);
    PeerScope scope{orgId, !(otherSeesAll && hereSeesAll), std::nullopt};
    if (!otherSeesAll && !hereSeesAll) {
        // Different accounts leave the scope limited with no author, so nothing passes.
        if (other.account == here.account) {
            scope.author = other.account;
        }
    } else if (!otherSeesAll) {
        scope.author = other.account;
    } else if (!hereSeesAll) {
        scope.author = here.account;
    }
    // Two empty accounts compare equal above and would otherwise filter by an empty author.
    if (scope.author && scope.author->isEmpty()) {
        scope.author.reset();  // no account: no document at all
    }
    scope.writerRole = otherRole;
    scope.writer = other.account;
    return scope;
}

}  // namespace tobrin
