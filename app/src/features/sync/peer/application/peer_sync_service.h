#pragma once

#include <QString>

#include <algorithm>
#include <exception>
#include <optional>
#include <functional>
#include <vector>

#include "core/app_error.h"

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/peer/data/peer_session_scope.h"
#include "features/sync/peer/domain/peer_exchange_guard.h"

namespace tobrin {

class PeerClient;
class PeerRepository;

enum class PeerSyncStage { comparing, receiving, sending, photosIn, photosOut, done };

struct PeerSyncSummary {
    int rowsIn = 0;
    int rowsOut = 0;
    int filesIn = 0;
    int filesOut = 0;
    // Files the other device sent that were not kept: bytes that do not hash to the file's name, more bytes
    // than one file may have, or more than the other device named for the file.
    int filesRefusedMismatch = 0;
    int filesRefusedTooLarge = 0;
    int filesRefusedBeyondAnnounced = 0;
    // The fields both devices changed; the newer version's value was kept.
    std::vector<SyncLostField> conflicts;
    // The typed fields here whose text received rows replaced by other text.
    std::vector<SyncLostField> replaced;
};

// An exchange stopped before it deleted, emptied or replaced too much here, because the user said no (or
// could not be asked).
class PeerDeletionsRefused : public AppError {
  public:
    PeerDeletionsRefused(int losses, int live);
    explicit PeerDeletionsRefused(const PeerLosses& losses);
    const PeerLosses& losses() const { return losses_; }

  private:
    PeerLosses losses_;
};

// The question asked before such rows are written: title, text, and the label of the button that goes on.
struct PeerLossesQuestion {
    QString title;
    QString text;
    QString goOn;
};
PeerLossesQuestion peerLossesQuestion(const PeerLosses& losses);

// The host refused rows this device sent because its own user is asked about them first (the host's
// screen shows the question); its text says what the exchange would change there and what to do.
class PeerAskedThere : public AppError {
  public:
    explicit PeerAskedThere(const PeerLosses& losses);
    const PeerLosses& losses() const { return losses_; }

  private:
    PeerLosses losses_;
};

// What an exchange that stopped had already done here and there (the files it refused among it), each
// typed text it replaced here named; "" when it had done nothing.
QString peerDoneBeforeStop(const PeerSyncSummary& done);

// A failure of the local sync as the screen shows it. The failure itself is kept, not its text, so that
// the text is made in the interface language each time it is shown (also after the language changed).
struct PeerFailure {
    std::exception_ptr error;
    // What a stopped exchange had already done here and there; none for a failure outside an exchange.
    std::optional<PeerSyncSummary> doneBeforeStop;

    QString text() const;
};

// One exchange over a paired client: compare manifests, have the host count the rows newer here (it may
// hold them back for its own user, PeerAskedThere), fetch and count the rows that are newer there (100 keys
// per request) and ask this device's user when the rule says so (peerGuardVerdict), then write them (one
// transaction per chunk) while the files of the rows already written come in, send the rows that are
// newer here, fetch the other files missing here, send the files the host lacks, re-link PDFs on both
// sides. Blocking; progress is reported on the
// calling thread. A file whose bytes do not match its hash, or that is longer than the host named it
// (PeerClient::getBlobInto) or than a file may be, is skipped, logged and counted in the summary.
class PeerSyncService {
  public:
    using Progress = std::function<void(PeerSyncStage stage, int done, int total)>;
    // Asked once, after every row the host would send has been counted and before any of it is written,
    // when what the exchange changes here is unusual for this pair of devices, when a signature image or
    // a photo held here would be replaced by another file, or when rows deleted and fields emptied since
    // the user last confirmed pass their bound (peerGuardVerdict decides, for the host that takes rows
    // too). True confirms it all and lets the exchange go on; false writes nothing of it.
    using ConfirmDeletions = std::function<bool(const PeerLosses& losses)>;
    static constexpr int kKeysPerRequest = 100;
    // Received files that may wait to be kept while the next ones come in (each a closed temporary file in
    // the blob folder, written whole and hashed): one slow file does not hold up the downloads after it, and
    // the files of a slice of rows come in while the exchange fetches and writes the next slice.
    static constexpr int kFilesAhead = 128;

    // `here`: this device's user (default: one who sees every document of the organisation).
    explicit PeerSyncService(PeerRepository& repository, SyncLogger logger = {},
                             PeerAccount here = PeerAccount{QString(), QStringLiteral("admin")});

    // Without `confirmDeletions`, an exchange that would delete or replace that much stops. `done`, when
    // given, holds what the exchange has written so far, also when it stops.
    PeerSyncSummary syncWith(PeerClient& client, const Progress& onProgress,
                             const ConfirmDeletions& confirmDeletions = {}, PeerSyncSummary* done = nullptr);
    // Fewer keys per request than kKeysPerRequest (at least one), so that an exchange spans more requests.
    void setKeysPerRequest(size_t keys) { keysPerRequest_ = std::clamp<size_t>(keys, 1, kKeysPerRequest); }

    // Rows deleted and fields emptied past their bound: more than 10 % of the documents here, and more
    // than two (peerLossesBeyondBound); a replaced file always.
    static bool needsConfirmation(int losses, int liveDocuments) {
        return peerLossesBeyondBound(losses, liveDocuments);
    }
    static bool needsConfirmation(const PeerLosses& losses) {
        return losses.files > 0 || needsConfirmation(losses.losses, losses.documents);
    }
    // Rows held between their count and their writing (beyond, they are asked for again).
    static constexpr size_t kRowsHeld = 20'000;

  private:
    PeerRepository& repository_;
    SyncLogger logger_;
    PeerAccount here_;
    size_t keysPerRequest_ = kKeysPerRequest;
};

// The base URL of a typed address: trimmed, "http://" added when no scheme is given, and the peer port
// when none is given ("" stays "").
QString peerBaseUrlFromAddress(const QString& typed);

}  // namespace tobrin
