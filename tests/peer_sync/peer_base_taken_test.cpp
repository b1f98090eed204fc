// The version two devices merge their next edits against is one that each of them actually took: a row
// handed out and then not written (the user answered "no", the exchange stopped) is no common version, on
// the host that gave it nor on the device that merged it and could not send the merge back.

#include "peer_sync_fixture.h"

#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/sync_error_text.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::PeerDevice;

const QString kX = QStringLiteral("conclusion");
const QString kY = QStringLiteral("inspection_basis");

qint64 recordedLosses(const PeerDevice& device) {
    return device.count(QStringLiteral("SELECT COUNT(*) FROM sync_lost_fields"));
}

// A report that A made with both fields typed and B took in an exchange: both hold the same version.
QString reportBothHold(PeerDevice& a, PeerDevice& b) {
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    editDocument(a, document, kX, QStringLiteral("Вывод 0"));
    editDocument(a, document, kY, QStringLiteral("Основание 0"));
    test::exchangeConfirming(a, b);
    return document;
}

// Both devices show A's conclusion `x` and B's basis, and neither recorded a value as lost.
void expectBothHoldWithoutLoss(const PeerDevice& a, const PeerDevice& b, const QString& document,
                               const QString& x) {
    for (const PeerDevice* device : {&a, &b}) {
        EXPECT_EQ(documentField(*device, document, kX), x);
        EXPECT_EQ(documentField(*device, document, kY), "Основание B");
    }
    EXPECT_EQ(recordedLosses(a), 0);
    EXPECT_EQ(recordedLosses(b), 0);
}

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("the exchange stopped") {}
};

