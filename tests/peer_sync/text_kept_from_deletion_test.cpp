// A value typed on one device into a report another device deletes after receiving it gives way to the
// deletion, and stays on
// the device where it was typed, readable, with Copy, and with Put back once its row lives again: whichever
// way the deletion arrives (the server, straight over the local network, or through a third device that
// took it from the server). Nothing is told on the devices that typed nothing.

#include "peer_sync_fixture.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QPushButton>
#include <QWidget>

#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/presentation/unseen_losses_card.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::PeerDevice;

const QString kTyped = QStringLiteral("Трещина у фланца, набрано на A");

// What a device was told of its work and has not seen, oldest first.
QStringList toldOn(const PeerDevice& device) { return test::lossesTold(*device.db()); }

// The card of unseen losses on `device`, in `language`, as read: each row's text and, under it, its kept
// texts with which buttons each offers.
struct CardRead {
    QStringList rows;
    QStringList kept;  // "text [Copy] [Put back]"
    std::unique_ptr<QWidget> parent;
    UnseenLossesCard* card = nullptr;
};

CardRead readCard(PeerDevice& device, QLocale::Language language) {
    CardRead read;
    read.parent = std::make_unique<QWidget>();
    AppLocalizations::installOn(read.parent.get(),
                                std::make_shared<const AppLocalizations>(QLocale(language)));
    read.card = new UnseenLossesCard(device.repos(), 5, read.parent.get());
    EXPECT_TRUE(test::waitUntil([&] { return read.card->isLoaded(); }));
    read.rows = read.card->rowTexts();
    for (int row = 0; row < read.rows.size(); ++row) {
        const QStringList lines = read.card->lostTextLines(row);
        for (int text = 0; text < lines.size(); ++text) {
            QString line = lines[text];
            if (read.card->copyButton(row, text) != nullptr) {
                line += " [Copy]";
            }
            if (read.card->putBackButton(row, text) != nullptr) {
                line += " [Put back]";
            }
            read.kept << line;
        }
    }
    return read;
}

// A report with a defect on A, known to A, B and C through the server.
struct ThreeDevices {
    LocalSyncServer server;
    LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    PeerDevice c{QString()};
    QString report;
    QString defect;
    QString number;

    ThreeDevices() {
        for (PeerDevice* device : {&a, &b, &c}) {
            device->signIn(server, account);
        }
        report = a.repos().documentCreation().create(DocumentType::defectReport);
        defect = a.repos().defects().save(report, QStringLiteral("Течь масла"), std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt);
        a.syncNow();
        b.syncNow();
        c.syncNow();
        number = test::documentField(a, report, "document_number");
    }

    // A types into the report it shows: its conclusion, or the description of its defect.
    void typeOnA(bool intoDefect) {
        if (intoDefect) {
            a.repos().defects().save(report, kTyped, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, defect);
        } else {
            test::editDocument(a, report, QStringLiteral("conclusion"), kTyped);
        }
        test::clockMovesOn();
    }
    // B receives what A typed over the local network, then deletes the report: the deletion is made with
    // A's text in view, so it stands.
    void deleteOnB() {
        test::exchangeOnLan(a, b);
        b.repos().documents().remove(report);
        test::clockMovesOn();
    }
    bool reportDeleted(const PeerDevice& device) const {
        return device.count("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NOT NULL",
                            {report}) == 1;
    }
    bool reportLives(const PeerDevice& device) const {
        return device.count("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL", {report}) ==
               1;
    }
    void settle() {
        for (int round = 0; round < 2; ++round) {
            for (PeerDevice* device : {&a, &b, &c}) {
                device->syncNow();
            }
        }
    }
};

