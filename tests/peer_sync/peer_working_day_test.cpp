// What an exchange adds to the documents held here counts as much as what it changes in them; a replaced
// signature image or photo is always asked about; ordinary edits over a day of exchanges ask nothing, and the
// question names what was changed in the forms of its numbers. A row that points at a row of another
// organisation is never written.
#include "peer_sync_fixture.h"

#include "core/l10n/app_localizations.h"

namespace tobrin {
namespace {

using test::PeerDevice;

const QString kEarlier = QStringLiteral("2026-03-01T10:00:00.000");

QString documentId(int i) {
    return QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
}

// The same `count` documents on both devices.
void sameDocuments(PeerDevice& here, PeerDevice& there, int count) {
    for (PeerDevice* device : {&here, &there}) {
        device->db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < count; ++i) {
                tx.execute(QStringLiteral(
                               "INSERT INTO documents (id, document_type, document_number, status, language, org_id, "
                               "conclusion, created_at, updated_at, dirty) VALUES (?, 'defect_report', '1', "
                               "'draft', 'ru', ?, 'Исправен', ?, ?, 0)"),
                           {documentId(i), test::kPeerOrg, kEarlier, kEarlier});
            }
        });
        test::alignBuiltInRows(*device->db());
    }
}

int countOf(PeerDevice& device, const QString& sql) {
    return static_cast<int>(device.db()->queryValue(sql).toInt64());
}

// A defect, a signature with a forged image, a cost line of 999,999 and an operation added to each of 201
// documents held here: asked before anything is written, a no writes nothing and queues nothing, a yes
// writes the 804 rows.
TEST(PeerWorkingDay, RowsAddedToManyDocumentsAreAskedAboutFirst) {
    constexpr int kDocuments = 201;
    const QString later = QStringLiteral("2026-04-01T10:00:00.000");
    const QString forged = sha256OfBytes(test::bytesOf(666));
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "yes" : "no");
        PeerDevice here;
        PeerDevice there;
        sameDocuments(here, there, kDocuments);
        there.db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < kDocuments; ++i) {
                const QString document = documentId(i);
                tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, org_id, "
                                          "created_at, updated_at, dirty) VALUES (?, ?, 1, 'Трещина', ?, ?, ?, 1)"),
                           {"f-" + document, document, test::kPeerOrg, later, later});
                tx.execute(QStringLiteral("INSERT INTO signatures (id, document_id, person_name, content_hash, org_id, "
                                          "created_at, updated_at, dirty) VALUES (?, ?, 'Иванов', ?, ?, ?, ?, 1)"),
                           {"s-" + document, document, forged, test::kPeerOrg, later, later});
                tx.execute(QStringLiteral("INSERT INTO work_order_cost_lines (id, document_id, name, quantity, unit_price, "
                                          "total_price, org_id, created_at, updated_at, dirty) VALUES "
                                          "(?, ?, 'Работы', '1', '999999', '999999', ?, ?, ?, 1)"),
                           {"c-" + document, document, test::kPeerOrg, later, later});
                tx.execute(QStringLiteral("INSERT INTO work_order_operations (id, document_id, operation_name, org_id, "
                                          "created_at, updated_at, dirty) VALUES (?, ?, 'Замена', ?, ?, ?, 1)"),
                           {"o-" + document, document, test::kPeerOrg, later, later});
            }
        });
        auto host = there.host();
        const auto client = test::pairedClient(*host);
        std::vector<PeerLosses> asked;
        const auto answer = [&](const PeerLosses& losses) {
            asked.push_back(losses);
            return confirm;
        };
        const QString added = QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM defects) + (SELECT COUNT(*) FROM signatures) + "
            "(SELECT COUNT(*) FROM work_order_cost_lines) + (SELECT COUNT(*) FROM work_order_operations)");
        if (confirm) {
            ASSERT_NO_THROW(PeerSyncService(here.peer()).syncWith(*client, {}, answer));
            EXPECT_EQ(countOf(here, added), 4 * kDocuments);
        } else {
            EXPECT_THROW(PeerSyncService(here.peer()).syncWith(*client, {}, answer), PeerDeletionsRefused);
            EXPECT_EQ(countOf(here, added), 0);
            EXPECT_EQ(here.count("SELECT COUNT(*) FROM sync_outbox"), 0);
        }
        ASSERT_FALSE(asked.empty());
        EXPECT_GT(asked.front().replaced, 20);  // a tenth of the documents here and more
        EXPECT_EQ(asked.front().documents, kDocuments);
    }
}

