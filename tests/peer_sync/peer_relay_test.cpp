#include "peer_sync_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

// A device between the two that passes every request and answer on, changing what a test tells it to:
// whatever it changes of the pairing or of an answer, the connecting device takes nothing of it.

namespace tobrin {
namespace {

using test::PeerDevice;

// One HTTP message: its head and body; the length is set again when the body changes.
struct Message {
    QByteArray head;
    QByteArray body;

    QByteArray bytes() const {
        QByteArray out;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.toLower().startsWith("content-length:")) {
                continue;
            }
            out += trimmed + "\r\n";
        }
        return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
};

// Reads one message: its head and the body of the length it declares (none: no body).
std::optional<Message> readMessage(int fd) {
    QByteArray data;
    char chunk[8192];
    qsizetype headEnd = -1;
    qint64 length = -1;
    while (true) {
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray lower = data.left(headEnd).toLower();
            const qsizetype at = lower.indexOf("content-length:");
            if (at >= 0) {
                length = lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            }
        }
        if (headEnd >= 0 && data.size() >= headEnd + 4 + std::max<qint64>(0, length)) {
            break;
        }
        const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
        if (received <= 0) {
            break;
        }
        data.append(chunk, received);
    }
    if (headEnd < 0) {
        return std::nullopt;
    }
    return Message{data.left(headEnd), data.mid(headEnd + 4, length >= 0 ? length : -1)};
}

struct Relay {
    using Change = std::function<void(const QByteArray& requestHead, Message& message)>;

    Relay(int hostPort, Change onRequest, Change onAnswer)
        : hostPort_(hostPort), onRequest_(std::move(onRequest)), onAnswer_(std::move(onAnswer)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&where), sizeof where);
        ::listen(listen_, 16);
        socklen_t size = sizeof where;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&where), &size);
        port = ntohs(where.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int client = ::accept(listen_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                pass(client);
                ::close(client);
            }
        });
    }
    ~Relay() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }

    void pass(int client) {
        std::optional<Message> request = readMessage(client);
        if (!request) {
            return;
        }
        const QByteArray requestHead = request->head;
        onRequest_(requestHead, *request);
        const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(hostPort_));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(host, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
            const QByteArray out = request->bytes();
            ::send(host, out.constData(), static_cast<size_t>(out.size()), MSG_NOSIGNAL);
            // The answer by its declared length: the host may keep its connection open for a next request.
            if (std::optional<Message> answer = readMessage(host)) {
                onAnswer_(requestHead, *answer);
                const QByteArray back = answer->bytes();
                ::send(client, back.constData(), static_cast<size_t>(back.size()), MSG_NOSIGNAL);
            }
        }
        ::close(host);
    }

    int port = 0;

  private:
    int hostPort_;
    Change onRequest_;
    Change onAnswer_;
    int listen_ = -1;
    std::thread thread_;
};

bool isTo(const QByteArray& head, const char* path) {
    return head.contains(QByteArray(" ") + path + " ");
}

// A file the host does not have.
const QString kAbsentFile = QString(64, QLatin1Char('a'));

// Pairs through the relay, reads the manifest and asks for a file the host does not have (which the host
// says it lacks); the failure's text, or "" when all went through.
std::string pairAndRead(const Relay& relay, const QString& code) {
    PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(relay.port), test::shortTimeouts());
    try {
        client.pair(code, QStringLiteral("u-emp"), QStringLiteral("employee"));
        client.manifest();
        try {
            client.getBlob(kAbsentFile);
        } catch (const PeerUnsignedAnswer&) {
            throw;
        } catch (const PeerException& missing) {
            if (missing.statusCode() != 404) {
                throw;
            }
        }
        return {};
    } catch (const std::exception& error) {
        return std::string("refused: ") + error.what();
    }
}

