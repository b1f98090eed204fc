/*
 * Checks how a photo's marks are stored, replaced, listed and deleted, against a test database.
 * The repository never drops a row: replacing or deleting marks sets deleted_at and leaves an
 * entry in sync_outbox, and new marks become new rows. The tests put rows in with plain SQL where
 * they need content the repository would not write, then act through the repository and look at
 * both tables. Time comes from the test clock and ids from a counter, so results do not depend on
 * the moment of the run.
 */
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/database/database_error.h"
#include "features/documents/data/photo_annotation_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using Element = PhotoAnnotationElement;

const QString kTime = QStringLiteral("2026-03-01T09:00:00.000");

class PhotoAnnotationRepositoryTest : public ::testing::Test {
  protected:
    PhotoAnnotationRepositoryTest()
        : repo(*t.database, t.clock, [this] { return QStringLiteral("id-%1").arg(++nextId); }) {
        // The rows that the marks hang on: the document first, then two photos that refer to it.
        db().execute(
            "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
            "updated_at) "
            "VALUES ('doc', 'defect_report', 'DV-1', 'draft', 'ru', ?, ?)",
            {kTime, kTime});
        for (const char* photo : {"p1", "p2"}) {
            db().execute(
                "INSERT INTO document_photos (id, document_id, created_at, updated_at) VALUES (?, 'doc', ?, "
                "?)",
                {QString(photo), kTime, kTime});
        }
    }

    DatabaseConnection& db() { return *t.connection(); }

    // Goes around the repository, so the JSON may be null or broken and no outbox entry appears.
    // The type column says 'rectangle' whatever the JSON holds.
    void insertAnnotation(const QString& id, const QString& photoId, const SqlValue& json,
                          const QString& createdAt = kTime) {
        db().execute(
            "INSERT INTO photo_annotations (id, photo_id, annotation_type, json_data, created_at, "
            "updated_at) "
            "VALUES (?, ?, 'rectangle', ?, ?, ?)",
            {id, photoId, json, createdAt, createdAt});
    }

    // Returns the first value of a query as an integer, so it also serves to read a single column
    // such as rev.
    qint64 count(const QString& sql, const SqlParams& params = {}) {
        return db().queryValue(sql, params).toInt64();
    }
    // Gives an empty text when the row has no outbox entry, which is how an untouched row is
    // recognised.
    QString outbox(const QString& id) {
        return db()
            .queryValue(
                "SELECT operation FROM sync_outbox WHERE entity_table = 'photo_annotations' AND entity_id = "
                "?",
                {id})
            .toText();
    }

    // Must stay above repo: members are built in the order they are declared, and repo takes its
    // database and clock from here.
    test::TestDatabase t;
    int nextId = 0;
    PhotoAnnotationRepository repo;
};

TEST_F(PhotoAnnotationRepositoryTest, ReplaceSoftDeletesTheOldRowsAndStoresTheNewOnesInOrder) {
    insertAnnotation("old-1", "p1", Element::rectangle("#FF0000", 0.1, 0.1, 0.2, 0.2).toJsonText());
    insertAnnotation("old-2", "p1", Element::rectangle("#FF0000", 0.5, 0.5, 0.2, 0.2).toJsonText());
    insertAnnotation("other", "p2", Element::rectangle("#FF0000", 0.5, 0.5, 0.2, 0.2).toJsonText());

    // Types and positions are mixed on purpose, so a list sorted by either would not match.
    const QList<Element> elements = {
        Element::arrow("#00FF00", {0.9, 0.9}, {0.1, 0.1}),
        Element::rectangle("#0000FF", 0.3, 0.3, 0.4, 0.4, 8),
        Element::arrow("#FF0000", {0.2, 0.8}, {0.6, 0.4}, 2),
    };
    // Moves the clock on before saving, so the new rows are stamped with a later time than the
    // clock started from.
    t.clock.advanceSeconds(60);
    repo.replaceElements("p1", elements);

    for (const char* id : {"old-1", "old-2"}) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM photo_annotations WHERE id = ? AND deleted_at IS NOT NULL AND "
                        "dirty = 1",
                        {QString(id)}),
                  1)
            << id;
        EXPECT_EQ(outbox(id), "delete");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_annotations WHERE id = 'other' AND deleted_at IS NULL"), 1);

    const QList<PhotoAnnotation> rows = repo.listRows("p1");
    ASSERT_EQ(rows.size(), 3);
    // The three rows carry the same created_at, so their order cannot come from the time alone.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_NE(rows[i].id, "old-1");
        EXPECT_EQ(rows[i].photoId, "p1");
        EXPECT_EQ(rows[i].annotationType, photoAnnotationToolName(elements[i].tool()));
        EXPECT_EQ(rows[i].jsonData, elements[i].toJsonText());
        EXPECT_EQ(rows[i].createdAt, t.clock.now());
        EXPECT_EQ(rows[i].updatedAt, t.clock.now());
        EXPECT_EQ(outbox(rows[i].id), "upsert");
    }
    EXPECT_EQ(repo.listElements("p1"), elements);
    EXPECT_EQ(repo.listElements("p2").size(), 1);

    // Saving the same marks again stores new rows and retires the previous ones.
    repo.replaceElements("p1", elements);
    EXPECT_EQ(repo.listElements("p1"), elements);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = 'p1' AND deleted_at IS NULL"),
              3);
    // Two old rows, three from the first save and three from the second make 8; nothing was
    // removed from the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = 'p1'"), 8);
}

