#pragma once

#include <QString>

namespace tobrin {

// What a person entered into a column of a synchronised row, by the record definitions: the texts they type
// (names, comments, conclusions, phone numbers, the dates and times a work order or an act is given as
// text, a custom type of repair object) and the marks they draw on a photo. Keys, references, choices from
// a list, numbers and times the program gives, colours, files and bookkeeping are not.
enum class PersonEntry {
    none,   // the program's, or a choice from a list
    typed,  // text typed by a person
    drawn,  // marks drawn on a photo
};

PersonEntry personEntryOf(const QString& table, const QString& column);

}  // namespace tobrin
