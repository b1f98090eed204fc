// The sync API client alone against the local sync server on loopback (in-process, real SQLite file): a
// sync cycle's worth of rows pushed in batches of 25 and pulled back in pages of 500.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "features/sync/data/sync_api_client.h"
#include "server_bench_main.h"
#include "server_store.h"
#include "sync_server.h"

namespace {

using namespace tobrin;

constexpr int kRows = 10000;
// Has to divide kRows: the batch loop always fills a whole batch, so 10,000 rows make exactly 400
// batches, while an uneven size would push rows past kRows and fail the final count.
constexpr int kBatch = 25;

// Members are destroyed in reverse order, so the client goes first, then the server, and the
// folder holding the server's data last.
struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-sync-bench-XXXXXX")};
    std::unique_ptr<server::SyncServer> server;
    std::unique_ptr<SyncApiClient> client;

    Fixture() {
        server::SyncServer::Options options;
        options.dataDir = dir.path().toStdString();
        options.passwordIterations = 1000;
        server = std::make_unique<server::SyncServer>(options);
        server->start();
        const QString baseUrl = QString::fromStdString(server->baseUrl());
        SyncApiClient anonymous(baseUrl);
        // The code comes straight from the in-process server's store; registering with it creates
        // the account whose login yields the token for the measured client.
        const QString code = QString::fromStdString(server->store().createRegistrationCode());
        anonymous.registerOrganization(code, "bench@example.org", "Bench", "bench-pass-1");
        client = std::make_unique<SyncApiClient>(
            baseUrl, anonymous.login("bench@example.org", "bench-pass-1").accessToken);
    }
};

// A client row as the device stores it: every column, local-only ones included.
Json clientRow(const QString& id, int n) {
    return Json{{"id", id.toStdString()},
                {"client_type", "organization"},
                {"name", "ООО Клиент " + std::to_string(n)},
                {"inn", "7707083893"},
                {"address", "г. Москва, ул. Примерная, д. " + std::to_string(n)},
                {"phone", "+7 900 000-00-00"},
                {"email", "client@example.org"},
                {"contact_person", "Иванов Иван"},
                {"comment", nullptr},
                {"is_demo", 0},
                {"created_at", "2026-05-04T09:00:00.000"},
                {"updated_at", "2026-05-04T09:00:00.000"},
                {"org_id", nullptr},
                {"rev", 1},
                {"server_rev", nullptr},
                {"dirty", 1},
                {"deleted_at", nullptr},
                {"last_synced_at", nullptr}};
}

void BM_PushThenPull10000Rows(benchmark::State& state) {
    // One server serves all iterations, so rows from earlier rounds stay in it; the round number
    // in the ids and the starting cursor keep the rounds apart.
    Fixture fixture;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::vector<PushEvent>> batches;
        for (int start = 0; start < kRows; start += kBatch) {
            std::vector<PushEvent> batch;
            for (int i = start; i < start + kBatch; ++i) {
                const QString id = QStringLiteral("r%1-%2").arg(round).arg(i);
                batch.push_back(PushEvent{"clients", id, "upsert", std::nullopt, clientRow(id, i)});
            }
            batches.push_back(std::move(batch));
        }
        // Must be taken before the push: later rounds start pulling here, and a cursor read
        // afterwards would skip the rows just pushed. It relies on a request from far beyond the
        // last change answering with the server's present end.
        const qint64 cursor = fixture.client->pull(1LL << 62).nextCursor;
        state.ResumeTiming();

        const auto pushStart = std::chrono::steady_clock::now();
        for (const auto& batch : batches) {
            benchmark::DoNotOptimize(fixture.client->push(batch));
        }
        // Overwritten each iteration, so the report shows the last round's push; the pull is the
        // rest of the timed part.
        state.counters["push_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushStart).count();
        qint64 next = round == 0 ? 0 : cursor;
        int pulled = 0;
        int pages = 0;
        for (bool more = true; more; ++pages) {
            const PullResponse page = fixture.client->pull(next);
            pulled += static_cast<int>(page.changes.size());
            next = page.nextCursor;
            more = page.hasMore;
        }
        // With pages of 500 this is 400 pushes plus 20 pulls, 420 in all; the untimed cursor
        // request is left out.
        state.counters["requests"] = static_cast<double>(batches.size() + static_cast<size_t>(pages));
        if (pulled != kRows) {
            state.SkipWithError("not every row came back");
        }
        ++round;
    }
}
// Wall time, because the benchmark thread's CPU time would leave out its waits for the server's
// answers.
BENCHMARK(BM_PushThenPull10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TOBRIN_SERVER_BENCHMARK_MAIN()