// A hosts, B connects and fetches A's newer version of a report both hold, and does not take it: its user
// answers "no" to the exchange's question, or the exchange stops there. A's next edits and B's are then
// exchanged the other way round (A connects to B): each device's typed values stand, nothing is named.
TEST(PeerBaseTaken, ARowFetchedAndNotTakenIsNoCommonVersionOnTheHost) {
    struct Case {
        const char* name;
        bool stops;         // the exchange stops at the question instead of a "no"
        bool aEditsAgain;   // A edits the same field once more before the next exchange
    };
    const Case cases[] = {
        {"no", false, false},
        {"stopped", true, false},
        {"no, A edits again", false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        PeerDevice a;
        PeerDevice b;
        const QString document = reportBothHold(a, b);
        ASSERT_EQ(documentField(b, document, kY), "Основание 0");
        // B said it wrote the report: A keeps the version it gave as the one both hold.
        EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_row_bases WHERE row_id = ?"), {document}), 1);
        // Both hold the report as a build that kept no common version left it (or a device whose kept
        // versions were cleared): A knows none.
        a.db()->transaction([](Transaction& tx) { tx.execute(QStringLiteral("DELETE FROM sync_row_bases")); });

        test::clockMovesOn();
        editDocument(a, document, kX, QStringLiteral("Вывод A1"));
        {
            auto host = a.host();
            const auto client = test::pairedClient(*host);
            b.peer().setUnconfirmedReplacements(1000);  // B's user is asked
            bool asked = false;
            EXPECT_ANY_THROW(PeerSyncService(b.peer()).syncWith(*client, {}, [&](const PeerLosses&) -> bool {
                asked = true;
                if (item.stops) {
                    throw Stopped();
                }
                return false;
            }));
            ASSERT_TRUE(asked);
            b.peer().setUnconfirmedReplacements(0);
        }
        ASSERT_EQ(documentField(b, document, kX), "Вывод 0");  // nothing taken

        test::clockMovesOn();
        QString expectedX = QStringLiteral("Вывод A1");
        if (item.aEditsAgain) {
            expectedX = QStringLiteral("Вывод A2");
            editDocument(a, document, kX, expectedX);
        }
        editDocument(b, document, kY, QStringLiteral("Основание B"));
        test::exchangeConfirming(b, a);  // A connects to B's host
        test::exchangeConfirming(b, a);
        expectBothHoldWithoutLoss(a, b, document, expectedX);
    }
}

// B connects, merges A's change of one field with its own change of another and stops before the merge
// is sent back: A never took the merged version. At the next exchange B's typed field stands against A's
// unchanged one, and A's newer value stands against B's older one.
TEST(PeerBaseTaken, AMergeNotSentBackIsNoCommonVersionOnTheConnectingDevice) {
    for (const bool aEditsAgain : {false, true}) {
        SCOPED_TRACE(aEditsAgain ? "A edits again" : "A edits nothing more");
        PeerDevice a;
        PeerDevice b;
        const QString document = reportBothHold(a, b);

        test::clockMovesOn();
        editDocument(a, document, kX, QStringLiteral("Вывод A1"));
        editDocument(b, document, kY, QStringLiteral("Основание B"));
        {
            auto host = a.host();
            const auto client = test::pairedClient(*host);
            EXPECT_THROW(PeerSyncService(b.peer()).syncWith(
                             *client,
                             [](PeerSyncStage stage, int, int) {
                                 if (stage == PeerSyncStage::receiving) {
                                     throw Stopped();  // written here, not sent back
                                 }
                             },
                             [](const PeerLosses&) { return true; }),
                         Stopped);
        }
        ASSERT_EQ(documentField(b, document, kX), "Вывод A1");
        ASSERT_EQ(documentField(b, document, kY), "Основание B");
        ASSERT_EQ(documentField(a, document, kY), "Основание 0");

        QString expectedX = QStringLiteral("Вывод A1");
        if (aEditsAgain) {
            test::clockMovesOn();
            expectedX = QStringLiteral("Вывод A2");
            editDocument(a, document, kX, expectedX);
        }
        test::exchangeConfirming(a, b);
        expectBothHoldWithoutLoss(a, b, document, expectedX);
    }
}

// The host keeps as the common version only what it gave in this session and what still stands as given,
// whatever keys the device names; nothing is kept before the device says it wrote the rows.
TEST(PeerBaseTaken, OnlyAVersionGivenAndStillHeldIsKeptWhenTheDeviceSaysItWroteIt) {
    PeerDevice a;
    QStringList documents;
    for (int i = 0; i < 3; ++i) {
        documents.append(a.repos().documentCreation().create(DocumentType::defectReport));
        editDocument(a, documents.last(), kX, QStringLiteral("Вывод %1").arg(i));
    }
    const QString& kept = documents[0];
    const QString& changed = documents[1];
    const QString& never = documents[2];
    auto host = a.host();
    std::optional<test::RawSession> raw = test::pairRaw(*host, host->code());
    ASSERT_TRUE(raw);
    httplib::Client http = test::rawClient(*host);
    const auto bases = [&] { return a.count(QStringLiteral("SELECT COUNT(*) FROM sync_row_bases")); };
    const auto key = [](const QString& id) { return ("documents|" + id).toStdString(); };

    const auto given = raw->post(http, "/peer/rows", Json{{"keys", Json::array({key(kept), key(changed)})}}.dump());
    ASSERT_TRUE(given && given->status == 200);
    EXPECT_EQ(bases(), 0);  // offered, not taken
    test::clockMovesOn();
    editDocument(a, changed, kX, QStringLiteral("Вывод после выдачи"));

    const auto taken = raw->post(http, "/peer/taken",
                                 Json{{"keys", Json::array({key(kept), key(changed), key(never), "clients|nowhere",
                                                            key(kept)})}}
                                     .dump());
    ASSERT_TRUE(taken && taken->status == 200);
    EXPECT_EQ(Json::parse(taken->body).value("kept", -1), 1);
    EXPECT_EQ(bases(), 1);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_row_bases WHERE row_id = ?"), {kept}), 1);

    // Said again, or after the exchange finished, it keeps nothing more.
    const auto again = raw->post(http, "/peer/taken", Json{{"keys", Json::array({key(changed)})}}.dump());
    ASSERT_TRUE(again && again->status == 200);
    EXPECT_EQ(bases(), 1);
    const auto malformed = raw->post(http, "/peer/taken", Json{{"keys", "documents|x"}}.dump());
    ASSERT_TRUE(malformed);
    EXPECT_NE(malformed->status, 200);
}

// A device of an earlier version fetches and writes without saying so: it still exchanges, the host keeps
// no version it cannot know the device holds, and the next edits on both sides merge without a loss.
TEST(PeerBaseTaken, ADeviceThatNeverSaysWhatItWroteStillExchangesSoundly) {
    PeerDevice a;
    PeerDevice b;
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    editDocument(a, document, kX, QStringLiteral("Вывод 0"));
    {
        auto host = a.host();
        const auto client = test::pairedClient(*host);
        const std::vector<PeerRow> rows = client->rows({PeerKey{QStringLiteral("documents"), document}});
        ASSERT_EQ(b.peer().applyRows(rows), 1);
        client->finish();
    }
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_row_bases WHERE row_id = ?"), {document}), 0);
    ASSERT_EQ(documentField(b, document, kX), "Вывод 0");

    test::clockMovesOn();
    editDocument(a, document, kX, QStringLiteral("Вывод A"));
    editDocument(b, document, kY, QStringLiteral("Основание B"));
    test::exchangeConfirming(b, a);  // A connects to B
    test::exchangeConfirming(a, b);
    expectBothHoldWithoutLoss(a, b, document, QStringLiteral("Вывод A"));
}

}  // namespace
}  // namespace tobrin
