#pragma once

#include <functional>

class QObject;

namespace tobrin {

class SyncConfigStore;

// Whether the signed-in user administers the company: the stored answer of SyncConfigStore::isAdmin, read
// off the UI thread. `onAnswer` runs on the guard's thread while the guard lives, with true only for a
// stored true: a failed read answers false (and is logged), so a screen waiting for it treats "not known
// yet" and "could not be read" alike as not an administrator.
void readCompanyAdminFlag(QObject* guard, const SyncConfigStore& store, std::function<void(bool)> onAnswer);

}  // namespace tobrin
