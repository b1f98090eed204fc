#include "features/sync/peer/application/peer_sync_service.h"

#include <QFileInfo>
#include <QUrl>

#include "core/l10n/app_localizations.h"
#include "core/sync/parallel_fetches.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/domain/synced_tables.h"
#include "features/sync/peer/data/peer_client.h"
#include "features/sync/peer/data/peer_repository.h"
#include "features/sync/peer/data/peer_session_scope.h"

namespace tobrin {

namespace {

template <typename Item>
std::vector<Item> slice(const std::vector<Item>& items, size_t start, size_t count) {
    const size_t end = std::min(items.size(), start + count);
    return std::vector<Item>(items.begin() + static_cast<std::ptrdiff_t>(start),
                             items.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

namespace {

QString peerText(const char* key) {
    return AppLocalizations::currentOrDefault()->text(QLatin1String(key));
}

// `count` with the form of `key` it takes: its forms are separated by "|", one and many in English; one,
// a few (2-4, not 12-14) and many in Russian.
QString counted(const char* key, int count) {
    const auto localizations = AppLocalizations::currentOrDefault();
    const QStringList forms = localizations->text(QLatin1String(key)).split(QLatin1Char('|'));
    qsizetype form = 0;
    if (localizations->languageCode() == QLatin1String("ru")) {
        const int tens = count % 100;
        const int ones = count % 10;
        form = ones == 1 && tens != 11                                  ? 0
               : ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? 1
                                                                      : 2;
    } else {
        form = count == 1 ? 0 : 1;
    }
    return fillPlaceholder(forms.value(std::min(form, forms.size() - 1)), QStringLiteral("{n}"), count);
}

// What was changed, each kind named by what it is: "3 documents and 40 clients".
QString changedText(const PeerLosses& losses) {
    QStringList parts;
    if (losses.replaced > 0 || (losses.clients <= 0 && losses.entries <= 0)) {
        parts.append(counted("peerCountDocuments", losses.replaced));
    }
    if (losses.clients > 0) {
        parts.append(counted("peerCountClients", losses.clients));
    }
    if (losses.entries > 0) {
        parts.append(counted("peerCountEntries", losses.entries));
    }
    const QString last = parts.takeLast();
    return parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + peerText("peerCountAnd") + last;
}

// The text of `key` for these losses: the one on deletions, on replacements or on both.
QString lossesText(const PeerLosses& losses, const char* deletions, const char* replacements,
                   const char* both) {
    const bool changed = losses.replaced > 0 || losses.clients > 0 || losses.entries > 0 || losses.files > 0;
    const char* key = !changed ? deletions : losses.losses <= 0 ? replacements : both;
    return fillPlaceholder(peerText(key)
                               .replace(QStringLiteral("{count}"), counted("peerCountLosses", losses.losses))
                               .replace(QStringLiteral("{replaced}"), changedText(losses)),
                           QStringLiteral("{documents}"), losses.documents);
}

// The files of the rows written so far in an exchange. They are fetched a few at once on threads of their
// own (each written under a temporary name and hashed as it arrives) while the exchange goes on, and kept
// (renamed into place, the rows of its hash pointed at it) on the exchange's thread, in the order asked
// for, with the outcome of one download after another. A file is asked for only once a written row here
// names it; what was fetched and not kept when the exchange stops is removed.
class IncomingFiles {
  public:
    // Counts the files kept and refused in `summary`.
    IncomingFiles(PeerRepository& repository, PeerClient& client, const SyncLogger& logger, PeerSyncSummary& summary,
                  int filesAhead)
        : repository_(repository),
          client_(client),
          logger_(logger),
          summary_(summary),
          fetches_(client.blobFetchesAtOnce(), filesAhead) {}

    // Asks for these files after those asked for before; a file is asked for once in an exchange.
    void ask(const QStringList& hashes) {
        for (const QString& hash : hashes) {
            if (!asked_.contains(hash)) {
                asked_.insert(hash);
                queue_.append(hash);
            }
        }
        startFrom(taken_);
    }
    bool asked(const QString& hash) const { return asked_.contains(hash); }
    // Asked for so far, and of them not taken yet.
    qsizetype askedCount() const { return queue_.size(); }
    qsizetype waiting() const { return queue_.size() - taken_; }

    // Keeps the files in the order asked for: the first `waitFor` asked for, waiting for each, then those
    // already fetched, up to the first still on its way. `afterEach` runs after each file taken, kept or
    // skipped.
    void keep(qsizetype waitFor, const std::function<void()>& afterEach = {}) {
        while (taken_ < queue_.size()) {
            const QString hash = queue_[taken_];
            startFrom(taken_);
            const bool started = fetches_.contains(hash);
            if (taken_ >= waitFor && !(started && fetches_.ready(hash))) {
                return;
            }
            ++taken_;
            try {
                const Writer writer = fetches_.take(hash, started ? Fetches::Job{} : fetchOf(hash));
                startFrom(taken_);  // the next file comes in while this one is kept
                writer->commit();
                ++summary_.filesIn;
            } catch (const PeerUnsignedAnswer&) {
                throw;  // a file is skipped only when the host itself says it has none
            } catch (const PeerException& error) {
                if (error.statusCode() != 404) {
                    throw;
                }
            } catch (const FormatError& error) {
                // The host sent bytes that are not the file of this hash, more than it named for the file or
                // more than a file may have: nothing is kept, and the summary says how many and why.
                ++(dynamic_cast<const PeerFileBeyondAnnounced*>(&error) != nullptr
                       ? summary_.filesRefusedBeyondAnnounced
                   : dynamic_cast<const PeerBeyondLimits*>(&error) != nullptr ? summary_.filesRefusedTooLarge
                                                                               : summary_.filesRefusedMismatch);
                if (logger_) {
                    logger_(
                        QStringLiteral("Peer sync: the file %1 was refused: %2").arg(hash, error.message()));
                }
            }
            if (afterEach) {
                afterEach();
            }
        }
    }

  private:
    using Writer = std::shared_ptr<PeerRepository::BlobWriter>;
    using Fetches = ParallelFetches<Writer>;

    Fetches::Job fetchOf(const QString& hash) {
        const std::atomic_bool* stop = &fetches_.stopFlag();
        return [&repository = repository_, &client = client_, hash, stop]() {
            // Straight to a file in the blob folder, kept only when its bytes have that hash.
            auto writer = std::make_shared<PeerRepository::BlobWriter>(repository, hash);
            client.getBlobInto(hash, [&](const char* data, qint64 size) {
                if (stop->load()) {
                    throw StateError(QStringLiteral("Stopped"));
                }
                writer->write(data, size);
            });
            writer->finish();  // written whole and hashed here, not on the thread that keeps it
            return writer;
        };
    }

    void startFrom(qsizetype first) {
        for (next_ = std::max(next_, first);
             next_ < queue_.size() && fetches_.outstanding() < fetches_.capacity(); ++next_) {
            try {
                fetches_.start(queue_[next_], fetchOf(queue_[next_]));
            } catch (const std::exception&) {
                break;  // tried again at its own turn, after the files before it are kept
            }
        }
    }

    PeerRepository& repository_;
    PeerClient& client_;
    const SyncLogger& logger_;
    PeerSyncSummary& summary_;
    QStringList queue_;
    QSet<QString> asked_;
    qsizetype next_ = 0;   // the first asked for and not started
    qsizetype taken_ = 0;  // the first asked for and not taken
    Fetches fetches_;      // last: stopped (and what it holds removed) before the rest goes
};

}  // namespace

PeerDeletionsRefused::PeerDeletionsRefused(int losses, int live)
    : PeerDeletionsRefused(PeerLosses{losses, 0, live}) {}

PeerDeletionsRefused::PeerDeletionsRefused(const PeerLosses& losses)
    : AppError(lossesText(losses, "peerDeletionsRefused", "peerReplacementsRefused", "peerLossesRefused")),
      losses_(losses) {}

PeerAskedThere::PeerAskedThere(const PeerLosses& losses)
    : AppError([&] {
          QStringList parts;
          if (losses.losses > 0) {
              parts.append(counted("peerCountLosses", losses.losses));
          }
          if (losses.replaced > 0 || losses.clients > 0 || losses.entries > 0 || parts.isEmpty()) {
              parts.append(changedText(losses));
          }
          return peerText("peerAskedThere").replace(QStringLiteral("{changes}"), parts.join(peerText("peerCountAnd")));
      }()),
      losses_(losses) {}

PeerLossesQuestion peerLossesQuestion(const PeerLosses& losses) {
    const bool deletes =
        losses.losses > 0 || (losses.replaced <= 0 && losses.clients <= 0 && losses.entries <= 0 && losses.files <= 0);
    return PeerLossesQuestion{
        peerText(deletes ? "peerDeletionsTitle" : "peerReplacementsTitle"),
        lossesText(losses, "peerDeletionsQuestion", "peerReplacementsQuestion", "peerLossesQuestion"),
        peerText(deletes ? "delete" : "peerReplaceGoOn")};
}

QString peerDoneBeforeStop(const PeerSyncSummary& done) {
    QStringList parts;
    // The files refused on the way too: the stop does not hide them.
    const std::pair<const char*, int> counts[] = {{"peerRowsIn", done.rowsIn},
                                                  {"peerRowsOut", done.rowsOut},
                                                  {"peerFilesIn", done.filesIn},
                                                  {"peerFilesOut", done.filesOut},
                                                  {"peerFilesRefusedMismatch", done.filesRefusedMismatch},
                                                  {"peerFilesRefusedTooLarge", done.filesRefusedTooLarge},
                                                  {"peerFilesRefusedBeyondAnnounced",
                                                   done.filesRefusedBeyondAnnounced}};
    for (const auto& [key, count] : counts) {
        if (count > 0) {
            parts.append(fillPlaceholder(peerText(key), QStringLiteral("{count}"), count));
        }
    }
    if (parts.isEmpty()) {
        return QString();
    }
    QString text =
        peerText("peerDoneBeforeStop").replace(QStringLiteral("{parts}"), parts.join(QStringLiteral(", ")));
    // Each replaced text by its document and field, the first few of them, then how many more.
    constexpr int kNamed = 12;
    QStringList items;
    int more = 0;
    for (const SyncLostField& field : done.replaced) {
        const QString document = !field.documentNumber.isEmpty() ? field.documentNumber
                                 : !field.documentId.isEmpty()
                                     ? peerText("syncLostDocument") + QLatin1Char(' ') + field.documentId
                                     : field.id;
        const QString item = document + QStringLiteral(" — ") + syncFieldLabel(field.table, field.column);
        if (items.contains(item)) {
            continue;
        }
        if (items.size() < kNamed) {
            items.append(item);
        } else {
            ++more;
        }
    }
    if (!items.isEmpty()) {
        QString list = items.join(QStringLiteral(", "));
        if (more > 0) {
            list +=
                QLatin1Char(' ') + fillPlaceholder(peerText("peerAndMore"), QStringLiteral("{count}"), more);
        }
        text +=
            QLatin1Char('\n') + peerText("peerReplacedBeforeStop").replace(QStringLiteral("{fields}"), list);
    }
    return text;
}

PeerSyncService::PeerSyncService(PeerRepository& repository, SyncLogger logger, PeerAccount here)
    : repository_(repository), logger_(std::move(logger)), here_(std::move(here)) {}

PeerSyncSummary PeerSyncService::syncWith(PeerClient& client, const Progress& onProgress,
                                          const ConfirmDeletions& confirmDeletions, PeerSyncSummary* done) {
    const auto report = [&](PeerSyncStage stage, int done, int total) {
        if (onProgress) {
            onProgress(stage, done, total);
        }
    };
    PeerSyncSummary kept;
    PeerSyncSummary& summary = done != nullptr ? *done : kept;
    summary = PeerSyncSummary{};
    report(PeerSyncStage::comparing, 0, 1);
    // Only what both users may see passes, both ways, and what the host sends is judged by its user's
    // role as the server would judge it.
    const PeerScope own = repository_.deviceScope();
    PeerScope scope = peerSessionScope(own.orgId.value_or(QString()),
                                       PeerAccount{client.host().account, client.host().role}, here_);
    scope.orgId = own.orgId;
    PeerManifest localKnowledge;
    PeerManifest remoteKnowledge;
    const PeerManifest local = repository_.manifest(scope, &localKnowledge);
    const PeerManifest remote = client.manifest(&remoteKnowledge);
    PeerManifestDiff diff = diffManifests(local, remote, localKnowledge, remoteKnowledge);
    // The rows newer here that the host holds too come here first: grown from the same server version,
    // the host's fields are merged in before the row is sent.
    std::vector<PeerKey> fetch = diff.pull;
    for (const PeerKey& key : diff.push) {
        if (remote.contains(key.table + QLatin1Char('|') + key.id)) {
            fetch.push_back(key);
        }
    }
    // Parents before their rows across every request: what became of a document here (a deletion that gave
    // way to a change made here) decides how the rows deleted with it are taken.
    fetch = orderedByDependency(fetch, [](const PeerKey& key) { return key.table; });
    repository_.takeConflicts();
    repository_.takeSendBack();

    // Everything the host would send is counted before any of it is written: the rows are fetched and
    // scanned slice by slice (each decided as the writer decides it), then the one rule (peerGuardVerdict)
    // decides whether the user is asked, and only then are they written. The rows are held in between up to
    // kRowsHeld; those beyond are fetched again when their turn comes and counted again as they are
    // written, so that nothing the count did not see is written unasked.
    const QString pairDevice = client.host().device;
    const PeerPairUsual usual = repository_.pairUsual(pairDevice);
    PeerExchangeTally tally;
    tally.start(repository_.unconfirmedReplacements(), repository_.unconfirmedLosses(),
                repository_.guardBaseDocuments());
    const auto add = [&](const PeerRepository::LossScan& scan, PeerExchangeTally::Pass pass) {
        return tally.add(scan.changedIn, scan.lostIn, scan.newDocuments, scan.losses, scan.filesReplaced, pass);
    };
    // Asks when the rule says so; a no (or nobody to ask) stops the exchange before the rows are written.
    // What is left unconfirmed is kept once the rows are being written.
    int unconfirmedAfter = tally.count().unconfirmedBefore;
    const auto keepUnconfirmed = [&] {
        repository_.setUnconfirmedLosses(tally.lossesAfter());
        repository_.setUnconfirmedReplacements(unconfirmedAfter);
    };
    const auto decide = [&] {
        PeerGuardVerdict verdict = peerGuardVerdict(usual, tally.count());
        if (verdict.ask) {
            const PeerLosses asked = tally.asked(repository_.liveDocumentCount());
            if (!(confirmDeletions && confirmDeletions(asked))) {
                throw PeerDeletionsRefused(asked);
            }
            tally.confirm();
            verdict.unconfirmedAfter = 0;
        }
        unconfirmedAfter = verdict.unconfirmedAfter;
    };
    // The host counts what the rows newer here would change there before anything of the exchange is
    // asked for or written on either side, and its user is asked there when that is unusual: a refusal
    // names what waits for the host's user, and nothing was written here either (nor did the host give a
    // row that this device did not take).
    const QString ownDevice = repository_.ownDeviceId();
    const auto askedThere = [](const PeerException& answer) {
        if (answer.statusCode() != 409) {
            return;
        }
        Json body;
        try {
            body = parsePeerJson(answer.body().toStdString(), 4, 64 * 1024);
        } catch (const FormatError&) {
            return;
        }
        const auto asked = body.is_object() ? body.find("asked") : body.end();
        if (asked == body.end() || !asked->is_object()) {
            return;
        }
        const auto number = [&](const char* key) {
            const auto found = asked->find(key);
            return found != asked->end() && found->is_number_integer()
                       ? static_cast<int>(std::clamp<qint64>(found->get<qint64>(), 0, 1'000'000'000))
                       : 0;
        };
        throw PeerAskedThere(PeerLosses{number("losses"), number("replaced"), number("documents"),
                                        number("clients"), number("entries"), number("files")});
    };
    try {
        // Every slice is counted before the host decides, once, about the whole exchange: its user's yes
        // then covers all of it.
        for (size_t start = 0; start < diff.push.size(); start += keysPerRequest_) {
            const bool more = start + keysPerRequest_ < diff.push.size();
            if (!client.count(repository_.rowsFor(slice(diff.push, start, keysPerRequest_), scope), ownDevice,
                              more)) {
                break;  // a host that does not count ahead guards each slice as it comes
            }
        }
    } catch (const PeerUnsignedAnswer&) {
        throw;
    } catch (const PeerException& answer) {
        askedThere(answer);
        throw;
    }
    std::vector<std::vector<PeerKey>> slices;
    for (size_t start = 0; start < fetch.size(); start += keysPerRequest_) {
        // A row held here comes with its document's version there, which decides with it.
        slices.push_back(repository_.withDocumentsOfHeldRows(slice(fetch, start, keysPerRequest_), remote));
    }
    std::vector<std::optional<std::vector<PeerRow>>> held(slices.size());
    size_t heldRows = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        std::vector<PeerRow> rows = client.rows(slices[i]);
        add(repository_.scanLosses(rows, scope), PeerExchangeTally::Pass::count);
        if (heldRows + rows.size() <= kRowsHeld) {
            heldRows += rows.size();
            held[i] = std::move(rows);
        }
    }
    if (!slices.empty()) {
        decide();
        keepUnconfirmed();
    }
    // The files of the rows written come in while the next rows are fetched and written.
    IncomingFiles files(repository_, client, logger_, summary, kFilesAhead);
    const int pullTotal = static_cast<int>(fetch.size());
    bool hostHearsTaken = true;
    for (size_t i = 0; i < slices.size(); ++i) {
        const std::vector<PeerRow> rows = held[i] ? std::move(*held[i]) : client.rows(slices[i]);
        held[i].reset();
        // Counted again as it is written: what the host sends now, against what is here now.
        const PeerRepository::LossScan scan = repository_.scanLosses(rows, scope);
        if (add(scan, PeerExchangeTally::Pass::write)) {
            decide();
            keepUnconfirmed();
        }
        // What was written is known also when a slice fails.
        const auto note = [&] {
            repository_.noteReceivedDocuments(scan.newDocuments);
            for (SyncLostField& field : repository_.replacedNow(scan)) {
                summary.replaced.push_back(std::move(field));
            }
        };
        const qsizetype filesBefore = files.askedCount();  // the files of the slices before this one
        std::vector<PeerKey> written;
        try {
            summary.rowsIn += repository_.applyRows(rows, scope, &written);
        } catch (...) {
            note();
            throw;
        }
        note();
        // The host keeps what it gave as the version both hold only for the rows written here: a row
        // fetched and not written (a "no", a stop, a failure, a row refused or given way here) leaves its
        // base there as it was. A host that could not be told keeps none for them, which is sound: the rows
        // received are still written, and it is not asked again in this exchange.
        if (hostHearsTaken) {
            hostHearsTaken = client.taken(written);
        }
        // Its files are asked for, and those of the slice before are kept (waiting for them): the rows stay
        // at most a slice ahead of their files.
        files.ask(repository_.missingBlobsOf(rows));
        files.keep(filesBefore);
        report(PeerSyncStage::receiving,
               static_cast<int>(std::min(fetch.size(), (i + 1) * keysPerRequest_)), pullTotal);
    }
    // What the pair usually exchanges learns from this exchange (unasked or confirmed, as it is here).
    if (tally.places() > 0) {
        repository_.setPairUsual(pairDevice, usual.learnt(tally.places()));
    }
    // Rows merged here hold fields the host lacks: they go back in this exchange.
    QSet<QString> pushing;
    for (const PeerKey& key : diff.push) {
        pushing.insert(key.table + QLatin1Char('|') + key.id);
    }
    for (const PeerKey& key : repository_.takeSendBack()) {
        if (!pushing.contains(key.table + QLatin1Char('|') + key.id)) {
            pushing.insert(key.table + QLatin1Char('|') + key.id);
            diff.push.push_back(key);
        }
    }
    summary.conflicts = repository_.takeConflicts();
    const int pushTotal = static_cast<int>(diff.push.size());
    try {
        for (size_t start = 0; start < diff.push.size(); start += keysPerRequest_) {
            const std::vector<PeerKey> chunk = slice(diff.push, start, keysPerRequest_);
            // What is sent becomes the version both hold only for the rows the host says it wrote.
            PeerGivenVersions given;
            std::vector<PeerKey> taken;
            summary.rowsOut += client.apply(repository_.rowsFor(chunk, scope, &given), ownDevice, &taken);
            repository_.keepTakenVersions(given, taken);
            report(PeerSyncStage::sending, static_cast<int>(start + chunk.size()), pushTotal);
        }
    } catch (const PeerUnsignedAnswer&) {
        throw;
    } catch (const PeerException& answer) {
        askedThere(answer);
        throw;
    }

    repository_.shareLocalCopies();
    QStringList missingHere;
    for (const QString& hash : repository_.missingBlobs()) {
        if (!files.asked(hash)) {  // asked for while the rows came in: its outcome stands
            missingHere.append(hash);
        }
    }
    if (!missingHere.isEmpty()) {
        const QSet<QString> missingThere = client.blobsMissingThere(missingHere);
        QStringList wanted;
        for (const QString& hash : missingHere) {
            if (!missingThere.contains(hash)) {
                wanted.append(hash);
            }
        }
        files.ask(wanted);
    }
    const int filesTotal = summary.filesIn + static_cast<int>(files.waiting());
    files.keep(files.askedCount(), [&] { report(PeerSyncStage::photosIn, summary.filesIn, filesTotal); });

    const std::vector<std::pair<QString, QString>> here = repository_.localBlobs(scope);
    if (!here.empty()) {
        QStringList hashes;
        QList<qint64> sizes;
        for (const auto& [hash, path] : here) {
            hashes.append(hash);
            sizes.append(QFileInfo(path).size());
        }
        // The question announces each file with its size: the host takes no other file and no more bytes.
        const QSet<QString> named = client.blobsMissingThere(hashes, sizes);
        // In this device's order: the host's answer is a set, and only hashes of files here are sent.
        QStringList toSend;
        for (const QString& hash : hashes) {
            if (named.contains(hash)) {
                toSend.append(hash);
            }
        }
        for (const QString& hash : toSend) {
            // Sent from its file as it is read, never held whole.
            const std::optional<QString> file = repository_.blobFile(hash, scope);
            if (!file) {
                continue;
            }
            client.putBlobFile(hash, *file);
            ++summary.filesOut;
            report(PeerSyncStage::photosOut, summary.filesOut, static_cast<int>(toSend.size()));
        }
    }

    repository_.linkDocumentPdfs();
    client.finish();
    report(PeerSyncStage::done, 1, 1);
    return summary;
}

QString peerBaseUrlFromAddress(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty()) {
        return text;
    }
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
        text.prepend(QStringLiteral("http://"));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() && url.port() == -1) {
        // The port goes right after the host, before any path.
        const qsizetype hostStart = text.indexOf(QLatin1String("://")) + 3;
        qsizetype hostEnd = text.indexOf(QLatin1Char('/'), hostStart);
        if (hostEnd < 0) {
            hostEnd = text.size();
        }
        text.insert(hostEnd, QStringLiteral(":%1").arg(kPeerDefaultPort));
    }
    return text;
}

}  // namespace tobrin
