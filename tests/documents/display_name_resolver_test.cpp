/*
 * Checks the names shown for a document against rows held in the directories. The tests save rows
 * through DirectoryRepository, put the returned ids into document records and compare what
 * DisplayNameResolver gives back. Equipment titles are built from a single row. The list forms,
 * directoryNames and resolveAll, are checked against resolve, which serves as the reference for
 * one document at a time.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "features/documents/application/display_name_resolver.h"
#include "features/documents/data/directory_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

class DisplayNameResolverTest : public ::testing::Test {
protected:
    DisplayNameResolverTest() : directories(*t.database, t.clock), resolver(directories) {}

    // Saves the values and reads the row back before building the title, so the title comes from
    // what the directory stores and not from the map passed in. The result of byId is dereferenced
    // unchecked because the row was saved on the line before.
    QString equipmentTitle(const RowMap& values) {
        const QString id = directories.save("equipment", values);
        return DisplayNameResolver::equipmentTitle(*directories.byId("equipment", id));
    }

    // The declaration order matters: directories is constructed from t, and resolver from
    // directories, and C++ initialises members in the order they are declared.
    test::TestDatabase t;
    DirectoryRepository directories;
    DisplayNameResolver resolver;
};

TEST_F(DisplayNameResolverTest, EquipmentTitles) {
    struct Case {
        RowMap values;
        QString expected;
    };
    // Brand and model are joined by a space, and an identifier follows after a slash. The vin goes
    // before the serial number, and a blank vin gives way to the chassis number. Blank parts are
    // skipped but the others are not trimmed: " Volvo " and "EC210 " give " Volvo  EC210 " with
    // two spaces in the middle. With neither brand nor model a fixed text stands in, and the
    // identifier is still added to it.
    const Case cases[] = {
        {{{"brand", QString("Komatsu")}, {"model", QString("PC200")}, {"serial_number", QString("SN-1")}},
         "Komatsu PC200 / SN-1"},
        {{{"brand", QString("Komatsu")}, {"model", QString("PC200")}, {"serial_number", QString("SN-1")},
          {"vin", QString("VIN-9")}},
         "Komatsu PC200 / VIN-9"},
        {{{"brand", QString(" ")}, {"model", QString("PC200")}, {"vin", QString("  ")},
          {"chassis_number", QString("CH-2")}},
         "PC200 / CH-2"},
        {{{"brand", QString("CAT")}, {"state_number", QString("А123ВС")}}, "CAT / А123ВС"},
        {{{"brand", QString(" Volvo ")}, {"model", QString("EC210 ")}}, " Volvo  EC210 "},
        {{{"model", QString("")}, {"serial_number", QString("S")}}, "Без названия / S"},
        {{{"model", QString("  ")}}, "Без названия"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equipmentTitle(c.values), c.expected);
    }
}

TEST_F(DisplayNameResolverTest, ResolvesNamesAndFlagsMissingRows) {
    const QString company = directories.save("companies", {{"name", QString("СервисТех")}});
    // No client_type is given, yet the resolved type is expected to be "organization" below.
    const QString client = directories.save(
        "clients", {{"name", QString("ООО Карьер")}, {"inn", QString("7701")}, {"phone", QString("+7 900")}});
    const QString customer = directories.save("clients", {{"name", QString("Заказчик")}, {"inn", QString("5001")}});
    const QString equipment = directories.save("equipment", {{"model", QString("PC200")}});

    DocumentRecord none;
    // An id that is not set is not a missing row: the result equals default names, with no missing
    // flag raised.
    EXPECT_EQ(resolver.resolve(none), DocumentDisplayNames{});

    DocumentRecord record;
    record.companyId = company;
    record.clientId = client;
    record.equipmentId = equipment;
    DocumentDisplayNames names = resolver.resolve(record);
    EXPECT_EQ(names.companyName, QString("СервисТех"));
    EXPECT_EQ(names.clientName, QString("ООО Карьер"));
    EXPECT_EQ(names.clientType, QString("organization"));
    EXPECT_EQ(names.clientInn, QString("7701"));
    EXPECT_EQ(names.clientPhone, QString("+7 900"));
    EXPECT_EQ(names.equipmentTitle, QString("PC200"));
    EXPECT_FALSE(names.companyMissing || names.clientMissing || names.equipmentMissing);

    // A work order's customer takes the client's place.
    DocumentRecord order = record;
    // The order keeps its clientId as well, so this shows which of the two ids wins. The customer
    // has no phone, and the phone must then be empty: the client's "+7 900" may not fill the gap,
    // since all client fields come from one row.
    order.workOrderCustomerId = customer;
    names = resolver.resolve(order);
    EXPECT_EQ(names.clientName, QString("Заказчик"));
    EXPECT_EQ(names.clientInn, QString("5001"));
    EXPECT_EQ(names.clientPhone, std::nullopt);

    // The record has no customer id, so its own removed client is what the next lookup fails to
    // find.
    directories.remove("clients", client);
    directories.remove("clients", customer);
    names = resolver.resolve(record);
    EXPECT_EQ(names.clientName, std::nullopt);
    EXPECT_TRUE(names.clientMissing);

    // With only the customer id left, the missing flag has to come from the customer lookup.
    order.clientId = std::nullopt;
    names = resolver.resolve(order);
    EXPECT_EQ(names.clientName, std::nullopt);
    EXPECT_TRUE(names.clientMissing);

    // Blank ids count as missing; an empty customer id is used as it is and finds nothing.
    DocumentRecord blank;
    blank.companyId = QString("   ");
    blank.equipmentId = QString("");
    blank.clientId = company;
    blank.workOrderCustomerId = QString("");
    names = resolver.resolve(blank);
    EXPECT_TRUE(names.companyMissing);
    EXPECT_TRUE(names.equipmentMissing);
    EXPECT_TRUE(names.clientMissing);
    EXPECT_EQ(names.companyName, std::nullopt);
}

// The names of a whole list come from one read of each directory; each document's must be the names
// that resolving it alone gives.
TEST_F(DisplayNameResolverTest, DirectoriesReadOnceResolveAsEachDocumentAlone) {
    const QString company = directories.save("companies", {{"name", QString("СервисТех")}});
    const QString client = directories.save("clients", {{"name", QString("ООО Карьер")},
                                                        {"client_type", QString("private_person")},
                                                        {"inn", QString("7701")},
                                                        {"phone", QString("+7 900")}});
    const QString customer = directories.save("clients", {{"name", QString("Заказчик")}});
    const QString equipment = directories.save(
        "equipment", {{"brand", QString("CAT")}, {"model", QString("320")}, {"vin", QString("V1")}});
    const QString gone = directories.save("equipment", {{"model", QString("Старый")}});
    // The id stays in use after its row is removed; the fourth case below refers to it.
    directories.remove("equipment", gone);

    struct Case {
        std::optional<QString> company, client, customer, equipment;
    };
    // The cases cover no ids at all, a client with and without a customer, an empty customer id
    // next to a valid client, a removed row, blank and unknown ids, and a customer without a
    // client.
    const Case cases[] = {
        {},
        {company, client, std::nullopt, equipment},
        {company, client, customer, equipment},
        {std::nullopt, client, QString(""), gone},
        {QString("   "), QString("nobody"), std::nullopt, QString("")},
        {company, std::nullopt, customer, std::nullopt},
    };
    // Read once before the loop. Nothing is written to the directories afterwards, so these names
    // and the fresh lookups of resolve see the same rows.
    const DirectoryNames names = resolver.directoryNames();
    QList<DocumentRecord> records;
    for (const Case& c : cases) {
        DocumentRecord record;
        record.companyId = c.company;
        record.clientId = c.client;
        record.workOrderCustomerId = c.customer;
        record.equipmentId = c.equipment;
        // The size of records is the index of the current case, because the record is appended
        // only at the end of the pass.
        EXPECT_TRUE(names.of(record) == resolver.resolve(record)) << records.size();
        // A summary with the same four ids must give the same names as the full record.
        DocumentSummary summary;
        summary.companyId = c.company;
        summary.clientId = c.client;
        summary.workOrderCustomerId = c.customer;
        summary.equipmentId = c.equipment;
        EXPECT_TRUE(names.of(summary) == resolver.resolve(record)) << records.size();
        records.append(record);
    }
    const QList<DocumentDisplayNames> all = resolver.resolveAll(records);
    // Stops the test when the sizes differ, since at(i) below would otherwise read past the end of
    // a shorter list.
    ASSERT_EQ(all.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(all.at(i) == resolver.resolve(records.at(i))) << i;
    }
}

}  // namespace
}  // namespace tobrin
