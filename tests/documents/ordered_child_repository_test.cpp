/*
 * Checks the numbered child rows of a document, defects and inspection stages, with one set of
 * tests that runs for both repositories. Defects and Stages give the tests a common save(), text()
 * and table name, and the fixture builds the repository of the chosen kind on top of a
 * DocumentRepository with two documents. Saves, removals and moves go through the repository,
 * after which listed() shows the order and raw SQL shows rev and the sync columns. The rule behind
 * most checks is that a document's live rows are numbered from 1 without gaps.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "document_test_support.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::countRows;
using test::outboxCount;

// Defects and inspection stages behave alike; each case runs for both.
struct Defects {
    using Repository = DefectRepository;
    static constexpr const char* table = "defects";
    // Only the text and the id vary between calls; the other arguments are fixed fillers. Without
    // an id a new row is added, with the id of a live row that row is edited.
    static QString save(Repository& repo, const QString& documentId, const QString& text,
                        const std::optional<QString>& id = std::nullopt) {
        return repo.save(documentId, text, QString("Гидравлика"), std::nullopt, std::nullopt, QString("Заменить"),
                         QString("high"), id);
    }
    static QString text(const Defect& defect) { return defect.description; }
};

struct Stages {
    using Repository = InspectionStageRepository;
    static constexpr const char* table = "inspection_stages";
    static QString save(Repository& repo, const QString& documentId, const QString& text,
                        const std::optional<QString>& id = std::nullopt) {
        return repo.save(documentId, text, std::nullopt, QString("Исправно"), id);
    }
    // A stage carries its text in title, a defect in description; this hides the difference from
    // the shared tests.
    static QString text(const InspectionStage& stage) { return stage.title; }
};

template <typename Kind>
class OrderedChildRepositoryTest : public ::testing::Test {
protected:
    OrderedChildRepositoryTest() : documents(*t.database, t.paths, t.clock), repo(*t.database, documents, t.clock) {
        // The second document exists to show that numbering is kept per document.
        documentId = documents.create(DocumentType::defectReport, std::nullopt);
        otherDocumentId = documents.create(DocumentType::defectReport, std::nullopt);
    }

    DatabaseConnection& db() { return *t.connection(); }
    QString table() const { return QString::fromLatin1(Kind::table); }
    QString save(const QString& text, const std::optional<QString>& id = std::nullopt) {
        // Moves the clock before each save, so successive rows get different times and a test can
        // compare the last one with clock.now().
        t.clock.advanceSeconds(1);
        return Kind::save(repo, documentId, text, id);
    }
    // "text:number:sortOrder" per live row, in list order.
    QStringList listed() const {
        QStringList result;
        for (const auto& row : repo.list(documentId)) {
            // Number and sort order are expected to be equal in every listed row, so the text
            // built below needs to carry just one of them.
            EXPECT_EQ(row.number, row.sortOrder);
            result.append(QStringLiteral("%1:%2").arg(Kind::text(row)).arg(row.number));
        }
        return result;
    }
    QString documentUpdatedAt() {
        return db().queryValue("SELECT updated_at FROM documents WHERE id = ?", {documentId}).toText();
    }

    test::TestDatabase t;
    // Must be declared before repo, which is constructed from it, and after t, which supplies its
    // database and clock.
    DocumentRepository documents;
    typename Kind::Repository repo;
    QString documentId;
    QString otherDocumentId;
};

using Kinds = ::testing::Types<Defects, Stages>;
// Instantiates each TYPED_TEST below once per kind. The base class depends on that type, which is
// why the tests reach its members through `this->`.
TYPED_TEST_SUITE(OrderedChildRepositoryTest, Kinds);

TYPED_TEST(OrderedChildRepositoryTest, NewRowsAreNumberedAtTheEndAndTouchTheDocument) {
    const QString before = this->documentUpdatedAt();
    this->save("a");
    this->save("b");
    const QString third = this->save("c");
    EXPECT_EQ(this->listed(), QStringList({"a:1", "b:2", "c:3"}));
    EXPECT_NE(this->documentUpdatedAt(), before);
    EXPECT_EQ(this->repo.byId(third)->number, 3);
    EXPECT_EQ(this->repo.byId(third)->createdAt, this->t.clock.now());
    EXPECT_EQ(outboxCount(this->db(), this->table(), third), 1);
    // Another document's rows count separately.
    const QString other = TypeParam::save(this->repo, this->otherDocumentId, "x");
    EXPECT_EQ(this->repo.byId(other)->number, 1);
}

TYPED_TEST(OrderedChildRepositoryTest, EditKeepsPlaceCreationTimeAndSyncColumns) {
    this->save("a");
    const QString id = this->save("b");
    const auto created = this->repo.byId(id)->createdAt;
    // Stands in for what a sync would have written. An edit that replaced the whole row instead of
    // updating its own columns would wipe these values.
    this->db().execute(QStringLiteral("UPDATE %1 SET org_id = 'org-1', server_rev = 9, created_by_user_id = 'u7', "
                                      "last_synced_at = '2026-02-01T00:00:00.000' WHERE id = ?")
                           .arg(this->table()),
                       {id});
    this->save("b edited", id);
    const auto edited = *this->repo.byId(id);
    EXPECT_EQ(edited.number, 2);
    EXPECT_EQ(edited.sortOrder, 2);
    EXPECT_EQ(edited.createdAt, created);
    EXPECT_EQ(edited.updatedAt, this->t.clock.now());
    EXPECT_EQ(this->listed(), QStringList({"a:1", "b edited:2"}));
    const auto row = *this->db().queryOne(
        QStringLiteral("SELECT org_id, server_rev, created_by_user_id, last_synced_at, rev FROM %1 WHERE id = ?")
            .arg(this->table()),
        {id});
    EXPECT_EQ(row.text("org_id"), "org-1");
    EXPECT_EQ(row.int64("server_rev"), 9);
    EXPECT_EQ(row.text("created_by_user_id"), "u7");
    EXPECT_EQ(row.text("last_synced_at"), "2026-02-01T00:00:00.000");
    // The direct UPDATE above does not raise rev: saving the new row gives 1 and the edit gives 2.
    EXPECT_EQ(row.int64("rev"), 2);
    EXPECT_EQ(outboxCount(this->db(), this->table(), id), 1);
}

TYPED_TEST(OrderedChildRepositoryTest, DeleteRenumbersTheRest) {
    const QString a = this->save("a");
    const QString b = this->save("b");
    const QString c = this->save("c");
    // Sets the removal apart from the saves, so the new update times below can only come from
    // renumbering.
    this->t.clock.advanceSeconds(10);
    this->repo.remove(this->documentId, b);
    EXPECT_EQ(this->listed(), QStringList({"a:1", "c:2"}));
    EXPECT_EQ(this->repo.byId(b), std::nullopt);
    EXPECT_EQ(test::outboxOperation(this->db(), this->table(), b), "delete");
    // Row a keeps number 1 and still gets a new time and an "upsert", so renumbering writes the
    // rows that remain, not just those whose number shifts.
    for (const QString& id : {a, c}) {
        EXPECT_EQ(this->repo.byId(id)->updatedAt, this->t.clock.now());
        EXPECT_EQ(test::outboxOperation(this->db(), this->table(), id), "upsert");
    }
    // A row deleted elsewhere no longer counts for the next number.
    this->db().execute(QStringLiteral("UPDATE %1 SET deleted_at = '2026-03-02T00:00:00' WHERE id = ?").arg(this->table()),
                       {c});
    this->save("d");
    EXPECT_EQ(this->listed(), QStringList({"a:1", "d:2"}));
}

TYPED_TEST(OrderedChildRepositoryTest, MoveSwapsAndRefusesMovesPastTheEnds) {
    const QString a = this->save("a");
    this->save("b");
    const QString c = this->save("c");
    this->repo.move(this->documentId, a, +1);
    EXPECT_EQ(this->listed(), QStringList({"b:1", "a:2", "c:3"}));
    // A move over two places takes the row out and lets the others close up: b, a, c becomes c, b,
    // a. Exchanging c with b would have given c, a, b.
    this->repo.move(this->documentId, c, -2);
    EXPECT_EQ(this->listed(), QStringList({"c:1", "b:2", "a:3"}));

    // With the clock moved on, a touch of the document would show in updated_at, and the sum of
    // rev below would reveal a write to any child row.
    this->t.clock.advanceSeconds(30);
    const QString touched = this->documentUpdatedAt();
    const qint64 revs = countRows(this->db(), QStringLiteral("SELECT SUM(rev) FROM %1").arg(this->table()));
    this->repo.move(this->documentId, c, -1);
    this->repo.move(this->documentId, a, +1);
    this->repo.move(this->documentId, "unknown", +1);
    // Row a stands at 3, so -7 points before the start. Such a move is dropped, not cut down to
    // the first place.
    this->repo.move(this->documentId, a, -7);
    EXPECT_EQ(this->listed(), QStringList({"c:1", "b:2", "a:3"}));
    EXPECT_EQ(this->documentUpdatedAt(), touched);
    EXPECT_EQ(countRows(this->db(), QStringLiteral("SELECT SUM(rev) FROM %1").arg(this->table())), revs);
}

TYPED_TEST(OrderedChildRepositoryTest, SaveUnderAnIdWithoutALiveRowAddsItAtTheEnd) {
    this->save("a");
    const QString gone = this->save("b");
    this->repo.remove(this->documentId, gone);
    // The id belongs to a removed row. Saving under it brings the row back with the same id but at
    // the end, and its outbox entry turns from "delete" into "upsert".
    const QString given = this->save("again", gone);
    EXPECT_EQ(given, gone);
    // An id that no row has had yet is accepted as given, so a caller may choose the id before the
    // first save.
    this->save("fresh", QString("chosen-id"));
    EXPECT_EQ(this->listed(), QStringList({"a:1", "again:2", "fresh:3"}));
    EXPECT_EQ(test::outboxOperation(this->db(), this->table(), gone), "upsert");
}

}  // namespace
}  // namespace tobrin
