/*
 * Prepares database files in the state of an older schema version and alters such files directly.
 * A file begins with the first version's tables and a few linked rows, then passes through
 * SchemaMigrator's own upgrade steps until it reaches the wanted version. Each function opens its
 * own connection to the path, does its work in one callback and closes the connection, so calls
 * share nothing but the file.
 */
#include "legacy_files.h"

#include <stdexcept>

#include "core/database/database_connection.h"
#include "core/database/schema_migrator.h"

namespace tobrin::test {

namespace {

// The tables of the first schema version: the schema of today less everything an upgrade step adds.
const char* kFirstVersion = R"sql(
CREATE TABLE companies (id TEXT PRIMARY KEY, name TEXT NOT NULL, registration_number TEXT, address TEXT,
  phone TEXT, email TEXT, website TEXT, logo_path TEXT, primary_color TEXT, secondary_color TEXT,
  header_color TEXT, table_line_color TEXT, footer_text TEXT, document_number_template TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE clients (id TEXT PRIMARY KEY, client_type TEXT, name TEXT NOT NULL, inn TEXT, address TEXT,
  phone TEXT, email TEXT, contact_person TEXT, contact_position TEXT, comment TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE equipment (id TEXT PRIMARY KEY, client_id TEXT, equipment_type TEXT, brand TEXT, model TEXT,
  vin TEXT, chassis_number TEXT, serial_number TEXT, state_number TEXT, inventory_number TEXT,
  operating_hours TEXT, comment TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE defect_templates (id TEXT PRIMARY KEY, category TEXT, defect_name TEXT NOT NULL,
  defect_description TEXT, default_recommendation TEXT, severity TEXT, object_group TEXT,
  is_active INTEGER NOT NULL DEFAULT 1, comment TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE documents (id TEXT PRIMARY KEY, document_type TEXT NOT NULL, document_number TEXT NOT NULL,
  company_id TEXT, client_id TEXT, equipment_id TEXT, status TEXT NOT NULL, language TEXT NOT NULL,
  inspection_basis TEXT, inspection_location TEXT, responsible_person_name TEXT,
  responsible_person_position TEXT, responsible_person_phone TEXT, employee_name TEXT, employee_position TEXT,
  employee_phone TEXT, conclusion TEXT, agreement_status TEXT, agreement_comment TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, pdf_generated_at TEXT, pdf_path TEXT,
  is_pdf_outdated INTEGER NOT NULL DEFAULT 0);
CREATE TABLE defects (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, number INTEGER NOT NULL,
  object_group TEXT, category TEXT, description TEXT NOT NULL, severity TEXT, recommendation TEXT,
  comment TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE CASCADE);
CREATE TABLE inspection_stages (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, number INTEGER NOT NULL,
  title TEXT NOT NULL, comment TEXT, conclusion TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE CASCADE);
CREATE TABLE signatures (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, signature_type TEXT,
  person_name TEXT NOT NULL, person_position TEXT, signature_image_path TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE CASCADE);
INSERT INTO companies (id, name, registration_number, logo_path, primary_color, created_at, updated_at)
  VALUES ('co1', 'Works', '7701', 'logos/a.png', '#112233', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
INSERT INTO clients (id, name, created_at, updated_at) VALUES ('cl1', 'Client', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
INSERT INTO documents (id, document_type, document_number, company_id, status, language, created_at, updated_at)
  VALUES ('d1', 'defectReport', 'DR-1', 'co1', 'draft', 'ru', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
INSERT INTO defects (id, document_id, number, description, created_at, updated_at)
  VALUES ('f1', 'd1', 3, 'leak', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
INSERT INTO inspection_stages (id, document_id, number, title, created_at, updated_at)
  VALUES ('s1', 'd1', 2, 'Stage', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
INSERT INTO signatures (id, document_id, person_name, created_at, updated_at)
  VALUES ('g1', 'd1', 'Person', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
)sql";

}  // namespace

// Version 1 is the script alone; version 4 is the script followed by steps 2, 3 and 4. The path
// must not already hold these tables, because the script creates them without IF NOT EXISTS and
// would fail on the first one present.
void writeLegacyFile(const QString& path, int version) {
    // Checked before the file is opened, so a wrong version leaves nothing on disk. The current
    // schema is version 30, which makes 29 the newest that still has an upgrade ahead of it.
    if (version < 1 || version > 29) {
        throw std::invalid_argument("a legacy file has a version from 1 to 29");
    }
    auto connection = DatabaseConnection::open(path);
    connection->exclusiveTransaction([&](Transaction& session) {
        session.executeScript(QString::fromUtf8(kFirstVersion));
        // A constant time instead of the clock keeps the migrator's input the same on every run.
        // It is later than the 2024-01-01 times of the script's rows, so the two can be told
        // apart.
        SchemaMigrator migrator(session, QStringLiteral("2024-06-01T12:00:00.000"));
        // The steps run in ascending order and without gaps, since each one expects the tables as
        // the step before left them.
        for (int bound = 2; bound <= version; ++bound) {
            migrator.runUpgradeStep(bound);
        }
        session.executeScript(QStringLiteral("PRAGMA user_version = %1").arg(version));
    });
    connection->close();
}

// Runs the text as a script, so it may hold several statements. The stored schema version stays as
// it was unless the script sets it.
void executeOnFile(const QString& path, const QString& sql) {
    auto connection = DatabaseConnection::open(path);
    connection->withLease([&](SqlSession& session) { session.executeScript(sql); });
    connection->close();
}

// Returns how many triggers were dropped, so a caller can tell a file that had them from one where
// nothing matched, which gives 0.
int dropPdfCurrencyTriggers(const QString& path) {
    auto connection = DatabaseConnection::open(path);
    const int dropped = connection->withLease([&](SqlSession& session) {
        // The names are collected first and dropped afterwards, so sqlite_master is not being read
        // while the drops change it.
        const auto rows = session.query(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'pdf_currency_%'"));
        for (const SqlRow& row : rows) {
            // DROP TRIGGER needs an identifier, which cannot be bound, so the name read from the
            // file is placed between double quotes.
            session.execute(QStringLiteral("DROP TRIGGER \"%1\"").arg(row.text(QStringLiteral("name"))));
        }
        return static_cast<int>(rows.size());
    });
    connection->close();
    return dropped;
}

}  // namespace tobrin::test
