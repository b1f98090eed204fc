#pragma once

#include <QSize>

#include "features/company_branding/domain/company_profile.h"

class QImage;

namespace tobrin {

// The shape of a logo and whether it is smaller than the least size for that shape.
struct LogoAnalysis {
    CompanyLogoType type = CompanyLogoType::unknown;
    bool tooSmall = false;

    friend bool operator==(const LogoAnalysis&, const LogoAnalysis&) = default;
};

// Classifies a decoded logo by its aspect ratio R = width / height: at least 2.2 horizontal, at most 0.83
// vertical, 0.85 to 1.15 (both included) square, anything else (also no pixels at all) unknown. The least
// sizes lie below what the company editor recommends: square 512 x 512, horizontal 800 x 250, vertical
// 600 x 800, unknown 512 x 250.
class LogoAnalyzerService {
  public:
    LogoAnalysis analyze(const QImage& image) const;
    static LogoAnalysis analyze(QSize size);
};

}  // namespace tobrin
