#pragma once

#include <string_view>

namespace tobrin::server {

// The control-digit rule of the Russian taxpayer number (INN): 10 digits for an organisation, 12 for an
// individual entrepreneur; the text is trimmed first and must hold ASCII digits only.
bool isValidInn(std::string_view text);

}  // namespace tobrin::server
