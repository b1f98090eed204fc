#include "features/sync/peer/data/peer_client.h"

#include <QUrl>

namespace tobrin {

PeerClient::PeerClient(const QString& baseUrl, Timeouts timeouts, PeerBodyLimits limits)
    : baseUrl_(baseUrl.endsWith(QLatin1Char('/')) ? baseUrl.chopped(1) : baseUrl),
      timeouts_(timeouts),
      limits_(limits) {}

HttpResponse PeerClient::send(const QByteArray& method, const QString& path, const QByteArray& body,
                              const QByteArray& contentType, std::chrono::milliseconds timeout,
                              qint64 maxBytes) const {
    HttpRequest request;
    request.method = method;
    request.url = QUrl(baseUrl_ + path, QUrl::StrictMode);
    if (!contentType.isEmpty()) {
        request.headers.emplace_back("Content-Type", contentType);
    }
    if (token_) {
        request.headers.emplace_back("Authorization", "Bearer " + token_->toUtf8());
    }
    request.body = body;
    request.timeout = timeout;
    request.plainHttpOnNetwork = true;
    request.maxBodyBytes = maxBytes;
    return http_.send(request);
}

Json PeerClient::decode(const HttpResponse& response) const {
    if (response.status < 200 || response.status > 299) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
    Json json =
        parsePeerJson(std::string_view(response.body.constData(), static_cast<size_t>(response.body.size())),
                      limits_.jsonDepth);
    if (!json.is_object()) {
        throw FormatError("The other device answered something that is not a JSON object");
    }
    return json;
}

Json PeerClient::post(const QString& path, const Json& body) const {
    return decode(send("POST", path, QByteArray::fromStdString(toJsonText(body)), "application/json",
                       timeouts_.json, limits_.json));
}

PeerInfo PeerClient::info() {
    return PeerInfo::fromJson(
        decode(send("GET", QStringLiteral("/peer/info"), {}, {}, timeouts_.json, limits_.json)));
}

QString PeerClient::pair(const QString& code) {
    const Json answer = post(QStringLiteral("/peer/pair"), Json{{"code", code.toStdString()}});
    const auto token = answer.find("token");
    if (token == answer.end() || !token->is_string()) {
        throw FormatError("The other device gave no token");
    }
    token_ = QString::fromStdString(token->get<std::string>());
    return *token_;
}

PeerManifest PeerClient::manifest() {
    const Json answer = post(QStringLiteral("/peer/manifest"), Json::object());
    const auto entries = answer.find("manifest");
    if (entries == answer.end() || !entries->is_object()) {
        throw FormatError("The other device sent no manifest");
    }
    PeerManifest manifest;
    manifest.reserve(static_cast<qsizetype>(entries->size()));
    for (const auto& [key, value] : entries->items()) {
        if (!value.is_string()) {
            throw FormatError("A manifest timestamp is not a text");
        }
        manifest.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return manifest;
}

std::vector<PeerRow> PeerClient::rows(const std::vector<PeerKey>& keys) {
    Json list = Json::array();
    for (const PeerKey& key : keys) {
        list.push_back(key.text().toStdString());
    }
    const Json answer = post(QStringLiteral("/peer/rows"), Json{{"keys", std::move(list)}});
    std::vector<PeerRow> rows;
    const auto found = answer.find("rows");
    if (found == answer.end() || !found->is_array()) {
        throw FormatError("The other device sent no rows");
    }
    for (const Json& item : *found) {
        rows.push_back(PeerRow::fromJson(item));
    }
    return rows;
}

int PeerClient::apply(const std::vector<PeerRow>& rows) {
    Json list = Json::array();
    for (const PeerRow& row : rows) {
        list.push_back(row.toJson());
    }
    const Json answer = post(QStringLiteral("/peer/apply"), Json{{"rows", std::move(list)}});
    const auto applied = answer.find("applied");
    return applied == answer.end() || applied->is_null() ? 0
                                                         : static_cast<int>(peerInteger(*applied, "applied"));
}

QSet<QString> PeerClient::blobsMissingThere(const QStringList& hashes) {
    QSet<QString> missing;
    // Asked in chunks: each answer looks at a bounded number of files, whatever the number of photos.
    for (qsizetype start = 0; start < hashes.size(); start += kHashesPerRequest) {
        Json list = Json::array();
        for (const QString& hash : hashes.mid(start, kHashesPerRequest)) {
            list.push_back(hash.toStdString());
        }
        const Json answer = post(QStringLiteral("/peer/blobs-missing"), Json{{"hashes", std::move(list)}});
        const auto found = answer.find("missing");
        if (found != answer.end() && found->is_array()) {
            for (const Json& item : *found) {
                if (item.is_string()) {
                    missing.insert(QString::fromStdString(item.get<std::string>()));
                }
            }
        }
    }
    return missing;
}

QByteArray PeerClient::getBlob(const QString& hash) {
    const HttpResponse response =
        send("GET", QStringLiteral("/peer/blobs/") + hash, {}, {}, timeouts_.blob, limits_.blob);
    if (response.status != 200) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
    return response.body;
}

void PeerClient::putBlob(const QString& hash, const QByteArray& bytes) {
    const HttpResponse response = send("PUT", QStringLiteral("/peer/blobs/") + hash, bytes,
                                       "application/octet-stream", timeouts_.blob, limits_.json);
    if (response.status != 200 && response.status != 201) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
}

int PeerClient::finish() {
    const Json answer = post(QStringLiteral("/peer/finish"), Json::object());
    const auto linked = answer.find("linked_pdfs");
    return linked == answer.end() || linked->is_null()
               ? 0
               : static_cast<int>(peerInteger(*linked, "linked_pdfs"));
}

void PeerClient::close() {
    closed_->store(true);
}

}  // namespace tobrin
