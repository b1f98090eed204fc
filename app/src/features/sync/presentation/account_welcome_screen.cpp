/*
 * Builds the page on which a user signs in or registers and sends them on to the next route. Email
 * and server address are shared by both tabs, and busy_ lets only one of the two calls run at a
 * time. A sign-in passes through the controller, then the session gate, then afterSignIn(), which
 * picks the route; a failure at either step ends in signInFailed(), which may start the sign-in
 * again. A registration fills in a temporary password when the server returns one and moves the
 * user to the sign-in tab. Theme and language changes arrive through changeEvent() and restyle or
 * relabel the existing widgets.
 */
#include "features/sync/presentation/account_welcome_screen.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/text_input_profile.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "features/sync/presentation/join_company_screen.h"
#include "platform/future_watch.h"
#include "platform/router/router.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// The texts in effect at `place`: its own once it is under the application view, else the application's,
// else Russian (the default language).
std::shared_ptr<const AppLocalizations> textsAt(const QWidget* place) {
    if (auto found = AppLocalizations::find(place)) {
        return found;
    }
    if (auto current = AppLocalizations::current()) {
        return current;
    }
    // The last resort builds a new object on each call, so callers can use the result without
    // testing it for null.
    return std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian));
}

// Does nothing when no router is found for `screen`. `extra` travels with the location; an empty
// QVariant means there is nothing to pass on.
void go(QWidget* screen, const QString& location, const QVariant& extra = {}) {
    if (Router* router = Router::of(screen)) {
        router->go(location, extra);
    }
}

// A page of the tab area: its own scrolling column, so a long message never cuts the button off.
QVBoxLayout* tabPage(QStackedWidget* pages) {
    auto* scroll = new QScrollArea(pages);
    // Lets the content take the width of the viewport and grow to its height; the stretches in the
    // pages have room to work only because of this.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A scroll area accepts focus by default, which would add a stop without any control to the
    // Tab order.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 4);
    column->setSpacing(12);
    scroll->setWidget(content);
    // The order of these calls gives each page its index. The constructor looks the pages up by
    // signInTab and signUpTab, and the tab bar selects them by the same numbers, so the three must
    // agree.
    pages->addWidget(scroll);
    return column;
}

}  // namespace

WebsiteIconButton::WebsiteIconButton(int size, QWidget* parent) : QAbstractButton(parent), size_(size) {
    setObjectName(QStringLiteral("websiteIcon"));
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    // Read once here; after a change of language the screen's retranslate() sets the tooltip and
    // the accessible name again.
    const QString label = textsAt(parent)->text(QStringLiteral("welcomeWebsite"));
    setToolTip(label);
    setAccessibleName(label);
    // Reached by Tab; a click does not take the focus from the fields.
    setFocusPolicy(Qt::TabFocus);
}

void WebsiteIconButton::paintEvent(QPaintEvent* /*event*/) {
    const ColorScheme& s = AppTheme::of(this).scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // All sizes follow from the inset box: at a widget size of 88 it is 86 wide, which gives a
    // corner radius of 20.64 and a glyph of 48.16.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = box.width() * 0.24;
    QPainterPath tile;
    tile.addRoundedRect(box, radius, radius);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    // A factor of 100 leaves the brightness as it is, so a pressed button starts at the plain
    // primary colour and ends darker (125 instead of 110), while a released one starts a little
    // lighter.
    fill.setColorAt(0, QColor::fromRgba(s.primary).lighter(isDown() ? 100 : 112));
    fill.setColorAt(1, QColor::fromRgba(s.primary).darker(isDown() ? 125 : 110));
    p.fillPath(tile, fill);
    const double glyph = box.width() * 0.56;
    paintAppIcon(p, AppIcon::checklist,
                 QRectF(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph),
                 QColor::fromRgba(s.onPrimary));
    // keyboardFocus_ only records how the focus last came, so hasFocus() is needed as well to know
    // that it is still here.
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(QColor::fromRgba(s.primary), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on an edge inset by 1, so the ring reaches the widget's
        // border without being clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 1, radius + 1);
    }
}

