#include "app/tobrin_app.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/screen_factory.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/qt_translations.h"
#include "core/l10n/retranslation.h"
#include "core/routing/app_router.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/data/sync_session_gate.h"
#include "platform/widgets/keyboard_focus.h"

namespace tobrin {

// The look before a change of theme, laid over the window and fading out while the new theme shows
// through: at progress t every pixel is the channel-wise interpolation of its old and new colour.
class ThemeTransition : public QWidget {
public:
    ThemeTransition(QWidget* root, QPixmap before) : QWidget(root), before_(std::move(before)) {
        setObjectName(QStringLiteral("themeTransition"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(root->rect());
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(TobrinApp::kThemeAnimationMs);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
        connect(animation_, &QVariantAnimation::finished, this, &QObject::deleteLater);
        raise();
        show();
        animation_->start();
    }

    QVariantAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setOpacity(1.0 - animation_->currentValue().toDouble());
        painter.drawPixmap(rect(), before_);
    }

private:
    QPixmap before_;
    QVariantAnimation* animation_;
};

double clampTextScale(double scale) {
    if (!(scale == scale)) {  // not a number
        return 1.0;
    }
    return std::clamp(scale, 0.9, 1.3);
}

TobrinApp::TobrinApp(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories), factory_(std::make_unique<AppScreenFactory>(repositories)) {
    setObjectName(QStringLiteral("tobrinApp"));
    setWindowTitle(QStringLiteral("Tobrin"));

    // Russian and the light theme until the stored choices are read; the controllers then apply them,
    // and the settings screen changes them through the same controllers.
    theme_ = new ThemeController(&repositories_.preferences(), this);
    locale_ = new LocaleController(&repositories_.preferences(), this);
    factory_->setPreferenceControllers(theme_, locale_);
    applyLocale();
    applyTheme();
    connect(theme_, &ThemeController::modeChanged, this, [this] { applyTheme(); });
    connect(locale_, &LocaleController::localeChanged, this, [this] { applyLocale(); });
    // The system's text size counts, within the bounds the screens are laid out for.
    constexpr double kBasePoints = 10.0;
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(kBasePoints * clampTextScale(font.pointSizeF() / kBasePoints));
        QApplication::setFont(font);
    }

    AppScreenFactory* factory = factory_.get();
    router_ = createAppRouter(repositories_.syncSessionGate(),
                              [factory](const ScreenRequest& request) { return factory->build(request); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router_->view());
    // The fading picture is of the page that was shown; another page must not show through it.
    connect(router_.get(), &Router::locationChanged, this, [this] { delete transition_.data(); });
    installKeyboardFocus();
    qApp->installEventFilter(this);
    router_->go(QStringLiteral("/"));
}

void TobrinApp::applyTheme() {
    const AppTheme& next = AppTheme::forMode(theme_->mode());
    if (appliedTheme_ == &next) {
        return;
    }
    if (appliedTheme_ != nullptr && isVisible() && width() > 0 && height() > 0) {
        delete transition_.data();
        transition_ = new ThemeTransition(this, grab());
    }
    appliedTheme_ = &next;
    AppTheme::applyToApplication(next);
}

void TobrinApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    delete transition_.data();
}

void TobrinApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    repositories_.autoSyncCoordinator().start();  // once: later calls do nothing
}

QVariantAnimation* TobrinApp::themeAnimation() const {
    return transition_ != nullptr ? transition_->animation() : nullptr;
}

void TobrinApp::applyLocale() {
    const QLocale locale = locale_->locale();
    const QString language = languageCodeOf(locale);
    if (language == appliedLanguage_) {
        return;
    }
    appliedLanguage_ = language;
    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(locale));
    QtTranslations::install(locale);
    if (router_ == nullptr) {
        return;
    }
    // Every widget re-reads its texts where it can; the pages that cannot are built afresh in their
    // places, so the stack stays as it is.
    broadcastLanguageChange();
    router_->rebuildPages([](const QWidget* page) { return isRetranslatable(page); });
}

TobrinApp::~TobrinApp() {
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

bool TobrinApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* target = qobject_cast<QWidget*>(watched);
        QWidget* focused = QApplication::focusWidget();
        // A press on something that does not take focus (empty space, a label) ends the editing of the
        // field that holds the focus. Qt has already given the focus to the control under the press when
        // it or one of its ancestors takes it (a multi-line field takes it for its viewport), so a press
        // inside the focused control keeps it.
        if (target != nullptr && focused != nullptr && isAncestorOf(target) && focused != target &&
            !focused->isAncestorOf(target) && !(target->focusPolicy() & Qt::ClickFocus)) {
            focused->clearFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tobrin