TEST_F(PhotoAnnotationRepositoryTest, AFailedReplaceLeavesThePreviousRows) {
    insertAnnotation("old-1", "p1", Element::rectangle("#FF0000", 0.1, 0.1, 0.2, 0.2).toJsonText());
    // SQLite shows a temporary trigger only to the connection that made it, so the repository has
    // to write through the same one as db().
    db().execute(
        "CREATE TEMP TRIGGER refuse_marks BEFORE INSERT ON photo_annotations "
        "WHEN NEW.json_data LIKE '%#BADBAD%' BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // The accepted mark comes first, so the failure strikes when the old row is already retired
    // and one new row is in. All of it must be undone together.
    EXPECT_THROW(repo.replaceElements("p1", {Element::arrow("#00FF00", {0, 0}, {1, 1}),
                                             Element::arrow("#BADBAD", {0, 0}, {1, 1})}),
                 DatabaseError);

    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = 'p1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_annotations WHERE id = 'old-1' AND deleted_at IS NULL"), 1);
    // Zero also covers the "delete" entry for old-1: an entry that outlived the rollback would
    // report a deletion that did not happen.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(repo.listElements("p1").size(), 1);
}

TEST_F(PhotoAnnotationRepositoryTest, RowsThatCannotBeDecodedAreSkipped) {
    const Element good = Element::rectangle("#00FF00", 0.2, 0.2, 0.3, 0.3);
    const Element later = Element::arrow("#0000FF", {0.1, 0.1}, {0.4, 0.4});
    int n = 0;
    // Covers both layers of failure: texts that are no JSON at all, and valid JSON that is not a
    // mark.
    for (const SqlValue& json :
         {SqlValue(nullptr), SqlValue("   "), SqlValue("not json"), SqlValue("[1,2]"),
          SqlValue("\"rectangle\""), SqlValue(R"({"type":"circle","x":0.5})"), SqlValue(R"({"type":7})"),
          SqlValue(R"({"type":"arrow","start":{}})"), SqlValue(R"({"type":"rectangle","color":[255,0,0]})"),
          SqlValue(R"({"type":"rectangle","x":)")}) {
        // The time lies between those of "good" and "later", so the bad rows sit in the middle of
        // the list and must not cut it short.
        insertAnnotation(QStringLiteral("bad-%1").arg(++n), "p1", json, "2026-03-01T09:00:01.000");
    }
    insertAnnotation("good", "p1", good.toJsonText(), "2026-03-01T09:00:00.000");
    insertAnnotation("later", "p1", later.toJsonText(), "2026-03-01T09:00:02.000");
    // The oldest row of all: if deleted rows were listed, it would come first.
    insertAnnotation("gone", "p1", good.toJsonText(), "2026-03-01T08:00:00.000");
    db().execute("UPDATE photo_annotations SET deleted_at = ? WHERE id = 'gone'", {kTime});

    // listRows() returns the bad rows too, 10 + 2 = 12; the skipping happens where rows are turned
    // into elements.
    EXPECT_EQ(repo.listRows("p1").size(), n + 2);
    EXPECT_EQ(repo.listElements("p1"), (QList<Element>{good, later}));
}

TEST_F(PhotoAnnotationRepositoryTest, DeleteForPhotoRetiresOnlyThatPhotosLiveRows) {
    insertAnnotation("a", "p1", Element::rectangle("#FF0000", 0, 0, 1, 1).toJsonText());
    insertAnnotation("b", "p1", Element::rectangle("#FF0000", 0, 0, 1, 1).toJsonText());
    insertAnnotation("c", "p2", Element::rectangle("#FF0000", 0, 0, 1, 1).toJsonText());

    repo.deleteForPhoto("p1");
    repo.deleteForPhoto("p1");  // nothing live is left: no second deletion

    EXPECT_TRUE(repo.listRows("p1").isEmpty());
    EXPECT_EQ(repo.listRows("p2").size(), 1);
    EXPECT_EQ(outbox("a"), "delete");
    EXPECT_EQ(outbox("b"), "delete");
    EXPECT_EQ(outbox("c"), "");
    // Row c was inserted the same way and never touched, so it shows the starting rev. Exactly one
    // more for a proves that the second call did not count as another change.
    EXPECT_EQ(count("SELECT rev FROM photo_annotations WHERE id = 'a'"),
              count("SELECT rev FROM photo_annotations WHERE id = 'c'") + 1);
}

}  // namespace
}  // namespace tobrin
