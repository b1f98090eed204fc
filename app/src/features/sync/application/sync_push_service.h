#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppDatabase;
class Clock;
class SyncApiClient;
class SyncApiException;
class Transaction;

struct SyncPushOutcome {
    int pushed = 0;
    int conflicts = 0;                // conflicts in which a value of this device gave way
    int rewritten = 0;                // rows here that a conflict's answer changed
    int received = 0;                 // of those, rows whose answer brought a version not here before
    std::vector<SyncLostField> lost;  // the values that gave way
    int leftToAuthor = 0;             // received rows the server keeps for another author, off the outbox
};

// Sends the outbox (table sync_outbox) to the server in batches of at most 25 rows and writes the answers
// back into the rows, one transaction per batch. Refusals (a 4xx other than 401, 403, 408 and 429, and
// results that cannot be applied) are recorded on the entry and never stop the push; anything else ends
// it with that failure, keeping the batches applied before. Built for one cycle; blocking.
class SyncPushService {
  public:
    static constexpr int kBatchSize = 25;
    static constexpr int kMaxAttempts = 3;
    static constexpr int kMaxErrorLength = 300;

    SyncPushService(AppDatabase& database, const SyncApiClient& api, const Clock& clock,
                    SyncLogger logger = {});

    // The organisation the rows go to: a company profile it accepts is tied to it from then on.
    void setOrganisation(std::optional<QString> orgId) { orgId_ = std::move(orgId); }

    SyncPushOutcome pushPending();
    int stuckCount();
    // Of the stuck entries, those of rows the server keeps for another author (a conflict answered without
    // the server's row): sending them again cannot help, so they are stuck at the first such answer. Only
    // changes made on this device are held so: a row it received and left as it came is not its to send,
    // and leaves the outbox at that answer (see leaveToItsAuthor).
    int heldForAnotherAuthorCount();
    // The same count read from the outbox alone, without a cycle (the dashboard's state).
    static int countHeldForAnotherAuthor(AppDatabase& database);
    // The last_error of an entry held for another author (with attempts at kMaxAttempts).
    static QString heldForAnotherAuthorError();

    // "HTTP <status>: <body>" with white space runs made single spaces, cut to 300 characters + "...".
    static QString refusalText(int statusCode, const QString& body);
    // A status that refuses one row rather than the whole push.
    static bool isRefusalStatus(int statusCode);

  private:
    struct Batch {
        std::vector<PushEvent> events;
        QHash<QString, qint64> sentRev;  // key table|id -> the row's rev as sent
    };

    Batch loadNextBatch();
    PushResponse pushBatch(const std::vector<PushEvent>& events);
    // Applies the answer of `events` in one transaction; events left without a result are refused for
    // this run.
    void applyAnswer(const Batch& batch, const std::vector<PushEvent>& events, const PushResponse& response,
                     SyncPushOutcome& outcome);
    // False when the result could not be applied (recorded as a refusal by the caller).
    bool applyResult(Transaction& transaction, StatementCache& statements, const PushResult& result,
                     std::optional<qint64> sentRev, const Json* sentData, const QString& now,
                     QString& whyNot, SyncPushOutcome& outcome, SyncNotes& notes);
    // A conflict: the server's row merged into the local one against the version both started from.
    bool applyConflict(Transaction& transaction, StatementCache& statements, const PushResult& result,
                       const QString& now, QString& whyNot, SyncPushOutcome& outcome, SyncNotes& notes);
    // A row the server keeps for another author and does not show to this account: true when it was taken
    // off the outbox because this device only holds it as it received it.
    bool leaveToItsAuthor(StatementCache& statements, const PushResult& result, SyncNotes& notes);
    // After a row was accepted: when its document is deleted here (by another device), the row is deleted
    // too and named as lost.
    void deleteRowOfDeletedDocument(Transaction& transaction, StatementCache& statements,
                                    const QString& table, const QString& id, SyncPushOutcome& outcome);
    void recordRefusal(const QString& table, const QString& id, const QString& text);
    // After a refusal was counted: a line with the table and id when it made the entry stuck.
    static void noteWhenStuck(SqlSession& session, const QString& table, const QString& id, SyncNotes& notes);

    static QString keyOf(const QString& table, const QString& id) { return table + QLatin1Char('|') + id; }

    AppDatabase& database_;
    const SyncApiClient& api_;
    const Clock& clock_;
    SyncLogger logger_;
    SyncColumnCache columnCache_;
    QSet<QString> refused_;        // keys not offered again in this run
    QHash<QString, int> resends_;  // how often each key was loaded in this run
    std::optional<QString> orgId_;
};

}  // namespace tobrin
