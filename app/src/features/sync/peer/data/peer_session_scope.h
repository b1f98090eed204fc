#pragma once

#include <QString>

#include "features/sync/peer/data/peer_repository.h"

namespace tobrin {

// What a paired device may read and write on the host: the host's organisation and, unless the connecting
// account is an administrator or a manager, only that account's own documents.
PeerScope peerSessionScope(const QString& orgId, const QString& account, const QString& role);

}  // namespace tobrin
