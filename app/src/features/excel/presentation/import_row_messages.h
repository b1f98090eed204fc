#pragma once

#include <QString>

namespace tobrin {

class AppLocalizations;

// A row message of an import (the validation's, the duplicate search's, the apply's) in the language of
// `l10n`. The messages are made in English, and each kind has a key whose English text is the message
// with {1}, {2}... where its values stand: the message is matched against those texts and its values are
// put into the text of `l10n`. A message of no known kind is returned as it is.
QString localizedImportMessage(const AppLocalizations& l10n, const QString& message);

}  // namespace tobrin
