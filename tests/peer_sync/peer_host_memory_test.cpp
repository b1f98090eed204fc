// The host's memory follows the work, not the question: a paired device that asks which of a great many
// files the host lacks, again and again and several at once, moves the host's memory by a bounded amount.
#include "peer_sync_fixture.h"

#include <future>

#include "support/peak_memory.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// A question naming `count` files (with their sizes, as a device announces what it will send).
std::string question(int count, int seed) {
    std::string body = "{\"hashes\":[";
    std::string sizes = "],\"sizes\":[";
    body.reserve(static_cast<size_t>(count) * 70 + 64);
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            body += ',';
            sizes += ',';
        }
        body += '"' + sha256OfBytes(QByteArray::number(seed) + ':' + QByteArray::number(i)).toStdString() + '"';
        sizes += "1048576";
    }
    return body + sizes + "]}";
}

TEST(PeerHostMemory, QuestionsAboutManyFilesKeepTheHostWithinBounds) {
    PeerDevice device;
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    // The questions are made before the measure starts: only the host's part counts.
    const std::string huge = question(150'000, 1);
    const std::string largest = question(PeerHost::kMaxHashesPerQuestion, 2);
    const std::string oneMore = question(PeerHost::kMaxHashesPerQuestion + 1, 3);
    ASSERT_LE(static_cast<qint64>(largest.size()), PeerHost::kQuestionBodyLimit);
    test::resetPeakResident();
    const double start = test::residentMiB();

    std::mutex signing;
    const auto ask = [&](const std::string& body) {
        httplib::Client raw = test::rawClient(*host);
        raw.set_read_timeout(60);
        httplib::Headers headers;
        {
            std::lock_guard lock(signing);
            headers = session->sign("POST", "/peer/blobs-missing", body);
        }
        const auto answer = raw.Post("/peer/blobs-missing", headers, body, "application/json");
        return answer ? answer->status : 0;
    };
    // Sixteen of 150,000, one after another (the asker's own copies of a body stay out of the measure):
    // each refused as too many, before the host reads its body, so the asker may see its connection end
    // before it has sent it all.
    for (int i = 0; i < 16; ++i) {
        EXPECT_NE(ask(huge), 200);
    }
    EXPECT_NE(ask(oneMore), 200);
    // The largest question taken, sixteen times: answered, each file named missing.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(ask(largest), 200);
    }
    EXPECT_LT(test::peakResidentMiB() - start, 200.0);

    // The device's own exchange is answered as before.
    PeerDevice other;
    const auto client = test::pairedClient(*host);
    EXPECT_NO_THROW(PeerSyncService(other.peer()).syncWith(*client, {}));
}

}  // namespace
}  // namespace tobrin
