/*
 * Builds the form that registers an organisation, checks its fields locally and hands them to the
 * SyncController. submit() passes validate(), sets the busy state and ends in registered() or
 * failed(); when the device still holds unsent work, failed() can lead on to
 * signInAfterSetAside(), which shares the same two endings. While busy_ is set, a further submit
 * is ignored. Labels and button texts are bound to localisation keys and rewritten on a language
 * change, whereas the error marks are made anew by running the rules again.
 */
#include "features/sync/presentation/register_organization_screen.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/l10n/text_binding.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/future_watch.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// counts as two.
constexpr int kMinimumPassword = 8;

// The rules speak the interface language.
QString ruleText(const char* key) {
    // The rules are free functions without a widget to ask, so they read the current localisation
    // instead of the l10n_ of a screen.
    return AppLocalizations::currentOrDefault()->text(QLatin1String(key));
}

// The constructor passes an empty label and binds the real one afterwards, so that a language
// change can rewrite it.
FormTextField* formField(const QString& label, const QString& name, const TobrinTextInputConfig& config,
                         QWidget* parent) {
    auto* field = new FormTextField(label, 1, parent);
    field->setObjectName(name);
    field->applyConfig(config);
    return field;
}

// Returned by value, so a caller may adjust its own copy further, as the server field does with
// the keyboard kind.
TobrinTextInputConfig plainConfig(bool suggestions) {
    TobrinTextInputConfig config = TobrinTextInputConfig::forProfile(TobrinTextInputProfile::technical);
    config.suggestions = suggestions;
    return config;
}

}  // namespace

// White space alone counts as empty, which matches submit(): it trims these fields before sending
// them.
std::optional<QString> requiredFieldError(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return ruleText("requiredField");
    }
    return std::nullopt;
}

// A loose check that wants one "@" and one "." anywhere: "a.b@c" passes, while "user@host" fails
// for want of a dot. Empty text is reported as a missing field, not as a malformed address.
std::optional<QString> emailFieldError(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return ruleText("requiredField");
    }
    if (!trimmed.contains(QLatin1Char('@')) || !trimmed.contains(QLatin1Char('.'))) {
        return ruleText("invalidEmail");
    }
    return std::nullopt;
}

// Nothing is trimmed here, because submit() sends the password exactly as typed. Spaces therefore
// count: seven characters fail, eight spaces pass.
std::optional<QString> passwordFieldError(const QString& text) {
    if (text.isEmpty()) {
        return ruleText("requiredField");
    }
    if (text.size() < kMinimumPassword) {
        return ruleText("passwordMinimum");
    }
    return std::nullopt;
}

