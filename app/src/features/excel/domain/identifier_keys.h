#pragma once

#include <QString>

// The keys by which two identifiers are the same record's, one function per kind of identifier, so that
// every comparison of that kind (an import's duplicates, the client an equipment row names) agrees. A key
// is for comparing only; what an import stores is the normalised form of ExcelValidationService::normalize.
namespace tobrin {

// Chassis and serial numbers (and any identifier without a kind of its own): without any blank (what
// groups the characters is not part of the number), one Unicode case fold, ё read as е.
QString identifierKey(const QString& text);
// An INN: its identifier key without the hyphens that may group its digits (10 or 12 digits when it is a
// valid one).
QString innKey(const QString& text);
// A phone number: its digits up to the first letter after them (an extension, «доб. 12» or "ext. 12", is
// not the number) or the next number (on the next line, after a comma or a semicolon, from its "+"), a
// leading 8 of an 11-digit number read as the country code 7 and a 10-digit number (the code without the
// country, «(495) 123-45-67») given the country code 7, so 8 916 ..., +7 916 ... and (916) ... are one
// number; a text without digits, its identifier key.
QString phoneKey(const QString& text);
// A VIN or a vehicle's registration plate: its identifier key with the Cyrillic letters that look like
// Latin ones (А В Е К М Н О Р С Т У Х) read as those Latin letters, so «В777ОО77» typed in either
// alphabet is one plate.
QString vehicleMarkKey(const QString& text);
// A VIN without a "VIN" (or «ВИН») written before it with a blank, a colon or a hyphen: no VIN begins
// with those letters, since a VIN never holds I. A text that would be left empty is kept as it is.
QString withoutVinPrefix(const QString& text);
// A VIN: without its prefix (withoutVinPrefix), its vehicle mark key without hyphens, with I read as 1 and O
// and Q as 0, the digits a VIN has in their place (it never holds those three letters).
QString vinKey(const QString& text);
// Whether a VIN holds I, O or Q (in either alphabet), which no VIN does: a misread digit.
bool vinHasForbiddenLetters(const QString& text);
// A registration plate: its vehicle mark key without the country mark «RUS» written after the region
// («А123ВС77 RUS» is «А123ВС77»).
QString plateKey(const QString& text);

}  // namespace tobrin
