/*
 * Checks in memory, with no host or socket, when a signed request is accepted and how two accounts
 * narrow what an exchange may carry. Each test walks a table of named cases, and the name is
 * printed when a case fails. The replay cases start from a new window each, but the session cases
 * share one table, so there a number taken by an earlier row stays taken and the row order
 * matters. The scope cases are independent calls that compare the returned fields one by one.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "features/sync/peer/data/peer_session_scope.h"
#include "features/sync/peer/data/peer_session_table.h"
#include "features/sync/peer/domain/peer_pairing.h"
#include "features/sync/peer/domain/peer_protocol.h"

namespace tobrin {
namespace {

// The replay window: each case takes a run of numbers, then asks whether each of a few is still fresh.
struct WindowCase {
    const char* name;
    // Taken in this order, and each must still be fresh at its turn, so a number may not repeat or
    // lie below the window. The list does not own its numbers: they live only as long as the
    // `cases` array.
    std::initializer_list<quint64> taken;
    std::initializer_list<std::pair<quint64, bool>> fresh;
};

TEST(PeerReplayWindow, TakesEachNumberOnceWithinTheWindow) {
    // The lowest number still open is the highest taken minus `w`: after `w + 2` that is 2, so 1
    // is refused as too old, while after `w + 1` it is refused because it is remembered. The fixed
    // numbers need `w` between 6 and 997: 4 is taken after 10, and `1000 - w` must stay above the
    // taken 2.
    const quint64 w = kPeerSignedWindow;
    const WindowCase cases[] = {
        {"nothing taken", {}, {{0, false}, {1, true}, {1000, true}}},
        {"rising", {1, 2, 3}, {{1, false}, {2, false}, {3, false}, {4, true}}},
        {"any order", {3, 1}, {{1, false}, {2, true}, {3, false}}},
        {"the previous highest is taken", {5, 9}, {{5, false}, {8, true}, {6, true}}},
        {"just inside the window", {w + 1}, {{1, true}, {0, false}}},
        {"a jump of the whole window", {1, w + 1}, {{1, false}, {2, true}}},
        {"a jump past the window forgets", {1, w + 2}, {{1, false}, {2, true}, {w + 2, false}}},
        {"a jump far past", {1, 2, 1000}, {{1000 - w, true}, {1000 - w - 1, false}, {999, true}}},
        {"a gap filled later", {10, 4, 7}, {{4, false}, {7, false}, {5, true}, {10, false}}},
        {"zero is never fresh", {}, {{0, false}}},
    };
    for (const WindowCase& c : cases) {
        PeerReplayWindow window;
        for (const quint64 n : c.taken) {
            ASSERT_TRUE(window.isFresh(n)) << c.name << ": taking " << n;
            window.take(n);
        }
        for (const auto& [n, fresh] : c.fresh) {
            EXPECT_EQ(window.isFresh(n), fresh) << c.name << ": " << n;
        }
    }
}

// Builds the five parts split by spaces: scheme, session, number, body hash and the HMAC in hex.
// The HMAC covers method, path, number and body hash, joined by line feeds, so changing one of
// these calls for a new signature.
QByteArray signedHead(const QByteArray& key, const char* session, quint64 n, const QByteArray& method,
                      const QByteArray& path, const QByteArray& bodyHash) {
    const QByteArray text = method + '\n' + path + '\n' + QByteArray::number(n) + '\n' + bodyHash;
    return "Peer " + QByteArray(session) + ' ' + QByteArray::number(n) + ' ' + bodyHash + ' ' +
           peerHmac(key, text).toHex();
}

TEST(PeerSessionTable, AcceptsOnlyWhatTheSessionKeySignedOnce) {
    const QByteArray key(32, 'k');
    const QByteArray hash = peerSha256Hex("{}");
    const QByteArray fileHash(64, 'a');
    PeerSessionTable table;
    auto session = std::make_shared<PeerSession>();
    session->key = key;
    table.add(QStringLiteral("s1"), session);
    const QString prefix = QStringLiteral("/peer/blobs/");
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray method;
        QString path;
        bool taken;
    };
    // Apart from the repeated 1, each refused row with a readable number uses one not yet taken,
    // so the replay rule cannot be what refuses it. Number 8 is signed correctly but refused, as
    // its body hash is not the file name in the path. The last row takes 2 after 7: the earlier
    // refusal of 2 did not use it up.
    const Case cases[] = {
        {"signed", signedHead(key, "s1", 1, "POST", "/peer/manifest", hash), "POST", "/peer/manifest", true},
        {"the same number again", signedHead(key, "s1", 1, "POST", "/peer/manifest", hash), "POST", "/peer/manifest", false},
        {"another path", signedHead(key, "s1", 2, "POST", "/peer/manifest", hash), "POST", "/peer/rows", false},
        {"another method", signedHead(key, "s1", 3, "POST", "/peer/manifest", hash), "GET", "/peer/manifest", false},
        {"another key", signedHead(QByteArray(32, 'x'), "s1", 4, "POST", "/peer/manifest", hash), "POST", "/peer/manifest", false},
        {"unknown session", signedHead(key, "s2", 5, "POST", "/peer/manifest", hash), "POST", "/peer/manifest", false},
        {"not five parts", "Peer s1 6 " + hash, "POST", "/peer/manifest", false},
        {"not a number", "Peer s1 x " + hash + " 00", "POST", "/peer/manifest", false},
        {"a file by its hash", signedHead(key, "s1", 7, "PUT", "/peer/blobs/" + fileHash, fileHash), "PUT",
         prefix + QString::fromLatin1(fileHash), true},
        {"a file by another hash", signedHead(key, "s1", 8, "PUT", "/peer/blobs/" + fileHash, hash), "PUT",
         prefix + QString::fromLatin1(fileHash), false},
        {"a refused number is still free", signedHead(key, "s1", 2, "POST", "/peer/rows", hash), "POST", "/peer/rows", true},
    };
    for (const Case& c : cases) {
        const auto taken = table.authorize(c.head, c.method, c.path, prefix);
        EXPECT_EQ(taken.has_value(), c.taken) << c.name;
        if (taken) {
            // Compares pointers: the caller must get the very session that was added, not a copy.
            EXPECT_EQ(taken->session, session) << c.name;
        }
    }
    table.clear();
    // Number 9 is unused and correctly signed, so only the cleared table can explain the refusal.
    EXPECT_FALSE(table.authorize(signedHead(key, "s1", 9, "POST", "/peer/manifest", hash), "POST",
                                 QStringLiteral("/peer/manifest"), prefix));
}

TEST(PeerSessionScope, OnlyDocumentsBothUsersMaySeePass) {
    struct Case {
        const char* name;
        PeerAccount other;
        PeerAccount here;
        bool ownOnly;
        // Read together with `ownOnly`: when that is false, no value means no limit to one author;
        // when it is true, it means that no single account fits both sides, as with two different
        // employees or an employee with an empty account.
        std::optional<QString> author;
    };
    const PeerAccount admin{QStringLiteral("u-a"), QStringLiteral("admin")};
    // Only exact "admin" and "manager" lift the limit here; an empty role or "Admin" is held to
    // its own documents, as an employee is.
    const Case cases[] = {
        {"admin to admin", admin, {QStringLiteral("u-b"), QStringLiteral("admin")}, false, std::nullopt},
        {"manager to admin", {QStringLiteral("u-m"), QStringLiteral("manager")}, admin, false, std::nullopt},
        {"employee to admin", {QStringLiteral("u-e"), QStringLiteral("employee")}, admin, true, QStringLiteral("u-e")},
        {"admin to employee", admin, {QStringLiteral("u-e"), QStringLiteral("employee")}, true, QStringLiteral("u-e")},
        {"two employees", {QStringLiteral("u-e"), QStringLiteral("employee")},
         {QStringLiteral("u-f"), QStringLiteral("employee")}, true, std::nullopt},
        {"one employee on two devices", {QStringLiteral("u-e"), QStringLiteral("employee")},
         {QStringLiteral("u-e"), QStringLiteral("employee")}, true, QStringLiteral("u-e")},
        {"no role", {QStringLiteral("u-x"), QString()}, admin, true, QStringLiteral("u-x")},
        {"a role misspelt", {QStringLiteral("u-y"), QStringLiteral("Admin")}, admin, true, QStringLiteral("u-y")},
        {"an employee without account", {QString(), QStringLiteral("employee")}, admin, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const PeerScope scope = peerSessionScope(QStringLiteral("org"), c.other, c.here);
        EXPECT_EQ(scope.orgId, std::optional<QString>(QStringLiteral("org"))) << c.name;
        EXPECT_EQ(scope.ownDocumentsOnly, c.ownOnly) << c.name;
        EXPECT_EQ(scope.author, c.author) << c.name;
        // The writer is the other side even when the author is the user here: admin to employee
        // gives writer u-a and author u-e.
        EXPECT_EQ(scope.writer, c.other.account) << c.name;
        EXPECT_EQ(scope.writerRole, role_rules::roleOf(c.other.role.toStdString())) << c.name;
    }
}

}  // namespace
}  // namespace tobrin
