/*
 * Picks a logo file for a company profile, has it decoded in the background and paints the result.
 * setProfile runs on the UI thread and records the path, then hands the decoding to a task whose
 * callbacks store the picture and ask for a repaint. paintEvent reads only that stored state:
 * picture, loading flag or neither. A generation counter ties each callback to the request that
 * started it.
 */
#include "features/company_branding/presentation/company_logo_preview.h"

#include <QFileInfo>
#include <QPainter>

#include "core/app_error.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/company_branding/domain/company_profile.h"
#include "platform/background_task.h"

namespace tobrin {
namespace {

// The picture of the file fitted into `side` device pixels; null when it does not decode.
QImage decodeFitted(const QString& path, int side) {
    // An AppError becomes a null image and so ends in the success callback; other exceptions reach
    // the failure callback. Both leave the avatar showing.
    try {
        return LogoStorageService::decodeFile(path).scaled(side, side, Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation);
    } catch (const AppError&) {
        return {};
    }
}

}  // namespace

CompanyLogoPreview::CompanyLogoPreview(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setObjectName(QStringLiteral("companyLogoPreview"));
    setFixedSize(size_, size_);
}

void CompanyLogoPreview::setProfile(const std::optional<CompanyProfile>& profile) {
    QString path;
    if (profile) {
        for (const auto& candidate : {profile->logoOptimizedPath, profile->logoOriginalPath}) {
            if (candidate && !candidate->isEmpty()) {
                path = *candidate;
                break;
            }
        }
    }
    if (!path.isEmpty() && !QFileInfo(path).isFile()) {
        path.clear();
    }
    // A path whose decoding failed has neither a picture nor a running load, so setting it again
    // retries.
    if (!path.isEmpty() && path == path_ && (loading_ || !picture_.isNull())) {
        return;  // the same file (a new logo always comes under a new name)
    }
    // Outdates earlier tasks: if file A starts as 1 and file B as 2, A's late result finds 1 != 2
    // and is dropped. Clearing the path counts too.
    const int generation = ++generation_;
    path_ = path;
    picture_ = QImage();
    loading_ = false;
    update();
    if (path_.isEmpty()) {
        return;
    }
    loading_ = true;
    // At least twice the logical size: 64 gives 128 at ratio 1 and 192 at ratio 3.
    const int side = qRound(size_ * std::max<qreal>(2.0, devicePixelRatioF()));
    // The worker gets copies of path and side, so it touches no widget member.
    BackgroundTask::run<QImage>(
        this, [path, side] { return decodeFitted(path, side); },
        [this, generation](QImage picture) {
            if (generation != generation_) {
                return;
            }
            loading_ = false;
            picture_ = std::move(picture);
            update();
        },
        [this, generation](std::exception_ptr) {
            if (generation == generation_) {
                loading_ = false;
                update();
            }
        });
}

void CompanyLogoPreview::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, size_, size_);
    if (!picture_.isNull()) {
        // Fits the picture again in logical pixels: 128x64 in a box of 64 becomes 64x32, drawn
        // from y = 16.
        const QSizeF shown = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        painter.drawImage(target, picture_);
        return;
    }
    if (loading_) {
        return;  // the picture is on its way: no avatar flashes before it
    }
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(scheme.primaryContainer));
    painter.drawEllipse(box);
    const double glyph = size_ * 0.5;
    paintAppIcon(painter, AppIcon::business,
                 QRectF(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph),
                 QColor::fromRgba(scheme.onPrimaryContainer));
}

}  // namespace tobrin
