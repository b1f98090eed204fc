#include "features/pilot/demo_data_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <vector>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "core/time/clock.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_storage_service.h"
#include "features/documents/data/row_statements.h"

namespace tobrin {

namespace {

// One value per role, wherever the set names that role.
const QString kCompanyPhone = QStringLiteral("+7 900 000-00-01");
const QString kClientPhone = QStringLiteral("+7 900 000-00-02");
const QString kClientContact = QStringLiteral("Иван Петров");
const QString kSpecialist = QStringLiteral("Алексей Смирнов");
const QString kSpecialistPosition = QStringLiteral("Сервисный инженер");
const QString kContactPosition = QStringLiteral("Главный инженер");

const QString kCompany = QStringLiteral("demo-company");
const QString kOrganisationClient = QStringLiteral("demo-client-organization");
const QString kPrivateClient = QStringLiteral("demo-client-private");
const QString kEquipment = QStringLiteral("demo-equipment");
const QString kDefectReport = QStringLiteral("demo-doc-defect-report");
const QString kInspectionAct = QStringLiteral("demo-doc-inspection-act");

// The tables checked by exists(), in order.
const QStringList kGuardedTables = {"companies", "clients", "equipment", "defect_templates", "documents"};
// The tables whose demo rows deleteDemoData removes, in order.
const QStringList kDeletedTables = {"documents", "employees", "equipment",
                                    "clients",   "companies", "defect_templates"};

// A column of one table that names a row of another.
struct Reference {
    QString table;
    QString column;
    QString target;
};

// Every column that may name a demo row (defect templates are named by none).
const std::vector<Reference>& references() {
    static const std::vector<Reference> list = {
        {"documents", "company_id", "companies"},
        {"employees", "company_id", "companies"},
        {"documents", "client_id", "clients"},
        {"documents", "work_order_customer_id", "clients"},
        {"documents", "work_order_owner_id", "clients"},
        {"equipment", "client_id", "clients"},
        {"responsibles", "client_id", "clients"},
        {"documents", "equipment_id", "equipment"},
        {"documents", "employee_id", "employees"},
        {"documents", "work_order_service_mechanic_id", "employees"},
        {"documents", "parent_document_id", "documents"},
    };
    return list;
}

struct Template {
    QString id;
    QString category;
    QString name;
    QString description;
    QString recommendation;
    QString severity;
    QString comment;
};

const Template& hoseTemplate() {
    static const Template value{
        "demo-template-hose",
        QStringLiteral("Механическое повреждение"),
        QStringLiteral("Повреждение гидравлического рукава"),
        QStringLiteral("Повреждение гидравлического рукава в зоне подвижного соединения."),
        QStringLiteral("Заменить рукав, проверить крепления и трассу прокладки."),
        "high",
        QStringLiteral("Требуется замена рукава.")};
    return value;
}

const Template& leakTemplate() {
    static const Template value{"demo-template-leak",
                                QStringLiteral("Течь"),
                                QStringLiteral("Следы подтекания рабочей жидкости"),
                                QStringLiteral("Следы подтекания рабочей жидкости в районе соединения."),
                                QStringLiteral("Проверить фитинг, уплотнение и момент затяжки."),
                                "medium",
                                QStringLiteral("Необходима дополнительная проверка.")};
    return value;
}

QString inList(const QStringList& ids) {
    return QStringLiteral("(") + rowsql::placeholders(ids.size()) + ")";
}

SqlParams params(const QStringList& ids) {
    SqlParams values;
    values.reserve(static_cast<size_t>(ids.size()));
    for (const QString& id : ids) {
        values.emplace_back(id);
    }
    return values;
}

QStringList ids(const std::vector<SqlRow>& rows) {
    QStringList list;
    for (const SqlRow& row : rows) {
        list.append(row.textOr("id", QString()));
    }
    return list;
}

void insertDemoSet(Transaction& tx, const QString& now) {
    const auto insert = [&](const QString& table, RowMap row) {
        if (kDeletedTables.contains(
                table)) {  // the main tables carry the mark; child rows go with their document
            row.set("is_demo", 1);
        }
        row.set("created_at", now);
        row.set("updated_at", now);
        rowsql::insert(tx, table, row);
    };
    insert("companies", {{"id", kCompany},
                         {"name", QStringLiteral("Tobrin Demo Contractor")},
                         {"registration_number", QStringLiteral("7700000000")},
                         {"address", QStringLiteral("Demo address")},
                         {"phone", kCompanyPhone},
                         {"email", QStringLiteral("demo-contractor@tobrin.example")},
                         {"footer_text", QStringLiteral("Tobrin demo document")}});
    insert("clients", {{"id", kOrganisationClient},
                       {"client_type", QStringLiteral("organization")},
                       {"name", QStringLiteral("ООО «Демо Сервис»")},
                       {"inn", QStringLiteral("2900000000")},
                       {"phone", kClientPhone},
                       {"email", QStringLiteral("demo-service@tobrin.example")},
                       {"contact_person", kClientContact},
                       {"comment", QStringLiteral("Демонстрационный клиент для проверки Tobrin")}});
    insert("clients", {{"id", kPrivateClient},
                       {"client_type", QStringLiteral("private_person")},
                       {"name", QStringLiteral("Мария Кузнецова")},
                       {"phone", QStringLiteral("+7 900 000-00-03")},
                       {"email", QStringLiteral("demo-private@tobrin.example")},
                       {"comment", QStringLiteral("Демонстрационный частный клиент")}});
    insert("equipment", {{"id", kEquipment},
                         {"client_id", kOrganisationClient},
                         {"equipment_type", QStringLiteral("Экскаватор")},
                         {"brand", QStringLiteral("Hyundai")},
                         {"model", QStringLiteral("R220")},
                         {"serial_number", QStringLiteral("DEMO-SN-001")},
                         {"state_number", QStringLiteral("А000АА")},
                         {"operating_hours", QStringLiteral("12500")},
                         {"comment", QStringLiteral("Демонстрационная техника")}});
    insert("employees", {{"id", QStringLiteral("demo-employee-mechanic")},
                         {"company_id", kCompany},
                         {"full_name", QStringLiteral("Дмитрий Волков")},
                         {"position", QStringLiteral("Сервисный механик")},
                         {"phone", QStringLiteral("+7 900 000-00-04")},
                         {"is_primary", 1}});
    insert("employees", {{"id", QStringLiteral("demo-employee-specialist")},
                         {"company_id", kCompany},
                         {"full_name", kSpecialist},
                         {"position", kSpecialistPosition},
                         {"phone", kCompanyPhone}});
    for (const Template* item : {&hoseTemplate(), &leakTemplate()}) {
        insert("defect_templates", {{"id", item->id},
                                    {"category", item->category},
                                    {"defect_name", item->name},
                                    {"defect_description", item->description},
                                    {"default_recommendation", item->recommendation},
                                    {"severity", item->severity},
                                    {"is_active", 1},
                                    {"comment", item->comment}});
    }
    const auto document = [&](const QString& id, const QString& type, const QString& number,
                              const QString& conclusion, const RowMap& repairObject) {
        RowMap row{{"id", id},
                   {"document_type", type},
                   {"document_number", number},
                   {"company_id", kCompany},
                   {"client_id", kOrganisationClient},
                   {"equipment_id", kEquipment},
                   {"status", QStringLiteral("draft")},
                   {"language", QStringLiteral("ru")},
                   {"inspection_basis", QStringLiteral("Демонстрационный осмотр перед пилотным тестом")},
                   {"inspection_location", QStringLiteral("Демо-площадка")},
                   {"responsible_person_name", kClientContact},
                   {"responsible_person_position", kContactPosition},
                   {"responsible_person_phone", kClientPhone},
                   {"employee_name", kSpecialist},
                   {"employee_position", kSpecialistPosition},
                   {"employee_phone", kCompanyPhone},
                   {"conclusion", conclusion},
                   {"agreement_status", QStringLiteral("agreed")},
                   {"is_pdf_outdated", 0}};
        for (const auto& [column, value] : repairObject) {
            row.set(column, value);
        }
        insert("documents", row);
    };
    document(kDefectReport, "defect_report", "DEMO-DV-2026-001",
             QStringLiteral("Эксплуатация возможна после устранения выявленных дефектов."),
             {{"repair_object_type", QStringLiteral("hydraulic_cylinder")},
              {"repair_object_name", QStringLiteral("Гидроцилиндр подъема стрелы Hyundai R220")},
              {"repair_object_comment", QStringLiteral("Демонстрационный объект ремонта")}});
    document(kInspectionAct, "inspection_act", "DEMO-IA-2026-001",
             QStringLiteral("Техника требует дополнительной диагностики гидравлической системы."), {});
    int number = 0;
    for (const auto& [id, item] : {std::pair{QStringLiteral("demo-defect-hose"), &hoseTemplate()},
                                   std::pair{QStringLiteral("demo-defect-leak"), &leakTemplate()}}) {
        ++number;
        insert("defects", {{"id", id},
                           {"document_id", kDefectReport},
                           {"number", number},
                           {"sort_order", number},
                           {"category", item->category},
                           {"description", item->description},
                           {"severity", item->severity},
                           {"comment", item->comment},
                           {"recommendation", item->recommendation}});
    }
    insert("inspection_stages",
           {{"id", QStringLiteral("demo-stage-visual")},
            {"document_id", kInspectionAct},
            {"number", 1},
            {"sort_order", 1},
            {"title", QStringLiteral("Внешний осмотр")},
            {"comment", QStringLiteral("Проведен внешний осмотр техники.")},
            {"conclusion", QStringLiteral("Выявлены следы эксплуатации и загрязнения.")}});
    insert("inspection_stages",
           {{"id", QStringLiteral("demo-stage-hydraulic")},
            {"document_id", kInspectionAct},
            {"number", 2},
            {"sort_order", 2},
            {"title", QStringLiteral("Осмотр гидравлической системы")},
            {"comment", QStringLiteral("Проверены видимые элементы гидросистемы.")},
            {"conclusion", QStringLiteral("Есть признаки необходимости дополнительной диагностики.")}});
    for (const QString& documentId : {kDefectReport, kInspectionAct}) {
        insert("signatures", {{"id", documentId + "-demo-contractor-signature"},
                              {"document_id", documentId},
                              {"signature_type", QStringLiteral("contractor")},
                              {"person_name", kSpecialist},
                              {"person_position", kSpecialistPosition}});
        insert("signatures", {{"id", documentId + "-demo-customer-signature"},
                              {"document_id", documentId},
                              {"signature_type", QStringLiteral("customer")},
                              {"person_name", kClientContact},
                              {"person_position", kContactPosition}});
    }
}

// The demo rows that must stay because a live row staying behind names them: rows outside the demo set
// first, then, as kept demo rows stay too, the rows those name. Keyed by table.
QHash<QString, QSet<QString>> keptDemoRows(SqlSession& tx, const QHash<QString, QSet<QString>>& demo) {
    struct Edge {
        QString table;
        QString from;
        QString target;
        QString to;
    };
    std::vector<Edge> edges;
    for (const Reference& reference : references()) {
        // A soft-deleted row is gone for the user: what it names may go too.
        const QString sql =
            QStringLiteral(
                "SELECT id, %1 AS ref FROM %2 WHERE deleted_at IS NULL AND "
                "%1 IN (SELECT id FROM %3 WHERE is_demo = 1)")
                .arg(DatabaseSchema::quoted(reference.column), DatabaseSchema::quoted(reference.table),
                     DatabaseSchema::quoted(reference.target));
        for (const SqlRow& row : tx.query(sql)) {
            edges.push_back({reference.table, row.textOr("id", QString()), reference.target,
                             row.textOr("ref", QString())});
        }
    }
    QHash<QString, QSet<QString>> kept;
    const auto stays = [&](const QString& table, const QString& id) {
        return !demo.value(table).contains(id) || kept.value(table).contains(id);
    };
    // Each pass keeps at least one more row or ends; there are no more passes than edges.
    for (size_t pass = 0; pass <= edges.size(); ++pass) {
        bool changed = false;
        for (const Edge& edge : edges) {
            if (stays(edge.table, edge.from) && !stays(edge.target, edge.to)) {
                kept[edge.target].insert(edge.to);
                qInfo().noquote() << "Demo row kept, a row that stays names it:" << edge.target
                                  << edge.to.left(80) << "named by" << edge.table << edge.from.left(80);
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }
    return kept;
}

// The tables whose rows hang on a document by its `document_id`.
QStringList rowsOfDocumentTables() {
    return childTablesByDocument() + QStringList{"document_photos", "generated_files"};
}

// A demo row the user changed is theirs: the demo set is written without change records, so a row whose
// revision moved (a recorded edit) was changed here, and a live demo document is changed when a row of it
// was (an edited, added or deleted defect, a signature, a photo, a PDF). Returns those rows by table; they
// are handed over (handOver) with what they name.
QHash<QString, QStringList> changedDemoRows(SqlSession& tx) {
    QStringList documentChanged;
    for (const QString& table : rowsOfDocumentTables()) {
        documentChanged << QStringLiteral(
                               "EXISTS (SELECT 1 FROM %1 c WHERE c.document_id = documents.id AND "
                               "(c.rev > 0 OR c.deleted_at IS NOT NULL))")
                               .arg(DatabaseSchema::quoted(table));
    }
    documentChanged << QStringLiteral("(pdf_path IS NOT NULL AND pdf_path <> '')");
    QHash<QString, QStringList> changed;
    for (const QString& table : kDeletedTables) {
        if (table == QLatin1String("companies")) {
            // The application itself marks a company profile active (the only profile after a pull), which
            // is no change of the user's; the demo company stays when a kept row names it.
            continue;
        }
        QString condition = QStringLiteral("rev > 0");
        if (table == QLatin1String("documents")) {
            condition += QStringLiteral(" OR ") + documentChanged.join(QStringLiteral(" OR "));
        }
        const QStringList rows = ids(tx.query(QStringLiteral("SELECT id FROM %1 WHERE is_demo = 1 AND deleted_at IS "
                                                             "NULL AND (%2)")
                                                  .arg(DatabaseSchema::quoted(table), condition)));
        for (const QString& id : rows) {
            qInfo().noquote() << "Demo row changed by the user, kept as theirs:" << table << id.left(80);
        }
        if (!rows.isEmpty()) {
            changed.insert(table, rows);
        }
    }
    return changed;
}

// The fixed ids of the demo set start so; a row handed to the user gets an id of its own instead, so that
// two devices that each keep their demo report never send two documents under one id.
bool isFixedDemoId(const QString& id) { return id.startsWith(QLatin1String("demo-")); }

// A row that changes its id, and the file folders of a document that follow it.
struct NewId {
    QString table;
    QString from;
    QString to;
};

// The columns outside `references()` that name a row of a document's children.
const std::vector<Reference>& childReferences() {
    static const std::vector<Reference> list = {
        {"document_photos", "defect_id", "defects"},
        {"document_photos", "inspection_stage_id", "inspection_stages"},
        {"photo_annotations", "photo_id", "document_photos"},
    };
    return list;
}

// The folders below the documents directory that hold a document's files, by its id.
const QStringList& documentFolderPrefixes() {
    static const QStringList prefixes = {QStringLiteral("tobrin/documents/"), QStringLiteral("documents/"),
                                         QStringLiteral("generated/")};
    return prefixes;
}

// Gives the rows new ids in place: the row itself, every column that names it, and for a document the
// stored paths of its files (the folders move after the rows, see moveDocumentFolders). Foreign keys are
// checked at COMMIT, when every reference has followed.
void applyNewIds(Transaction& tx, const std::vector<NewId>& changes, const AppPaths& paths) {
    if (changes.empty()) {
        return;
    }
    tx.execute(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
    for (const NewId& change : changes) {
        const QString table = DatabaseSchema::quoted(change.table);
        tx.execute(QStringLiteral("UPDATE %1 SET id = ? WHERE id = ?").arg(table), {change.to, change.from});
        tx.execute(QStringLiteral("DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"),
                   {change.table, change.from});
        for (const Reference& reference : references()) {
            if (reference.target == change.table) {
                tx.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %2 = ?")
                               .arg(DatabaseSchema::quoted(reference.table), DatabaseSchema::quoted(reference.column)),
                           {change.to, change.from});
            }
        }
        for (const Reference& reference : childReferences()) {
            if (reference.target == change.table) {
                tx.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %2 = ?")
                               .arg(DatabaseSchema::quoted(reference.table), DatabaseSchema::quoted(reference.column)),
                           {change.to, change.from});
            }
        }
        if (change.table != QLatin1String("documents")) {
            continue;
        }
        for (const QString& child : rowsOfDocumentTables()) {
            tx.execute(QStringLiteral("UPDATE %1 SET document_id = ? WHERE document_id = ?")
                           .arg(DatabaseSchema::quoted(child)),
                       {change.to, change.from});
        }
        // Stored file paths, relative or absolute, move with the folders.
        struct PathColumn {
            const char* table;
            const char* column;
            const char* owner;  // the column holding the document's id
        };
        static const PathColumn kPathColumns[] = {
            {"document_photos", "original_path", "document_id"},
            {"document_photos", "optimized_path", "document_id"},
            {"document_photos", "annotated_path", "document_id"},
            {"signatures", "signature_image_path", "document_id"},
            {"generated_files", "file_path", "document_id"},
            {"documents", "pdf_path", "id"},
        };
        const QString fromSegment = PhotoStorageService::safeSegment(change.from);
        const QString toSegment = PhotoStorageService::safeSegment(change.to);
        for (const QString& prefix : documentFolderPrefixes()) {
            for (const QString& base : {QString(), paths.root() + QLatin1Char('/')}) {
                const QString from = base + prefix + fromSegment + QLatin1Char('/');
                const QString to = base + prefix + toSegment + QLatin1Char('/');
                for (const PathColumn& column : kPathColumns) {
                    tx.execute(QStringLiteral("UPDATE %1 SET %2 = ? || substr(%2, ?) WHERE %3 = ? AND "
                                              "substr(%2, 1, ?) = ?")
                                   .arg(DatabaseSchema::quoted(QString::fromLatin1(column.table)),
                                        DatabaseSchema::quoted(QString::fromLatin1(column.column)),
                                        DatabaseSchema::quoted(QString::fromLatin1(column.owner))),
                               {to, static_cast<qint64>(from.size() + 1), change.to,
                                static_cast<qint64>(from.size()), from});
                }
            }
        }
    }
}

// Moves the file folders of documents that got new ids; on a failure the moved ones go back and
// StateError says which folder could not move.
void moveDocumentFolders(const std::vector<NewId>& changes, const AppPaths& paths, bool back = false) {
    std::vector<std::pair<QString, QString>> moved;
    for (const NewId& change : changes) {
        if (change.table != QLatin1String("documents")) {
            continue;
        }
        for (const QString& prefix : documentFolderPrefixes()) {
            const QString from = paths.root() + QLatin1Char('/') + prefix +
                                 PhotoStorageService::safeSegment(back ? change.to : change.from);
            const QString to = paths.root() + QLatin1Char('/') + prefix +
                               PhotoStorageService::safeSegment(back ? change.from : change.to);
            if (!QFileInfo(from).isDir() || QFileInfo(from).isSymLink() || !paths.isSafelyInside(from, paths.root())) {
                continue;
            }
            if (QFileInfo::exists(to) || !QDir().rename(from, to)) {
                for (auto done = moved.rbegin(); done != moved.rend(); ++done) {
                    QDir().rename(done->second, done->first);
                }
                throw StateError(QStringLiteral("The folder %1 of a kept demo document cannot be moved").arg(from));
            }
            moved.emplace_back(from, to);
        }
    }
}

// Hands demo rows to the user: they lose the mark, rows with a fixed demo id (and the rows of a handed
// document that have one) get ids of their own, and all of them, with the rows of handed documents, are
// queued for synchronisation like any of the user's rows; the company alone stays on this device, marked
// as left behind (CompanyProfileRepository::markKeptFromDemo). Returns the id changes (for the folders).
std::vector<NewId> handOver(Transaction& tx, const ChangeRecorder& recorder,
                            const QHash<QString, QStringList>& rows, const AppPaths& paths,
                            const QString& now) {
    std::vector<NewId> changes;
    QHash<QString, QStringList> queued;  // table -> ids as they end up
    for (const QString& table : kDeletedTables) {
        const QStringList list = rows.value(table);
        if (list.isEmpty()) {
            continue;
        }
        tx.execute(QStringLiteral("UPDATE %1 SET is_demo = 0 WHERE id IN ").arg(DatabaseSchema::quoted(table)) +
                       inList(list),
                   params(list));
        for (const QString& id : list) {
            QString now = id;
            if (isFixedDemoId(id)) {
                now = randomUuidV4();
                changes.push_back({table, id, now});
            }
            queued[table].append(now);
        }
        if (table != QLatin1String("documents")) {
            continue;
        }
        for (const QString& child : rowsOfDocumentTables()) {
            for (const SqlRow& row : tx.query(QStringLiteral("SELECT id FROM %1 WHERE document_id IN ")
                                                      .arg(DatabaseSchema::quoted(child)) +
                                                  inList(list),
                                              params(list))) {
                const QString id = row.text("id");
                if (isFixedDemoId(id)) {
                    changes.push_back({child, id, randomUuidV4()});
                }
            }
        }
    }
    applyNewIds(tx, changes, paths);
    for (const QString& table : kDeletedTables) {
        for (const QString& id : queued.value(table)) {
            if (table == QLatin1String("companies")) {
                // The demo company stays only for what names it: no organisation is sent it, and it is
                // never the device's company until the user edits or chooses it.
                CompanyProfileRepository::markKeptFromDemo(tx, id, now);
                continue;
            }
            recorder.queuePending(tx, table, id, false);
        }
    }
    // The rows of handed documents go with them.
    const QStringList documents = queued.value(QStringLiteral("documents"));
    if (!documents.isEmpty()) {
        for (const QString& child : rowsOfDocumentTables()) {
            for (const SqlRow& row : tx.query(QStringLiteral("SELECT id, deleted_at FROM %1 WHERE document_id IN ")
                                                      .arg(DatabaseSchema::quoted(child)) +
                                                  inList(documents),
                                              params(documents))) {
                recorder.queuePending(tx, child, row.text("id"), !row.isNull("deleted_at"));
            }
        }
        for (const SqlRow& row : tx.query(
                 QStringLiteral("SELECT a.id, a.deleted_at FROM photo_annotations a JOIN document_photos p ON "
                                "p.id = a.photo_id WHERE p.document_id IN ") +
                     inList(documents),
                 params(documents))) {
            recorder.queuePending(tx, QStringLiteral("photo_annotations"), row.text("id"), !row.isNull("deleted_at"));
        }
    }
    return changes;
}

// Deletes the rows of `table` whose `column` holds one of `values`, with their outbox entries.
int deleteRows(Transaction& tx, const QString& table, const QString& column, const QStringList& values) {
    if (values.isEmpty()) {
        return 0;
    }
    const QString where = DatabaseSchema::quoted(column) + QStringLiteral(" IN ") + inList(values);
    SqlParams outboxParams = params(values);
    outboxParams.insert(outboxParams.begin(), SqlValue(table));
    tx.execute(
        QStringLiteral(
            "DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id IN (SELECT id FROM %1 WHERE %2)")
            .arg(DatabaseSchema::quoted(table), where),
        outboxParams);
    return tx.execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(DatabaseSchema::quoted(table), where),
                      params(values));
}

}  // namespace

DemoDataService::DemoDataService(AppDatabase& database, const AppPaths& paths, const Clock& clock)
    : database_(database), paths_(paths), clock_(clock) {}

bool DemoDataService::exists() const {
    auto db = database_.instance();
    for (const QString& table : kGuardedTables) {
        if (db->queryValue(QStringLiteral("SELECT COUNT(*) AS count FROM %1 WHERE is_demo = 1")
                               .arg(DatabaseSchema::quoted(table)))
                .toInt64() > 0) {
            return true;
        }
    }
    return false;
}

DemoDataResult DemoDataService::createDemoData() const {
    const QString now = clock_.now().toIsoString();
    // The check and the inserts share one transaction: two creations at once write one set.
    return database_.instance()->transaction([&](Transaction& tx) {
        for (const QString& table : kGuardedTables) {
            if (tx.queryValue(QStringLiteral("SELECT COUNT(*) AS count FROM %1 WHERE is_demo = 1")
                                  .arg(DatabaseSchema::quoted(table)))
                    .toInt64() > 0) {
                return DemoDataResult{};
            }
        }
        insertDemoSet(tx, now);
        return DemoDataResult{true, 2, 6};
    });
}

int DemoDataService::deleteDemoData() const {
    struct Deleted {
        int rows = 0;
        // Per deleted document, its stored PDF paths.
        QList<QPair<QString, QStringList>> documents;
    };
    const ChangeRecorder recorder(clock_);
    std::vector<NewId> newIds;
    bool foldersMoved = false;
    const auto deleteRowsAndHandOver = [&](Transaction& tx) {
        // The rows the user changed, and the demo rows that a row staying behind names (a kept document's
        // client, machine and company; a real act naming the demo company), become the user's.
        QHash<QString, QStringList> handed = changedDemoRows(tx);
        for (auto it = handed.cbegin(); it != handed.cend(); ++it) {
            tx.execute(QStringLiteral("UPDATE %1 SET is_demo = 0 WHERE id IN ").arg(DatabaseSchema::quoted(it.key())) +
                           inList(it.value()),
                       params(it.value()));
        }
        QHash<QString, QSet<QString>> demo;
        for (const QString& table : kDeletedTables) {
            const QStringList rows = ids(tx.query(
                QStringLiteral("SELECT id FROM %1 WHERE is_demo = 1").arg(DatabaseSchema::quoted(table))));
            demo.insert(table, QSet<QString>(rows.begin(), rows.end()));
        }
        const QHash<QString, QSet<QString>> kept = keptDemoRows(tx, demo);
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            QStringList list(it.value().begin(), it.value().end());
            list.sort();
            handed[it.key()].append(list);
        }
        newIds = handOver(tx, recorder, handed, paths_, clock_.now().toIsoString());
        const auto going = [&](const QString& table) {
            QStringList list;
            for (const QString& id : demo.value(table)) {
                if (!kept.value(table).contains(id)) {
                    list.append(id);
                }
            }
            list.sort();
            return list;
        };

        Deleted result;
        const QStringList documents = going("documents");
        if (!documents.isEmpty()) {
            for (const QString& id : documents) {
                QStringList paths;
                const SqlValue pdf =
                    tx.queryValue(QStringLiteral("SELECT pdf_path FROM documents WHERE id = ?"), {id});
                if (!pdf.isNull()) {
                    paths.append(pdf.toText());
                }
                for (const SqlRow& row :
                     tx.query(QStringLiteral("SELECT file_path FROM generated_files WHERE document_id = ?"),
                              {id})) {
                    paths.append(row.textOr("file_path", QString()));
                }
                result.documents.append({id, paths});
            }
            const QStringList photos = ids(tx.query(
                QStringLiteral("SELECT id FROM document_photos WHERE document_id IN ") + inList(documents),
                params(documents)));
            deleteRows(tx, "photo_annotations", "photo_id", photos);
            for (const QString& table : childTablesByDocument()) {
                deleteRows(tx, table, "document_id", documents);
            }
            deleteRows(tx, "document_photos", "document_id", documents);
            deleteRows(tx, "generated_files", "document_id", documents);
        }
        for (const QString& table : kDeletedTables) {
            result.rows += deleteRows(tx, table, "id", going(table));
        }
        // Last, so that a failure before leaves the folders where the rows (rolled back) name them.
        moveDocumentFolders(newIds, paths_);
        foldersMoved = true;
        return result;
    };
    Deleted deleted;
    try {
        deleted = database_.instance()->transaction(deleteRowsAndHandOver);
    } catch (...) {
        if (foldersMoved) {
            // The rows were not written: their files go back where the rows name them.
            try {
                moveDocumentFolders(newIds, paths_, true);
            } catch (const std::exception& error) {
                qWarning().noquote() << errorText(error);
            }
        }
        throw;
    }

    QStringList failed;
    for (const auto& [id, storedPaths] : deleted.documents) {
        if (!removeDocumentFiles(database_, paths_, id, storedPaths)) {
            failed.append(id);
        }
    }
    if (!failed.isEmpty()) {
        throw StateError(
            QStringLiteral("Files of demo documents could not be removed: %1").arg(failed.join(", ")));
    }
    return deleted.rows;
}

}  // namespace tobrin
