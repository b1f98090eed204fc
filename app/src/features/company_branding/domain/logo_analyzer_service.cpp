/*
 * Derives a logo's shape from width divided by height and then checks both sides against the least
 * size for that shape.
 */
#include "features/company_branding/domain/logo_analyzer_service.h"

#include <QImage>

#include <cmath>

namespace tobrin {

LogoAnalysis LogoAnalyzerService::analyze(const QImage& image) const {
    return analyze(image.isNull() ? QSize(0, 0) : image.size());
}

LogoAnalysis LogoAnalyzerService::analyze(QSize size) {
    const int w = std::max(0, size.width());
    const int h = std::max(0, size.height());
    // 0 / 0 is not a number and lands in `unknown`; w / 0 is infinite and counts as horizontal.
    const double ratio = static_cast<double>(w) / static_cast<double>(h);
    LogoAnalysis analysis;
    if (ratio >= 2.2) {
        analysis.type = CompanyLogoType::horizontal;
        analysis.tooSmall = w < 800 || h < 250;
    } else if (ratio <= 0.83) {
        analysis.type = CompanyLogoType::vertical;
        analysis.tooSmall = w < 600 || h < 800;
    } else if (ratio >= 0.85 && ratio <= 1.15) {
        analysis.type = CompanyLogoType::square;
        analysis.tooSmall = w < 512 || h < 512;
    } else {
        // The gaps between the ranges end here: 840 x 1000 gives 0.84 and 600 x 400 gives 1.5. The
        // second is not too small, as 600 reaches 512 and 400 reaches 250.
        analysis.type = CompanyLogoType::unknown;
        analysis.tooSmall = w < 512 || h < 250;
    }
    return analysis;
}

}  // namespace tobrin