void WebsiteIconButton::focusInEvent(QFocusEvent* event) {
    // The ring marks a focus the keyboard gave, not one left over when another control was disabled.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

// Creates the widgets from top to bottom. The order matters in places: the texts come before the
// first label, the stacked pages before the controls that use them as parents, and the colours
// last.
AccountWelcomeScreen::AccountWelcomeScreen(SyncController& controller, engine::Messenger& messenger,
                                           AccountServerLinks links, QWidget* parent)
    : QWidget(parent), controller_(controller), messenger_(messenger), links_(std::move(links)) {
    setObjectName(QStringLiteral("accountWelcomeScreen"));
    // A change of language puts the new texts in place; what was typed stays.
    setRetranslatable(this);
    // Must be set before the first call of text(), which reads through this pointer.
    l10n_ = textsAt(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const auto [scroll, column] = centredScrollColumn(this, {.maxWidth = 440, .margins = {24, 24, 24, 24}});
    outer->addWidget(scroll);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Together with the equal stretch at the end of the layout, this centres the content
    // vertically when the window is taller than needed.
    layout->addStretch(1);

    website_ = new WebsiteIconButton(88, column);
    connect(website_, &QAbstractButton::clicked, this, [this] { openWebsite(); });
    layout->addWidget(website_, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    title_ = new QLabel(QStringLiteral("Tobrin"), column);
    title_->setObjectName(QStringLiteral("welcomeTitle"));
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_);
    layout->addSpacing(6);
    subtitle_ = accountText(text("welcomeSubtitle"), column, true);
    subtitle_->setObjectName(QStringLiteral("welcomeSubtitle"));
    subtitle_->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle_);
    layout->addSpacing(28);

    email_ = new FormTextField(text("welcomeEmail"), 1, column);
    email_->setObjectName(QStringLiteral("welcomeEmail"));
    email_->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::email));
    layout->addWidget(email_);
    layout->addSpacing(12);

    // The server both tabs speak to: the stored address of the sync settings when there is one, else the
    // product's own. A company on its own server types its address here.
    server_ = new FormTextField(text("welcomeServerAddress"), 1, column);
    server_->setObjectName(QStringLiteral("welcomeServer"));
    server_->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::technical));
    server_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                             Qt::ImhNoPredictiveText);
    server_->setText(links_.defaultServerUrl);
    // An emptied field shows the address that serverUrl() then falls back to.
    server_->lineEdit()->setPlaceholderText(links_.defaultServerUrl);
    layout->addWidget(server_);
    layout->addSpacing(16);
    // The status arrives later, so the default address stands until then, and it stays if the read
    // fails, because the error handler does nothing. The modified flag of the line edit tells the
    // user's typing from text set by code.
    whenFinished<SyncAccountStatus>(
        this, controller_.accountStatus(),
        [this](SyncAccountStatus status) {
            // The stored address replaces the default only while the user has not typed another.
            if (status.baseUrl && !status.baseUrl->trimmed().isEmpty() && !server_->lineEdit()->isModified()) {
                server_->setText(status.baseUrl->trimmed());
            }
        },
        [](std::exception_ptr) {});

    tabs_ = new QTabBar(column);
    tabs_->setObjectName(QStringLiteral("welcomeTabs"));
    tabs_->addTab(text("welcomeSignInTab"));
    tabs_->addTab(text("welcomeSignUpTab"));
    tabs_->setExpanding(true);
    tabs_->setDocumentMode(true);
    tabs_->setDrawBase(false);
    layout->addWidget(tabs_);
    auto* divider = new QFrame(column);
    divider->setProperty("divider", true);
    layout->addWidget(divider);

    pages_ = new QStackedWidget(column);
    pages_->setObjectName(QStringLiteral("welcomeTabArea"));
    // With a fixed height, switching tabs does not move the rest of the column; a page that needs
    // more room scrolls inside its own area.
    pages_->setFixedHeight(kTabAreaHeight);
    layout->addWidget(pages_);
    // The tab bar leads and the stack follows, so code that changes the page has to go through the
    // tab bar, as showTab() does.
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);

    // Has to be the first tabPage() call: the next line fetches this page by signInTab as the
    // parent of the password field.
    QVBoxLayout* signInPage = tabPage(pages_);
    password_ = new FormTextField(text("welcomePassword"), 1, pages_->widget(signInTab));
    password_->setObjectName(QStringLiteral("welcomePassword"));
    password_->lineEdit()->setEchoMode(QLineEdit::Password);
    signInPage->addWidget(password_);
    signIn_ = accountButton(text("welcomeSignIn"), AccountButtonStyle::filled, pages_->widget(signInTab));
    signIn_->setObjectName(QStringLiteral("signInButton"));
    signInPage->addWidget(signIn_);
    signInPage->addStretch(1);
    connect(signIn_, &QPushButton::clicked, this, [this] { signIn(); });
    // Enter still works in the field while the button is busy; the busy_ test in signIn() keeps
    // this from starting a second call.
    connect(password_->lineEdit(), &QLineEdit::returnPressed, this, [this] { signIn(); });

    QVBoxLayout* signUpPage = tabPage(pages_);
    infoCard_ = new TintedCard(TintedCard::Tint::primary, pages_->widget(signUpTab));
    infoLabel_ = accountText(QString(), infoCard_, false);
    infoLabel_->setObjectName(QStringLiteral("welcomeInformation"));
    // Lets the user select and copy a temporary password from the message.
    infoLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    infoCard_->body()->addWidget(infoLabel_);
    // Stays hidden until setInformation() has a text for it.
    infoCard_->hide();
    signUpPage->addWidget(infoCard_);
    hint_ = accountText(text("welcomeSignUpHint"), pages_->widget(signUpTab), true, true);
    hint_->setObjectName(QStringLiteral("welcomeSignUpHint"));
    signUpPage->addWidget(hint_);
    // Takes the spare height above the button, so the button sits at the bottom of the page.
    signUpPage->addStretch(1);
    signUp_ = accountButton(text("welcomeSignUp"), AccountButtonStyle::filled,
                            pages_->widget(signUpTab));
    signUp_->setObjectName(QStringLiteral("signUpButton"));
    signUpPage->addWidget(signUp_);
    connect(signUp_, &QPushButton::clicked, this, [this] { signUp(); });

    layout->addStretch(1);
    addMessageBar(this);
    // Each call places the second widget right after the first, so the pairs must form a chain in
    // this order: email, server, tabs, password, sign-in button.
    setTabOrder(email_->lineEdit(), server_->lineEdit());
    setTabOrder(server_->lineEdit(), tabs_);
    setTabOrder(tabs_, password_->lineEdit());
    setTabOrder(password_->lineEdit(), signIn_);
    // The first colouring cannot wait for a change event. It comes last because it touches title_,
    // tabs_ and website_.
    applyColors();
}

