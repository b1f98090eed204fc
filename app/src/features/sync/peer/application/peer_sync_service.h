#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "features/sync/application/sync_engine_support.h"

namespace tobrin {

class PeerClient;
class PeerRepository;

enum class PeerSyncStage { comparing, receiving, sending, photosIn, photosOut, done };

struct PeerSyncSummary {
    int rowsIn = 0;
    int rowsOut = 0;
    int filesIn = 0;
    int filesOut = 0;
    // The fields both devices changed; the newer version's value was kept.
    std::vector<SyncLostField> conflicts;
};

// One exchange over a paired client: compare manifests, fetch the rows that are newer there (100 keys
// per request, one transaction per chunk), send the rows that are newer here, fetch the files missing
// here, send the files the host lacks, re-link PDFs on both sides. Blocking; progress is reported on the
// calling thread. A file whose bytes do not match its hash is skipped and logged.
class PeerSyncService {
  public:
    using Progress = std::function<void(PeerSyncStage stage, int done, int total)>;
    static constexpr int kKeysPerRequest = 100;

    explicit PeerSyncService(PeerRepository& repository, SyncLogger logger = {});

    PeerSyncSummary syncWith(PeerClient& client, const Progress& onProgress);

  private:
    PeerRepository& repository_;
    SyncLogger logger_;
};

// The base URL of a typed address: trimmed, "http://" added when no scheme is given, and the peer port
// when none is given ("" stays "").
QString peerBaseUrlFromAddress(const QString& typed);

}  // namespace tobrin
