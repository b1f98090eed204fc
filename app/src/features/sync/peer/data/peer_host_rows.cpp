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
    for (const PeerRow& row : repository_.rowsFor(keys, scope)) {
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

void PeerHost::apply(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope) {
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
    // Documents that another device brings never count in what a later exchange may delete here unasked.
    const QStringList arriving = repository_.documentsNotHere(rows);
    int applied = 0;
    try {
        applied = repository_.applyRows(rows, scope);
    } catch (...) {
        repository_.noteReceivedDocuments(arriving);
        throw;
    }
    repository_.noteReceivedDocuments(arriving);
    if (applied > 0 && onApplied_) {
        onApplied_(applied);
    }
    send(response, 200, Json{{"applied", applied}});
}

void PeerHost::finish(PeerHttpResponse& response) {
    // The exchange ends: what it announced is spent, and a file it sent that no row names goes.
    if (tRequest.signedRequest) {
        const std::shared_ptr<PeerSession>& session = tRequest.signedRequest->session;
        session->announcedFiles.clear();
        repository_.removeUnnamedFiles(session->storedFiles.take());
    }
    repository_.shareLocalCopies();
    send(response, 200, Json{{"linked_pdfs", repository_.linkDocumentPdfs()}});
}

}  // namespace tobrin