QString AccountWelcomeScreen::text(const char* key) const {
    return l10n_->text(QString::fromLatin1(key));
}

void AccountWelcomeScreen::retranslate() {
    // On false there are no new texts and the labels stay as they are.
    if (!takeChangedLocalizations(this, l10n_)) {
        return;
    }
    const QString website = text("welcomeWebsite");
    website_->setToolTip(website);
    website_->setAccessibleName(website);
    subtitle_->setText(text("welcomeSubtitle"));
    email_->setLabel(text("welcomeEmail"));
    server_->setLabel(text("welcomeServerAddress"));
    tabs_->setTabText(signInTab, text("welcomeSignInTab"));
    tabs_->setTabText(signUpTab, text("welcomeSignUpTab"));
    password_->setLabel(text("welcomePassword"));
    signIn_->setIdleText(text("welcomeSignIn"));
    signUp_->setIdleText(text("welcomeSignUp"));
    hint_->setText(text("welcomeSignUpHint"));
}

void AccountWelcomeScreen::applyColors() {
    const AppTheme& theme = AppTheme::of(this);
    QFont headline = theme.font(TextStyle::titleLarge);
    // pointSizeF() is -1 for a font sized in pixels, so that case is scaled through pixelSize()
    // instead. Both branches enlarge by 1.6; the integer form multiplies first, so 22 pixels
    // become 176 / 5 = 35, whereas 8 / 5 on its own would round down to 1.
    if (headline.pointSizeF() > 0) {
        headline.setPointSizeF(headline.pointSizeF() * 1.6);
    } else {
        headline.setPixelSize(headline.pixelSize() * 8 / 5);
    }
    headline.setWeight(QFont::ExtraBold);
    title_->setFont(headline);
    const ColorScheme& s = theme.scheme();
    const QString titleSheet = QStringLiteral("color: %1;").arg(cssColor(s.onSurface));
    // Setting a style sheet makes Qt restyle the widget even if the text is the same, and this
    // method runs on every palette or style change, so an equal sheet is skipped.
    if (title_->styleSheet() != titleSheet) {
        title_->setStyleSheet(titleSheet);
    }
    // The transparent 3px border on unselected tabs takes the same room as the coloured one, so
    // the labels do not shift when the selection changes. %2 occurs twice and both places are
    // filled by the one primary colour.
    const QString sheet =
        QStringLiteral(
            "QTabBar::tab { background: transparent; color: %1; border: none; "
            "border-bottom: 3px solid transparent; padding: 12px 16px; font-size: 14px; "
            "font-weight: 600; }"
            "QTabBar::tab:selected { color: %2; border-bottom: 3px solid %2; }"
            "QTabBar::tab:hover { background: %3; }")
            .arg(cssColor(theme.variantText()), cssColor(s.primary), cssColor(s.primary, 0.06));
    if (tabs_->styleSheet() != sheet) {
        tabs_->setStyleSheet(sheet);
    }
    // The icon reads the theme while painting, so a repaint is enough.
    website_->update();
}

void AccountWelcomeScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    } else if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void AccountWelcomeScreen::setBusy(bool busy) {
    // Has to happen before the buttons are disabled below; afterwards Qt would already have moved
    // the focus to another control.
    if (busy) {
        releaseButtonFocus(this);
    }
    busy_ = busy;
    // Both buttons change together, since a sign-in and a registration must not overlap.
    signIn_->setBusy(busy);
    signUp_->setBusy(busy);
}

// nullopt clears the text and hides the card. An empty but present string would show an empty
// card.
void AccountWelcomeScreen::setInformation(const std::optional<QString>& text) {
    information_ = text;
    infoLabel_->setText(text.value_or(QString()));
    infoCard_->setVisible(text.has_value());
}

QString AccountWelcomeScreen::serverUrl() const {
    // Spaces alone count as empty, so "  " gives the default address.
    const QString typed = server_->text().trimmed();
    return typed.isEmpty() ? links_.defaultServerUrl : typed;
}

void AccountWelcomeScreen::showTab(int index) {
    tabs_->setCurrentIndex(index);
}

void AccountWelcomeScreen::signIn() {
    if (busy_) {
        return;
    }
    // Stays set through both calls below and is released in afterSignIn() or signInFailed().
    setBusy(true);
    const QString email = email_->text().trimmed().toLower();
    whileShown<AuthSession>(
        this, controller_.signIn(serverUrl(), email, password_->text()),
        [this](AuthSession session) {
            // The session gate is refreshed before any navigation, and an error here is handled
            // like a refused sign-in. The session is captured by value because the parameter is
            // gone when this second call ends.
            whileShown(
                this, controller_.refreshSessionGate(), [this, session] { afterSignIn(session); },
                [this](std::exception_ptr error) { signInFailed(error); });
        },
        [this](std::exception_ptr error) { signInFailed(error); });
}