TEST(PeerRelay, NothingChangedOnTheWayIsTaken) {
    PeerDevice device;
    device.clients(3, QStringLiteral("c"));
    auto host = device.host({}, PeerAccount{QStringLiteral("u-boss"), QStringLiteral("employee")});
    const auto none = [](const QByteArray&, Message&) {};
    {
        Relay honest(host->port(), none, none);
        EXPECT_EQ(pairAndRead(honest, host->code()), "");
    }
    const auto replace = [](const char* path, QByteArray from, QByteArray to) {
        return [=](const QByteArray& head, Message& message) {
            if (isTo(head, path)) {
                message.body.replace(from, to);
            }
        };
    };
    // Another answer in place of the host's: its status line and body.
    const auto forge = [](const char* path, QByteArray status, QByteArray body) {
        return [=](const QByteArray& head, Message& message) {
            if (isTo(head, path)) {
                message.head = status + message.head.mid(message.head.indexOf('\n'));
                message.body = body;
            }
        };
    };
    const struct {
        const char* what;
        Relay::Change onRequest;
        Relay::Change onAnswer;
        const char* notTaken = nullptr;  // a text of the changed answer the refusal must not carry
    } relays[] = {
        {"the host's role", none, replace("/peer/pair", "\"role\":\"employee\"", "\"role\":\"admin\"")},
        {"the host's account", none, replace("/peer/pair", "u-boss", "u-bass")},
        {"the host's name", none, replace("/peer/pair", "Tobrin", "Tobrix")},
        {"the host's window", none, replace("/peer/pair", "\"signed_window\":64", "\"signed_window\":65")},
        {"the connecting side's role", replace("/peer/pair", "\"role\":\"employee\"", "\"role\":\"admin\""),
         none},
        {"the form of the proofs", replace("/peer/pair", "\"proofs\":2", "\"proofs\":1"), none},
        {"one byte of the confirmation", none, replace("/peer/confirm", "paired", "pairEd")},
        {"one byte of the manifest", none, replace("/peer/manifest", "c-00001", "c-00002")},
        {"the connecting side's account", replace("/peer/pair", "u-emp", "u-emq"), none},
        {"an error answer", none,
         forge("/peer/manifest", "HTTP/1.1 500 Internal Server Error", R"({"error":"forged"})"), "forged"},
        {"a file answer", none,
         [](const QByteArray& head, Message& message) {
             if (head.contains(" /peer/blobs/")) {
                 message.body.replace("error", "errar");
             }
         },
         "errar"},
    };
    for (const auto& relay : relays) {
        // A host of its own for each: failed pairings lock a host, and every row must be refused for its
        // change.
        auto fresh = device.host({}, PeerAccount{QStringLiteral("u-boss"), QStringLiteral("employee")});
        Relay between(fresh->port(), relay.onRequest, relay.onAnswer);
        const std::string refusal = pairAndRead(between, fresh->code());
        EXPECT_NE(refusal, "") << relay.what;
        if (relay.notTaken != nullptr) {
            EXPECT_EQ(refusal.find(relay.notTaken), std::string::npos) << relay.what << ": " << refusal;
        }
    }
}

// A device between the two that says the host has none of its files: the exchange stops, it does not go on
// as if the files were gone.
TEST(PeerRelay, AFileSaidMissingOnTheWayStopsTheExchange) {
    PeerDevice there;
    PeerDevice here;
    there.document(QStringLiteral("d1"));
    there.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1));
    test::alignBuiltInRows(*there.db());
    test::alignBuiltInRows(*here.db());
    auto host = there.host();
    const auto none = [](const QByteArray&, Message&) {};
    Relay between(host->port(), none, [](const QByteArray& head, Message& message) {
        if (head.startsWith("GET /peer/blobs/")) {
            message.head = "HTTP/1.1 404 Not Found" + message.head.mid(message.head.indexOf('\n'));
            message.body = R"({"error":"not found"})";
        }
    });
    PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(between.port), test::shortTimeouts());
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    EXPECT_THROW(PeerSyncService(here.peer()).syncWith(client, {}), PeerUnsignedAnswer);
    EXPECT_EQ(here.count("SELECT COUNT(*) FROM document_photos"), 1);
    EXPECT_TRUE(here.peer().missingBlobs().contains(sha256OfBytes(test::bytesOf(1))));
}

}  // namespace
}  // namespace tobrin
