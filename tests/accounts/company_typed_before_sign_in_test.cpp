// A company typed before the device's first sign-in and merged into the organisation's company of its INN
// keeps what the user chose there: its logo (with its files), its colours and its footer where the
// organisation's row has none, each differing value named as kept text, and the organisation's company
// keeps one primary employee. It is merged only into the company of its INN, whichever of the
// organisation's companies is the newest, and the active mark goes with it.

#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "accounts_fixture.h"
#include "core/l10n/app_localizations.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "features/company_branding/application/company_logo_sync_service.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/domain/company_matching.h"
#include "features/sync/presentation/unseen_losses_card.h"
#include "support/image_fixtures.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

const QString kNorthInn = QStringLiteral("7707083893");
const QString kWestInn = QStringLiteral("1234567894");
const QString kOtherInn = QStringLiteral("5408131553");

QString employee(AccountDevice& device, const QString& company, const QString& name, int primary) {
    return device.repos().directories().save(QStringLiteral("employees"),
                                             {{QStringLiteral("company_id"), company},
                                              {QStringLiteral("full_name"), name},
                                              {QStringLiteral("is_primary"), primary}});
}

// The employees of `company` on `device`, "name*" for a primary one, by name.
QStringList staffOf(const AccountDevice& device, const QString& company) {
    QStringList staff;
    for (const SqlRow& row : device.db()->query(
             QStringLiteral("SELECT full_name, is_primary FROM employees WHERE company_id = ? AND deleted_at IS "
                            "NULL ORDER BY full_name"),
             {company})) {
        staff << row.text("full_name") + (row.int64Or("is_primary", 0) == 1 ? "*" : "");
    }
    return staff;
}

QString column(const AccountDevice& device, const QString& company, const QString& name) {
    return device.db()
        ->queryValue(QStringLiteral("SELECT %1 FROM companies WHERE id = ?").arg(name), {company})
        .toText();
}

// The unseen kept texts of companies on `device`, "column=value".
QStringList keptOf(const AccountDevice& device, const QString& company) {
    QStringList kept;
    const auto entries =
        device.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
    for (const SyncLostFieldLog::Entry& entry : entries) {
        if (entry.field.table == QLatin1String("companies") && entry.field.id == company) {
            kept << entry.field.column + "=" + entry.field.lostValue.toText();
        }
    }
    return kept;
}

// Stores a picture of one colour as the logo of `company` on `device` (the profile keeps its other values).
StoredLogo storeLogo(AccountDevice& device, const QString& company, Qt::GlobalColor colour) {
    const QString source = device.dir.path() + "/chosen_logo.png";
    {
        QFile file(source);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(colour);
        file.write(test::encodeImage(image, "png"));
    }
    CompanyProfileRepository& companies = device.repos().companies();
    return device.repos().logoStorage().saveLogo(company, source, [&](const StoredLogo& stored) {
        const CompanyProfile profile = *companies.byId(company);
        CompanyProfileDraft draft;
        draft.id = company;
        draft.name = profile.name;
        draft.inn = profile.inn;
        draft.brandPrimaryColor = profile.brandPrimaryColor;
        draft.brandAccentColor = profile.brandAccentColor;
        draft.makeActive = profile.isActive;
        draft.logoOriginalPath = stored.originalPath;
        draft.logoOptimizedPath = stored.optimizedPath;
        draft.logoType = stored.analysis.type;
        companies.save(draft);
    });
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below companies/ on `device`, with its bytes.
QMap<QString, QByteArray> companyFiles(const AccountDevice& device) {
    QMap<QString, QByteArray> files;
    QDirIterator it(device.dir.path() + "/companies", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QFileInfo(it.next()).absoluteFilePath();
        files.insert(file, bytesOf(file));
    }
    return files;
}

// The files below companies/ that neither a company row nor an unseen kept value (of any account) names.
QStringList unnamedCompanyFiles(const AccountDevice& device) {
    const AppPaths& paths = device.repos().paths();
    QSet<QString> named;
    for (const SqlRow& row : device.db()->query(QStringLiteral(
             "SELECT logo_original_path AS a, logo_optimized_path AS b, logo_path AS c FROM companies"))) {
        for (const char* column : {"a", "b", "c"}) {
            if (const QString stored = row.textOr(column, QString()); !stored.isEmpty()) {
                named << AppPaths::normalize(paths.resolve(stored));
            }
        }
    }
    for (const SqlRow& row : device.db()->query(QStringLiteral(
             "SELECT lost_value FROM sync_lost_fields WHERE seen = 0 AND lost_value IS NOT NULL"))) {
        named << AppPaths::normalize(paths.resolve(row.textOr("lost_value", QString())));
    }
    QStringList unnamed;
    for (const QString& file : companyFiles(device).keys()) {
        if (!named.contains(AppPaths::normalize(file))) {
            unnamed << file;
        }
    }
    return unnamed;
}

// The kept logo files the unseen entries of `company` name ("logo_...=<path>"), those of `column` only.
QStringList keptLogoPaths(const AccountDevice& device, const QString& company, const QString& column) {
    QStringList kept;
    for (const QString& entry : keptOf(device, company)) {
        if (entry.startsWith(column + "=")) {
            kept << entry.mid(column.size() + 1);
        }
    }
    return kept;
}

// The painted card of the device's unseen losses, in Russian.
struct Card {
    QWidget parent;
    UnseenLossesCard* card = nullptr;

    explicit Card(AccountDevice& device) {
        AppLocalizations::installOn(&parent,
                                    std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
        card = new UnseenLossesCard(device.repos(), 5, &parent);
        parent.show();
        EXPECT_TRUE(test::waitUntil([&] { return card->isLoaded(); }));
    }
    // The row whose kept lines hold `text`, or -1.
    int rowNaming(const QString& text) const {
        for (int row = 0; row < card->rowTexts().size(); ++row) {
            if (card->lostTextLines(row).join("\n").contains(text)) {
                return row;
            }
        }
        return -1;
    }
    // Presses a button of the card and waits until what it marks is stored and read again.
    void press(QPushButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QSignalSpy marked(card, &UnseenLossesCard::marked);
        const int loads = card->loadCount();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return marked.count() > 0 && card->loadCount() > loads; }));
    }
};

