// What an exchange would change in the rows held here is counted before it is written, whatever the
// change: a document brought back from its deletion, a file replaced, a reference, a status, a number. Past
// the bound the user is asked, and a "no" leaves everything as it was. A row that names no organisation, or
// another one, never reaches the rows held here.
#include "peer_sync_fixture.h"

namespace tobrin {
namespace {

using test::PeerDevice;

constexpr int kDocuments = 25;
const QString kLater = QStringLiteral("2026-04-01T10:00:00.000");

QString documentId(int i) {
    return QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
}

// The same documents on both devices, each with a photo and a signature.
void sameDocuments(PeerDevice& here, PeerDevice& there) {
    for (PeerDevice* device : {&here, &there}) {
        for (int i = 0; i < kDocuments; ++i) {
            device->document(documentId(i));
            device->photo(documentId(i), QStringLiteral("p%1").arg(i), test::bytesOf(i));
            test::insertRow(*device->db(), "signatures",
                            {{"id", QStringLiteral("s%1").arg(i)},
                             {"document_id", documentId(i)},
                             {"person_name", "Иванов"},
                             {"content_hash", sha256OfBytes(test::bytesOf(100 + i))},
                             {"org_id", test::kPeerOrg},
                             {"created_at", "2026-03-01T10:00:00.000"},
                             {"updated_at", "2026-03-01T10:00:00.000"},
                             {"dirty", 0}});
        }
        device->db()->execute(QStringLiteral("UPDATE documents SET client_id = 'c1'"));
        test::alignBuiltInRows(*device->db());
    }
}

struct Change {
    const char* name;
    // What the other device holds, later dated, in every document; what this device holds first.
    std::string there;
    const char* here;
    // A value read here that tells whether the change was written: before and after.
    const char* probe;
    const char* before;
    const char* after;
};

const Change kChanges[] = {
    {"a number", "UPDATE documents SET document_number = '999', updated_at = '2026-04-01T10:00:00.000'", "",
     "SELECT document_number FROM documents WHERE id = 'd03'", "1", "999"},
    {"a status", "UPDATE documents SET status = 'approved', updated_at = '2026-04-01T10:00:00.000'", "",
     "SELECT status FROM documents WHERE id = 'd03'", "draft", "approved"},
    {"a client", "UPDATE documents SET client_id = 'c2', updated_at = '2026-04-01T10:00:00.000'", "",
     "SELECT client_id FROM documents WHERE id = 'd03'", "c1", "c2"},
    {"a language", "UPDATE documents SET language = 'en', updated_at = '2026-04-01T10:00:00.000'", "",
     "SELECT language FROM documents WHERE id = 'd03'", "ru", "en"},
    {"every photo pointed at one forged image",
     "UPDATE document_photos SET content_hash = '" + std::string(64, 'f').append("'") +
         ", updated_at = '2026-04-01T10:00:00.000'",
     "", "SELECT content_hash FROM document_photos WHERE id = 'p3'", "", "ffff"},
    {"every signature pointed at one forged image",
     "UPDATE signatures SET content_hash = '" + std::string(64, 'f').append("'") +
         ", updated_at = '2026-04-01T10:00:00.000'",
     "", "SELECT substr(content_hash, 1, 4) FROM signatures WHERE id = 's3'", "", "ffff"},
    {"deleted documents brought back", "UPDATE documents SET updated_at = '2026-04-01T10:00:00.000'",
     "UPDATE documents SET deleted_at = '2026-03-15T10:00:00.000'",
     "SELECT COALESCE(deleted_at, 'live') FROM documents WHERE id = 'd03'", "2026-03-15T10:00:00.000", "live"},
};

// Every document here changed by the other device: asked with the count of those documents; a no stops the
// exchange with nothing of it written, a yes writes it.
TEST(PeerChangesAsked, EveryKindOfChangeOfHeldRowsIsAskedBeforeItIsWritten) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        for (const bool confirm : {false, true}) {
            SCOPED_TRACE(confirm ? "yes" : "no");
            PeerDevice here;
            PeerDevice there;
            sameDocuments(here, there);
            there.db()->execute(QString::fromStdString(change.there));
            if (*change.here != '\0') {
                here.db()->execute(QString::fromUtf8(change.here));
            }
            const QString probe = QString::fromUtf8(change.probe);
            const QString before = here.db()->queryValue(probe).toText();
            if (*change.before != '\0') {
                ASSERT_EQ(before, QString::fromUtf8(change.before));
            }
            auto host = there.host();
            const auto client = test::pairedClient(*host);
            std::optional<PeerLosses> asked;
            const auto answer = [&](const PeerLosses& losses) {
                asked = losses;
                return confirm;
            };
            if (confirm) {
                EXPECT_NO_THROW(PeerSyncService(here.peer()).syncWith(*client, {}, answer));
                EXPECT_TRUE(here.db()->queryValue(probe).toText().startsWith(QString::fromUtf8(change.after)));
            } else {
                EXPECT_THROW(PeerSyncService(here.peer()).syncWith(*client, {}, answer), PeerDeletionsRefused);
                EXPECT_EQ(here.db()->queryValue(probe).toText(), before);
                EXPECT_EQ(here.count("SELECT COUNT(*) FROM sync_outbox"), 0);
            }
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->replaced, kDocuments);
        }
    }
}

