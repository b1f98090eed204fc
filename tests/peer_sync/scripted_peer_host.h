#pragma once

// What the scripted peer hosts of the tests do alike: pair with the code they were told (or a guessed one),
// sign their answers with the session's key, and listen on a loopback port of their own.

#include <memory>
#include <string>
#include <thread>

#include "peer_sync_fixture.h"

namespace tobrin::test {

// Pairs a new `pairing` with the code `code` from the request to /peer/pair, and returns the answer that
// names the host (of `org`) with its proof.
inline std::string pairAnswer(std::unique_ptr<PeerPairing>& pairing, const QString& code,
                              const httplib::Request& request, const QString& org) {
    const Json body = Json::parse(request.body);
    pairing = std::make_unique<PeerPairing>(PeerPairing::Side::host, code);
    pairing->complete(QByteArray::fromHex(QByteArray::fromStdString(body["pake"].get<std::string>())));
    const PeerHostAnnouncement announced{QStringLiteral("s1"),     org, QStringLiteral("x"), QStringLiteral("u-host"),
                                         QStringLiteral("admin"), kPeerSignedWindow};
    return Json{{"session", "s1"},
                {"pake", pairing->message().toHex().toStdString()},
                {"proof",
                 pairing->proofOf(PeerPairing::Side::host, peerHostProofContext(announced)).toHex().toStdString()},
                {"proofs", kPeerProofVersion},
                {"org_id", org.toStdString()},
                {"device_name", "x"},
                {"account", "u-host"},
                {"role", "admin"},
                {"signed_window", kPeerSignedWindow}}
        .dump();
}

// The sequence number a signed request carries ("0" when it carries none).
inline QByteArray requestSequence(const httplib::Request& request) {
    const QList<QByteArray> parts = QByteArray::fromStdString(request.get_header_value("Authorization")).split(' ');
    return parts.size() == 5 ? parts[2] : QByteArray("0");
}

// Signs `text` as the answer, with `status`, to the request numbered `sequence`.
inline void signAnswer(httplib::Response& response, const PeerPairing& pairing, const QByteArray& sequence,
                       int status, const std::string& text) {
    const QByteArray signedText = "answer\n" + sequence + "\n" + QByteArray::number(status) + "\n" +
                                  peerSha256Hex(QByteArray::fromStdString(text));
    response.set_header("X-Peer-Mac", peerHmac(pairing.sessionKey(), signedText).toHex().toStdString());
}

// Starts `server` on a loopback port of its own, on `thread`, and returns the port once it listens.
inline int listenOnLoopback(httplib::Server& server, std::thread& thread) {
    const int port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

}  // namespace tobrin::test
