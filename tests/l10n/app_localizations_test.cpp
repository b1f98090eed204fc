/*
 * Checks the interface texts at two levels: the raw table rows, then AppLocalizations, which
 * answers a key with the text of its locale. The table tests need unique keys, and the lookup
 * tests lean on that, since a row can only get its own texts back if no other row holds its key.
 * The later tests cover the delegate, the process-wide current instance with its per-widget
 * overrides, and Qt's own button catalogue. Those last two touch state shared by the whole
 * process, so their steps run in a fixed order and end with no current instance and with the
 * Russian catalogue removed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QWidget>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/qt_translations.h"
#include "core/l10n/text_tables.h"

namespace tobrin {
namespace {

using l10n::TextRow;

// A set drops repeats, so comparing its size with the row count exposes a duplicate: rows keyed a,
// b, a give 2 instead of 3.
QSet<QString> keysOf(std::span<const TextRow> rows) {
    QSet<QString> keys;
    for (const TextRow& row : rows) {
        keys.insert(QString::fromUtf8(row.key));
    }
    return keys;
}

// One hash runs through all three tables and remembers where each key was seen, so a clash can
// name the table that already holds it. The counts are exact: adding or removing a row means
// changing that table's number and both totals at the end.
TEST(LocalizationTables, CountsKeysAndFindsEveryKeyInExactlyOneTableWithBothTexts) {
    struct Table {
        const char* name;
        std::span<const TextRow> rows;
        qsizetype expected;
    };
    const Table tables[] = {{"release", l10n::releaseTextRows(), 425},
                            {"main", l10n::mainTextRows(), 586},
                            {"pdf", l10n::pdfTextRows(), 26}};
    QHash<QString, QString> tableOfKey;
    qsizetype total = 0;
    for (const Table& table : tables) {
        SCOPED_TRACE(table.name);
        EXPECT_EQ(static_cast<qsizetype>(table.rows.size()), table.expected);
        EXPECT_EQ(keysOf(table.rows).size(), table.expected) << "a key repeats inside the table";
        for (const TextRow& row : table.rows) {
            const QString key = QString::fromUtf8(row.key);
            // The look-up has to come before the insert below, or each key would find itself. A
            // repeat inside one table fails here too, naming that same table.
            EXPECT_FALSE(tableOfKey.contains(key))
                << key.toStdString() << " also stands in " << tableOfKey.value(key).toStdString();
            tableOfKey.insert(key, QString::fromLatin1(table.name));
            // Trimming first makes a text of nothing but spaces count as missing.
            EXPECT_FALSE(QString::fromUtf8(row.en).trimmed().isEmpty()) << key.toStdString();
            EXPECT_FALSE(QString::fromUtf8(row.ru).trimmed().isEmpty()) << key.toStdString();
        }
        total += table.expected;
    }
    // The hash size counts the distinct keys really found, while total only adds up the expected
    // numbers: 425 + 586 + 26 = 1037. Together they keep the table counts and the overall count in
    // step.
    EXPECT_EQ(tableOfKey.size(), 1037);
    EXPECT_EQ(total, 1037);
    // The shell's own texts come after the vocabulary and never shadow one of its keys.
    for (const TextRow& row : l10n::shellTextRows()) {
        EXPECT_FALSE(tableOfKey.contains(QString::fromUtf8(row.key))) << row.key;
    }
}

TEST(LocalizationTables, RussianTextsAreRussianExceptForNamesThatStayLatin) {
    // A Russian text copied over from English by mistake shows up as an identical pair.
    const QSet<QString> sameInBoth = {QStringLiteral("dashboardTitle"), QStringLiteral("test_pdf"),
                                      QStringLiteral("email")};
    for (auto rows : {l10n::releaseTextRows(), l10n::mainTextRows(), l10n::pdfTextRows()}) {
        for (const TextRow& row : rows) {
            if (QString::fromUtf8(row.en) == QString::fromUtf8(row.ru)) {
                EXPECT_TRUE(sameInBoth.contains(QString::fromUtf8(row.key))) << row.key;
            }
        }
    }
}

// Every key of every table (the index over them holds no copy of a key) answers with its own row's texts.
TEST(AppLocalizations, EveryKeyOfEveryTableAnswersWithItsOwnTexts) {
    const AppLocalizations english{QLocale(QStringLiteral("en"))};
    const AppLocalizations russian{QLocale(QStringLiteral("ru"))};
    qsizetype rows = 0;
    for (auto table : {l10n::releaseTextRows(), l10n::mainTextRows(), l10n::pdfTextRows(), l10n::shellTextRows()}) {
        for (const TextRow& row : table) {
            const QString key = QString::fromUtf8(row.key);
            // ASSERT stops at the first wrong answer, so a broken index reports one key instead of
            // failing again for each of the many rows after it.
            ASSERT_EQ(english.text(key), QString::fromUtf8(row.en)) << row.key;
            ASSERT_EQ(russian.text(key), QString::fromUtf8(row.ru)) << row.key;
            ++rows;
        }
    }
    // A lower bound that proves the loops really ran over filled tables; the exact sizes are
    // pinned by the table test above.
    EXPECT_GT(rows, 1034);
}

// The locale is read as Latin-1, the key and the expected text as UTF-8, so Cyrillic may stand in
// the last two only.
struct LookupCase {
    const char* locale;
    const char* key;
    const char* expected;
};

class LookupOrder : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupOrder, AnswersLikeTheTablesSay) {
    const LookupCase& c = GetParam();
    const AppLocalizations l10n{QLocale(QString::fromLatin1(c.locale))};
    EXPECT_EQ(l10n.text(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected));
}

// The expected texts are written out by hand rather than read from the tables, so a changed
// wording shows up here even when index and tables agree. For a third language the fallback
// depends on the table that holds the key, which is why two "de" rows answer in Russian and one in
// English.
INSTANTIATE_TEST_SUITE_P(
    Examples, LookupOrder,
    ::testing::Values(
        // Release table
        LookupCase{"en", "blockSignatures", "Signatures"},
        LookupCase{"ru", "blockSignatures", "Подписи сторон"}, LookupCase{"en", "severity", "Severity"},
        LookupCase{"ru", "severity", "Серьезность"},
        // PDF table
        LookupCase{"en", "openPdf", "Open PDF"}, LookupCase{"ru", "openPdf", "Открыть PDF"},
        // Main text map
        LookupCase{"en", "createDocument", "Create document"},
        LookupCase{"ru", "createDocument", "Создать документ"},
        // A language other than ru and en: release and PDF tables answer in Russian, the main map in English
        LookupCase{"de", "reviewAndSave", "Проверить и сохранить"},
        LookupCase{"de", "createDocument", "Create document"}, LookupCase{"de", "openPdf", "Открыть PDF"},
        // Shared texts
        LookupCase{"ru", "signatures", "Подписи сторон"},
        LookupCase{"ru", "test_signatures", "Подписи сторон"}, LookupCase{"en", "party_customer", "Customer"},
        LookupCase{"ru", "work_order_customer", "Заказчик"},
        LookupCase{"ru", "smoke_generate_pdf", "Сформировать PDF"},
        LookupCase{"en", "blockAgreement", "Agreement"},
        LookupCase{"ru", "smoke_export_diagnostics", "Экспортировать диагностику"},
        // The shell's own texts
        LookupCase{"ru", "sectionInProgress", "Раздел в разработке"},
        LookupCase{"en", "sectionInProgress", "This section is being built"},
        // Unknown keys and display texts come back unchanged, character for character
        LookupCase{"ru", "noSuchKey", "noSuchKey"}, LookupCase{"en", "", ""},
        LookupCase{"ru", "ИНН / рег. номер", "ИНН / рег. номер"},
        LookupCase{"en", "Blocksignatures", "Blocksignatures"}));

// text() hands the marker back as it stands, and the caller names the marker to replace, because
// the tables use several spellings: {count}, %d and {number}.
TEST(AppLocalizations, PlaceholdersComeBackUntouchedAndTheCallerFillsThem) {
    const AppLocalizations ru{QLocale(QStringLiteral("ru"))};
    EXPECT_EQ(ru.text(QStringLiteral("photoCount")), QStringLiteral("Фото: {count}"));
    EXPECT_EQ(fillPlaceholder(ru.text(QStringLiteral("photoCount")), QStringLiteral("{count}"), 0),
              QStringLiteral("Фото: 0"));
    // The number goes in as bare digits: 12345 gets no group separator, even in a Russian
    // sentence.
    EXPECT_EQ(fillPlaceholder(ru.text(QStringLiteral("deleteSelectedBody")), QStringLiteral("%d"), 12345),
              QStringLiteral("Будет удалено записей: 12345. Действие нельзя отменить."));
    const AppLocalizations en{QLocale(QStringLiteral("en"))};
    EXPECT_EQ(fillPlaceholder(en.text(QStringLiteral("defect_number")), QStringLiteral("{number}"), 3),
              QStringLiteral("Defect #3"));
}

// Only the language part is kept, so ru_RU gives ru, and the old Hebrew code iw comes out as he.
TEST(AppLocalizations, LanguageCodeIsTheCanonicalSubtag) {
    EXPECT_EQ(AppLocalizations(QLocale(QStringLiteral("ru_RU"))).languageCode(), QStringLiteral("ru"));
    EXPECT_EQ(AppLocalizations(QLocale(QStringLiteral("en_GB"))).languageCode(), QStringLiteral("en"));
    EXPECT_EQ(AppLocalizations(QLocale(QStringLiteral("iw"))).languageCode(), QStringLiteral("he"));
}

// The returned function can be handed straight to an algorithm. An unknown key passes through as
// itself, so the output keeps the length and order of the input.
TEST(AppLocalizations, TextFunctionMapsListsOfKeys) {
    const AppLocalizations en{QLocale(QStringLiteral("en"))};
    const auto text = en.textFunction();
    QStringList keys{QStringLiteral("smoke_launch"), QStringLiteral("save"), QStringLiteral("unknown")};
    QStringList texts;
    std::transform(keys.begin(), keys.end(), std::back_inserter(texts), text);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Launch the app"), QStringLiteral("Save"),
                                  QStringLiteral("unknown")}));
}

TEST(AppLocalizationsDelegate, SupportsRussianAndEnglishWhateverTheCountry) {
    const AppLocalizationsDelegate delegate;
    EXPECT_TRUE(delegate.isSupported(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_TRUE(delegate.isSupported(QLocale(QStringLiteral("ru_UA"))));
    EXPECT_TRUE(delegate.isSupported(QLocale(QStringLiteral("en_US"))));
    EXPECT_FALSE(delegate.isSupported(QLocale(QStringLiteral("de_DE"))));
    EXPECT_FALSE(delegate.shouldReload(AppLocalizationsDelegate()));
    const auto loaded = delegate.load(QLocale(QStringLiteral("en")));
    // The future must be finished as soon as load() returns; result() on an unfinished one would
    // block the test.
    ASSERT_TRUE(loaded.isFinished());
    EXPECT_EQ(loaded.result()->text(QStringLiteral("save")), QStringLiteral("Save"));
    EXPECT_EQ(AppLocalizations::supportedLocales().first().language(), QLocale::Russian);
}

// The steps build on each other: with nothing set, of() throws; then the current instance answers;
// then the one installed on the parent wins over it; and installing null on the parent uncovers
// the current one again.
TEST(AppLocalizations, OfFindsTheNearestInstalledInstanceAndFailsWhereNoneIs) {
    // Clears whatever current instance is still set, since the throw below needs none.
    AppLocalizations::setCurrent(nullptr);
    QWidget root;
    auto* child = new QWidget(&root);
    EXPECT_THROW(AppLocalizations::of(child), StateError);

    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru"))));
    EXPECT_EQ(AppLocalizations::of(child)->languageCode(), QStringLiteral("ru"));

    AppLocalizations::installOn(&root,
                                std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("en"))));
    EXPECT_EQ(AppLocalizations::of(child)->text(QStringLiteral("back")), QStringLiteral("Back"));
    AppLocalizations::installOn(&root, nullptr);
    EXPECT_EQ(AppLocalizations::of(child)->text(QStringLiteral("back")), QStringLiteral("Назад"));
    AppLocalizations::setCurrent(nullptr);
}

TEST(QtTranslations, RussianCatalogueTranslatesStandardButtonsAndEnglishRemovesIt) {
    // Without the catalogue on disk the checks below could only fail confusingly, so the test
    // stops here and names the package.
    ASSERT_TRUE(QFile::exists(QtTranslations::directory() + QStringLiteral("/qtbase_ru.qm")))
        << "qt6-translations-l10n is missing";
    ASSERT_TRUE(QtTranslations::install(QLocale(QStringLiteral("ru"))));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    // False means no catalogue was installed. The Russian one is gone as well, so translate()
    // returns its source text.
    EXPECT_FALSE(QtTranslations::install(QLocale(QStringLiteral("en"))));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
}  // namespace tobrin