TEST(TextKeptFromDeletion, AValueTypedIntoAReportDeletedElsewhereStaysWhereItWasTypedWithCopy) {
    enum class Way { server, straight, throughC };
    struct Case {
        const char* name;
        Way way;
        bool aHosts;
        bool intoDefect;
    };
    const Case cases[] = {
        {"through the server, the report's conclusion", Way::server, false, false},
        {"through the server, a defect's description", Way::server, false, true},
        {"straight over the network, A hosts", Way::straight, true, false},
        {"straight over the network, B hosts", Way::straight, false, false},
        {"straight over the network, a defect's description", Way::straight, true, true},
        {"through C, which took the deletion from the server, C hosts", Way::throughC, false, false},
        {"through C, which took the deletion from the server, A hosts", Way::throughC, true, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeDevices devices;
        PeerDevice& a = devices.a;
        PeerDevice& b = devices.b;
        PeerDevice& c = devices.c;
        devices.typeOnA(item.intoDefect);
        devices.deleteOnB();
        if (item.way == Way::server) {
            b.syncNow();
            a.syncNow();
        } else {
            PeerDevice& other = item.way == Way::straight ? b : c;
            if (item.way == Way::throughC) {
                b.syncNow();
                c.syncNow();
            }
            if (item.aHosts) {
                test::exchangeConfirming(a, other);
            } else {
                test::exchangeConfirming(other, a);
            }
        }
        EXPECT_TRUE(devices.reportDeleted(a));
        const QString kept = QStringLiteral("deleted_elsewhere %1 %2=%3")
                                 .arg(item.intoDefect ? "defects" : "documents",
                                      item.intoDefect ? "description" : "conclusion", kTyped);
        EXPECT_EQ(toldOn(a), QStringList{kept}) << "kept as soon as the deletion is here";

        devices.settle();
        for (const PeerDevice* device : {&a, &b, &c}) {
            EXPECT_TRUE(devices.reportDeleted(*device));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(toldOn(a), QStringList{kept});
        EXPECT_EQ(toldOn(b), QStringList{});
        EXPECT_EQ(toldOn(c), QStringList{});

        for (const QLocale::Language language : {QLocale::English, QLocale::Russian}) {
            const bool english = language == QLocale::English;
            CardRead read = readCard(a, language);
            EXPECT_EQ(read.rows, QStringList{english ? "Deleted on another device: " + devices.number +
                                                           " — your changes were not kept"
                                                     : "Удалён на другом устройстве: " + devices.number +
                                                           " — ваши изменения не сохранены"});
            ASSERT_EQ(read.kept.size(), 1);
            EXPECT_TRUE(read.kept[0].contains(kTyped)) << read.kept[0].toStdString();
            EXPECT_TRUE(read.kept[0].endsWith(" [Copy]")) << "no Put back: the row is gone";
        }
        CardRead read = readCard(a, QLocale::English);
        QGuiApplication::clipboard()->clear();
        read.card->copyButton(0, 0)->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), kTyped);
    }
}

// The deletion that took A's text is undone later by C's later edit of the report: the report lives again
// on A and A's text stays, now as a field that gave way to C's version, with Put back, which writes it.
TEST(TextKeptFromDeletion, ATextTakenByADeletionLaterUndoneCanBePutBack) {
    ThreeDevices devices;
    PeerDevice& a = devices.a;
    PeerDevice& b = devices.b;
    PeerDevice& c = devices.c;
    devices.typeOnA(false);
    devices.deleteOnB();
    test::exchangeConfirming(a, b);
    ASSERT_TRUE(devices.reportDeleted(a));
    test::editDocument(c, devices.report, QStringLiteral("inspection_location"), QStringLiteral("Цех 3"));
    test::clockMovesOn();
    test::exchangeConfirming(a, c);
    ASSERT_TRUE(devices.reportLives(a));
    EXPECT_EQ(toldOn(a), QStringList{"field documents conclusion=" + kTyped});

    CardRead read = readCard(a, QLocale::English);
    ASSERT_EQ(read.kept.size(), 1);
    EXPECT_TRUE(read.kept[0].endsWith(" [Copy] [Put back]")) << read.kept[0].toStdString();
    read.card->putBackButton(0, 0)->click();
    ASSERT_TRUE(
        test::waitUntil([&] { return test::documentField(a, devices.report, "conclusion") == kTyped; }));
    EXPECT_EQ(test::documentField(a, devices.report, "inspection_location"), QStringLiteral("Цех 3"));

    devices.settle();
    for (const PeerDevice* device : {&a, &b, &c}) {
        EXPECT_TRUE(devices.reportLives(*device));
        EXPECT_EQ(test::documentField(*device, devices.report, "conclusion"), kTyped);
        EXPECT_EQ(device->outboxCount(), 0);
    }
}

}  // namespace
}  // namespace tobrin
