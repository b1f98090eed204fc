#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace tobrin {

class SqlSession;

// Creation, upgrade and self-repair of the database schema, as the building blocks AppDatabase runs
// while it opens the file. Every table and column name comes from DatabaseSchema; each added column
// goes through addColumn, so nothing is added twice and nothing is ever dropped. All operations run on
// the session they are given: creation and upgrade on the open exclusive transaction, verification
// outside any transaction (each statement commits by itself).
class SchemaMigrator {
public:
    // `now` is the local time text used for seeded rows and for generated_files.updated_at.
    SchemaMigrator(SqlSession& session, QString now);

    // The whole schema of a new (empty) file.
    void createSchema();
    // Every upgrade step whose bound is above `oldVersion`, in their fixed order.
    void upgradeSchema(int oldVersion);
    // The repair that runs on every open. The structural checks (tables, columns, indexes, triggers) run
    // unless the file's mark shows that a build with the same schema code checked it and its schema has
    // not changed since (see checkedBefore()); the repairs of rows always run. True when the structural
    // checks ran (and the mark was written). The mark names the build by a hash of the schema's sources
    // (app/CMakeLists.txt: this file's source, the schema's and the PDF-currency triggers', with every
    // project header they include and the source beside it): code that decides a table, a column, an index
    // or a trigger must be reachable from them that way, or be added there.
    bool verifySchema();
    // Whether the file's mark names this build's schema code and the file's present schema cookie.
    bool checkedBefore();

    // The bounds of the upgrade steps in the order they run (2..24, then 30 down to 25).
    static const std::vector<int>& upgradeOrder();
    // One upgrade step, named by its bound.
    void runUpgradeStep(int bound);

    // Building blocks.
    bool tableExists(const QString& table);
    QStringList columnNames(const QString& table);
    void addColumn(const QString& table, const QString& definition);
    // UPDATE `table` SET `assignments` WHERE `condition`, run only when a row meets the condition: preparing
    // an UPDATE compiles the programs of the table's triggers, far dearer than the look that finds, at most
    // opens, nothing to repair.
    void repairWhere(const QString& table, const QString& assignments, const QString& condition);
    void createTable(const QString& table, bool withForeignKeys = true);
    void createWorkOrderTables();
    void createPhotoAnnotationsTable();
    void createClosedTestingTables();
    void createEmployeesTable();
    void addEmployeeManagementColumns();
    void createResponsiblesTable();
    void createDefectCategoriesTable();
    void createRepairObjectTypesTable();
    void createPartsTable();
    void createSyncTables();
    void moveSyncBookkeepingOutOfSettings();
    void addPartyReferenceDocumentColumns();
    void addDocumentLineageColumn();
    void addWorkOrderDocumentColumns();
    void addWorkOrderContactPhoneColumns();
    void addWorkOrderServiceMechanicColumns();
    void addWorkCompletionDocumentColumns();
    void addActDocumentColumns();
    void addMaterialPartLinkColumn();
    void addCompanyBrandingColumns();
    void addSyncColumns();
    // The repairs of rows that the checks above make after adding their columns; the open runs them alone
    // when it skips the structural checks.
    void repairCompanyBrandingRows();
    void repairSyncRows(const QStringList& existingSynchronisedTables);
    void insertBuiltinRepairObjectTypes();
    void repairRows();
    void seedBuiltinRepairObjectTypes();
    // Built-in rows that no user changed count as unchanged: a pull then applies another device's rename
    // or deletion of them. A built-in row becomes changed (and queued) only through an edit.
    void markUntouchedSeedsClean();
    void moveGeneralPhotoCommentToDocument();
    void createIndexes();

private:
    // After a full check: the mark that lets later opens skip it (written only when it changed).
    void recordFullCheck();

    void addColumns(const QString& table, const QStringList& definitions);
    void addTextColumns(const QString& table, const QStringList& names);

    SqlSession& session_;
    QString now_;
    // The columns of each table as this migrator has read or changed them: every open checks a few hundred
    // columns, and reading a table's list once instead of once per column keeps that off the start's path.
    // Only addColumn() and createTable() change a table's columns.
    std::map<QString, QStringList> columns_;
};

}  // namespace tobrin
