/*
 * Pins how formatByteSize words a byte count: whole bytes below 1024, then KB and MB in steps of
 * 1024 with one decimal, using the unit names and decimal mark of the given language.
 */
#include "core/l10n/byte_size.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "core/l10n/app_localizations.h"

namespace tobrin {
namespace {

// Every size the interface shows comes from one formatter, in the interface's language.
TEST(ByteSizes, OneFormatterInBothLanguages) {
    const AppLocalizations russian(QLocale(QLocale::Russian));
    const AppLocalizations english(QLocale(QLocale::English));
    // 27853 / 1024 is about 27.2, hence "27.2 KB". The unit is chosen before rounding, so 1048575
    // stays in KB and shows 1024.0, and 3 GB is still counted in MB.
    const struct {
        qint64 bytes;
        const char* ru;
        const char* en;
    } sizes[] = {
        {0, "0 Б", "0 B"},
        {1023, "1023 Б", "1023 B"},
        {1024, "1,0 КБ", "1.0 KB"},
        {1536, "1,5 КБ", "1.5 KB"},
        {27853, "27,2 КБ", "27.2 KB"},
        {1048575, "1024,0 КБ", "1024.0 KB"},  // no digit groups
        {1048576, "1,0 МБ", "1.0 MB"},
        {5 * 1048576 + 524288, "5,5 МБ", "5.5 MB"},
        {3LL * 1024 * 1048576, "3072,0 МБ", "3072.0 MB"},
    };
    for (const auto& size : sizes) {
        EXPECT_EQ(formatByteSize(russian, size.bytes), QString::fromUtf8(size.ru)) << size.bytes;
        EXPECT_EQ(formatByteSize(english, size.bytes), QString::fromUtf8(size.en)) << size.bytes;
    }
}

}  // namespace
}  // namespace tobrin
