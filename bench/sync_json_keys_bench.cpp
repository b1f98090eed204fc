// Reading JSON objects of many keys, as a hostile server, peer or device could send them: the bounded
// builder alone (no key limit, to show it is linear), the same text refused at the limit of keys per
// object by each reader of outside bodies (the server, the sync client, a peer), and nlohmann's own
// ordered reading for comparison (its key look-ups make it quadratic).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <limits>
#include <memory>
#include <string>

#include "core/app_error.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/wire_json.h"
#include "features/sync/peer/domain/peer_protocol.h"
#include "platform/http/http_client.h"
#include "server_bench_main.h"
#include "server_store.h"
#include "sync_server.h"
#include "tobrin/shared/bounded_json.h"

namespace {

using namespace tobrin;

// {"k0":0,"k1":1,...}
std::string manyKeys(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

void BM_BoundedBuilderWithoutLimit(benchmark::State& state) {
    const std::string text = manyKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bounded_json::parse(text, std::numeric_limits<std::size_t>::max()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BoundedBuilderWithoutLimit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OrderedJsonParse(benchmark::State& state) {
    const std::string text = manyKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(text));
    }
}
BENCHMARK(BM_OrderedJsonParse)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SyncClientRefusesManyKeys(benchmark::State& state) {
    const QByteArray text = QByteArray::fromStdString(manyKeys(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(parseWireJson(text));
            state.SkipWithError("not refused");
        } catch (const FormatError&) {
        }
    }
}
BENCHMARK(BM_SyncClientRefusesManyKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PeerRefusesManyKeys(benchmark::State& state) {
    const std::string text = manyKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(parsePeerJson(text, 64));
            state.SkipWithError("not refused");
        } catch (const FormatError&) {
        }
    }
}
BENCHMARK(BM_PeerRefusesManyKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A push whose one row has that many keys, over loopback to the in-process server: the whole answer.
void BM_ServerRefusesManyKeys(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tobrin-json-bench-XXXXXX"));
    server::SyncServer::Options options;
    options.dataDir = dir.path().toStdString();
    options.passwordIterations = 1000;
    server::SyncServer server(options);
    server.start();
    const QString baseUrl = QString::fromStdString(server.baseUrl());
    SyncApiClient anonymous(baseUrl);
    const QString code = QString::fromStdString(server.store().createRegistrationCode());
    anonymous.registerOrganization(code, "bench@example.org", "Bench", "bench-pass-1");
    const QString token = anonymous.login("bench@example.org", "bench-pass-1").accessToken;
    const std::string row = manyKeys(static_cast<int>(state.range(0)));
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(baseUrl + "/sync/push");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}};
    request.body = QByteArray::fromStdString(
        R"({"events":[{"table":"clients","id":"c1","op":"upsert","base_rev":null,"data":)" + row + "}]}");
    const HttpClient http;
    for (auto _ : state) {
        if (http.send(request).status != 422) {
            state.SkipWithError("not refused");
        }
    }
    server.stop();
}
BENCHMARK(BM_ServerRefusesManyKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

TOBRIN_SERVER_BENCHMARK_MAIN();
