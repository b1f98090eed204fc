#pragma once

#include <span>

namespace tobrin::l10n {

// One key with its two texts. The tables are constant data of the program.
struct TextRow {
    const char* key;
    const char* en;
    const char* ru;
};

// Texts of the later screens (work orders, import, testing, repair object...): 350 rows.
std::span<const TextRow> releaseTextRows();
// The main vocabulary: 533 keys, each with its "ru" and its "en" text.
std::span<const TextRow> mainTextRows();
// The PDF actions of the draft preview and the spreadsheet screens: 26 rows.
std::span<const TextRow> pdfTextRows();
// The shell's own texts beside the screens' vocabulary (the page of a section not built yet, the editors'
// checks of typed values); looked up
// after the three tables above.
std::span<const TextRow> shellTextRows();

}  // namespace tobrin::l10n
