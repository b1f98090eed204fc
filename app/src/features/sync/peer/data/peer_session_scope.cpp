#include "features/sync/peer/data/peer_session_scope.h"

namespace tobrin {

PeerScope peerSessionScope(const QString& orgId, const QString& account, const QString& role) {
    // Administrators and managers see every document of the organisation; anyone else only their own.
    const bool seesAll = role == QLatin1String("admin") || role == QLatin1String("manager");
    return PeerScope{orgId, !seesAll, account.isEmpty() ? std::nullopt : std::optional<QString>(account)};
}

}  // namespace tobrin
