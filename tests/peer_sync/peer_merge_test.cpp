/*
 * Checks the rules by which two peers decide what to exchange, without a host or a database.
 * Timestamps settle which side of a row is newer, and comparing two manifests of key and timestamp
 * with that rule gives the keys to pull and those to push. The last test covers the reading of
 * rows and JSON from the other side, where bad input must end in an exception, and the generated
 * codes and tokens.
 */
#include <gtest/gtest.h>

#include "features/sync/peer/domain/peer_merge.h"

namespace tobrin {
namespace {

TEST(PeerMerge, IncomingWinsComparesInstantsThenText) {
    struct Case {
        std::optional<QString> current;
        QString incoming;
        bool wins;
    };
    // Without a current value anything wins, even an empty text, while an empty incoming value
    // loses to a set one. Equal instants do not win, so a tie keeps what is there. In ".5" against
    // ".123" the fraction counts as 500 ms against 123 ms; read as a plain 5 it would lose. "not a
    // date" beats a date because "n" sorts after "2".
    const Case cases[] = {
        {std::nullopt, QStringLiteral(""), true},
        {QStringLiteral(""), QStringLiteral("x"), true},
        {QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral(""), false},
        // Five tenths is later than 123 thousandths of the same second.
        {QStringLiteral("2026-03-01T10:00:00.123"), QStringLiteral("2026-03-01T10:00:00.5"), true},
        {QStringLiteral("2026-03-01T10:00:00.5"), QStringLiteral("2026-03-01T10:00:00.123"), false},
        {QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral("2026-03-01T10:00:00.000"), false},
        {QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("2026-03-01T10:00:00.001"), true},
        // Unparsable on one side: plain text order.
        {QStringLiteral("abc"), QStringLiteral("abd"), true},
        {QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral("not a date"), true},
        {QStringLiteral("not a date"), QStringLiteral("2026-03-01T10:00:00.000"), false},
        {kPeerEpochTimestamp, QStringLiteral("2026-03-01T10:00:00.000"), true},
        {QStringLiteral("2026-03-01T10:00:00.000"), kPeerEpochTimestamp, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(incomingWins(c.current, c.incoming), c.wins)
            << c.current.value_or("<none>").toStdString() << " vs " << c.incoming.toStdString();
    }
}

TEST(PeerMerge, RowTimestampIsTheLaterOfEditAndDeletion) {
    const QString edit = QStringLiteral("2026-03-01T10:00:00.000");
    const QString later = QStringLiteral("2026-03-02T10:00:00.000");
    // The order of the arguments makes no difference, and empty or missing ones are skipped. With
    // nothing left the result is the epoch value, which loses to a real timestamp in incomingWins.
    EXPECT_EQ(peerTimestampOf(edit, later), later);
    EXPECT_EQ(peerTimestampOf(later, edit), later);
    EXPECT_EQ(peerTimestampOf(std::nullopt, edit), edit);
    EXPECT_EQ(peerTimestampOf(QStringLiteral(""), std::nullopt, edit), edit);
    EXPECT_EQ(peerTimestampOf(std::nullopt, std::nullopt), kPeerEpochTimestamp);
}

TEST(PeerMerge, KeysParseAtTheFirstBar) {
    // Only the first bar separates, so an id may be empty or contain bars itself, while the table
    // name must not be empty.
    EXPECT_EQ(PeerKey::parse(QStringLiteral("t|")), (PeerKey{QStringLiteral("t"), QString()}));
    EXPECT_EQ(PeerKey::parse(QStringLiteral("t|a|b")), (PeerKey{QStringLiteral("t"), QStringLiteral("a|b")}));
    for (const QString& bad : {QStringLiteral("|x"), QStringLiteral("t"), QString()}) {
        try {
            PeerKey::parse(bad);
            // Only records the failure and throws nothing, so it can't end up in the catch below.
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const FormatError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("malformed peer key")));
        }
    }
}

TEST(PeerMerge, DiffListsNewerRowsInTableOrderThenId) {
    const QString old = QStringLiteral("2026-03-01T10:00:00.000");
    const QString fresh = QStringLiteral("2026-03-02T10:00:00.000");
    // Against the remote list below, "defects|a" is older here and gets pulled, "documents|9" is
    // newer here and gets pushed, and "same|x" is equal and appears in neither list. A key that
    // only one side has goes to the other, even "documents|10" with its empty timestamp.
    const PeerManifest local = {{QStringLiteral("defects|a"), old},
                                {QStringLiteral("documents|9"), fresh},
                                {QStringLiteral("same|x"), old},
                                {QStringLiteral("zz_unknown|b"), fresh}};
    const PeerManifest remote = {
        {QStringLiteral("defects|a"), fresh},        {QStringLiteral("documents|9"), old},
        {QStringLiteral("documents|10"), QString()}, {QStringLiteral("same|x"), old},
        {QStringLiteral("aa_unknown|a"), old},       {QStringLiteral("documents|1"), old}};
    const PeerManifestDiff diff = diffManifests(local, remote);
    std::vector<QString> pulled;
    for (const PeerKey& key : diff.pull) {
        pulled.push_back(key.text());
    }
    // "10" sorts before "9" as text; documents before defects; unknown tables last.
    EXPECT_EQ(pulled, (std::vector<QString>{QStringLiteral("documents|1"), QStringLiteral("documents|10"),
                                            QStringLiteral("defects|a"), QStringLiteral("aa_unknown|a")}));
    std::vector<QString> pushed;
    for (const PeerKey& key : diff.push) {
        pushed.push_back(key.text());
    }
    EXPECT_EQ(pushed, (std::vector<QString>{QStringLiteral("documents|9"), QStringLiteral("zz_unknown|b")}));

    // A key without a bar is an error even when the other manifest is empty and there is nothing
    // to compare it with.
    EXPECT_THROW(diffManifests({{QStringLiteral("nobar"), old}}, {}), FormatError);
}

TEST(PeerProtocol, RowsAndNumbersFromTheWire) {
    const Json row = Json::parse(R"({"table":"clients","id":"c1","rev":2.9,"dirty":1,"data":{"id":"c1"}})");
    const PeerRow read = PeerRow::fromJson(row);
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(read.rev, 2);
    EXPECT_TRUE(read.dirty);
    // The number 1 counts as dirty but the text "1" does not. This row also has no "rev", which is
    // accepted.
    EXPECT_FALSE(PeerRow::fromJson(Json::parse(R"({"table":"t","id":"i","dirty":"1","data":{}})")).dirty);
    EXPECT_THROW(PeerRow::fromJson(Json::parse(R"({"table":"t","id":"i","rev":1e300,"data":{}})")),
                 FormatError);
    // Missing data raises another exception type than a number out of range.
    EXPECT_THROW(PeerRow::fromJson(Json::parse(R"({"table":"t","id":"i"})")), StateError);
    EXPECT_THROW(parsePeerJson(std::string(100000, '[') + std::string(100000, ']'), 32), FormatError);
    // The byte 0xff never occurs in valid UTF-8, so the text is refused.
    EXPECT_THROW(parsePeerJson("{\"a\":\"\xff\"}", 32), FormatError);
    // 1e400 is beyond the largest double, about 1.8e308, and is refused rather than read as
    // infinity.
    EXPECT_THROW(parsePeerJson("{\"a\":1e400}", 32), FormatError);
    // Lets a request with an empty body be handled like one with no fields.
    EXPECT_TRUE(parsePeerJson("", 32).is_object());

    const QString code = generatePairingCode();
    EXPECT_EQ(code.size(), 6);
    // toInt gives 0 for text that is no number, so the range check alone would accept letters; the
    // digit check rules them out. The code stays text because leading zeros are part of it.
    EXPECT_TRUE(code.toInt() >= 0 && code.at(0).isDigit());
    EXPECT_EQ(generatePeerToken().size(), 32);
    EXPECT_NE(generatePeerToken(), generatePeerToken());
}

}  // namespace
}  // namespace tobrin
