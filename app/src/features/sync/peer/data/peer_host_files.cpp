#include "features/sync/peer/data/peer_host.h"

#include <QFile>
#include <QSet>

#include <sys/socket.h>

#include <algorithm>

#include "core/storage/content_hash.h"
#include "features/sync/peer/data/peer_host_front.h"
#include "features/sync/peer/data/peer_host_http.h"
#include "features/sync/peer/data/peer_repository.h"

// The peer host's files: which of a list it lacks, and each file read or written by its content hash,
// streamed in pieces, never held whole.

namespace tobrin {

namespace {

// The socket send buffer asked for while a file goes out (the system may give less).
constexpr qint64 kFileSendBuffer = 2 * 1024 * 1024;

Json fileSizesJson(const std::map<QString, qint64>& sizes) {
    Json named = Json::object();
    for (const auto& [hash, size] : sizes) {
        named.emplace(hash.toStdString(), size);  // each hash once: no look-up on the way
    }
    return named;
}

}  // namespace

void PeerHost::blobsMissing(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope) {
    const Json body = readJson(readBody, std::min(options_.limits.request, kQuestionBodyLimit));
    const auto named = body.find("hashes");
    if (named != body.end() && named->is_array() && named->size() > static_cast<size_t>(kMaxHashesPerQuestion)) {
        sendError(response, 413, QStringLiteral("Ask about %1 files at most at a time").arg(kMaxHashesPerQuestion));
        return;
    }
    const QStringList hashes = textList(body, "hashes");
    const std::map<QString, qint64> held = repository_.blobSizes(hashes, scope);
    QStringList missing;
    QSet<QString> listed;
    for (const QString& hash : hashes) {
        if (!held.contains(hash) && !listed.contains(hash)) {
            listed.insert(hash);
            missing.append(hash);
        }
    }
    // With the size of each file (in the order of the hashes), the question announces what the device
    // will send: of those missing here, each file of a size a file may have may come once.
    const auto sizes = body.find("sizes");
    if (sizes != body.end() && sizes->is_array() && sizes->size() == static_cast<size_t>(hashes.size())) {
        const QSet<QString> lacking(missing.begin(), missing.end());
        PeerAnnouncedFiles& announced = tRequest.signedRequest->session->announcedFiles;
        for (qsizetype i = 0; i < hashes.size(); ++i) {
            const Json& size = (*sizes)[static_cast<size_t>(i)];
            if (lacking.contains(hashes[i]) && size.is_number_integer() && size.get<qint64>() >= 0 &&
                size.get<qint64>() <= options_.limits.blob) {
                announced.announce(hashes[i], size.get<qint64>());  // none beyond a session's bound
            }
        }
    }
    // The others are here, each named with its size: no more of it is sent.
    send(response, 200, Json{{"missing", jsonList(missing)}, {kPeerFileSizes, fileSizesJson(held)}});
}

Json PeerHost::fileSizes(const QStringList& hashes, const PeerScope& scope) {
    return fileSizesJson(repository_.blobSizes(hashes, scope));
}

void PeerHost::blob(const QString& method, const QString& hash, PeerHttpResponse& response,
                    const std::function<void(const QString&)>& receiveBlob) {
    if (!isContentHash(hash)) {
        sendError(response, 400, QStringLiteral("bad hash"));
        return;
    }
    const PeerScope& scope = tRequest.signedRequest->session->scope;
    if (method == QLatin1String("HEAD")) {
        response.setStatus(repository_.blobFile(hash, scope) ? 200 : 404);
        return;
    }
    if (method == QLatin1String("GET")) {
        const std::optional<QString> path = repository_.blobFile(hash, scope);
        auto file = path ? std::make_shared<QFile>(*path) : nullptr;
        if (!file || !file->open(QIODevice::ReadOnly)) {
            sendError(response, 404, QStringLiteral("no such blob"));
            return;
        }
        response.setStatus(200);
        if (tRequest.stream != nullptr) {
            // A fresh connection starts with a small send buffer: a file of a few megabytes would go in
            // many small turns of sender and receiver.
            const int bytes = static_cast<int>(kFileSendBuffer);
            ::setsockopt(tRequest.stream->socket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
        // Sent in pieces straight from the file, never held whole.
        response.setContentProvider(static_cast<size_t>(file->size()), "application/octet-stream",
                                    [file](size_t offset, size_t length, const PieceWriter& write) {
                                        QByteArray piece(static_cast<qsizetype>(std::min<size_t>(length, 256 * 1024)),
                                                         Qt::Uninitialized);
                                        if (!file->seek(static_cast<qint64>(offset))) {
                                            return false;
                                        }
                                        const qint64 read = file->read(piece.data(), piece.size());
                                        if (read <= 0) {
                                            return false;
                                        }
                                        return write(piece.constData(), static_cast<size_t>(read));
                                    });
        return;
    }
    if (method == QLatin1String("PUT")) {
        receiveBlob(hash);
        send(response, 201, Json{{"stored", hash.toStdString()}});
        return;
    }
    sendError(response, 405, method);
}

void PeerHost::storeBlob(const PeerHttpReader& reader, const QString& hash) {
    // Taken once: a second upload of the file in the session is one more than announced.
    const std::optional<qint64> announced = tRequest.signedRequest->session->announcedFiles.take(hash);
    if (!announced) {
        ++refusedNotAnnounced_;
        throw UploadNotAnnounced();
    }
    const qint64 limit = std::min(*announced, options_.limits.blob);
    PeerRepository::BlobWriter writer(repository_, hash);
    qint64 received = 0;
    bool tooLarge = false;
    std::exception_ptr failure;
    const bool complete = reader.read([&](const char* data, size_t length) {
        received += static_cast<qint64>(length);
        if (received > limit) {
            tooLarge = true;
            return false;
        }
        try {
            writer.write(data, static_cast<qint64>(length));
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        return true;
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (tooLarge) {
        ++refusedTooLarge_;
        throw BodyTooLarge("The file is larger than announced");
    }
    if (!complete) {
        throw BodyStalled();
    }
    if (tRequest.stream != nullptr) {
        tRequest.stream->setDeadline(std::nullopt);  // the body is read
    }
    try {
        writer.commit();
    } catch (const FormatError&) {
        ++refusedMismatch_;  // bytes that are not the file of this hash
        throw;
    }
    // Kept past the end of the exchange only when a row names it; one that arrived after the end is
    // looked at at once.
    if (!tRequest.signedRequest->session->storedFiles.add(hash)) {
        repository_.removeUnnamedFiles({hash});
    }
}

}  // namespace tobrin