// New documents with their rows are not rows added to documents held here: thirty documents here, thirty
// new ones brought with a defect each, nothing asked.
TEST(PeerWorkingDay, NewDocumentsWithTheirRowsAreNotAsked) {
    PeerDevice here;
    PeerDevice there;
    sameDocuments(here, there, 30);
    for (int i = 0; i < 30; ++i) {
        const QString document = QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'));
        there.document(document, QStringLiteral("2026-04-01T10:00:00.000"));
        test::insertRow(*there.db(), "defects",
                        {{"id", "f-" + document}, {"document_id", document}, {"number", 1}, {"description", "Трещина"},
                         {"created_at", "2026-04-01T10:00:00.000"}, {"updated_at", "2026-04-01T10:00:00.000"},
                         {"dirty", 0}});
    }
    auto host = there.host();
    const auto client = test::pairedClient(*host);
    PeerSyncService service(here.peer());
    service.setKeysPerRequest(7);  // a document and its defect in different requests
    int questions = 0;
    const PeerSyncSummary summary = service.syncWith(*client, {}, [&](const PeerLosses&) {
        ++questions;
        return true;
    });
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(summary.rowsIn, 60);
    EXPECT_EQ(here.peer().unconfirmedReplacements(), 0);
}

// One signature image, or one photo, replaced by another file is asked about, though one document is far
// under a tenth of those here; a no keeps the file named here.
TEST(PeerWorkingDay, AReplacedSignatureImageOrPhotoIsAlwaysAsked) {
    const QString forged = sha256OfBytes(test::bytesOf(666));
    const struct {
        const char* table;
        const char* id;
    } files[] = {{"signatures", "s005"}, {"document_photos", "p005"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.table);
        PeerDevice here;
        PeerDevice there;
        sameDocuments(here, there, 40);
        for (PeerDevice* device : {&here, &there}) {
            device->photo(documentId(5), QStringLiteral("p005"), test::bytesOf(5), kEarlier);
            test::insertRow(*device->db(), "signatures",
                            {{"id", "s005"}, {"document_id", documentId(5)}, {"person_name", "Иванов"},
                             {"content_hash", sha256OfBytes(test::bytesOf(105))}, {"org_id", test::kPeerOrg},
                             {"created_at", kEarlier}, {"updated_at", kEarlier}, {"dirty", 0}});
        }
        const QString probe =
            QStringLiteral("SELECT content_hash FROM %1 WHERE id = '%2'").arg(file.table, file.id);
        const QString before = here.db()->queryValue(probe).toText();
        there.db()->execute(QStringLiteral("UPDATE %1 SET content_hash = ?, updated_at = ? WHERE id = ?")
                                .arg(file.table),
                            {forged, QStringLiteral("2026-04-01T10:00:00.000"), QString::fromLatin1(file.id)});
        auto host = there.host();
        const auto client = test::pairedClient(*host);
        std::optional<PeerLosses> asked;
        EXPECT_THROW(PeerSyncService(here.peer()).syncWith(*client, {},
                                                            [&](const PeerLosses& losses) {
                                                                asked = losses;
                                                                return false;
                                                            }),
                     PeerDeletionsRefused);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->files, 1);
        EXPECT_EQ(asked->replaced, 1);
        EXPECT_EQ(here.db()->queryValue(probe).toText(), before);
    }
}