// The organisation's company: made on its first device, with its primary employee, another accent colour
// than the default and no logo, footer or primary colour of its own; sent.
struct North {
    LocalSyncServer server;
    LocalSyncServer::Account x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    AccountDevice first{server};
    QString company;

    North() {
        await(first.controller().signIn(server.baseUrl(), x.email, x.password));
        CompanyProfileDraft draft;
        draft.name = QStringLiteral("ООО Север");
        draft.inn = kNorthInn;
        draft.brandAccentColor = QStringLiteral("#00AA00");
        draft.makeActive = true;
        company = first.repos().companies().save(draft);
        employee(first, company, QStringLiteral("Иванов Иван"), 1);
        EXPECT_TRUE(first.settled());
        await(first.controller().syncNow());
        EXPECT_EQ(first.outboxCount(), 0);
    }
};

TEST(CompanyTypedBeforeSignIn, KeepsItsLogoColoursFooterAndJoinsTheStaffAsAnOrdinaryEmployee) {
    North north;
    AccountDevice device(north.server);
    CompanyProfileRepository& companies = device.repos().companies();
    CompanyProfileDraft typed;
    typed.name = QStringLiteral("Север");
    typed.inn = kNorthInn;
    typed.brandPrimaryColor = QStringLiteral("#8B0000");
    typed.brandAccentColor = QStringLiteral("#FFAA00");
    typed.makeActive = true;
    const QString typedId = companies.save(typed);
    device.db()->execute(QStringLiteral("UPDATE companies SET footer_text = ? WHERE id = ?"),
                         {QStringLiteral("Сервисная служба Севера"), typedId});
    const QString source = device.dir.path() + "/chosen_logo.png";
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::darkRed);
        file.write(test::encodeImage(image, "png"));
    }
    const StoredLogo logo = device.repos().logoStorage().saveLogo(typedId, source, [&](const StoredLogo& stored) {
        CompanyProfileDraft withLogo = typed;
        withLogo.id = typedId;
        withLogo.logoOriginalPath = stored.originalPath;
        withLogo.logoOptimizedPath = stored.optimizedPath;
        withLogo.logoType = stored.analysis.type;
        companies.save(withLogo);
    });
    const QByteArray logoBytes = [&] {
        QFile file(logo.originalPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(logoBytes.isEmpty());
    employee(device, typedId, QStringLiteral("Петров Пётр"), 1);

    await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
    ASSERT_TRUE(device.settled());
    await(device.controller().syncNow());
    await(device.controller().syncNow());

    // Here: one company, the organisation's, active, with the logo and its files in its own folder.
    ASSERT_EQ(companies.list().size(), 1u);
    const std::optional<CompanyProfile> chosen = companies.chosen();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, north.company);
    ASSERT_TRUE(chosen->logoOriginalPath.has_value());
    ASSERT_TRUE(chosen->logoOptimizedPath.has_value());
    const QString folder = device.repos().logoStorage().logoFolder(north.company);
    for (const QString& path : {*chosen->logoOriginalPath, *chosen->logoOptimizedPath}) {
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
    }
    QFile original(*chosen->logoOriginalPath);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), logoBytes);
    EXPECT_FALSE(QDir(device.repos().logoStorage().logoFolder(typedId)).exists()) << "no files without a row";
    EXPECT_EQ(chosen->logoType, logo.analysis.type);
    // The colour the organisation lacked is the typed one, and so is the footer; its own name and accent
    // stay, and the typed ones are kept as text.
    EXPECT_EQ(chosen->brandPrimaryColor, std::optional<QString>(QStringLiteral("#8B0000")));
    EXPECT_EQ(chosen->brandAccentColor, std::optional<QString>(QStringLiteral("#00AA00")));
    EXPECT_EQ(column(device, north.company, "footer_text"), QStringLiteral("Сервисная служба Севера"));
    EXPECT_EQ(keptOf(device, north.company), (QStringList{"name=Север", "brand_accent_color=#FFAA00"}));
    {
        // The card of what gave way shows the typed values to copy.
        QWidget parent;
        AppLocalizations::installOn(&parent,
                                    std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
        auto* card = new UnseenLossesCard(device.repos(), 5, &parent);
        ASSERT_TRUE(test::waitUntil([&] { return card->isLoaded(); }));
        QStringList kept;
        for (int row = 0; row < card->rowTexts().size(); ++row) {
            for (int text = 0; text < card->lostTextLines(row).size(); ++text) {
                kept << card->lostTextLines(row)[text] + (card->copyButton(row, text) != nullptr ? " [Copy]" : "");
            }
        }
        const QString all = kept.join(" | ");
        EXPECT_TRUE(all.contains("#FFAA00") && all.contains("Север [Copy]")) << all.toStdString();
    }
    // One primary employee: the organisation's; the typed one joins as an ordinary employee.
    EXPECT_EQ(staffOf(device, north.company), (QStringList{"Иванов Иван*", "Петров Пётр"}));
    EXPECT_EQ(device.outboxCount(), 0);

    // The organisation's other device gets the same: the colour, the footer and one primary employee.
    await(north.first.controller().syncNow());
    EXPECT_EQ(staffOf(north.first, north.company), (QStringList{"Иванов Иван*", "Петров Пётр"}));
    EXPECT_EQ(column(north.first, north.company, "brand_primary_color"), QStringLiteral("#8B0000"));
    EXPECT_EQ(column(north.first, north.company, "footer_text"), QStringLiteral("Сервисная служба Севера"));
}

