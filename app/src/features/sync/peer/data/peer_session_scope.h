#pragma once

#include <QString>

#include "features/sync/peer/data/peer_repository.h"

namespace tobrin {

// Who uses a device: the account the server gave its user and their role in the organisation ("admin",
// "manager" or "employee"; anything else has the fewest rights).
struct PeerAccount {
    QString account;
    QString role;
};

// What may pass between this device (`here`) and a paired one (`other`) of the organisation `orgId`: the
// rows both users may see, so that documents reach neither a device whose user may not see them nor come
// from one. Administrators and managers see every document of the organisation, anyone else only their
// own; two employees exchange no documents unless they are the same account. What `other` writes is
// judged by its role (role_rules).
PeerScope peerSessionScope(const QString& orgId, const PeerAccount& other, const PeerAccount& here);

}  // namespace tobrin