// One person's two computers, six exchanges in a day, each with the typed text or the status of a report
// of twenty changed on the other computer: nothing is asked (a status counts as any other change, by what
// is usual for the pair).
TEST(PeerWorkingDay, SixOrdinaryExchangesAskNothing) {
    const struct {
        const char* what;
        const char* column;
        const char* value;
        std::vector<int> asked;
    } days[] = {
        {"typed text", "conclusion", "Требуется замена", {}},
        {"statuses", "status", "approved", {}},
    };
    for (const auto& day : days) {
        SCOPED_TRACE(day.what);
        PeerDevice here;
        PeerDevice there;
        sameDocuments(here, there, 20);
        auto host = there.host();
        std::vector<int> askedAt;
        for (int exchange = 1; exchange <= 6; ++exchange) {
            const QString at = QStringLiteral("2026-04-01T1%1:00:00.000").arg(exchange);
            there.db()->execute(QStringLiteral("UPDATE documents SET %1 = ?, updated_at = ? WHERE id = ?")
                                    .arg(QString::fromLatin1(day.column)),
                                {QString::fromUtf8(day.value), at, documentId(exchange)});
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(PeerSyncService(here.peer()).syncWith(*client, {}, [&](const PeerLosses&) {
                askedAt.push_back(exchange);
                return true;
            }));
        }
        EXPECT_EQ(countOf(here, QStringLiteral("SELECT COUNT(*) FROM documents WHERE %1 = '%2'")
                                    .arg(QString::fromLatin1(day.column), QString::fromUtf8(day.value))),
                  6);
        EXPECT_EQ(askedAt, day.asked);
    }
}

// The question counts in the forms of its numbers and names clients as clients, in both languages.
TEST(PeerWorkingDay, TheQuestionNamesWhatChangedInTheFormsOfItsNumbers) {
    const struct {
        PeerLosses losses;
        const char* english;
        const char* russian;
        const char* russianCount;  // as the refusal says it too
    } cases[] = {
        {PeerLosses{0, 3, 30}, "changed 3 documents here", "изменило здесь 3 документа", "3 документа"},
        {PeerLosses{0, 1, 30}, "changed 1 document here", "изменило здесь 1 документ", "1 документ"},
        {PeerLosses{0, 21, 300}, "changed 21 documents here", "изменило здесь 21 документ", "21 документ"},
        {PeerLosses{0, 12, 300}, "changed 12 documents here", "изменило здесь 12 документов", "12 документов"},
        {PeerLosses{0, 0, 300, 40}, "changed 40 clients here", "изменило здесь 40 клиентов", "40 клиентов"},
        {PeerLosses{0, 2, 300, 22, 5}, "changed 2 documents, 22 clients and 5 directory entries here",
         "изменило здесь 2 документа, 22 клиента и 5 записей справочников", "22 клиента и 5 записей справочников"},
        {PeerLosses{4, 0, 30}, "deleted or cleared 4 entries and fields here",
         "удалило или очистило здесь 4 записи и поля", "4 записи и поля"},
        {PeerLosses{1, 2, 30}, "deleted or cleared 1 entry or field and changed 2 documents here",
         "удалило или очистило здесь 1 запись или поле и изменило 2 документа", "1 запись или поле"},
    };
    for (const auto& entry : cases) {
        for (const bool english : {true, false}) {
            AppLocalizations::setCurrent(
                std::make_shared<const AppLocalizations>(QLocale(english ? QLocale::English : QLocale::Russian)));
            const QString text = peerLossesQuestion(entry.losses).text;
            EXPECT_TRUE(text.contains(QString::fromUtf8(english ? entry.english : entry.russian))) << text.toStdString();
            if (!english) {
                const QString refused = PeerDeletionsRefused(entry.losses).message();
                EXPECT_TRUE(refused.contains(QString::fromUtf8(entry.russianCount))) << refused.toStdString();
            }
        }
    }
    AppLocalizations::setCurrent(nullptr);
    // Forty clients changed by one exchange are asked about as clients.
    PeerDevice here;
    PeerDevice there;
    sameDocuments(here, there, 30);
    here.clients(40, QStringLiteral("k"));
    there.clients(40, QStringLiteral("k"));
    there.db()->execute(QStringLiteral("UPDATE clients SET name = name || ' (новый)', updated_at = "
                                       "'2026-04-01T10:00:00.000'"));
    auto host = there.host();
    const auto client = test::pairedClient(*host);
    std::optional<PeerLosses> asked;
    EXPECT_THROW(PeerSyncService(here.peer()).syncWith(*client, {},
                                                        [&](const PeerLosses& losses) {
                                                            asked = losses;
                                                            return false;
                                                        }),
                 PeerDeletionsRefused);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->clients, 40);
    EXPECT_EQ(asked->replaced, 0);
    EXPECT_TRUE(peerLossesQuestion(*asked).text.contains(QStringLiteral("40 клиентов")));
}