// An organisation of several companies (North the older, West the newest): the typed company goes only
// into the company of its INN, with the active mark; a company of the newest one's name under another
// INN is no company of the organisation and stays the typed one, as typed.
TEST(CompanyTypedBeforeSignIn, GoesOnlyIntoTheCompanyOfItsInnWithTheActiveMark) {
    struct Case {
        const char* name;
        QString typedName;
        QString typedInn;
        const char* into;  // "north", "west" or "" (stays itself)
    };
    const Case cases[] = {
        {"the older company's INN under the newest one's name", QStringLiteral("ООО Запад"), kNorthInn, "north"},
        {"the newest company's INN under the older one's name", QStringLiteral("ООО Север"), kWestInn, "west"},
        {"the newest company's name with another INN", QStringLiteral("ООО Запад"), kOtherInn, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        North north;
        CompanyProfileDraft west;
        west.name = QStringLiteral("ООО Запад");
        west.inn = kWestInn;
        const QString westId = north.first.repos().companies().save(west);
        await(north.first.controller().syncNow());
        ASSERT_EQ(north.first.outboxCount(), 0);

        AccountDevice device(north.server);
        CompanyProfileDraft typed;
        typed.name = item.typedName;
        typed.inn = item.typedInn;
        typed.address = QStringLiteral("г. Мурманск, ул. Ленина, 1");
        typed.makeActive = true;
        const QString typedId = device.repos().companies().save(typed);

        await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
        ASSERT_TRUE(device.settled());
        await(device.controller().syncNow());

        const QString into = QString::fromLatin1(item.into) == "north"  ? north.company
                             : QString::fromLatin1(item.into) == "west" ? westId
                                                                       : typedId;
        EXPECT_EQ(column(device, into, "address"), QStringLiteral("г. Мурманск, ул. Ленина, 1"));
        if (into != typedId) {
            const std::optional<CompanyProfile> chosen = device.repos().companies().chosen();
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->id, into) << "the active mark goes with the merged company";
        } else {
            EXPECT_EQ(normalizeServerInn(column(device, typedId, "inn")), std::optional<QString>(kOtherInn));
        }
        for (const QString& other : {north.company, westId}) {
            if (other != into) {
                EXPECT_EQ(column(device, other, "address"), QString()) << "nothing went into another company";
            }
        }
        const qint64 typedRows = device.db()
                                     ->queryValue(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"),
                                                  {typedId})
                                     .toInt64();
        EXPECT_EQ(typedRows, into == typedId ? 1 : 0);
        EXPECT_EQ(device.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM companies WHERE is_active = 1")).toInt64(),
                  1);
    }
}

// The organisation has a logo of its own on the server: it stays the company's. A typed logo that differs
// stays in its folder and is named as lost; the same picture typed again leaves nothing behind.
TEST(CompanyTypedBeforeSignIn, TheOrganisationsOwnLogoStaysAndADifferentTypedOneIsKeptAsLost) {
    for (const bool same : {false, true}) {
        SCOPED_TRACE(same ? "the same picture" : "another picture");
        North north;
        const StoredLogo theirs = storeLogo(north.first, north.company, Qt::darkGreen);
        CompanyLogoSyncService& logos = north.first.repos().companyLogoSync();
        await(QtConcurrent::run([&logos, &theirs] { return logos.upload(theirs.originalPath); }));

        AccountDevice device(north.server);
        CompanyProfileDraft typed;
        typed.name = QStringLiteral("Север");
        typed.inn = kNorthInn;
        typed.makeActive = true;
        const QString typedId = device.repos().companies().save(typed);
        const StoredLogo mine = storeLogo(device, typedId, same ? Qt::darkGreen : Qt::darkRed);
        const QByteArray mineBytes = bytesOf(mine.originalPath);

        await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
        ASSERT_TRUE(device.settled());
        await(device.controller().syncNow());

        const std::optional<CompanyProfile> chosen = device.repos().companies().chosen();
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->id, north.company);
        ASSERT_TRUE(chosen->logoOriginalPath.has_value());
        EXPECT_EQ(bytesOf(*chosen->logoOriginalPath), bytesOf(theirs.originalPath));
        const QStringList kept = keptOf(device, north.company);
        if (same) {
            EXPECT_FALSE(kept.join(" ").contains("logo")) << kept.join(" | ").toStdString();
            EXPECT_FALSE(QDir(device.repos().logoStorage().logoFolder(typedId)).exists());
        } else {
            const QStringList keptLogo = keptLogoPaths(device, north.company, "logo_original_path");
            ASSERT_EQ(keptLogo.size(), 1) << kept.join(" | ").toStdString();
            EXPECT_EQ(bytesOf(keptLogo.front()), mineBytes);
        }
        // The organisation's logo on the server is still its own.
        await(north.first.controller().syncNow());
        EXPECT_EQ(bytesOf(*north.first.repos().companies().byId(north.company)->logoOriginalPath),
                  bytesOf(theirs.originalPath));
    }
}

