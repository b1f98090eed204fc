#pragma once

// A host that pairs with the code it was told and signs every answer, as a device the user did pair with,
// but names and serves its files as the test sets: the sizes its answers name (or none, as an older
// version), and for each file the bytes it sends, with or without a length told beforehand, and whether
// more bytes follow without end. It counts, for each file, the requests and the bytes it got out.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scripted_peer_host.h"

namespace tobrin::test {

struct HostileFileHost {
    // How one file is served.
    struct Served {
        QByteArray bytes;
        bool chunked = false;  // no length told beforehand
        bool endless = false;  // more bytes after `bytes`, until the other side stops reading
    };
    // Where an "endless" body ends all the same, so that a client that reads on still finishes.
    static constexpr qint64 kEndlessEnd = 16LL * 1024 * 1024;

    HostileFileHost() {
        server.Get("/peer/info", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                Json{{"protocol", peerProtocolVersion}, {"org_id", kPeerOrg.toStdString()}, {"device_name", "x"}}
                    .dump(),
                "application/json");
        });
        server.Post("/peer/pair", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(pairAnswer(pairing, code, request, kPeerOrg), "application/json");
        });
        server.Post("/peer/confirm", [this](const httplib::Request&, httplib::Response& response) {
            signAs(response, "0", 200, R"({"paired":true})");
            response.set_content(R"({"paired":true})", "application/json");
        });
        answer("/peer/manifest", [this] { return manifest; });
        answer("/peer/rows", [this] { return rows; });
        answer("/peer/apply", [] { return std::string(R"({"applied":0})"); });
        answer("/peer/finish", [] { return std::string("{}"); });
        // It lacks none of the files asked about, and names those sizes it is told to.
        answer("/peer/blobs-missing", [this] {
            Json body{{"missing", Json::array()}};
            if (named) {
                body[kPeerFileSizes] = *named;
            }
            return body.dump();
        });
        server.Get("/peer/blobs/.*", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string hash = request.path.substr(std::string("/peer/blobs/").size());
            Served served;
            {
                std::lock_guard lock(mutex);
                ++asked[hash];
                const auto found = files.find(hash);
                if (found == files.end()) {
                    response.status = 404;
                    signAs(response, sequenceOf(request), 404, "{}");
                    response.set_content("{}", "application/json");
                    return;
                }
                served = found->second;
            }
            signAs(response, sequenceOf(request), 200, "");  // a streamed answer is signed as empty
            if (!served.chunked && !served.endless) {
                std::lock_guard lock(mutex);
                pushed[hash] += served.bytes.size();
                response.set_content(served.bytes.toStdString(), "application/octet-stream");
                return;
            }
            response.set_chunked_content_provider(
                "application/octet-stream", [this, hash, served](size_t offset, httplib::DataSink& sink) {
                    const auto at = static_cast<qint64>(offset);
                    qint64 length = 0;
                    std::string piece;
                    if (at < served.bytes.size()) {
                        piece = served.bytes.mid(at, 64 * 1024).toStdString();
                    } else if (served.endless && at < kEndlessEnd) {
                        piece.assign(64 * 1024, 'x');
                    } else {
                        sink.done();
                        return true;
                    }
                    length = static_cast<qint64>(piece.size());
                    if (!sink.write(piece.data(), piece.size())) {
                        return false;
                    }
                    std::lock_guard lock(mutex);
                    pushed[hash] += length;
                    return true;
                });
        });
        server.set_keep_alive_timeout(1);  // a connection kept open holds its stop no longer
        port = listenOnLoopback(server, thread);
    }
    ~HostileFileHost() {
        server.stop();
        thread.join();
    }
    HostileFileHost(const HostileFileHost&) = delete;
    HostileFileHost& operator=(const HostileFileHost&) = delete;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    std::unique_ptr<PeerClient> pairedClient(PeerBodyLimits limits = {}) {
        auto client = std::make_unique<PeerClient>(QStringLiteral("http://") + address(), shortTimeouts(), limits);
        client->pair(code, QStringLiteral("u-admin"), QStringLiteral("admin"));
        return client;
    }
    PeerSyncSummary exchangeWith(PeerDevice& device, PeerBodyLimits limits = {}) {
        const auto client = pairedClient(limits);
        return PeerSyncService(device.peer()).syncWith(*client, {});
    }

    int askedFor(const QString& hash) {
        std::lock_guard lock(mutex);
        return asked[hash.toStdString()];
    }
    qint64 pushedOf(const QString& hash) {
        std::lock_guard lock(mutex);
        return pushed[hash.toStdString()];
    }

    // A signed JSON answer to a POST.
    void answer(const std::string& path, std::function<std::string()> body) {
        server.Post(path, [this, body](const httplib::Request& request, httplib::Response& response) {
            const std::string text = body();
            signAs(response, sequenceOf(request), 200, text);
            response.set_content(text, "application/json");
        });
    }
    static QByteArray sequenceOf(const httplib::Request& request) { return requestSequence(request); }
    void signAs(httplib::Response& response, const QByteArray& sequence, int status, const std::string& text) {
        signAnswer(response, *pairing, sequence, status, text);
    }

    QString code = QStringLiteral("482913");
    std::string manifest = R"({"manifest":{}})";
    std::string rows = R"({"rows":[]})";
    // The sizes its answer to blobs-missing names; none: the member is left out.
    std::optional<Json> named = Json::object();
    std::map<std::string, Served> files;  // by hash; any other is answered 404

    std::unique_ptr<PeerPairing> pairing;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::map<std::string, int> asked;
    std::map<std::string, qint64> pushed;
};

}  // namespace tobrin::test
