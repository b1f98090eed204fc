// A paired device may send the host only the files it announced (with the question which files the host
// lacks), each once and no larger than announced: whatever it sends beyond is refused with its reason,
// nothing of it is kept, and the host tells how many files it refused and why.

#include "peer_sync_fixture.h"

#include <QDir>

namespace tobrin {
namespace {

using test::PeerDevice;

TEST(PeerAnnouncedFiles, AnUploadIsTakenOnlyAsAnnouncedAndNothingBeyondIsKept) {
    PeerDevice there;
    auto host = there.host();
    std::optional<test::RawSession> raw = test::pairRaw(*host, host->code());
    ASSERT_TRUE(raw.has_value());
    httplib::Client http = test::rawClient(*host);
    const QString blobs = there.paths().root() + QStringLiteral("/sync_blobs");

    const auto put = [&](const QString& hash, const std::string& bytes, bool chunked) {
        const std::string path = "/peer/blobs/" + hash.toStdString();
        const httplib::Headers headers = raw->sign("PUT", path, std::string(), hash.toLatin1());
        httplib::Result answer =
            chunked ? http.Put(path, headers,
                               [bytes](size_t, httplib::DataSink& sink) {
                                   // In two pieces, with no length told beforehand.
                                   const size_t half = bytes.size() / 2;
                                   sink.write(bytes.data(), half);
                                   sink.write(bytes.data() + half, bytes.size() - half);
                                   sink.done();
                                   return true;
                               },
                               "application/octet-stream")
                    : http.Put(path, headers, bytes, "application/octet-stream");
        return answer ? answer->status : 0;
    };

    struct Case {
        const char* what;
        std::optional<qint64> announcedLess;  // announced this many bytes fewer than sent; none: not announced
        bool chunked;
        bool otherBytes;  // bytes that are not the file of the hash
        int status;
    };
    const Case cases[] = {
        {"announced at its size", 0, false, false, 201},
        {"announced at its size, sent without a length", 0, true, false, 201},
        {"one byte more than announced", 1, false, false, 413},
        {"one byte more than announced, sent without a length", 1, true, false, 413},
        {"not announced", std::nullopt, false, false, 409},
        {"not announced, sent without a length", std::nullopt, true, false, 409},
        {"announced, other bytes of its size", 0, false, true, 400},
    };
    QStringList kept;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes(1000, static_cast<char>('a' + number++));
        const QString hash = sha256OfBytes(QByteArray::fromStdString(bytes));
        if (c.announcedLess) {
            ASSERT_EQ(raw->announce(http, hash.toStdString(), static_cast<qint64>(bytes.size()) - *c.announcedLess),
                      200);
        }
        std::string sent = bytes;
        if (c.otherBytes) {
            sent[0] = 'X';
        }
        EXPECT_EQ(put(hash, sent, c.chunked), c.status);
        EXPECT_EQ(QFile::exists(blobs + QLatin1Char('/') + hash), c.status == 201);
        if (c.status == 201) {
            kept.append(hash);
            // One file more than announced: the same file once again, refused from its head (the answer
            // may be lost when the host closes while the body is still on its way: the count below tells).
            const int again = put(hash, bytes, c.chunked);
            EXPECT_TRUE(again == 409 || again == 0) << again;
        }
    }
    // Nothing but the files taken lies in the folder: no part of a refused one.
    QStringList found = QDir(blobs).entryList(QDir::Files | QDir::Hidden);
    found.sort();
    kept.sort();
    EXPECT_EQ(found, kept);
    const PeerHost::RefusedFiles refused = host->refusedFiles();
    EXPECT_EQ(refused.notAnnounced, 4);
    EXPECT_EQ(refused.tooLarge, 2);
    EXPECT_EQ(refused.mismatched, 1);
}

// An exchange of the program announces the files it sends: they all reach the host.
TEST(PeerAnnouncedFiles, AnExchangeAnnouncesEveryFileItSends) {
    PeerDevice here;
    PeerDevice there;
    here.document(QStringLiteral("d1"));
    const QString first = here.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(3));
    const QString second = here.photo(QStringLiteral("d1"), QStringLiteral("p2"), test::bytesOf(4, 70'000));
    test::exchangeOnLan(there, here);
    EXPECT_EQ(there.blobHashes(), (std::vector<QString>{std::min(first, second), std::max(first, second)}));
}

}  // namespace
}  // namespace tobrin
