/*
 * Tests the update check from the comparison of two versions up to the provider that holds the
 * result for the screens. The UpdateCheckerStub tests serve a manifest from a stub server on this
 * computer, run a check against it and compare the returned UpdateStatus. Unreadable answers, a
 * time-out and a refused connection end in the same unread status, which carries the running
 * version, whereas a failure to read that version is thrown to the caller. The last test drives
 * the provider through read and invalidate and counts the requests that reach the stub.
 */
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include "core/app_error.h"
#include "features/pilot/update_checker.h"
#include "features/pilot/update_status_provider.h"
#include "support/stub_http_server.h"
#include "support/test_wait.h"

namespace tobrin::test {
namespace {

// The path the checker appends to the website's address; stub replies and request counts are keyed
// by it.
const std::string kManifest = "/download/latest.json";

TEST(CompareVersions, ReadsSegmentsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.10", -1},      // numeric, not text order
        {"1.2", "1.2.0", 0},          // a missing segment is 0
        {"1.2.0+45", "1.2.0+46", 0},  // the build suffix is ignored
        {"1.3.0-beta", "1.3.0", 0},   // "0-beta" reads as 0
        {"x2.0", "1.9", 1},           // "x2" reads as 2
        {" 2.0 ", "2", 0},            // trimmed
        {"", "0.0.1", -1},
        {"abc", "0", 0},                          // no digits: 0
        {"1.99999999999999999999999", "1.0", 0},  // digits that overflow read as 0
        {"10.0.0", "9.9.9", 1},
    };
    for (const Case& c : cases) {
        const int result = compareVersions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since its size varies: -7 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    // The value is the difference of the first differing segments.
    EXPECT_EQ(compareVersions("1.5.0", "1.2.9"), 3);
    // 3 - 10 = -7 from the third segment, the first two being equal. In the line above, 5 - 2 = 3
    // settles it and the last segments, 0 and 9, are not looked at.
    EXPECT_EQ(compareVersions("1.2.3", "1.2.10"), -7);
}

TEST(UpdateStatus, UpdateAvailableOnlyForANewerNamedVersion) {
    // An unread status names no latest version. Only latestVersion changes from here on, so the
    // answers follow from comparing it with the running 1.2.3.
    UpdateStatus status = UpdateStatus::unread("1.2.3");
    EXPECT_FALSE(status.updateAvailable());
    status.latestVersion = "1.2.3";
    EXPECT_FALSE(status.updateAvailable());
    status.latestVersion = "1.2.2";
    EXPECT_FALSE(status.updateAvailable());
    status.latestVersion = "1.2.4";
    EXPECT_TRUE(status.updateAvailable());
}

TEST(UpdateChecker, DefaultsAreTheBuildsSiteEightSecondsAndOneMegabyte) {
    // Only the options are looked at; no check runs, so the real site is not contacted.
    const UpdateChecker checker([] { return QStringLiteral("1.0.0"); });
    EXPECT_EQ(checker.options().websiteUrl, QStringLiteral(TOBRIN_WEBSITE_URL));
    EXPECT_EQ(checker.options().timeout, std::chrono::seconds(8));
    // 1 << 20 is 1,048,576 bytes.
    EXPECT_EQ(checker.options().maxManifestBytes, 1 << 20);
    EXPECT_EQ(checker.manifestUrl(), QStringLiteral(TOBRIN_WEBSITE_URL) + "/download/latest.json");
}

class UpdateCheckerStub : public ::testing::Test {
  protected:
    // Each call builds a new checker that takes 1.2.3 as the running version, so the manifests in
    // these tests are newer or older relative to that.
    UpdateChecker checker(std::chrono::milliseconds timeout = std::chrono::seconds(8)) const {
        UpdateChecker::Options options;
        options.websiteUrl = stub.baseUrl() + "/";  // a trailing slash is dropped
        options.timeout = timeout;
        return UpdateChecker([] { return QStringLiteral("1.2.3"); }, options);
    }

    // Replaces the stub's reply before checking with a new checker, so the cases of a loop do not
    // influence one another.
    UpdateStatus checkWith(StubHttpServer::Reply reply) {
        stub.setReply(kManifest, std::move(reply));
        return checker().check();
    }

