#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

// Ties a local company profile to its company on the server. An INN (taxpayer number) is 10 digits
// for an organisation and 12 for an individual entrepreneur; either side may hold it with separators,
// or hold something else entirely.

// The digits of `text` when exactly 10 or 12 remain after dropping every non-digit; none otherwise.
std::optional<QString> normalizeServerInn(const std::optional<QString>& text);

// The first company whose INN equals the key (the normalised INN, else the INN trimmed); when there is
// no key or no INN match, the first whose name equals `name`, both trimmed and lower-cased.
std::optional<CompanySummary> matchServerCompany(const QList<CompanySummary>& companies,
                                                 const std::optional<QString>& inn, const QString& name);

// matchServerCompany, else the only company of the list when it holds exactly one.
std::optional<CompanySummary> resolveServerCompanyForLocalProfile(const QList<CompanySummary>& companies,
                                                                  const std::optional<QString>& inn,
                                                                  const QString& name);

// The control digits of an INN: 10 or 12 ASCII digits (after trimming) whose check digits agree.
bool isValidInn(const QString& text);

}  // namespace tobrin