// A new pair of devices changes up to twenty documents in one exchange unasked, whatever share of the
// documents here that is; twenty-one are asked about.
TEST(PeerChangesAsked, ANewPairChangesTwentyDocumentsUnasked) {
    for (const int changed : {20, 21}) {
        SCOPED_TRACE(changed);
        PeerDevice here;
        PeerDevice there;
        sameDocuments(here, there);
        there.db()->execute(QStringLiteral("UPDATE documents SET status = 'approved', updated_at = ? WHERE id < ?"),
                            {kLater, documentId(changed)});
        auto host = there.host();
        const auto client = test::pairedClient(*host);
        int questions = 0;
        const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(*client, {}, [&](const PeerLosses&) {
            ++questions;
            return true;
        });
        EXPECT_EQ(questions, changed > 20 ? 1 : 0);
        EXPECT_EQ(summary.rowsIn, changed);
    }
}

// A paired device sends a company row with the id of the company here and no organisation, or another
// one: it is refused, the company keeps its name and its organisation. Naming this organisation, the same
// change is written.
TEST(PeerChangesAsked, ACompanyRowThatNamesNoOrganisationOrAnotherIsRefused) {
    PeerDevice device;
    test::insertRow(*device.db(), "companies",
                    {{"id", "co-x"},
                     {"name", "ООО Север"},
                     {"org_id", test::kPeerOrg},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    const auto companyRow = [](const std::optional<Json>& org, const char* at) {
        Json data{{"id", "co-x"}, {"name", "Чужая"}, {"created_at", "2026-03-01T10:00:00.000"},
                  {"updated_at", at}, {"deleted_at", nullptr}};
        if (org) {
            data["org_id"] = *org;
        }
        return Json{{"table", "companies"}, {"id", "co-x"}, {"updated_at", at}, {"rev", 2},
                    {"server_rev", nullptr}, {"dirty", true}, {"data", data}};
    };
    const struct {
        const char* name;
        std::optional<Json> org;
    } refused[] = {
        {"no organisation", std::nullopt},
        {"null", Json(nullptr)},
        {"the mark of no organisation yet", Json("local-default")},
        {"another organisation", Json("org-2")},
        {"a number", Json(1)},
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.name);
        const auto answer = session->post(
            raw, "/peer/apply", Json{{"rows", Json::array({companyRow(entry.org, "2026-04-01T10:00:00.000")})}}.dump());
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        EXPECT_EQ(Json::parse(answer->body)["applied"], 0);
        EXPECT_EQ(device.db()->queryValue("SELECT name FROM companies WHERE id = 'co-x'").toText(),
                  QStringLiteral("ООО Север"));
        EXPECT_EQ(device.db()->queryValue("SELECT org_id FROM companies WHERE id = 'co-x'").toText(), test::kPeerOrg);
    }
    const auto answer = session->post(
        raw, "/peer/apply",
        Json{{"rows", Json::array({companyRow(Json(test::kPeerOrg.toStdString()), "2026-04-01T10:00:00.000")})}}
            .dump());
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json::parse(answer->body)["applied"], 1);
    EXPECT_EQ(device.db()->queryValue("SELECT name FROM companies WHERE id = 'co-x'").toText(), QStringLiteral("Чужая"));
}

// Rows made before a device joined its organisation travel naming it, and are taken on the other side.
TEST(PeerChangesAsked, RowsWithoutAnOrganisationHereTravelNamingIt) {
    PeerDevice here;
    PeerDevice there;
    there.clients(3, QStringLiteral("n"));  // org_id NULL
    there.db()->execute(QStringLiteral("UPDATE clients SET org_id = 'local-default' WHERE id = 'n-00000'"));
    auto host = there.host();
    const auto client = test::pairedClient(*host);
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(*client, {});
    EXPECT_EQ(summary.rowsIn, 3);
    EXPECT_EQ(here.count("SELECT COUNT(*) FROM clients WHERE id LIKE 'n-%' AND org_id = 'org-1'"), 3);
}

}  // namespace
}  // namespace tobrin