    StubHttpServer stub;
};

TEST_F(UpdateCheckerStub, ANewerVersionWithNotesAndPage) {
    // The macos entry has the higher version, so a check that took the wrong platform would show
    // 9.0.0. The key "other" is unknown and must not spoil the reading. Like the other manifests
    // here, this expects the tests to run on Linux.
    const UpdateStatus status = checkWith(
        {200, R"({"platforms":{"macos":{"version":"9.0.0"},"linux":{"version":"1.3.0"}},)"
              R"("notes":"Faster PDFs","page":"https://tobrin.example/download/linux","other":[1]})"});
    EXPECT_TRUE(status.manifestRead);
    EXPECT_EQ(status.currentVersion, "1.2.3");
    EXPECT_EQ(status.latestVersion, std::optional<QString>("1.3.0"));
    EXPECT_EQ(status.notes, "Faster PDFs");
    EXPECT_EQ(status.page, "https://tobrin.example/download/linux");
    EXPECT_TRUE(status.updateAvailable());
    EXPECT_EQ(stub.requestCount(kManifest), 1);
}

TEST_F(UpdateCheckerStub, ReadManifestsWithoutANewerVersion) {
    // The page a readable manifest leads to when it names none itself.
    const QString defaultPage = stub.baseUrl() + "/download";
    struct Case {
        const char* name;
        std::string body;
        std::optional<QString> latest;
        QString notes;
        QString page;
    };
    const std::vector<Case> cases = {
        {"equal", R"({"platforms":{"linux":{"version":"1.2.3"}}})", QString("1.2.3"), "", defaultPage},
        {"older", R"({"platforms":{"linux":{"version":"1.2.0+7"}},"notes":null})", QString("1.2.0+7"), "",
         defaultPage},
        {"no platforms", R"({"notes":"n"})", std::nullopt, "n", defaultPage},
        {"only another platform", R"({"platforms":{"macos":{"version":"5.0"}}})", std::nullopt, "",
         defaultPage},
        {"platforms not an object", R"({"platforms":[{"version":"5.0"}]})", std::nullopt, "", defaultPage},
        {"null version and page", R"({"platforms":{"linux":{"version":null}},"page":null})", std::nullopt, "",
         defaultPage},
    };
    for (const Case& c : cases) {
        const UpdateStatus status = checkWith({200, c.body});
        // These manifests count as read even when they hold no version for this platform; that
        // sets them apart from the unread status of the next test.
        EXPECT_TRUE(status.manifestRead) << c.name;
        // The version is kept as the manifest writes it, including a build suffix such as "+7".
        EXPECT_EQ(status.latestVersion, c.latest) << c.name;
        EXPECT_EQ(status.notes, c.notes) << c.name;
        EXPECT_EQ(status.page, c.page) << c.name;
        EXPECT_FALSE(status.updateAvailable()) << c.name;
    }
}

TEST_F(UpdateCheckerStub, EveryUnreadableAnswerGivesTheUnreadStatus) {
    // Well-formed JSON with a newer version and a body of over 2 MB, twice the limit, so only its
    // size can be the reason for turning it down.
    std::string big =
        R"({"platforms":{"linux":{"version":"9.0"}},"notes":")" + std::string(2 << 20, 'x') + "\"}";
    struct Case {
        const char* name;
        StubHttpServer::Reply reply;
    };
    // Many of these bodies name version 9.0, so a checker that kept the usable part of a bad
    // manifest would report an update. One field of the wrong type discards the whole manifest,
    // while a null field, as in the test before, merely counts as absent.
    const std::vector<Case> cases = {
        {"404", {404, R"({"platforms":{"linux":{"version":"9.0"}}})"}},
        {"500", {500, "{}"}},
        {"not JSON", {200, "<html>down for maintenance</html>", "text/html"}},
        {"a list", {200, R"([{"platforms":{"linux":{"version":"9.0"}}}])"}},
        {"a string", {200, R"("9.0")"}},
        {"notes a number", {200, R"({"platforms":{"linux":{"version":"9.0"}},"notes":5})"}},
        {"version a number", {200, R"({"platforms":{"linux":{"version":9}}})"}},
        {"page an object", {200, R"({"page":{"url":"https://tobrin.example"}})"}},
        {"page not a web address",
         {200, R"({"platforms":{"linux":{"version":"9.0"}},"page":"file:///etc/passwd"})"}},
        {"2 MB body", {200, big}},
        {"empty body", {200, ""}},
    };
    for (const Case& c : cases) {
        const UpdateStatus status = checkWith(c.reply);
        EXPECT_EQ(status, UpdateStatus::unread("1.2.3")) << c.name;
        // The unread status has no page at all, not even the default download page that a readable
        // manifest gets.
        EXPECT_TRUE(status.page.isEmpty()) << c.name;
        EXPECT_FALSE(status.updateAvailable()) << c.name;
    }
}

TEST_F(UpdateCheckerStub, ABodyJustUnderTheLimitIsRead) {
    const std::string prefix = R"({"platforms":{"linux":{"version":"2.0"}},"notes":")";
    // The 2 taken off are the closing quote and brace, so the whole body comes to exactly 1 << 20
    // bytes. The limit is therefore inclusive: a body of just that size is still read.
    const std::string body = prefix + std::string((1 << 20) - prefix.size() - 2, 'n') + "\"}";
    // Guards the arithmetic above: with a wrong size the test would no longer say anything about
    // the limit.
    ASSERT_EQ(body.size(), size_t{1} << 20);
    const UpdateStatus status = checkWith({200, body});
    EXPECT_TRUE(status.manifestRead);
    EXPECT_TRUE(status.updateAvailable());
}

TEST_F(UpdateCheckerStub, AnAnswerLaterThanTheTimeOutIsNotWaitedFor) {
    // The stub would answer after 9 s; the check gives up at its time-out (shortened here), and the
    // stub's held answer is released when the test ends.
    stub.setReply(kManifest, {200, R"({"platforms":{"linux":{"version":"9.0"}}})", "application/json",
                              std::chrono::seconds(9)});
    const UpdateStatus status = checker(std::chrono::milliseconds(300)).check();
    EXPECT_EQ(status, UpdateStatus::unread("1.2.3"));
}

TEST_F(UpdateCheckerStub, ARefusedConnectionOrAForbiddenAddressGivesTheUnreadStatus) {
    // Built before the stub stops, because the checker takes its address from the running stub.
    const UpdateChecker refused = checker();
    stub.stop();
    EXPECT_EQ(refused.check(), UpdateStatus::unread("1.2.3"));

    // Plain http is sent only to this computer; nothing is asked of another host.
    UpdateChecker::Options options;
    options.websiteUrl = "http://tobrin.example";
    EXPECT_EQ(UpdateChecker([] { return QStringLiteral("1.2.3"); }, options).check(),
              UpdateStatus::unread("1.2.3"));
}

TEST_F(UpdateCheckerStub, AFailureToReadTheRunningVersionIsTheChecks) {
    UpdateChecker::Options options;
    options.websiteUrl = stub.baseUrl();
    const UpdateChecker failing([]() -> QString { throw StateError("no metadata"); }, options);
    EXPECT_THROW(failing.check(), StateError);
    // The running version is read before anything is requested, so a failure there leaves the stub
    // without a single request.
    EXPECT_EQ(stub.requestCount(kManifest), 0);
}

TEST_F(UpdateCheckerStub, TheProviderChecksOnceAndAgainOnlyWhenInvalidated) {
    stub.setReply(kManifest, {200, R"({"platforms":{"linux":{"version":"1.4.0"}}})"});
    // Declared before the provider, so it outlives it.
    const UpdateChecker check = checker();
    UpdateStatusProvider provider(check);
    int changes = 0;
    QObject::connect(&provider, &UpdateStatusProvider::changed, [&] { ++changes; });

    provider.invalidate();  // nothing read yet: nothing runs
    EXPECT_FALSE(provider.isLoading());
    provider.read();
    EXPECT_TRUE(provider.isLoading());
    // A read during a running check joins that check and starts no second one.
    provider.read();
    ASSERT_TRUE(waitUntil([&] { return provider.completedChecks() == 1; }));
    ASSERT_TRUE(provider.status().has_value());
    EXPECT_EQ(provider.status()->latestVersion, std::optional<QString>("1.4.0"));
    provider.read();
    // Covers both extra reads: the one during the check and the one after it, which is answered
    // from the held status.
    EXPECT_EQ(stub.requestCount(kManifest), 1);

    // Invalidated: checked again at once, the old status shown meanwhile.
    stub.setReply(kManifest, {200, R"({"platforms":{"linux":{"version":"1.5.0"}}})"});
    // The new reply has to be set before this call, because invalidating after a read starts the
    // next check at once.
    provider.invalidate();
    EXPECT_TRUE(provider.isLoading());
    EXPECT_EQ(provider.status()->latestVersion, std::optional<QString>("1.4.0"));
    // Waits for the loading to end and not for a status, since the old status is present all
    // along.
    ASSERT_TRUE(waitUntil([&] { return !provider.isLoading(); }));
    EXPECT_EQ(provider.status()->latestVersion, std::optional<QString>("1.5.0"));
    EXPECT_EQ(stub.requestCount(kManifest), 2);
    // A lower bound: two checks have run by now, and further signals would do no harm.
    EXPECT_GE(changes, 4);

    // A failed check holds its error and no status.
    const UpdateChecker failing([]() -> QString { throw StateError("no metadata"); });
    // This checker has the default options, but its version callback throws before any request is
    // made, so the real site is not asked.
    UpdateStatusProvider broken(failing);
    broken.read();
    // A check that fails still counts as completed; otherwise this wait would run out.
    ASSERT_TRUE(waitUntil([&] { return broken.completedChecks() == 1; }));
    EXPECT_FALSE(broken.status().has_value());
    // The error text is the message of the exception thrown by the check.
    EXPECT_EQ(broken.error(), std::optional<QString>("no metadata"));
}

}  // namespace
}  // namespace tobrin::test
