#include "features/pilot/presentation/about_app_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/brand_badge.h"
#include "features/documents/data/app_repositories.h"
#include "platform/future_watch.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

QLabel* centredText(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setProperty("textStyle", QString::fromLatin1(style));
    return label;
}

// The test-build mark: a flask before the text, in a small rounded frame.
QFrame* testBuildChip(const QString& text, QWidget* parent) {
    const AppTheme& theme = AppTheme::of(parent);
    auto* chip = new QFrame(parent);
    chip->setProperty("banner", true);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(12, 6, 14, 6);
    row->setSpacing(8);
    auto* icon = new AppIconView(AppIcon::science, 18, chip);
    icon->setGlyphColor(theme.scheme().primary);
    row->addWidget(icon);
    auto* label = new QLabel(text, chip);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    row->addWidget(label);
    return chip;
}

}  // namespace

AboutAppScreen::AboutAppScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("about_app")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("aboutAppScreen"));
    showLoading();
    // A failed read keeps the spinner; nothing is logged.
    whenFinished<AppInfo>(
        this, repositories_.appInfo().load(), [this](const AppInfo& info) { show(info); },
        [](std::exception_ptr) {});
}

void AboutAppScreen::show(const AppInfo& info) {
    info_ = info;
    const auto l10n = AppLocalizations::of(this);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };

    auto* header = new QFrame(holder());
    header->setProperty("card", true);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(20, 24, 20, 24);
    column->setSpacing(12);
    column->addWidget(new BrandBadge(AppIcon::checklist, 88, header), 0, Qt::AlignHCenter);
    column->addWidget(centredText(text("app_display_name"), "titleLarge", header));
    column->addWidget(centredText(text("app_purpose"), "bodyMedium", header));
    column->addWidget(testBuildChip(text("test_build"), header), 0, Qt::AlignHCenter);
    column->addWidget(centredText(text("closed_testing"), "bodySmall", header));
    list()->addWidget(header);

    const QPair<QString, QString> values[] = {{text("app_version"), info.appVersion},
                                              {text("build_number"), info.buildNumber},
                                              {text("platform"), info.platform},
                                              {text("build_mode"), info.buildMode}};
    for (const auto& [label, value] : values) {
        QFrame* row = pilotValueCard(label, value, holder());
        rows_.append(row);
        list()->addWidget(row);
    }

    copy_ = pilotButton(text("copy_technical_info"), false, holder());
    copy_->setObjectName(QStringLiteral("copyTechnicalInfo"));
    connect(copy_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(info_->technicalInfo());
        SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("technical_info_copied")));
    });
    list()->addWidget(copy_);
    const std::pair<const char*, const char*> links[] = {{"open_diagnostics", "/settings/status"},
                                                         {"tester_info", "/settings/tester-info"},
                                                         {"send_feedback", "/settings/feedback"},
                                                         {"known_issues", "/settings/known-issues"}};
    for (const auto& [key, route] : links) {
        QPushButton* link = pilotButton(text(key), true, holder());
        const QString location = QString::fromLatin1(route);
        connect(link, &QPushButton::clicked, this, [this, location] { pushPilotRoute(this, location); });
        links_.append(link);
        list()->addWidget(link);
    }
    list()->addStretch(1);
    showList();
}

QList<QPair<QString, QString>> AboutAppScreen::rows() const {
    QList<QPair<QString, QString>> result;
    for (QFrame* row : rows_) {
        result.append({row->findChild<QLabel*>(QStringLiteral("cardLabel"))->text(),
                       row->findChild<QLabel*>(QStringLiteral("cardValue"))->text()});
    }
    return result;
}

}  // namespace tobrin
