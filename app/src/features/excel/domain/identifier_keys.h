#pragma once

#include <QString>

// The keys by which two identifiers are the same record's, one function per kind of identifier, so that
// every comparison of that kind (an import's duplicates, the client an equipment row names) agrees. A key
// is for comparing only: what the person typed is stored as typed.
namespace tobrin {

// Chassis and serial numbers (and any identifier without a kind of its own): without any blank (what
// groups the characters is not part of the number), one Unicode case fold, ё read as е.
QString identifierKey(const QString& text);
// An INN: its identifier key (10 or 12 digits when it is a valid one).
QString innKey(const QString& text);
// A phone number: its digits, a leading 8 of an 11-digit number read as the country code 7 (8 916 ... and
// +7 916 ... are one number); a text without digits, its identifier key.
QString phoneKey(const QString& text);
// A VIN or a vehicle's registration plate: its identifier key with the Cyrillic letters that look like
// Latin ones (А В Е К М Н О Р С Т У Х) read as those Latin letters, so «В777ОО77» typed in either
// alphabet is one plate.
QString vehicleMarkKey(const QString& text);

}  // namespace tobrin
