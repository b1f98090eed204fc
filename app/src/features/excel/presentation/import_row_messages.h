#pragma once

#include <QString>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppLocalizations;

// A row message of an import (the validation's, the duplicate search's, the apply's) in the language of
// `l10n`. The messages are made in English, and each kind has a key whose English text is the message
// with {1}, {2}... where its values stand: the message is matched against those texts and its values are
// put into the text of `l10n`. A message of no known kind is returned as it is.
// The status name inside "Changed since the preview (was …)" is put in the language too.
QString localizedImportMessage(const AppLocalizations& l10n, const QString& message);

// What becomes of a row ("Will skip"), in the language of `l10n`.
QString importRowStatusText(const AppLocalizations& l10n, ImportRowStatus status);

}  // namespace tobrin