void AccountWelcomeScreen::afterSignIn(const AuthSession& session) {
    setBusy(false);
    // The order decides: a required password change comes first, even for an account without a
    // company. A session lacking a user or organisation id goes to the join page with its pending
    // memberships. Only a complete session starts the sync and reaches the dashboard.
    if (session.mustChangePassword) {
        go(this, QStringLiteral("/auth/change-password"));
    } else if (!session.userId || !session.orgId) {
        go(this, QStringLiteral("/auth/join"), pendingMembershipsToVariant(session.pending));
    } else {
        controller_.ensureSyncReadyInBackground();
        // Work of this account set aside here while another account signed in may come back first.
        offerSetAsideWorkBack(this, controller_, [this] { go(this, QStringLiteral("/dashboard")); });
    }
}

void AccountWelcomeScreen::signInFailed(const std::exception_ptr& error) {
    // Turns null if the screen is destroyed while the error is being reported, so that the last
    // step below does not touch a deleted object.
    QPointer<AccountWelcomeScreen> self(this);
    // Rethrowing lets the handlers sort the failure by its type; the catch-all has to stay last.
    try {
        std::rethrow_exception(error);
    } catch (const DeviceHasUnsentWork& unsent) {
        // The sign-in holds its busy state until the dialog is closed. Besides waiting for the other
        // person, the user may set their unsent work aside in a file and sign in at once.
        offerUnsentWorkWaysOut(this, controller_, unsent, serverUrl(), [this](bool retry) {
            // Must come before signIn(), which returns at once while busy_ is set. The retry reads
            // the fields afresh.
            setBusy(false);
            if (retry) {
                signIn();
            }
        });
        // Skips the common setBusy(false) at the end, because the callback above releases the busy
        // state.
        return;
    } catch (const SyncApiException& api) {
        const auto l10n = AppLocalizations::of(this);
        // A throttling text wins over the status. Otherwise 401 is told as wrong credentials, and
        // any other status is added to the general message, as in " (500)" for 500.
        const std::optional<QString> throttled = signInThrottledText(api, l10n);
        showAccountMessage(this, throttled ? *throttled
                                 : api.statusCode() == 401
                                     ? l10n->text(QStringLiteral("loginInvalidCredentials"))
                                     : l10n->text(QStringLiteral("loginFailed")) +
                                           QStringLiteral(" (%1)").arg(api.statusCode()));
    } catch (...) {
        showAccountMessage(this, text("welcomeSignInFailed")
                                     .replace(QStringLiteral("{error}"), failureText(error, serverUrl())));
    }
    if (self != nullptr) {
        setBusy(false);
    }
}

void AccountWelcomeScreen::signUp() {
    if (busy_) {
        return;
    }
    setBusy(true);
    // Removes the message of an earlier attempt, which may hold a temporary password, before the
    // new call starts.
    setInformation(std::nullopt);
    // The address is kept as typed for the message to the user, while the server receives it in
    // lower case.
    const QString typed = email_->text().trimmed();
    whileShown<SignupResponse>(
        this, controller_.signup(typed.toLower(), serverUrl()),
        [this, typed](SignupResponse response) {
            if (response.tempPassword) {
                setInformation(text("welcomeTemporaryPassword")
                                   .replace(QStringLiteral("{password}"), *response.tempPassword));
                // The email field still holds the address, so the user can sign in without typing
                // the password.
                password_->setText(*response.tempPassword);
            } else {
                setInformation(text("welcomePasswordMailed").replace(QStringLiteral("{email}"), typed));
            }
            showTab(signInTab);
            setBusy(false);
        },
        [this](std::exception_ptr error) {
            // A status means that the server answered, and its number goes into the refusal text.
            // Without one, the failure is described in words by failureText(), which also receives
            // the server address.
            const std::optional<int> status = apiStatusOf(error);
            showAccountMessage(
                this, status ? fillPlaceholder(text("welcomeSignUpRefused"), QStringLiteral("{number}"), *status)
                             : text("welcomeSignUpFailed")
                                   .replace(QStringLiteral("{error}"), failureText(error, serverUrl())));
            setBusy(false);
        });
}

// Leaves busy_ alone, so the site can be opened while a sign-in or registration is running.
void AccountWelcomeScreen::openWebsite() {
    openProductWebsite(this, messenger_, links_.websiteUrl);
}

}  // namespace tobrin
