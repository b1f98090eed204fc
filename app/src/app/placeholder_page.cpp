#include "app/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"

namespace tobrin {
namespace {

QString describe(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return QStringLiteral("—");
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.canConvert<QVariantMap>() && value.typeId() == QMetaType::QVariantMap) {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            parts << it.key() + QLatin1Char('=') + it.value().toString();
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.typeId() == QMetaType::QVariantList) {
        return QStringLiteral("[%1]").arg(value.toList().size());
    }
    return value.toString();
}

}  // namespace

PlaceholderPage::PlaceholderPage(const ScreenRequest& request, QWidget* parent)
    : QWidget(parent), screen_(request.screen) {
    setObjectName(QStringLiteral("placeholderPage"));
    setProperty("screen", request.screen);
    const bool embedded = request.argument(QStringLiteral("embedded")).toBool();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TobrinAppBar(request.screen, QStringLiteral("/dashboard"), {}, !embedded, !embedded, this));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 16, 24, 16);
    body->setSpacing(6);
    for (const auto& [name, value] : request.arguments) {
        auto* line = new QLabel(QStringLiteral("%1: %2").arg(name, describe(value)), this);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->addWidget(line);
    }
    body->addStretch(1);
    layout->addLayout(body, 1);
}

}  // namespace tobrin