// A document of this organisation pointed at a client (or equipment, a company, ...) that another
// organisation's rows hold on this device is refused, both ways over the local network; pointed at a client
// of its own organisation, it is written.
TEST(PeerWorkingDay, ADocumentPointedAtAnotherOrganisationsRowIsRefused) {
    const struct {
        const char* column;
        const char* table;
    } references[] = {{"client_id", "clients"}, {"work_order_owner_id", "clients"}, {"equipment_id", "equipment"},
                      {"company_id", "companies"}};
    for (const auto& reference : references) {
        SCOPED_TRACE(reference.column);
        for (const bool hostWrites : {false, true}) {
            SCOPED_TRACE(hostWrites ? "sent to the host" : "taken from the host");
            PeerDevice here;
            PeerDevice there;
            sameDocuments(here, there, 5);
            for (PeerDevice* device : {&here, &there}) {
                for (const auto& [id, org] : {std::pair{"x-own", "org-1"}, std::pair{"x-other", "org-2"}}) {
                    if (QLatin1String(reference.table) == QLatin1String("clients")) {
                        test::insertRow(*device->db(), "clients",
                                        {{"id", id}, {"name", "Клиент"}, {"org_id", org}, {"created_at", kEarlier},
                                         {"updated_at", kEarlier}, {"dirty", 0}});
                    } else if (QLatin1String(reference.table) == QLatin1String("equipment")) {
                        test::insertRow(*device->db(), "equipment",
                                        {{"id", id}, {"equipment_type", "Насос"}, {"org_id", org},
                                         {"created_at", kEarlier}, {"updated_at", kEarlier}, {"dirty", 0}});
                    } else {
                        test::insertRow(*device->db(), "companies",
                                        {{"id", id}, {"name", "ООО"}, {"org_id", org}, {"created_at", kEarlier},
                                         {"updated_at", kEarlier}, {"dirty", 0}});
                    }
                }
            }
            PeerDevice& writer = hostWrites ? here : there;
            PeerDevice& reader = hostWrites ? there : here;
            writer.db()->execute(
                QStringLiteral("UPDATE documents SET %1 = 'x-other', updated_at = '2026-04-01T10:00:00.000' "
                               "WHERE id = ?")
                    .arg(QString::fromLatin1(reference.column)),
                {documentId(1)});
            writer.db()->execute(
                QStringLiteral("UPDATE documents SET %1 = 'x-own', updated_at = '2026-04-01T10:00:00.000' "
                               "WHERE id = ?")
                    .arg(QString::fromLatin1(reference.column)),
                {documentId(2)});
            auto host = there.host();
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(PeerSyncService(here.peer()).syncWith(*client, {}, [](const PeerLosses&) { return true; }));
            const auto pointed = [&](int i) {
                return reader.db()
                    ->queryValue(QStringLiteral("SELECT COALESCE(%1, '') FROM documents WHERE id = ?")
                                     .arg(QString::fromLatin1(reference.column)),
                                 {documentId(i)})
                    .toText();
            };
            EXPECT_EQ(pointed(1), QString());
            EXPECT_EQ(pointed(2), QStringLiteral("x-own"));
        }
    }
}

}  // namespace
}  // namespace tobrin