// l10n_ is filled in the initialiser list because the bind calls in the body read from it. The
// fields start with empty labels, which those calls replace.
RegisterOrganizationScreen::RegisterOrganizationScreen(SyncController& controller,
                                                       const QString& defaultServerUrl, QWidget* parent)
    : QWidget(parent), controller_(controller), l10n_(localizationsAt(parent)) {
    setObjectName(QStringLiteral("registerOrganizationScreen"));
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    appBar_ = bindTitle(new TobrinAppBar(QString(), QStringLiteral("/dashboard"), {}, true, true, this),
                        QStringLiteral("registerOrganizationTitle"), l10n);
    outer->addWidget(appBar_);

    auto* card = new QFrame(this);
    card->setProperty("card", true);
    outer->addWidget(
        centredScrollColumn(
            this, {.maxWidth = 640, .margins = {16, 16, 16, 24}, .column = card, .alignment = Qt::AlignTop})
            .scroll,
        1);

    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(14);
    auto* title = bindText(new QLabel(card), QStringLiteral("registerOrganizationHeading"), l10n);
    title->setObjectName(QStringLiteral("registrationTitle"));
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    form->addWidget(title);
    QLabel* intro =
        bindText(accountText(QString(), card, true, true), QStringLiteral("registerOrganizationIntro"), l10n);
    intro->setObjectName(QStringLiteral("registrationIntro"));
    form->addWidget(intro);

    TobrinTextInputConfig urlConfig = plainConfig(true);
    urlConfig.keyboard = KeyboardKind::text;
    server_ = bindLabel(formField(QString(), QStringLiteral("serverUrl"), urlConfig, card),
                        QStringLiteral("welcomeServerAddress"), l10n);
    // The default address is both value and placeholder. If the user clears the field the address
    // is still displayed, but a placeholder is not part of the text, so validate() reports the
    // field as missing.
    server_->setText(defaultServerUrl);
    server_->lineEdit()->setPlaceholderText(defaultServerUrl);
    // setInputMethodHints() replaces the whole set of hints, so it has to follow the applyConfig()
    // call inside formField().
    server_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                             Qt::ImhNoPredictiveText);
    form->addWidget(server_);
    code_ = bindLabel(formField(QString(), QStringLiteral("registrationCode"), plainConfig(false), card),
                      QStringLiteral("registrationCodeLabel"), l10n);
    form->addWidget(code_);
    organisation_ = bindLabel(formField(QString(), QStringLiteral("organisationName"),
                                        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence), card),
                              QStringLiteral("organisationNameLabel"), l10n);
    form->addWidget(organisation_);
    TobrinTextInputConfig emailConfig = TobrinTextInputConfig::forProfile(TobrinTextInputProfile::email);
    emailConfig.suggestions = false;
    email_ = bindLabel(formField(QString(), QStringLiteral("adminEmail"), emailConfig, card),
                       QStringLiteral("welcomeEmail"), l10n);
    form->addWidget(email_);

    password_ = bindLabel(formField(QString(), QStringLiteral("adminPassword"), plainConfig(false), card),
                          QStringLiteral("welcomePassword"), l10n);
    password_->lineEdit()->setEchoMode(QLineEdit::Password);
    // The action starts with an empty icon; applyColors() supplies it, since the picture depends
    // on both the palette and passwordHidden_.
    toggle_ = password_->lineEdit()->addAction(QIcon(), QLineEdit::TrailingPosition);
    toggle_->setObjectName(QStringLiteral("passwordVisibility"));
    connect(toggle_, &QAction::triggered, this, [this] { togglePasswordHidden(); });
    QLabel* helper = bindText(accountText(QString(), password_, true, true), QStringLiteral("passwordMinimum"), l10n);
    // validate() finds the helper by this name in order to hide it, so the two strings must stay
    // the same.
    helper->setObjectName(QStringLiteral("passwordHelper"));
    if (auto* fieldColumn = qobject_cast<QVBoxLayout*>(password_->layout())) {
        fieldColumn->addWidget(helper);
    }
    form->addWidget(password_);
    form->addSpacing(4);

    register_ = bindText(accountButton(QString(), AccountButtonStyle::filled, card, false),
                         QStringLiteral("registerAndSignIn"), l10n);
    register_->setObjectName(QStringLiteral("registerButton"));
    register_->setIconSize(QSize(18, 18));
    form->addWidget(register_);
    connect(register_, &QPushButton::clicked, this, [this] { submit(); });
    // Enter in the password field takes the same route as the button, so submit() itself has to
    // guard against a call already under way.
    connect(password_->lineEdit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    addMessageBar(this);
    // toggle_ and register_ have no initial value in the class, so this may run only after both
    // have been created.
    applyColors();
}

// The icons are rendered in a fixed colour and do not follow the palette by themselves. They are
// rebuilt after a palette or style change and after each switch of the password's visibility.
void RegisterOrganizationScreen::applyColors() {
    const ColorScheme& s = AppTheme::of(this).scheme();
    toggle_->setIcon(appIconAsIcon(passwordHidden_ ? AppIcon::visibility : AppIcon::visibilityOff,
                                   QColor::fromRgba(s.onSurfaceVariant), 20));
    register_->setIdleIcon(appIconAsIcon(AppIcon::appRegistration, QColor::fromRgba(s.onPrimary), 18));
}

void RegisterOrganizationScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    } else if (event->type() == QEvent::LanguageChange && takeChangedLocalizations(this, l10n_)) {
        retranslateBoundTexts(this, *l10n_);
        // A form that was not yet submitted or validated must not gain error marks just because
        // the language changed. Without this test, its empty fields would suddenly be reported as
        // missing.
        if (validated_) {
            validate();  // the marks of the fields in the new language
        }
    }
}

QString RegisterOrganizationScreen::text(const char* key) const {
    return l10n_->text(QLatin1String(key));
}

void RegisterOrganizationScreen::togglePasswordHidden() {
    passwordHidden_ = !passwordHidden_;
    password_->lineEdit()->setEchoMode(passwordHidden_ ? QLineEdit::Password : QLineEdit::Normal);
    applyColors();
}

