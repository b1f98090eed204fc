// Objects of many keys between peers: a paired device that sends one, and a host that answers with one,
// are refused at the bound of keys per object, in time linear in the body. Nothing is stored.

#include "peer_sync_fixture.h"

#include "tobrin/shared/bounded_json.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// A client row whose data carries `keys` made-up columns besides its own.
std::string rowsBody(int keys) {
    std::string data = R"({"id":"c1","name":"A","client_type":"organization")";
    for (int i = 0; i < keys; ++i) {
        data += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return R"({"rows":[{"table":"clients","id":"c1","rev":1,"data":)" + data + "}}]}";
}

TEST(PeerJsonKeys, AHostRefusesABodyWithAnObjectOfManyKeys) {
    PeerDevice device;
    auto host = device.host();
    httplib::Client raw = test::rawClient(*host);
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    for (const int keys : {300, 20000}) {
        SCOPED_TRACE(keys);
        const auto answer = session->post(raw, "/peer/apply", rowsBody(keys));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_NE(answer->body.find("keys"), std::string::npos) << answer->body.substr(0, 200);
    }
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'c1'"), 0);
    // The session goes on.
    EXPECT_EQ(session->post(raw, "/peer/manifest", "{}")->status, 200);
}

TEST(PeerJsonKeys, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
    const Json parsed = parsePeerJson(R"({"b":1,"a":{"x":1,"x":2},"b":3})", 8);
    EXPECT_EQ(parsed.dump(), R"({"b":3,"a":{"x":2}})");
    // The bound is per object: many objects of few keys are read.
    std::string list = "[";
    for (int i = 0; i < 5000; ++i) {
        list += std::string(i == 0 ? "" : ",") + R"({"id":")" + std::to_string(i) + R"(","n":1})";
    }
    EXPECT_EQ(parsePeerJson(list + "]", 8).size(), 5000U);
}

// An object may hold the bound's number of keys exactly, counted without repeats; one more is refused, by
// the reader of every outside body and by the peer's.
TEST(PeerJsonKeys, AnObjectHoldsTheBoundOfKeysAndNotOneMore) {
    const auto object = [](std::size_t keys, bool repeatFirst) {
        std::string text = "{";
        for (std::size_t i = 0; i < keys; ++i) {
            text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":1";
        }
        return text + (repeatFirst ? ",\"k0\":2}" : "}");
    };
    const std::size_t bound = bounded_json::kMaxKeysPerObject;
    const std::function<Json(const std::string&)> readers[] = {
        [](const std::string& text) { return Json(bounded_json::parse(text)); },
        [](const std::string& text) { return parsePeerJson(text, 8); },
    };
    for (const auto& read : readers) {
        EXPECT_EQ(read(object(bound, false)).size(), bound);
        EXPECT_EQ(read(object(bound, true)).size(), bound);
        EXPECT_ANY_THROW(read(object(bound + 1, false)));
    }
}

}  // namespace
}  // namespace tobrin
