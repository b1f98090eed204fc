// The sync wire records read from the server's JSON: defaults, type errors, validated-only keys, and the
// strict parse of integers.

#include <gtest/gtest.h>

#include <functional>

#include "core/app_error.h"
#include "features/sync/data/wire_json.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {
namespace {

Json parse(const char* text) {
    return parseWireJson(QByteArray(text));
}

TEST(SyncDtos, AuthSessionWithOnlyTheTokenHasNoCompanyAndEmptyLists) {
    // The token is the only required key. Missing optional texts must be empty optionals, not "",
    // so callers can tell an absent company from a blank one; a missing flag is false and missing
    // lists are empty.
    const AuthSession session = AuthSession::fromJson(parse(R"({"access_token":"t"})"));
    EXPECT_EQ(session.accessToken, "t");
    EXPECT_FALSE(session.userId);
    EXPECT_FALSE(session.orgId);
    EXPECT_FALSE(session.deviceId);
    EXPECT_FALSE(session.mustChangePassword);
    EXPECT_TRUE(session.companies.isEmpty());
    EXPECT_TRUE(session.pending.isEmpty());
    EXPECT_FALSE(session.hasCompany());
}

TEST(SyncDtos, ReadersAcceptAndRefuseByTheirTypes) {
    struct Case {
        const char* name;
        // std::function lets readers of different record types share one table. The lambdas drop
        // the record they read, since only whether reading throws is tested here.
        std::function<void(const Json&)> read;
        const char* json;
        bool reads;
    };
    const auto session = [](const Json& j) { AuthSession::fromJson(j); };
    const auto company = [](const Json& j) { CompanySummary::fromJson(j); };
    const auto pull = [](const Json& j) { PullResponse::fromJson(j); };
    const auto push = [](const Json& j) { PushResult::fromJson(j); };
    const auto pending = [](const Json& j) { PendingMembership::fromJson(j); };
    const auto account = [](const Json& j) { AccountInfo::fromJson(j); };
    const auto signup = [](const Json& j) { SignupResponse::fromJson(j); };
    const auto review = [](const Json& j) { PendingReviewDocument::fromJson(j); };
    // The rules behind the rows: a null flag counts as absent and reads, but a text such as "yes"
    // is never converted. A whole number written as a real, 12.0, is no cursor, while
    // 9223372036854775807, the largest signed 64-bit value, still is. One bad element fails the
    // whole record, as with "companies":["x"]. A pulled row must be an object whose values are
    // neither objects nor lists.
    const Case cases[] = {
        {"must_change null", session, R"({"access_token":"t","must_change_password":null})", true},
        {"must_change text", session, R"({"access_token":"t","must_change_password":"yes"})", false},
        {"token missing", session, R"({"user_id":"u"})", false},
        {"token a number", session, R"({"access_token":5})", false},
        {"account_id validated", session, R"({"access_token":"t","account_id":7})", false},
        {"companies not a list", session, R"({"access_token":"t","companies":{}})", false},
        {"company element not an object", session, R"({"access_token":"t","companies":["x"]})", false},
        {"company role a number", company, R"({"org_id":"o","name":"n","role":5})", false},
        {"company has_logo text", company, R"({"org_id":"o","name":"n","has_logo":"no"})", false},
        {"company fns_status text", company, R"({"org_id":"o","name":"n","fns_status":"ok","has_logo":true})",
         true},
        {"company without name", company, R"({"org_id":"o"})", false},
        {"pull without has_more", pull, R"({"changes":[],"next_cursor":1})", false},
        {"pull cursor 12.0", pull, R"({"changes":[],"next_cursor":12.0,"has_more":false})", false},
        {"pull cursor 2^63-1", pull, R"({"changes":[],"next_cursor":9223372036854775807,"has_more":false})",
         true},
        {"pull change data a list", pull,
         R"({"changes":[{"table":"clients","server_rev":1,"data":[]}],"next_cursor":1,"has_more":false})",
         false},
        {"pull change nested object", pull,
         R"({"changes":[{"table":"clients","server_rev":1,"data":{"id":"a","x":{"y":1}}}],"next_cursor":1,"has_more":false})",
         false},
        {"pull change nested list", pull,
         R"({"changes":[{"table":"clients","server_rev":1,"data":{"id":"a","x":[1]}}],"next_cursor":1,"has_more":false})",
         false},
        {"pull change without data", pull,
         R"({"changes":[{"table":"clients","server_rev":1}],"next_cursor":1,"has_more":false})", false},
        {"push result without server_rev", push, R"({"table":"t","id":"i","status":"ok"})", false},
        {"push result number text", push,
         R"({"table":"t","id":"i","status":"ok","server_rev":1,"server_document_number":5})", false},
        {"pending without org_id", pending, R"({"name":"n"})", false},
        {"account without email", account, R"({"account_id":"a"})", false},
        {"account email_verified text", account, R"({"account_id":"a","email":"e","email_verified":"y"})",
         false},
        {"signup email_sent null", signup, R"({"account_id":"a","email_sent":null})", true},
        {"signup without account", signup, R"({"temp_password":"p"})", false},
        {"review without id", review, R"({"number":"1"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside the expectations, so a FormatError below comes from the reader and not
        // from a broken literal in the table.
        const Json json = parse(c.json);
        if (c.reads) {
            EXPECT_NO_THROW(c.read(json));
        } else {
            EXPECT_THROW(c.read(json), FormatError);
        }
    }
}

TEST(SyncDtos, IntegersPastSixtyFourBitsFailTheParse) {
    // 9223372036854775808 is 2^63, one past the signed range: it would fit an unsigned integer but
    // is refused too. The check applies wherever the number stands, in a nested object or a list
    // as well, and before any reader looks at the keys.
    for (const char* text :
         {R"({"next_cursor":18446744073709551616})", R"({"next_cursor":9223372036854775808})",
          R"({"data":{"id":"a","n":18446744073709551616}})", R"([1, 99999999999999999999999])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseWireJson(QByteArray(text)), FormatError);
    }
    // Reals written as reals still parse, and the smallest 64-bit integer too.
    const Json ok = parse(R"({"a":1.5e300,"b":-9223372036854775808,"c":2.0})");
    EXPECT_TRUE(ok["a"].is_number_float());
    EXPECT_EQ(ok["b"].get<qint64>(), std::numeric_limits<qint64>::min());
}

TEST(SyncDtos, BrokenBodiesFailWithoutQuotingThem) {
    // Empty, cut after the brace, cut inside a text, a broken literal, and a complete object
    // followed by one more character: anything left after the value makes the body invalid.
    for (const char* text : {"", "{", "{\"access_token\":\"secret-token", "nul", "{\"a\":1}x"}) {
        SCOPED_TRACE(text);
        try {
            parseWireJson(QByteArray(text));
            ADD_FAILURE() << "parsed";
        } catch (const FormatError& error) {
            // JSON parsers often quote the last text they read in their error message. The third
            // body ends inside a token, so this line would catch such a quote.
            EXPECT_FALSE(error.message().contains("secret"));
        }
    }
}

TEST(SyncDtos, PushResultCopiesTheServerRowOrNone) {
    // A null server_row reads as no row rather than as a row holding JSON null, so callers can
    // test the optional alone.
    const PushResult none = PushResult::fromJson(
        parse(R"({"table":"clients","id":"a","status":"conflict","server_rev":3,"server_row":null})"));
    EXPECT_TRUE(none.isConflict());
    EXPECT_FALSE(none.serverRow);

    Json json = parse(R"({"table":"documents","id":"a","status":"accepted","server_rev":4,
                          "server_row":{"id":"a","name":"x"},"server_document_number":"DV-2026-000001"})");
    const PushResult result = PushResult::fromJson(json);
    // Changes the source after the record was read. The record must still say "x", which holds
    // only if it owns a copy of the row instead of referring to the parsed answer.
    json["server_row"]["name"] = "changed";
    ASSERT_TRUE(result.serverRow);
    EXPECT_EQ((*result.serverRow)["name"], "x");
    EXPECT_FALSE(result.isConflict());
    EXPECT_EQ(result.serverDocumentNumber, QStringLiteral("DV-2026-000001"));
}

TEST(SyncDtos, PendingReviewDocumentDefaults) {
    const PendingReviewDocument document =
        PendingReviewDocument::fromJson(parse(R"({"id":"d","number":null,"document_type":null})"));
    // Null and missing texts become "". Qt treats a null QString and an empty one as equal, so
    // this comparison alone can't tell them apart, and isNull() is checked as well. updatedAt is
    // different: it stays an empty optional.
    EXPECT_EQ(document.number, "");
    EXPECT_FALSE(document.number.isNull());
    EXPECT_EQ(document.documentType, "");
    EXPECT_FALSE(document.updatedAt);

    const PendingMembership pending =
        PendingMembership::fromJson(parse(R"({"org_id":"o","name":"ООО Ромашка"})"));
    EXPECT_EQ(pending.name, QStringLiteral("ООО Ромашка"));
    EXPECT_EQ(pending.roleLabel, "");
}

TEST(SyncDtos, CompanySummaryReadsItsFields) {
    // The key "unknown" has nested content and is still ignored: the ban on nesting applies to
    // pulled rows, not to keys this reader does not know. "is_manager":null reads as false.
    const CompanySummary company = CompanySummary::fromJson(parse(R"({
        "org_id":"o","name":"N","inn":"1234567894","is_admin":true,"is_manager":null,"role":"admin",
        "role_label":"A","address":"Addr","phone":"P","email":"E","website":"W","brand_primary_color":"#112233",
        "brand_accent_color":"#445566","has_logo":true,"logo_content_hash":"abc","unknown":{"x":[1]}})"));
    EXPECT_EQ(company.orgId, "o");
    EXPECT_EQ(company.inn, QStringLiteral("1234567894"));
    EXPECT_TRUE(company.isAdmin);
    EXPECT_FALSE(company.isManager);
    EXPECT_EQ(company.address, QStringLiteral("Addr"));
    EXPECT_EQ(company.brandAccentColor, QStringLiteral("#445566"));
    EXPECT_EQ(company.logoContentHash, QStringLiteral("abc"));
}

TEST(SyncDtos, PushEventWritesFiveKeysInOrder) {
    // Compared as text, which fixes the key order as well. A missing base revision is written as
    // null, so all five keys are present.
    PushEvent event{"clients", "c1", "upsert", std::nullopt, Json{{"id", "c1"}, {"name", "A"}}};
    EXPECT_EQ(
        toJsonText(event.toJson()),
        R"({"table":"clients","id":"c1","operation":"upsert","base_rev":null,"data":{"id":"c1","name":"A"}})");
    // toJson() works from the current fields on each call, so the revision set here shows up as
    // the number 7.
    event.baseRev = 7;
    EXPECT_EQ(event.toJson()["base_rev"], 7);
}

}  // namespace
}  // namespace tobrin
