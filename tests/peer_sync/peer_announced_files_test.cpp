// A paired device may send the host only the files it announced (with the question which files the host
// lacks), each once and no larger than announced: whatever it sends beyond is refused with its reason,
// nothing of it is kept, and the host tells how many files it refused and why. The other way, the host
// names the size of each file it can send, and the connecting device takes no more of a file than named,
// and no file the host did not name.

#include "peer_sync_fixture.h"

#include <QDir>

#include "features/sync/peer/application/peer_link_controller.h"
#include "hostile_file_host.h"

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

// The host names, of the files asked about, those it can send with the size of each: with the rows it
// sends and in its answer to which files it lacks; a file it does not hold is not named.
TEST(PeerAnnouncedFiles, TheHostNamesTheSizeOfEachFileItCanSend) {
    PeerDevice there;
    there.document(QStringLiteral("d1"));
    const QString small = there.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1));
    const QString large = there.photo(QStringLiteral("d1"), QStringLiteral("p2"), test::bytesOf(2, 70'000));
    const QString absent = sha256OfBytes("not here");
    test::insertRow(*there.db(), "document_photos",
                    {{"id", "p3"},
                     {"document_id", "d1"},
                     {"content_hash", absent},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
    auto host = there.host();
    std::optional<test::RawSession> raw = test::pairRaw(*host, host->code());
    ASSERT_TRUE(raw.has_value());
    httplib::Client http = test::rawClient(*host);

    const httplib::Result rows = raw->post(
        http, "/peer/rows",
        Json{{"keys", {"document_photos|p1", "document_photos|p2", "document_photos|p3", "documents|d1"}}}.dump());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->status, 200);
    ASSERT_TRUE(Json::parse(rows->body).contains(kPeerFileSizes));
    const auto named = [](const Json& answer) {
        std::map<std::string, qint64> sizes;
        const Json member = answer.value(kPeerFileSizes, Json::object());
        for (const auto& [hash, size] : member.items()) {
            sizes.emplace(hash, size.get<qint64>());
        }
        return sizes;
    };
    EXPECT_EQ(named(Json::parse(rows->body)), (std::map<std::string, qint64>{{small.toStdString(), 2048},
                                                                           {large.toStdString(), 70'000}}));

    const httplib::Result missing = raw->post(
        http, "/peer/blobs-missing", Json{{"hashes", {small.toStdString(), absent.toStdString(), "../x"}}}.dump());
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->status, 200);
    const Json answer = Json::parse(missing->body);
    EXPECT_EQ(answer.value("missing", Json()), Json::array({absent.toStdString(), "../x"}));
    EXPECT_TRUE(answer.contains(kPeerFileSizes));
    EXPECT_EQ(named(answer), (std::map<std::string, qint64>{{small.toStdString(), 2048}}));
}

// Each file the host serves is taken up to the size it named and no further: one byte more, with a length
// told beforehand or without, or bytes without end, is refused and nothing of it is kept; a file named larger
// than a file may be, or not named at all, is not asked for. The summary says how many were refused and why.
// From a host that names no sizes (an older version) each file is still bounded by the limit of a file.
TEST(PeerAnnouncedFiles, AFileIsTakenOnlyUpToTheSizeTheHostNamed) {
    constexpr qint64 kFileLimit = 4096;
    enum class Outcome { kept, beyondNamed, tooLarge, notAsked };
    struct Case {
        const char* what;
        qint64 size;                  // the file's own size
        std::optional<qint64> named;  // what the host names; none: not named
        qint64 extra;                 // bytes sent after the file's own
        bool chunked;
        bool endless;
        bool oldHost;  // the host names no size at all
        Outcome outcome;
    };
    const Case cases[] = {
        {"at the size named", 2048, 2048, 0, false, false, false, Outcome::kept},
        {"at the size named, without a length", 2048, 2048, 0, true, false, false, Outcome::kept},
        {"one byte past the size named", 2048, 2047, 0, false, false, false, Outcome::beyondNamed},
        {"one byte past the size named, without a length", 2048, 2047, 0, true, false, false,
         Outcome::beyondNamed},
        {"one byte past the size named and its own", 2048, 2048, 1, false, false, false, Outcome::beyondNamed},
        {"bytes without end after the size named", 2048, 2048, 0, true, true, false, Outcome::beyondNamed},
        {"empty, as named", 0, 0, 0, false, false, false, Outcome::kept},
        {"one byte where none was named", 1, 0, 0, false, false, false, Outcome::beyondNamed},
        {"named at the limit of a file", kFileLimit, kFileLimit, 0, false, false, false, Outcome::kept},
        {"named one byte past the limit of a file", kFileLimit + 1, kFileLimit + 1, 0, false, false, false,
         Outcome::tooLarge},
        {"not named", 2048, std::nullopt, 0, false, false, false, Outcome::notAsked},
        {"no sizes named, at the limit of a file", kFileLimit, std::nullopt, 0, false, false, true, Outcome::kept},
        {"no sizes named, one byte past the limit of a file", kFileLimit + 1, std::nullopt, 0, true, false, true,
         Outcome::tooLarge},
        {"no sizes named, bytes without end", 2048, std::nullopt, 0, true, true, true, Outcome::tooLarge},
    };
    PeerBodyLimits limits;
    limits.blob = kFileLimit;
    for (const bool oldHost : {false, true}) {
        SCOPED_TRACE(oldHost ? "a host that names no sizes" : "a host that names sizes");
        PeerDevice device;
        device.document(QStringLiteral("d1"));
        test::HostileFileHost host;
        host.named = oldHost ? std::nullopt : std::optional<Json>(Json::object());
        std::vector<std::pair<const Case*, QString>> files;
        int number = 0;
        for (const Case& c : cases) {
            if (c.oldHost != oldHost) {
                continue;
            }
            const QByteArray bytes = c.size < 16 ? QByteArray(static_cast<qsizetype>(c.size), static_cast<char>('a' + number))
                                                 : test::bytesOf(number, static_cast<int>(c.size));
            const QString hash = sha256OfBytes(bytes);
            test::insertRow(*device.db(), "document_photos",
                            {{"id", QStringLiteral("p%1").arg(number++)},
                             {"document_id", "d1"},
                             {"content_hash", hash},
                             {"created_at", "2026-03-01T10:00:00.000"},
                             {"updated_at", "2026-03-01T10:00:00.000"}});
            host.files[hash.toStdString()] =
                test::HostileFileHost::Served{bytes + QByteArray(static_cast<qsizetype>(c.extra), 'x'), c.chunked,
                                              c.endless};
            if (c.named) {
                (*host.named)[hash.toStdString()] = *c.named;
            }
            files.emplace_back(&c, hash);
        }
        const PeerSyncSummary summary = host.exchangeWith(device, limits);
        PeerSyncSummary expected;
        for (const auto& [c, hash] : files) {
            SCOPED_TRACE(c->what);
            EXPECT_EQ(host.askedFor(hash), c->outcome == Outcome::notAsked || (c->outcome == Outcome::tooLarge &&
                                                                                c->named.has_value())
                                               ? 0
                                               : 1);
            EXPECT_EQ(QFile::exists(device.paths().root() + QStringLiteral("/sync_blobs/") + hash),
                      c->outcome == Outcome::kept);
            if (c->endless) {
                EXPECT_LT(host.pushedOf(hash), test::HostileFileHost::kEndlessEnd);  // cut off, not read to the end
            }
            expected.filesIn += c->outcome == Outcome::kept ? 1 : 0;
            expected.filesRefusedBeyondAnnounced += c->outcome == Outcome::beyondNamed ? 1 : 0;
            expected.filesRefusedTooLarge += c->outcome == Outcome::tooLarge ? 1 : 0;
        }
        EXPECT_EQ(summary.filesIn, expected.filesIn);
        EXPECT_EQ(summary.filesRefusedBeyondAnnounced, expected.filesRefusedBeyondAnnounced);
        EXPECT_EQ(summary.filesRefusedTooLarge, expected.filesRefusedTooLarge);
        EXPECT_EQ(summary.filesRefusedMismatch, 0);
        // Nothing but the files kept lies in the folder: no part of a refused one.
        EXPECT_EQ(QDir(device.paths().root() + QStringLiteral("/sync_blobs"))
                      .entryList(QDir::Files | QDir::Hidden)
                      .size(),
                  expected.filesIn);
    }
}

// What one exchange takes of the host's files is bounded by the sum of the sizes it named: four files of
// bytes without end give no more than named (the total at its bound), files at their named sizes are taken
// whole (the total at its bound), one byte more of one is refused; each naming lets the file be asked for
// once. An exchange with four files without end ends with each refused and nothing kept.
TEST(PeerAnnouncedFiles, WhatAnExchangeTakesIsBoundedByTheSizesTheHostNamed) {
    test::HostileFileHost host;
    QStringList hashes;
    std::vector<QByteArray> contents;
    for (int i = 0; i < 4; ++i) {
        contents.push_back(test::bytesOf(i));
        hashes.append(sha256OfBytes(contents.back()));
        host.named->emplace(hashes.back().toStdString(), contents.back().size());
    }
    const qint64 bound = 4 * 2048;
    // Each file asked for with a client that learnt the sizes once; the bytes handed on in all, and the
    // files refused as longer than named.
    const auto fetchAll = [&](int& refused) {
        const auto client = host.pairedClient();
        client->blobsMissingThere(hashes);
        qint64 handed = 0;
        refused = 0;
        for (const QString& hash : hashes) {
            qint64 own = 0;
            try {
                client->getBlobInto(hash, [&](const char*, qint64 size) { own += size; });
            } catch (const PeerFileBeyondAnnounced&) {
                ++refused;
            }
            handed += own;
        }
        // Named once, asked for once: a second time it is not asked for.
        const int askedBefore = host.askedFor(hashes.first());
        try {
            client->getBlobInto(hashes.first(), [](const char*, qint64) {});
            ADD_FAILURE() << "a file was taken twice for one naming";
        } catch (const PeerException& error) {
            EXPECT_EQ(error.statusCode(), 404);
        }
        EXPECT_EQ(host.askedFor(hashes.first()), askedBefore);
        return handed;
    };
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        host.files[hashes[i].toStdString()] = test::HostileFileHost::Served{contents[static_cast<size_t>(i)], true, true};
    }
    EXPECT_LE(fetchAll(refused), bound);
    EXPECT_EQ(refused, 4);
    for (const QString& hash : hashes) {
        EXPECT_LT(host.pushedOf(hash), test::HostileFileHost::kEndlessEnd);
    }

    for (int i = 0; i < 4; ++i) {
        host.files[hashes[i].toStdString()] = test::HostileFileHost::Served{contents[static_cast<size_t>(i)]};
    }
    EXPECT_EQ(fetchAll(refused), bound);
    EXPECT_EQ(refused, 0);

    host.files[hashes[2].toStdString()] = test::HostileFileHost::Served{contents[2] + "x"};
    EXPECT_LE(fetchAll(refused), bound);
    EXPECT_EQ(refused, 1);

    // The exchange of four files without end.
    PeerDevice device;
    device.document(QStringLiteral("d1"));
    for (int i = 0; i < 4; ++i) {
        test::insertRow(*device.db(), "document_photos",
                        {{"id", QStringLiteral("p%1").arg(i)},
                         {"document_id", "d1"},
                         {"content_hash", hashes[i]},
                         {"created_at", "2026-03-01T10:00:00.000"},
                         {"updated_at", "2026-03-01T10:00:00.000"}});
        host.files[hashes[i].toStdString()] = test::HostileFileHost::Served{contents[static_cast<size_t>(i)], true, true};
    }
    const PeerSyncSummary summary = host.exchangeWith(device);
    EXPECT_EQ(summary.filesIn, 0);
    EXPECT_EQ(summary.filesRefusedBeyondAnnounced, 4);
    EXPECT_EQ(summary.filesRefusedTooLarge + summary.filesRefusedMismatch, 0);
    EXPECT_EQ(QDir(device.paths().root() + QStringLiteral("/sync_blobs")).entryList(QDir::Files | QDir::Hidden).size(),
              0);
}

// A file named with its row (the rows the host sends carry the sizes of their files) is taken no further
// than named; sizes that are no object of whole numbers of bytes are a malformed answer, named as such.
TEST(PeerAnnouncedFiles, SizesComeWithTheRowsAndMalformedSizesAreNamedAsSuch) {
    const QByteArray bytes = test::bytesOf(7);
    const std::string hash = sha256OfBytes(bytes).toStdString();
    const auto rowsNaming = [&](const Json& sizes) {
        Json answer{{"rows",
                     {{{"table", "document_photos"},
                       {"id", "r1"},
                       {"updated_at", "2026-03-02T10:00:00.000"},
                       {"rev", 1},
                       {"dirty", true},
                       {"data",
                        {{"id", "r1"},
                         {"document_id", "d1"},
                         {"org_id", test::kPeerOrg.toStdString()},
                         {"content_hash", hash},
                         {"created_at", "2026-03-02T10:00:00.000"},
                         {"updated_at", "2026-03-02T10:00:00.000"}}}}}}};
        answer[kPeerFileSizes] = sizes;
        return answer.dump();
    };
    const struct {
        const char* what;
        Json sizes;
        bool malformed;
    } cases[] = {
        {"one byte less than sent", Json{{hash, bytes.size() - 1}}, false},
        {"a list", Json::array({bytes.size()}), true},
        {"a negative size", Json{{hash, -1}}, true},
        {"a size in text", Json{{hash, std::to_string(bytes.size())}}, true},
        {"a fraction", Json{{hash, 2047.5}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PeerDevice device;
        device.document(QStringLiteral("d1"));
        test::HostileFileHost host;
        host.manifest = R"({"manifest":{"document_photos|r1":"2026-03-02T10:00:00.000"}})";
        host.rows = rowsNaming(c.sizes);
        host.files[hash] = test::HostileFileHost::Served{bytes};
        QString failure;
        PeerSyncSummary summary;
        try {
            summary = host.exchangeWith(device);
        } catch (...) {
            failure = peerReadableError(std::current_exception());
        }
        if (c.malformed) {
            EXPECT_EQ(failure, QStringLiteral("Ответ другого устройства повреждён и не принят."));
            EXPECT_EQ(device.count("SELECT COUNT(*) FROM document_photos WHERE id = 'r1'"), 0);
        } else {
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(summary.rowsIn, 1);
            EXPECT_EQ(summary.filesRefusedBeyondAnnounced, 1);
            EXPECT_EQ(host.askedFor(QString::fromStdString(hash)), 1);
        }
        EXPECT_FALSE(QFile::exists(device.paths().root() + QStringLiteral("/sync_blobs/") + QString::fromStdString(hash)));
    }
}

}  // namespace
}  // namespace tobrin
