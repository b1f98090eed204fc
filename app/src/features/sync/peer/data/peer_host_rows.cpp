#include "features/sync/peer/data/peer_host.h"

#include "features/sync/peer/data/peer_host_front.h"
#include "features/sync/peer/data/peer_host_http.h"
#include "features/sync/peer/data/peer_repository.h"
#include "tobrin/shared/sync_tables.h"

// The peer host's rows: the manifest of what it holds in the session's scope, the rows asked for, the rows
// a peer sends, and the end of an exchange.

namespace tobrin {

void PeerHost::manifest(PeerHttpResponse& response, const PeerScope& scope) {
    // Written as text: one pass over the rows, whatever their number.
    // Beside it, what each row's version knows of the changes made to it (a device that does not read it
    // compares the timestamps alone).
    PeerManifest knowledge;
    const PeerManifest manifest = repository_.manifest(scope, &knowledge);
    std::string text = "{\"manifest\":{";
    text.reserve(static_cast<size_t>(manifest.size()) * 72 + static_cast<size_t>(knowledge.size()) * 96 + 32);
    const auto write = [&text](const PeerManifest& entries) {
        bool first = true;
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (!first) {
                text += ',';
            }
            first = false;
            text += Json(entry.key().toStdString()).dump();
            text += ':';
            text += Json(entry.value().toStdString()).dump();
        }
    };
    write(manifest);
    text += "},\"knowledge\":{";
    write(knowledge);
    text += "}}";
    response.setStatus(200);
    response.setContent(text, "application/json; charset=utf-8");
}

void PeerHost::rows(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope) {
    std::vector<PeerKey> keys;
    for (const QString& text : textList(readJson(readBody), "keys")) {
        keys.push_back(PeerKey::parse(text));
    }
    Json rows = Json::array();
    QStringList hashes;
    std::vector<PeerRow> given;
    if (tRequest.signedRequest) {
        PeerSession& session = *tRequest.signedRequest->session;
        std::lock_guard lock(session.givenMutex);
        given = repository_.rowsFor(keys, scope, &session.given);
    } else {
        given = repository_.rowsFor(keys, scope);
    }
    for (const PeerRow& row : given) {
        if (sync_tables::fileTable(row.table.toStdString()) != nullptr) {
            const auto hash = row.data.find(std::string(sync_tables::kContentHashColumn));
            if (hash != row.data.end() && hash->is_string()) {
                hashes.append(QString::fromStdString(hash->get<std::string>()));
            }
        }
        rows.push_back(row.toJson());
    }
    // The files of these rows that can be fetched here, each with its size: no more is sent of it.
    send(response, 200, Json{{"rows", std::move(rows)}, {kPeerFileSizes, fileSizes(hashes, scope)}});
}

void PeerHost::taken(PeerHttpResponse& response, const BodyReader& readBody) {
    // The device wrote these of the rows given to it: the versions given that still stand here are the ones
    // both devices hold. A key given in no answer of this session is no version of this device's: ignored.
    std::vector<PeerKey> keys;
    for (const QString& text : textList(readJson(readBody), "keys")) {
        keys.push_back(PeerKey::parse(text));
    }
    int kept = 0;
    if (tRequest.signedRequest) {
        PeerSession& session = *tRequest.signedRequest->session;
        std::lock_guard lock(session.givenMutex);
        kept = repository_.keepTakenVersions(session.given, keys);
        for (const PeerKey& key : keys) {
            session.given.remove(key.text());
        }
    }
    send(response, 200, Json{{"kept", kept}});
}

void PeerHost::allowChanges(const PeerHostQuestion& question) {
    std::lock_guard lock(allowedMutex_);
    allowed_[question.device] = question.losses;
}

