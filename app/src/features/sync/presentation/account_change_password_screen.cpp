/*
 * Builds the form on which a new password is typed twice, checks it on the device and sends it
 * through the controller. A save runs in a fixed order: length, match, changePassword,
 * refreshSessionGate, then a route picked from the account that changePassword returned. The busy
 * flag spans both requests and turns away a second save meanwhile; a failure of either one ends in
 * the same handler, which shows a message and frees the form again. Visible texts are bound to
 * keys, so a language change rewrites them in place.
 */
#include "features/sync/presentation/account_change_password_screen.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/l10n/text_binding.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "features/sync/presentation/join_company_screen.h"
#include "platform/future_watch.h"
#include "platform/router/router.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

FormTextField* hiddenField(const QString& label, const QString& name, QWidget* parent) {
    auto* field = new FormTextField(label, 1, parent);
    field->setObjectName(name);
    field->lineEdit()->setEchoMode(QLineEdit::Password);
    return field;
}

}  // namespace

// The widgets are created with empty strings and get their wording from the bind calls. A text set
// directly here would have no key for retranslateBoundTexts to work from and would stay in the old
// language.
AccountChangePasswordScreen::AccountChangePasswordScreen(SyncController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), l10n_(localizationsAt(parent)) {
    setObjectName(QStringLiteral("accountChangePasswordScreen"));
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The user is kept here until the password is changed: there is nowhere to go back to.
    appBar_ = bindTitle(new TobrinAppBar(QString(), QStringLiteral("/auth/welcome"), {}, false, false, this),
                        QStringLiteral("changePasswordTitle"), l10n);
    outer->addWidget(appBar_);

    const auto [scroll, column] = centredScrollColumn(this, {.maxWidth = 560, .margins = {16, 16, 16, 16}});
    outer->addWidget(scroll, 1);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* warning = new TintedCard(TintedCard::Tint::error, column);
    QLabel* text = bindText(accountText(QString(), warning, false), QStringLiteral("changePasswordNotice"), l10n);
    text->setObjectName(QStringLiteral("temporaryPasswordNotice"));
    warning->body()->addWidget(text);
    layout->addWidget(warning);

    password_ = bindLabel(hiddenField(QString(), QStringLiteral("newPassword"), column),
                          QStringLiteral("changePasswordNew"), l10n);
    layout->addWidget(password_);
    repeat_ = bindLabel(hiddenField(QString(), QStringLiteral("repeatPassword"), column),
                        QStringLiteral("changePasswordRepeat"), l10n);
    layout->addWidget(repeat_);
    save_ = bindText(accountButton(QString(), AccountButtonStyle::filled, column),
                     QStringLiteral("changePasswordSave"), l10n);
    save_->setObjectName(QStringLiteral("savePasswordButton"));
    layout->addWidget(save_);
    layout->addStretch(1);
    connect(save_, &QPushButton::clicked, this, [this] { savePassword(); });
    // Enter does not pass through the save button, so the button's busy state cannot hold it back;
    // the busy_ check in savePassword does.
    connect(repeat_->lineEdit(), &QLineEdit::returnPressed, this, [this] { savePassword(); });
    addMessageBar(this);
}

QString AccountChangePasswordScreen::text(const char* key) const {
    return l10n_->text(QLatin1String(key));
}

void AccountChangePasswordScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && takeChangedLocalizations(this, l10n_)) {
        retranslateBoundTexts(this, *l10n_);
    }
}

void AccountChangePasswordScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show places the cursor. When the screen is hidden and shown again, the focus
    // stays where the user left it.
    if (!focused_) {
        focused_ = true;
        password_->lineEdit()->setFocus(Qt::OtherFocusReason);
    }
}

// Focus is released only on the way into the busy state and only from a button, so a save started
// with Enter leaves the cursor in the repeat field.
void AccountChangePasswordScreen::setBusy(bool busy) {
    if (busy) {
        releaseButtonFocus(this);
    }
    busy_ = busy;
    save_->setBusy(busy);
}

void AccountChangePasswordScreen::savePassword() {
    if (busy_) {
        return;
    }
    const QString password = password_->text();
    // size() counts UTF-16 units: seven letters are refused, eight pass, and an emoji outside the
    // basic plane counts as two. Testing length before equality also stops two empty fields, which
    // would match.
    if (password.size() < kMinimumLength) {
        showAccountMessage(this, text("changePasswordTooShort"));
        return;
    }
    if (repeat_->text() != password) {
        showAccountMessage(this, text("changePasswordMismatch"));
        return;
    }
    setBusy(true);
    const auto failed = [this](std::exception_ptr error) {
        const std::optional<int> status = apiStatusOf(error);
        showAccountMessage(this, status ? fillPlaceholder(text("errorWithStatus"), QStringLiteral("{number}"), *status)
                                        : failureText(error, controller_.defaultServerUrl()));
        setBusy(false);
    };
    whileShown<AccountInfo>(
        this, controller_.changePassword(password),
        [this, failed](AccountInfo account) {
            // The gate is refreshed once the server has accepted the password, and routing waits
            // for it. An error shown from this second step therefore does not mean that the old
            // password still holds.
            whileShown(
                this, controller_.refreshSessionGate(), [this, account] { afterChange(account); }, failed);
        },
        failed);
}

// Busy is cleared first, so the form is usable again even when no router is found. Pending
// memberships travel to the join screen as route data.
void AccountChangePasswordScreen::afterChange(const AccountInfo& account) {
    setBusy(false);
    Router* router = Router::of(this);
    if (router == nullptr) {
        return;
    }
    if (account.companies.isEmpty()) {
        router->go(QStringLiteral("/auth/join"), pendingMembershipsToVariant(account.pending));
    } else {
        controller_.ensureSyncReadyInBackground();
        router->go(QStringLiteral("/dashboard"));
    }
}

}  // namespace tobrin
