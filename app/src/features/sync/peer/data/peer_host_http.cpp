/*
 * Binds the HTTP module's functions at run time and gives the routes their JSON helpers. Requests
 * and answers reach the module through the one table peerHttp() returns, so nothing here can run
 * before that binding. The body helpers differ in strictness: textList throws on a wrong type,
 * while hexOf and textOf treat it like a missing key.
 */
#include "features/sync/peer/data/peer_host_http.h"

#include "platform/runtime/runtime_library.h"

namespace tobrin {

const PeerHttpApi& peerHttp() {
    static RuntimeLibrary library("libtobrin_peer_http.so", "Local sync connections");
    return loadOnce<PeerHttpApi>(library, [](RuntimeLibrary& module, PeerHttpApi& api) {
        // A function added to PeerHttpApi needs its own bind here, or its pointer stays null and
        // the first call through it crashes.
        module.bind(api.create, "tobrin_peer_http_create");
        module.bind(api.destroy, "tobrin_peer_http_destroy");
        module.bind(api.serve, "tobrin_peer_http_serve");
        module.bind(api.method, "tobrin_peer_http_method");
        module.bind(api.path, "tobrin_peer_http_path");
        module.bind(api.header, "tobrin_peer_http_header");
        module.bind(api.read, "tobrin_peer_http_read");
        module.bind(api.status, "tobrin_peer_http_status");
        module.bind(api.setStatus, "tobrin_peer_http_set_status");
        module.bind(api.setHeader, "tobrin_peer_http_set_header");
        module.bind(api.setContent, "tobrin_peer_http_set_content");
        module.bind(api.body, "tobrin_peer_http_body");
        module.bind(api.clearBody, "tobrin_peer_http_clear_body");
        module.bind(api.setProvider, "tobrin_peer_http_set_provider");
        module.bind(api.sinkWrite, "tobrin_peer_http_sink_write");
    });
}

int receivePiece(void* context, const char* data, size_t size) {
    // The context is the PieceWriter whose address PeerHttpReader::read passed, so it must outlive
    // that read.
    return (*static_cast<const PieceWriter*>(context))(data, size) ? 1 : 0;
}

void send(PeerHttpResponse& response, int status, const Json& body) {
    response.setStatus(status);
    response.setContent(toJsonText(body), "application/json; charset=utf-8");
}

void sendError(PeerHttpResponse& response, int status, const QString& text) {
    send(response, status, Json{{"error", text.toStdString()}});
}

bool isChunked(const PeerHttpRequest& request) {
    // The whole value must match: "gzip, chunked" gives false here, though hasBody still reports a
    // body.
    return QByteArray::fromStdString(request.header("Transfer-Encoding")).trimmed().toLower() == "chunked";
}

bool hasBody(const PeerHttpRequest& request) {
    return (request.hasHeader("Content-Length") && request.header("Content-Length") != "0") ||
           request.hasHeader("Transfer-Encoding");
}

qint64 declaredLength(const PeerHttpRequest& request) {
    if (!request.hasHeader("Content-Length")) {
        return 0;
    }
    bool ok = false;
    const qint64 length = QByteArray::fromStdString(request.header("Content-Length")).toLongLong(&ok);
    // A length that is no number or overflows counts as the largest one, so a size limit refuses
    // it instead of taking it for 0. A chunked request without a length gives 0, so ask isChunked
    // too.
    return ok ? length : std::numeric_limits<qint64>::max();
}

QStringList textList(const Json& body, const char* key) {
    QStringList list;
    const auto found = body.find(key);
    // Missing and null both mean an empty list; any other value that is no array throws.
    if (found == body.end() || found->is_null()) {
        return list;
    }
    if (!found->is_array()) {
        throw StateError(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(key)));
    }
    for (const Json& item : *found) {
        if (!item.is_string()) {
            throw StateError(QStringLiteral("\"%1\" must hold texts").arg(QLatin1String(key)));
        }
        list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

Json jsonList(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& text : texts) {
        list.push_back(text.toStdString());
    }
    return list;
}

QByteArray hexOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) {
        return {};
    }
    // fromHex skips characters that are not hex digits, so "zz" gives an empty result, the same as
    // a missing key; PeerHostPairing::pair answers both with 403.
    return QByteArray::fromHex(QByteArray::fromStdString(found->get<std::string>()));
}

std::optional<QString> textOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    // An empty text is still a value, unlike a missing key or a number, which give none.
    return found != body.end() && found->is_string()
               ? std::optional<QString>(QString::fromStdString(found->get<std::string>()))
               : std::nullopt;
}

}  // namespace tobrin
