#include "features/sync/presentation/account_change_password_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/retranslation.h"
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

AccountChangePasswordScreen::AccountChangePasswordScreen(SyncController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("accountChangePasswordScreen"));
    setRetranslatable(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The user is kept here until the password is changed: there is nowhere to go back to.
    appBar_ = new TobrinAppBar(QStringLiteral("Смена пароля"), QStringLiteral("/auth/welcome"), {}, false,
                               false, this);
    outer->addWidget(appBar_);

    const auto [scroll, column] = centredScrollColumn(this, {.maxWidth = 560, .margins = {16, 16, 16, 16}});
    outer->addWidget(scroll, 1);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* warning = new TintedCard(TintedCard::Tint::error, column);
    QLabel* text = accountText(QStringLiteral("Вы вошли с временным паролем. Задайте свой пароль — временный "
                                              "больше работать не будет."),
                               warning, false);
    text->setObjectName(QStringLiteral("temporaryPasswordNotice"));
    warning->body()->addWidget(text);
    layout->addWidget(warning);

    password_ = hiddenField(QStringLiteral("Новый пароль (не короче 8 символов)"),
                            QStringLiteral("newPassword"), column);
    layout->addWidget(password_);
    repeat_ = hiddenField(QStringLiteral("Повторите пароль"), QStringLiteral("repeatPassword"), column);
    layout->addWidget(repeat_);
    save_ = accountButton(QStringLiteral("Сохранить пароль"), AccountButtonStyle::filled, column);
    save_->setObjectName(QStringLiteral("savePasswordButton"));
    layout->addWidget(save_);
    layout->addStretch(1);
    connect(save_, &QPushButton::clicked, this, [this] { savePassword(); });
    connect(repeat_->lineEdit(), &QLineEdit::returnPressed, this, [this] { savePassword(); });
    addMessageBar(this);
}

void AccountChangePasswordScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!focused_) {
        focused_ = true;
        password_->lineEdit()->setFocus(Qt::OtherFocusReason);
    }
}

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
    if (password.size() < kMinimumLength) {
        showAccountMessage(this, QStringLiteral("Пароль должен быть не короче 8 символов"));
        return;
    }
    if (repeat_->text() != password) {
        showAccountMessage(this, QStringLiteral("Пароли не совпадают"));
        return;
    }
    setBusy(true);
    const auto failed = [this](std::exception_ptr error) {
        const std::optional<int> status = apiStatusOf(error);
        showAccountMessage(this, status ? QStringLiteral("Ошибка (%1)").arg(*status)
                                        : failureText(error, controller_.defaultServerUrl()));
        setBusy(false);
    };
    whileShown<AccountInfo>(
        this, controller_.changePassword(password),
        [this, failed](AccountInfo account) {
            whileShown(
                this, controller_.refreshSessionGate(), [this, account] { afterChange(account); }, failed);
        },
        failed);
}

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