// The organisation has no company row yet; its administrator gave it colours and a logo on the server. A
// company typed before the sign-in under the organisation's name or INN becomes that company: it keeps its
// own logo (files and row) and colours, here and on the organisation's other device, and the organisation's
// differing colours and logo stay under the eyes of the account that typed it, and of no other account.
TEST(CompanyTypedBeforeSignIn, TakenOverAsTheOrganisationsOwnCompanyItKeepsItsLogoAndColours) {
    struct Case {
        const char* name;
        QString typedName;
        QString typedInn;
    };
    const Case cases[] = {
        {"the organisation's name", QStringLiteral("ООО Север"), QString()},
        {"the organisation's INN under another name", QStringLiteral("Север"), kNorthInn},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
        const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
        AccountDevice first(server);
        await(first.controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(first.settled());
        // The organisation's own colours and logo, set on the server.
        const SyncApiClient admin(server.baseUrl(), x.token);
        admin.updateCompanyProfile(Json{{"name", "ООО Север"},
                                        {"inn", kNorthInn.toStdString()},
                                        {"brand_primary_color", "#004400"},
                                        {"brand_accent_color", "#00AA00"}});
        QImage green(400, 200, QImage::Format_RGB32);
        green.fill(Qt::darkGreen);
        const QByteArray theirs = test::encodeImage(green, "png");
        const QString theirHash = sha256OfBytes(theirs);
        admin.putBlob(theirHash, theirs);
        admin.setCompanyLogo(theirHash);

        AccountDevice device(server);
        CompanyProfileRepository& companies = device.repos().companies();
        CompanyProfileDraft typed;
        typed.name = item.typedName;
        if (!item.typedInn.isEmpty()) {
            typed.inn = item.typedInn;
        }
        typed.brandPrimaryColor = QStringLiteral("#8B0000");
        typed.brandAccentColor = QStringLiteral("#FFAA00");
        typed.makeActive = true;
        const QString typedId = companies.save(typed);
        const StoredLogo mine = storeLogo(device, typedId, Qt::darkRed);
        const QByteArray mineBytes = bytesOf(mine.originalPath);
        ASSERT_FALSE(mineBytes.isEmpty());

        await(device.controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(device.settled());
        await(device.controller().syncNow());
        await(device.controller().syncNow());

        // Here: the typed company is the organisation's, with its own logo (the file and the row naming it)
        // and its own colours.
        ASSERT_EQ(companies.list().size(), 1u);
        const std::optional<CompanyProfile> chosen = companies.chosen();
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->id, typedId);
        EXPECT_EQ(chosen->orgId, std::optional<QString>(x.orgId));
        ASSERT_TRUE(chosen->logoOriginalPath.has_value());
        EXPECT_EQ(bytesOf(*chosen->logoOriginalPath), mineBytes);
        EXPECT_TRUE(QFileInfo(*chosen->logoOptimizedPath).isFile());
        EXPECT_EQ(chosen->brandPrimaryColor, std::optional<QString>(QStringLiteral("#8B0000")));
        EXPECT_EQ(chosen->brandAccentColor, std::optional<QString>(QStringLiteral("#FFAA00")));
        EXPECT_EQ(device.outboxCount(), 0);

        // The organisation's differing values are kept: its colours as text, its logo as a file.
        const QStringList kept = keptOf(device, typedId);
        EXPECT_TRUE(kept.contains("brand_primary_color=#004400")) << kept.join(" | ").toStdString();
        EXPECT_TRUE(kept.contains("brand_accent_color=#00AA00")) << kept.join(" | ").toStdString();
        QString keptLogo;
        for (const QString& entry : kept) {
            if (entry.startsWith("logo_original_path=")) {
                keptLogo = entry.mid(QStringLiteral("logo_original_path=").size());
            }
        }
        ASSERT_FALSE(keptLogo.isEmpty()) << kept.join(" | ").toStdString();
        EXPECT_EQ(bytesOf(keptLogo), theirs);
        // Every logo file on the device is named by a row or by what was kept.
        QSet<QString> named{keptLogo};
        for (const CompanyProfile& profile : companies.list()) {
            named << profile.logoOriginalPath.value_or(QString()) << profile.logoOptimizedPath.value_or(QString());
        }
        QDirIterator files(device.dir.path() + "/companies", QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = QFileInfo(files.next()).absoluteFilePath();
            EXPECT_TRUE(named.contains(file)) << "a logo file no row names: " << file.toStdString();
        }
        {
            // The painted card names the organisation's logo and colours.
            QWidget parent;
            AppLocalizations::installOn(&parent,
                                        std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
            auto* card = new UnseenLossesCard(device.repos(), 5, &parent);
            parent.show();
            ASSERT_TRUE(test::waitUntil([&] { return card->isLoaded(); }));
            ASSERT_EQ(card->rowTexts().size(), 1) << card->rowTexts().join(" | ").toStdString();
            const QString lines = card->lostTextLines(0).join(" | ");
            EXPECT_TRUE(lines.contains("#004400") && lines.contains("#00AA00") && lines.contains(keptLogo))
                << lines.toStdString();
            EXPECT_TRUE(card->rowTexts()[0].contains("Логотип")) << card->rowTexts()[0].toStdString();
        }

        // The organisation has the typed logo now, and its other device gets the company as typed.
        EXPECT_EQ(SyncApiClient(server.baseUrl(), x.token).accountInfo().companies.value(0).logoContentHash,
                  std::optional<QString>(sha256OfBytes(mineBytes)));
        await(first.controller().syncNow());
        const std::optional<CompanyProfile> there = first.repos().companies().chosen();
        ASSERT_TRUE(there.has_value());
        EXPECT_EQ(there->id, typedId);
        EXPECT_EQ(there->brandPrimaryColor, std::optional<QString>(QStringLiteral("#8B0000")));
        EXPECT_EQ(there->brandAccentColor, std::optional<QString>(QStringLiteral("#FFAA00")));
        ASSERT_TRUE(there->logoOriginalPath.has_value());
        EXPECT_EQ(bytesOf(*there->logoOriginalPath), mineBytes);
        EXPECT_EQ(keptOf(first, typedId), QStringList()) << "the typist's kept values stay on its device";

        // Another account on the same device neither sees them nor dismisses them.
        await(device.controller().signOut());
        await(device.controller().signIn(server.baseUrl(), y.email, y.password));
        ASSERT_TRUE(device.settled());
        {
            QWidget parent;
            AppLocalizations::installOn(&parent,
                                        std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
            auto* card = new UnseenLossesCard(device.repos(), 5, &parent);
            ASSERT_TRUE(test::waitUntil([&] { return card->isLoaded(); }));
            EXPECT_EQ(card->rowTexts(), QStringList());
        }
        await(device.controller().signOut());
        await(device.controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(device.settled());
        EXPECT_EQ(keptOf(device, typedId).size(), 3) << keptOf(device, typedId).join(" | ").toStdString();
        // A later sign-in of the organisation's account finds the company as the organisation has it now.
        await(device.controller().syncNow());
        await(first.controller().signOut());
        await(first.controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(first.settled());
        await(first.controller().syncNow());
        await(device.controller().syncNow());
        for (AccountDevice* each : {&device, &first}) {
            const std::optional<CompanyProfile> now = each->repos().companies().chosen();
            ASSERT_TRUE(now.has_value());
            EXPECT_EQ(now->id, typedId);
            EXPECT_EQ(now->brandPrimaryColor, std::optional<QString>(QStringLiteral("#8B0000")));
            EXPECT_EQ(now->brandAccentColor, std::optional<QString>(QStringLiteral("#FFAA00")));
            ASSERT_TRUE(now->logoOriginalPath.has_value());
            EXPECT_EQ(bytesOf(*now->logoOriginalPath), mineBytes);
        }
    }
}

// The typed company names the organisation, so the sign-in takes it over, and the pull then shows the
// organisation's company row of its INN: it goes into that row, and what was kept of the organisation's
// values at the sign-in goes with it, but for what the row shows now (its colour, the organisation's logo).
TEST(CompanyTypedBeforeSignIn, TakenOverThenMergedIntoTheOrganisationsRowItsKeptValuesGoWithIt) {
    North north;
    const SyncApiClient admin(north.server.baseUrl(), north.x.token);
    admin.updateCompanyProfile(Json{{"name", "ООО Север"},
                                    {"inn", kNorthInn.toStdString()},
                                    {"brand_primary_color", "#004400"},
                                    {"brand_accent_color", "#00AA00"}});
    QImage green(400, 200, QImage::Format_RGB32);
    green.fill(Qt::darkGreen);
    const QByteArray theirs = test::encodeImage(green, "png");
    admin.putBlob(sha256OfBytes(theirs), theirs);
    admin.setCompanyLogo(sha256OfBytes(theirs));

    AccountDevice device(north.server);
    CompanyProfileDraft typed;
    typed.name = QStringLiteral("ООО Север");
    typed.inn = kNorthInn;
    typed.brandPrimaryColor = QStringLiteral("#8B0000");
    typed.brandAccentColor = QStringLiteral("#FFAA00");
    typed.makeActive = true;
    const QString typedId = device.repos().companies().save(typed);
    const StoredLogo mine = storeLogo(device, typedId, Qt::darkRed);
    const QByteArray mineBytes = bytesOf(mine.originalPath);

    await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
    ASSERT_TRUE(device.settled());
    await(device.controller().syncNow());

    const std::optional<CompanyProfile> chosen = device.repos().companies().chosen();
    ASSERT_TRUE(chosen.has_value());
    ASSERT_EQ(chosen->id, north.company);
    // The row's accent and the organisation's logo are the company's; the typed ones are kept, and so is
    // the organisation's primary colour, which the row took from the typed one.
    EXPECT_EQ(chosen->brandPrimaryColor, std::optional<QString>(QStringLiteral("#8B0000")));
    EXPECT_EQ(chosen->brandAccentColor, std::optional<QString>(QStringLiteral("#00AA00")));
    ASSERT_TRUE(chosen->logoOriginalPath.has_value());
    EXPECT_EQ(QImage(*chosen->logoOriginalPath).pixelColor(10, 10), QColor(Qt::darkGreen));
    const QStringList keptLogo = keptLogoPaths(device, north.company, "logo_original_path");
    ASSERT_EQ(keptLogo.size(), 1) << keptOf(device, north.company).join(" | ").toStdString();
    EXPECT_EQ(bytesOf(keptLogo.front()), mineBytes);
    QStringList kept = keptOf(device, north.company);
    kept.sort();
    EXPECT_EQ(kept, (QStringList{"brand_accent_color=#FFAA00", "brand_primary_color=#004400",
                                 "logo_optimized_path=" +
                                     keptLogoPaths(device, north.company, "logo_optimized_path").value(0),
                                 "logo_original_path=" + keptLogo.front()}));
    EXPECT_EQ(keptOf(device, typedId), QStringList()) << "nothing is kept for a row that is gone";
    // The organisation's colours on the server are not the typed ones the row did not take.
    EXPECT_EQ(admin.accountInfo().companies.value(0).brandAccentColor, std::optional<QString>("#00AA00"));
    EXPECT_EQ(unnamedCompanyFiles(device).join(" | ").toStdString(), "");
}

// A member who is no administrator keeps the typed logo and colours on the device, sync after sync, and
// leaves the organisation's on the server as they are; the organisation's are kept for the member.
TEST(CompanyTypedBeforeSignIn, TakenOverByAMemberItStaysOnTheDeviceAndTheOrganisationKeepsItsOwn) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const SyncApiClient admin(server.baseUrl(), x.token);
    admin.updateCompanyProfile(Json{{"brand_primary_color", "#004400"}});
    QImage green(400, 200, QImage::Format_RGB32);
    green.fill(Qt::darkGreen);
    const QByteArray theirs = test::encodeImage(green, "png");
    admin.putBlob(sha256OfBytes(theirs), theirs);
    admin.setCompanyLogo(sha256OfBytes(theirs));

    AccountDevice device(server);
    CompanyProfileDraft typed;
    typed.name = QStringLiteral("ООО Север");
    typed.brandPrimaryColor = QStringLiteral("#8B0000");
    typed.makeActive = true;
    const QString typedId = device.repos().companies().save(typed);
    const StoredLogo mine = storeLogo(device, typedId, Qt::darkRed);
    const QByteArray mineBytes = bytesOf(mine.originalPath);
    device.newAccount(QStringLiteral("worker@example.org"));
    await(device.controller().joinByInvite(server.invite(QStringLiteral("ООО Север"))));
    ASSERT_TRUE(device.settled());
    for (int cycle = 0; cycle < 2; ++cycle) {
        await(device.controller().syncNow());
    }

    const std::optional<CompanyProfile> chosen = device.repos().companies().chosen();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, typedId);
    EXPECT_EQ(chosen->brandPrimaryColor, std::optional<QString>(QStringLiteral("#8B0000")));
    ASSERT_TRUE(chosen->logoOriginalPath.has_value());
    EXPECT_EQ(bytesOf(*chosen->logoOriginalPath), mineBytes);
    const QStringList kept = keptOf(device, typedId);
    EXPECT_TRUE(kept.contains("brand_primary_color=#004400")) << kept.join(" | ").toStdString();
    EXPECT_EQ(kept.filter("logo_original_path=").size(), 1) << kept.join(" | ").toStdString();
    const CompanySummary organisation = admin.accountInfo().companies.value(0);
    EXPECT_EQ(organisation.logoContentHash, std::optional<QString>(sha256OfBytes(theirs)));
    EXPECT_EQ(organisation.brandPrimaryColor, std::optional<QString>("#004400"));
}

// The organisation's logo kept at the sign-in beside the typed company's own is its typing account's: the
// file stays while that account's entry on the card names it, whoever else signs in and syncs meanwhile,
// and goes, alone, when that account presses «Скрыть».
TEST(CompanyTypedBeforeSignIn, TheOrganisationsKeptLogoGoesWhenItsAccountDismissesItOnTheCard) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    const SyncApiClient admin(server.baseUrl(), x.token);
    QImage green(400, 200, QImage::Format_RGB32);
    green.fill(Qt::darkGreen);
    const QByteArray theirs = test::encodeImage(green, "png");
    admin.putBlob(sha256OfBytes(theirs), theirs);
    admin.setCompanyLogo(sha256OfBytes(theirs));

    AccountDevice device(server);
    CompanyProfileDraft typed;
    typed.name = QStringLiteral("ООО Север");
    typed.makeActive = true;
    const QString typedId = device.repos().companies().save(typed);
    storeLogo(device, typedId, Qt::darkRed);
    await(device.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(device.settled());
    await(device.controller().syncNow());

    const QStringList keptLogo = keptLogoPaths(device, typedId, "logo_original_path");
    ASSERT_EQ(keptLogo.size(), 1) << keptOf(device, typedId).join(" | ").toStdString();
    const QString kept = keptLogo.front();
    EXPECT_EQ(bytesOf(kept), theirs);
    EXPECT_EQ(unnamedCompanyFiles(device).join(" | ").toStdString(), "");

    // Another account neither sees nor dismisses it, and its syncs leave the file as it is.
    await(device.controller().signOut());
    await(device.controller().signIn(server.baseUrl(), y.email, y.password));
    ASSERT_TRUE(device.settled());
    {
        Card card(device);
        EXPECT_EQ(card.card->rowTexts(), QStringList());
        card.card->dismissAll();
        ASSERT_TRUE(test::waitUntil([&] { return card.card->loadCount() > 1; }));
    }
    const qint64 entry = device.db()
                             ->queryValue(QStringLiteral("SELECT id FROM sync_lost_fields WHERE column_name = "
                                                         "'logo_original_path'"))
                             .toInt64();
    device.db()->transaction([&](Transaction& transaction) { SyncLostFieldLog::markSeen(transaction, {entry}); });
    await(device.controller().syncNow());
    EXPECT_EQ(bytesOf(kept), theirs) << "another account's dismissal or sync took the kept logo";

    // Its own account presses «Скрыть»: the kept file goes, and nothing else on the disk changes.
    await(device.controller().signOut());
    await(device.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(device.settled());
    QMap<QString, QByteArray> before = companyFiles(device);
    ASSERT_TRUE(before.contains(kept));
    {
        Card card(device);
        const int row = card.rowNaming(kept);
        ASSERT_GE(row, 0) << card.card->rowTexts().join(" | ").toStdString();
        card.press(card.card->dismissButton(row));
        EXPECT_EQ(card.rowNaming(kept), -1);
    }
    before.remove(kept);
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(kept).path())) << "the emptied kept folder stays";
    EXPECT_EQ(companyFiles(device).keys().join(" | ").toStdString(), before.keys().join(" | ").toStdString());
    const std::optional<CompanyProfile> chosen = device.repos().companies().chosen();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(QFileInfo(*chosen->logoOriginalPath).isFile());
}

// The pull merges the typed company into the organisation's row, which keeps its own logo: the typed
// logo's files (the full-size one and its optimized copy) are kept in the company's kept folder, each named
// on the card. They go with their entries, whichever road ends these: «Скрыть» on the card, or the log
// forgetting its oldest entries past its bound (then the next sync takes the files no entry names).
TEST(CompanyTypedBeforeSignIn, TheTypedLogoKeptByTheMergeIsNamedWholeAndGoesWithItsEntries) {
    for (const bool dismissed : {true, false}) {
        SCOPED_TRACE(dismissed ? "dismissed on the card" : "forgotten past the log's bound");
        North north;
        const StoredLogo theirs = storeLogo(north.first, north.company, Qt::darkGreen);
        CompanyLogoSyncService& logos = north.first.repos().companyLogoSync();
        await(QtConcurrent::run([&logos, &theirs] { return logos.upload(theirs.originalPath); }));

        AccountDevice device(north.server);
        CompanyProfileDraft typed;
        typed.name = QStringLiteral("Север");
        typed.inn = kNorthInn;
        typed.makeActive = true;
        const QString typedId = device.repos().companies().save(typed);
        const StoredLogo mine = storeLogo(device, typedId, Qt::darkRed);
        const QByteArray mineOriginal = bytesOf(mine.originalPath);
        const QByteArray mineOptimized = bytesOf(mine.optimizedPath);
        await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
        ASSERT_TRUE(device.settled());
        await(device.controller().syncNow());

        // Both files of the typed logo are kept, each named by an entry of the company's row.
        EXPECT_EQ(unnamedCompanyFiles(device).join(" | ").toStdString(), "");
        const QStringList original = keptLogoPaths(device, north.company, "logo_original_path");
        const QStringList optimized = keptLogoPaths(device, north.company, "logo_optimized_path");
        ASSERT_EQ(original.size(), 1) << keptOf(device, north.company).join(" | ").toStdString();
        ASSERT_EQ(optimized.size(), 1) << keptOf(device, north.company).join(" | ").toStdString();
        EXPECT_EQ(bytesOf(original.front()), mineOriginal);
        EXPECT_EQ(bytesOf(optimized.front()), mineOptimized);
        const QString keptFolder = QFileInfo(device.repos().logoStorage().logoFolder(north.company)).path() +
                                   "/kept_logo";
        for (const QString& path : {original.front(), optimized.front()}) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), keptFolder);
        }
        QMap<QString, QByteArray> before = companyFiles(device);

        if (dismissed) {
            Card card(device);
            const int row = card.rowNaming(original.front());
            ASSERT_GE(row, 0) << card.card->rowTexts().join(" | ").toStdString();
            EXPECT_TRUE(card.card->lostTextLines(row).join("\n").contains(optimized.front()));
            EXPECT_EQ(card.card->putBackButton(row, 0), nullptr) << "a kept file is copied, never put back";
            card.press(card.card->dismissButton(row));
        } else {
            device.db()->transaction([&](Transaction& transaction) {
                std::vector<SyncLostField> newer(SyncLostFieldLog::kMaxKept);
                for (int i = 0; i < SyncLostFieldLog::kMaxKept; ++i) {
                    newer[i].table = QStringLiteral("documents");
                    newer[i].id = QStringLiteral("doc-%1").arg(i);
                    newer[i].kind = SyncLostField::Kind::deletedElsewhere;
                }
                SyncLostFieldLog::record(transaction, newer, QStringLiteral("2026-12-18T10:00:00Z"));
            });
            ASSERT_EQ(keptLogoPaths(device, north.company, "logo_original_path"), QStringList());
            await(device.controller().syncNow());
        }
        before.remove(original.front());
        before.remove(optimized.front());
        EXPECT_EQ(companyFiles(device).keys().join(" | ").toStdString(), before.keys().join(" | ").toStdString())
            << "only the kept files go";
        EXPECT_FALSE(QFileInfo::exists(keptFolder));
        const std::optional<CompanyProfile> chosen = device.repos().companies().chosen();
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(bytesOf(*chosen->logoOriginalPath), bytesOf(theirs.originalPath));
    }
}

