/*
 * Puts a lasting band on a screen and keeps its text and colours current. The band itself is the
 * only record that the announcement was made: it is looked up among the screen's direct children,
 * so a second call finds it and adds neither a band nor a snack bar. Language changes lead to a
 * new text, palette and style changes to a new style sheet.
 */
#include "core/widgets/deleted_elsewhere_banner.h"

#include <QBoxLayout>
#include <QEvent>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

DeletedElsewhereBanner::DeletedElsewhereBanner(QString key, QWidget* parent)
    : QLabel(parent), key_(std::move(key)) {
    // The selector in restyle() matches this name, so the two must stay the same or the band loses
    // its colours and padding.
    setObjectName(QLatin1String(kObjectName));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    retranslate();
    restyle();
}

void DeletedElsewhereBanner::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        restyle();
    }
}

void DeletedElsewhereBanner::retranslate() {
    // Without localisations in reach the text stays as it was, which is empty for a new band.
    if (const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::find(this)) {
        const QString text = l10n->text(key_);
        if (text != this->text()) {
            setText(text);
        }
    }
}

void DeletedElsewhereBanner::restyle() {
    const ColorScheme& s = AppTheme::of(this).scheme();
    const QString sheet = QStringLiteral("QLabel#deletedElsewhereBanner { background: %1; color: %2; "
                                         "padding: 10px 16px; }")
                              .arg(cssColor(s.errorContainer), cssColor(s.onErrorContainer));
    if (styleSheet() != sheet) {  // setting the same sheet again would send the change events again
        setStyleSheet(sheet);
    }
}

DeletedElsewhereBanner* deletedElsewhereBanner(const QWidget* screen) {
    // Direct children only, so that a band belonging to a screen nested inside this one is not
    // taken for its own.
    return screen == nullptr ? nullptr
                             : screen->findChild<DeletedElsewhereBanner*>(QString(), Qt::FindDirectChildrenOnly);
}

QString announceGoneElsewhere(QWidget* screen, const QString& key) {
    if (DeletedElsewhereBanner* shown = deletedElsewhereBanner(screen)) {
        return shown->text();
    }
    auto* banner = new DeletedElsewhereBanner(key, screen);
    if (screen->isVisible()) {
        SnackBarHost::show(screen, banner->text());
    }
    // Under the app bar when the screen's column holds one, else at the top.
    auto* column = qobject_cast<QBoxLayout*>(screen->layout());
    // With no box layout to place it, the band gets its size by hand and needs an explicit show(),
    // as a child added to a visible parent stays hidden.
    if (column == nullptr) {
        banner->setGeometry(0, 0, screen->width(), banner->sizeHint().height());
        banner->show();
        return banner->text();
    }
    // A bar at index 0 gives place 1, just below it; with no bar in the column the place stays 0.
    int place = 0;
    for (int i = 0; i < column->count(); ++i) {
        if (qobject_cast<TobrinAppBar*>(column->itemAt(i)->widget()) != nullptr) {
            place = i + 1;
            break;
        }
    }
    column->insertWidget(place, banner);
    return banner->text();
}

}  // namespace tobrin