void PeerHost::takeRows(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope,
                        bool write) {
    const Json body = readJson(readBody);
    std::vector<PeerRow> rows;
    if (const auto list = body.find("rows"); list != body.end() && !list->is_null()) {
        if (!list->is_array()) {
            throw StateError("\"rows\" must be a list");
        }
        for (const Json& item : *list) {
            rows.push_back(PeerRow::fromJson(item));
        }
    }
    const std::shared_ptr<PeerSession> session = tRequest.signedRequest->session;
    // One look and its writing at a time per session: what is counted is what is written.
    std::lock_guard exchangeLock(session->exchangeMutex);
    PeerExchangeTally& exchange = session->exchange;
    if (!exchange.started()) {
        // The device is known by the id its first rows name (a device that names none is a new pair each
        // time, and shares the one bucket all the same).
        if (const auto device = body.find("device"); device != body.end() && device->is_string()) {
            session->peerDevice = peerSafeDeviceId(QString::fromStdString(device->get<std::string>()));
        }
        exchange.start(repository_.unconfirmedReplacements(), repository_.unconfirmedLosses(),
                       repository_.guardBaseDocuments());
    }
    // Each row decided as the writer decides it, before anything of it is written (peerGuardVerdict is the
    // rule of the side that pulls as much as of this host).
    const PeerRepository::LossScan scan = repository_.scanLosses(rows, scope);
    exchange.add(scan.changedIn, scan.lostIn, scan.newDocuments, scan.losses, scan.filesReplaced,
                 write ? PeerExchangeTally::Pass::write : PeerExchangeTally::Pass::count);
    // Counted rows announced to be followed by more of the same exchange are only added up: the rule
    // decides (and the user is asked) about the whole once its last rows are counted, and again on every
    // row sent to be written.
    if (!write) {
        const auto more = body.find("more");
        if (more != body.end() && more->is_boolean() && more->get<bool>()) {
            send(response, 200, Json{{"counted", static_cast<qint64>(rows.size())}});
            return;
        }
    }
    PeerGuardVerdict verdict = peerGuardVerdict(repository_.pairUsual(session->peerDevice), exchange.count());
    if (verdict.ask) {
        const PeerLosses asked = exchange.asked(repository_.liveDocumentCount());
        bool allowed = false;
        {
            std::lock_guard lock(allowedMutex_);
            const auto found = allowed_.find(session->peerDevice);
            if (found != allowed_.end() && asked.within(found->second)) {
                allowed_.erase(found);  // said once, for one exchange
                allowed = true;
            }
        }
        if (!allowed) {
            session->exchangeRefused = true;
            if (options_.onQuestion) {
                options_.onQuestion(PeerHostQuestion{session->peerDevice, session->scope.writer, asked});
            }
            send(response, 409,
                 Json{{"error", "this device's user is asked first"},
                      {"asked",
                       {{"losses", asked.losses},
                        {"replaced", asked.replaced},
                        {"documents", asked.documents},
                        {"clients", asked.clients},
                        {"entries", asked.entries},
                        {"files", asked.files}}}});
            return;
        }
        exchange.confirm();
        verdict.unconfirmedAfter = 0;
    }
    if (!write) {
        send(response, 200, Json{{"counted", static_cast<qint64>(rows.size())}});
        return;
    }
    // Documents that another device brings never count in what a later exchange may delete here unasked.
    int applied = 0;
    const auto keep = [&] {
        repository_.noteReceivedDocuments(scan.newDocuments);
        repository_.setUnconfirmedLosses(exchange.lossesAfter());
        repository_.setUnconfirmedReplacements(verdict.unconfirmedAfter);
    };
    std::vector<PeerKey> written;
    try {
        applied = repository_.applyRows(rows, scope, &written);
    } catch (...) {
        keep();
        throw;
    }
    keep();
    session->exchangeWrote = true;
    if (applied > 0 && onApplied_) {
        onApplied_(applied);
    }
    // The rows written here, by key: what the device gave of them is what both hold now (a device that
    // does not read it keeps no base for what it gave).
    Json answer{{"applied", applied}};
    if (!written.empty()) {
        Json taken = Json::array();
        for (const PeerKey& key : written) {
            taken.push_back(key.text().toStdString());
        }
        answer["taken"] = std::move(taken);
    }
    send(response, 200, answer);
}

void PeerHost::finish(PeerHttpResponse& response) {
    // The exchange ends: what it announced is spent, and a file it sent that no row names goes.
    if (tRequest.signedRequest) {
        const std::shared_ptr<PeerSession>& session = tRequest.signedRequest->session;
        {
            // What is usual for the pair learns from an exchange that wrote and was not held back.
            std::lock_guard exchangeLock(session->exchangeMutex);
            if (session->exchangeWrote && !session->exchangeRefused && !session->exchangeLearnt &&
                session->exchange.places() > 0) {
                session->exchangeLearnt = true;
                repository_.setPairUsual(session->peerDevice, repository_.pairUsual(session->peerDevice)
                                                                  .learnt(session->exchange.places()));
            }
        }
        {
            std::lock_guard lock(session->givenMutex);
            session->given.clear();  // what the device did not say it wrote stays only offered
        }
        session->announcedFiles.clear();
        repository_.removeUnnamedFiles(session->storedFiles.take());
    }
    repository_.shareLocalCopies();
    send(response, 200, Json{{"linked_pdfs", repository_.linkDocumentPdfs()}});
}

}  // namespace tobrin