// Entries and folders no kept logo of this device could have made delete nothing: a stored path that
// climbs out of the company's kept folder, one outside the documents directory, one in another company's
// kept folder or its logo folder, a row id that is no safe folder name, and a company folder that is a
// link to somewhere else.
TEST(CompanyTypedBeforeSignIn, AHostileKeptLogoPathDeletesNothingOutsideTheCompanysKeptFolder) {
    North north;
    AccountDevice device(north.server);
    device.addProfile(QStringLiteral("ООО Север"), kNorthInn);
    await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
    ASSERT_TRUE(device.settled());
    await(device.controller().syncNow());
    const QString id = device.repos().companies().chosen()->id;
    const StoredLogo own = storeLogo(device, id, Qt::darkRed);
    const QString root = device.dir.path();

    QTemporaryDir outside;
    const auto write = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        return path;
    };
    const QString victim = write(outside.path() + "/victim.png");
    const QString linked = write(outside.path() + "/kept_logo/linked.png");
    const QString other = write(root + "/companies/other-company/kept_logo/logo_original_1.png");
    ASSERT_TRUE(QFile::link(outside.path(), root + "/companies/evil"));
    const QString keptFolder = root + "/companies/" + id + "/kept_logo";
    QDir().mkpath(keptFolder);
    ASSERT_TRUE(QFile::link(victim, keptFolder + "/link.png"));
    const QStringList hostile = {
        "companies/" + id + "/kept_logo/../../../../" + QFileInfo(outside.path()).fileName() + "/victim.png",
        victim,
        keptFolder + "/../logo/" + QFileInfo(own.originalPath).fileName(),
        "companies/" + id + "/kept_logo/../logo/" + QFileInfo(own.optimizedPath).fileName(),
        other,
        keptFolder + "/link.png",
        root + "/companies/evil/kept_logo/linked.png",
    };
    device.db()->transaction([&](Transaction& transaction) {
        std::vector<SyncLostField> entries;
        for (const QString& rowId : {id, QStringLiteral("../other-company"), QStringLiteral("evil")}) {
            for (const QString& path : hostile) {
                SyncLostField field;
                field.table = QStringLiteral("companies");
                field.id = rowId;
                field.column = QStringLiteral("logo_original_path");
                field.lostValue = path;
                entries.push_back(field);
            }
        }
        SyncLostFieldLog::record(transaction, entries, QStringLiteral("2026-12-18T10:00:00Z"));
        // The other company's kept file is another account's, named by its entry.
        transaction.execute(QStringLiteral("INSERT INTO sync_lost_fields (kind, table_name, row_id, column_name, "
                                           "recorded_at, lost_value, account) VALUES ('field', 'companies', "
                                           "'other-company', 'logo_original_path', '2026-12-18T10:00:00Z', ?, "
                                           "'someone-else')"),
                            {other});
    });
    const QMap<QString, QByteArray> before = companyFiles(device);
    {
        Card card(device);
        ASSERT_GE(card.card->rowTexts().size(), 2);
        card.press(card.card->dismissAllButton());
        EXPECT_EQ(card.card->rowTexts(), QStringList());
    }
    await(device.controller().syncNow());
    for (const QString& path : {victim, linked, other}) {
        EXPECT_EQ(bytesOf(path), QByteArray("keep me")) << path.toStdString();
    }
    EXPECT_EQ(bytesOf(own.originalPath), before.value(own.originalPath));
    EXPECT_EQ(bytesOf(own.optimizedPath), before.value(own.optimizedPath));
}

}  // namespace
}  // namespace tobrin