// Runs each rule even after one has failed, so the user sees all the marks at once. A field that
// passes gets an empty error text, which clears the mark of an earlier attempt. validated_ is set
// here and not reset, so later language changes refresh the marks.
bool RegisterOrganizationScreen::validate() {
    const struct {
        FormTextField* field;
        std::optional<QString> (*rule)(const QString&);
    } rules[] = {{server_, requiredFieldError},
                 {code_, requiredFieldError},
                 {organisation_, requiredFieldError},
                 {email_, emailFieldError},
                 {password_, passwordFieldError}};
    bool valid = true;
    validated_ = true;
    for (const auto& [field, rule] : rules) {
        const std::optional<QString> message = rule(field->text());
        field->setErrorText(message.value_or(QString()));
        valid = valid && !message;
    }
    // The helper gives way to the error text. For a password that is too short both come from the
    // key "passwordMinimum", so the same sentence would otherwise appear twice.
    if (auto* helper = password_->findChild<QLabel*>(QStringLiteral("passwordHelper"))) {
        helper->setVisible(password_->errorText().isEmpty());
    }
    return valid;
}

// busy_ is kept beside the button's own busy state because Enter in the password field reaches
// submit() without passing through the button.
void RegisterOrganizationScreen::setBusy(bool busy) {
    if (busy) {
        releaseButtonFocus(this);
    }
    busy_ = busy;
    register_->setBusy(busy);
}

void RegisterOrganizationScreen::submit() {
    // The busy test comes first, so a repeated Enter during a call does not run the rules or touch
    // the marks.
    if (busy_ || !validate()) {
        return;
    }
    setBusy(true);
    whileShown(
        this,
        controller_.registerOrganization(server_->text().trimmed(), email_->text().trimmed(),
                                         code_->text().trimmed(), organisation_->text().trimmed(),
                                         password_->text()),
        [this] { registered(); }, [this](std::exception_ptr error) { failed(error); });
}

// Ends both routes, the direct registration and the sign-in that follows set-aside work. Clearing
// the busy state comes before the navigation, after which the screen may be gone.
void RegisterOrganizationScreen::registered() {
    setBusy(false);
    // The message stays on the window: the screen closes under it.
    SnackBarHost::show(window(), text("organisationRegistered"));
    goBackOrFallback(this, QStringLiteral("/dashboard"));
}

void RegisterOrganizationScreen::signInAfterSetAside() {
    // The server registered the organisation before the device refused the account: what is left is the
    // sign-in with the same e-mail and password.
    setBusy(true);
    // Reads the fields again instead of values kept from submit(). An error goes back to failed(),
    // so a renewed refusal over unsent work offers the ways out once more.
    whileShown<AuthSession>(
        this, controller_.signIn(server_->text().trimmed(), email_->text().trimmed(), password_->text()),
        [this](AuthSession) { registered(); }, [this](std::exception_ptr error) { failed(error); });
}

// Rethrows the stored exception to sort it by type. The QPointer becomes null if the screen is
// destroyed while the error is being handled, so the final setBusy() touches only a living object.
void RegisterOrganizationScreen::failed(const std::exception_ptr& error) {
    QPointer<RegisterOrganizationScreen> self(this);
    try {
        std::rethrow_exception(error);
    } catch (const DeviceHasUnsentWork& unsent) {
        // The ways out of the welcome screen: wait for the other person, or set their work aside in a file
        // and register at once.
        offerUnsentWorkWaysOut(this, controller_, unsent, server_->text().trimmed(), [this](bool retry) {
            setBusy(false);
            if (retry) {
                signInAfterSetAside();
            }
        });
        // busy_ is still set at this return unless the callback has already run. The callback
        // clears it, and on a retry signInAfterSetAside() sets it again at once.
        return;
    } catch (...) {
        const std::optional<int> status = apiStatusOf(error);
        // The general text is prepared first and gives way to a specific one for 409, 403 or 422.
        // Another status, such as 500, or an error without a status keeps it, since an empty
        // optional equals none of these numbers.
        QString message =
            text("registrationFailed").replace(QStringLiteral("{error}"), failureText(error, server_->text().trimmed()));
        if (status == 409) {
            message = text("registrationEmailTaken");
        } else if (status == 403) {
            message = text("registrationCodeInvalid");
        } else if (status == 422) {
            message = text("registrationCheckFields");
        }
        showAccountMessage(this, message);
    }
    if (self != nullptr) {
        setBusy(false);
    }
}

}  // namespace tobrin
