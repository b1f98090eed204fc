/*
 * Lets a signed-in account join a company by invite code, ask to join by INN, create its own
 * company, go on without one or sign out. The three actions that call the server share one path:
 * return if busy_, check any input, setBusy with the pressed button, start the controller call
 * under whileShown, then setBusy(false) on success and on failure. Requests awaiting an answer are
 * held in pending_, and showPending rebuilds their card from it. Separately, readAccount asks
 * whether the account now has a company, and showTied changes the wording to suit.
 */
#include "features/sync/presentation/join_company_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantMap>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/l10n/text_binding.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/future_watch.h"
#include "platform/router/router.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// The longer of the two lengths requestByInn accepts, so the field has room for either.
constexpr int kInnMaxLength = 12;

// Keeps the ASCII digits of an edit, at most `limit` of them: a key pressed in a full field changes
// nothing, a longer paste is cut. The cursor moves left by what was dropped before it.
class DigitsInputFormatter : public TextInputFormatter {
  public:
    explicit DigitsInputFormatter(int limit) : limit_(limit) {}

    // Pasting "77-07 08" into an empty field, with the cursor after it at 8, gives the digits
    // "770708" and the cursor at 6: the dash and the space before it no longer count.
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override {
        QString digits;
        int cursor = 0;
        const int editCursor = newValue.selectionEnd();
        for (int i = 0; i < newValue.text.size(); ++i) {
            const QChar ch = newValue.text.at(i);
            if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) {
                digits.append(ch);
                if (i < editCursor) {
                    ++cursor;
                }
            }
        }
        // Without this, a digit typed at the front of a full field would push the last one out:
        // "123456789012" with a 9 in front would become "912345678901". The old value comes back
        // whole, so the cursor stays put too.
        if (digits.size() > limit_ && oldValue.text.size() == limit_) {
            return oldValue;
        }
        digits.truncate(limit_);
        // The cut may have removed digits the cursor was counted past, so it is held to the end of
        // what is left.
        cursor = std::min(cursor, static_cast<int>(digits.size()));
        // An edit that needed no change is returned as it came, with its selection; the value
        // built below has a cursor and no selection.
        if (digits == newValue.text) {
            return newValue;
        }
        return TextEditingValue{digits, cursor, cursor};
    }

  private:
    int limit_;
};

const QString kInviteField = QStringLiteral("inviteCode");
const QString kInnField = QStringLiteral("companyInn");

}  // namespace

// Accepts a bare code or a whole invitation link. Text ending in "?invite=AB12&x=1" gives "AB12",
// as the match stops at the next "&" or white space. Text without the parameter is returned
// trimmed, so a blank field gives an empty string, which joinByInvite refuses.
QString extractInviteCode(const QString& text) {
    static const QRegularExpression invite(QStringLiteral("[?&]invite=([^&\\s]+)"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = invite.match(trimmed);
    return match.hasMatch() ? match.captured(1) : trimmed;
}

// Writes the same two keys that pendingMembershipsFromVariant reads; change them together.
QVariant pendingMembershipsToVariant(const QList<PendingMembership>& pending) {
    QVariantList list;
    for (const PendingMembership& membership : pending) {
        list.append(QVariantMap{{QStringLiteral("name"), membership.name},
                                {QStringLiteral("roleLabel"), membership.roleLabel}});
    }
    return list;
}

// Tolerates foreign input: a value that is no list gives an empty result, an entry that is no map
// or an empty one is skipped, and a missing key leaves its string empty.
QList<PendingMembership> pendingMembershipsFromVariant(const QVariant& value) {
    QList<PendingMembership> pending;
    if (!value.canConvert<QVariantList>()) {
        return pending;
    }
    for (const QVariant& entry : value.toList()) {
        const QVariantMap map = entry.toMap();
        if (map.isEmpty()) {
            continue;
        }
        pending.append(PendingMembership{map.value(QStringLiteral("name")).toString(),
                                         map.value(QStringLiteral("roleLabel")).toString()});
    }
    return pending;
}

JoinCompanyScreen::JoinCompanyScreen(SyncController& controller, QList<PendingMembership> pending,
                                     QWidget* parent)
    : QWidget(parent), controller_(controller), pending_(std::move(pending)), l10n_(localizationsAt(parent)) {
    setObjectName(QStringLiteral("joinCompanyScreen"));
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    // A card whose title and line follow the language.
    const auto card = [&](const char* title, const char* line, QWidget* parent) {
        auto* section = new SectionCard(QString(), QString(), parent);
        bindText(section->titleLabel(), QLatin1String(title), l10n);
        bindText(section->lineLabel(), QLatin1String(line), l10n);
        return section;
    };
    // Binds a text to the placeholder of the field's line edit, apart from the label that
    // bindLabel sets, so that both follow the language.
    const auto placeholder = [&](FormTextField* field, const char* key) {
        bindText(field, QLatin1String(key), l10n,
                 [field](const QString& text) { field->lineEdit()->setPlaceholderText(text); });
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bindTitle(new TobrinAppBar(QString(), QStringLiteral("/dashboard"), {}, false, false, this),
                               QStringLiteral("joinTitle"), l10n));

    // The scroll area goes into the outer layout under the app bar, while the cards are laid out
    // in its inner column, at most 640 wide.
    const auto [scroll, column] = centredScrollColumn(this, {.maxWidth = 640, .margins = {16, 16, 16, 24}});
    outer->addWidget(scroll, 1);

    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
    intro_ = bindText(accountText(QString(), column, true), QStringLiteral("joinIntro"), l10n);
    intro_->setObjectName(QStringLiteral("joinIntro"));
    column_->addWidget(intro_);

    auto* inviteCard = card("joinInviteTitle", "joinInviteLine", column);
    invite_ = bindLabel(new FormTextField(QString(), 1, inviteCard), QStringLiteral("joinInviteCode"), l10n);
    invite_->setObjectName(kInviteField);
    placeholder(invite_, "joinInviteCodeHint");
    invite_->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::technical));
    inviteCard->body()->addWidget(invite_);
    join_ = bindText(accountButton(QString(), AccountButtonStyle::filled, inviteCard), QStringLiteral("joinAction"), l10n);
    join_->setObjectName(QStringLiteral("joinByInviteButton"));
    inviteCard->body()->addWidget(join_);
    column_->addWidget(inviteCard);
    connect(join_, &QPushButton::clicked, this, [this] { joinByInvite(); });
    // Enter in the field takes the same path as the button. setBusy disables buttons but not
    // fields, so the busy_ check in joinByInvite is what stops a second request from here.
    connect(invite_->lineEdit(), &QLineEdit::returnPressed, this, [this] { joinByInvite(); });

    auto* innCard = card("joinByInnTitle", "joinByInnLine", column);
    inn_ = bindLabel(new FormTextField(QString(), 1, innCard), QStringLiteral("joinCompanyInn"), l10n);
    inn_->setObjectName(kInnField);
    placeholder(inn_, "joinCompanyInnHint");
    TobrinTextInputConfig innConfig = TobrinTextInputConfig::forProfile(TobrinTextInputProfile::number);
    // The number profile supplies the base settings; its formatters are replaced by the one that
    // lets through ASCII digits up to the limit.
    innConfig.formatters = {std::make_shared<DigitsInputFormatter>(kInnMaxLength)};
    inn_->applyConfig(innConfig);
    innCard->body()->addWidget(inn_);
    request_ = bindText(accountButton(QString(), AccountButtonStyle::tonal, innCard), QStringLiteral("joinSendRequest"), l10n);
    request_->setObjectName(QStringLiteral("requestByInnButton"));
    innCard->body()->addWidget(request_);
    column_->addWidget(innCard);
    connect(request_, &QPushButton::clicked, this, [this] { requestByInn(); });
    connect(inn_->lineEdit(), &QLineEdit::returnPressed, this, [this] { requestByInn(); });

    auto* ownCard = card("joinOwnCompanyTitle", "joinOwnCompanyLine", column);
    create_ = bindText(accountButton(QString(), AccountButtonStyle::outlined, ownCard), QStringLiteral("joinCreateCompany"), l10n);
    create_->setObjectName(QStringLiteral("createCompanyButton"));
    ownCard->body()->addWidget(create_);
    column_->addWidget(ownCard);
    connect(create_, &QPushButton::clicked, this, [this] { createCompany(); });

    later_ = bindText(accountText(QString(), column, true, true), QStringLiteral("joinLaterNote"), l10n);
    later_->setObjectName(QStringLiteral("joinLaterNote"));
    column_->addWidget(later_);
    continue_ = bindText(accountButton(QString(), AccountButtonStyle::text, column),
                         QStringLiteral("joinContinueWithout"), l10n);
    continue_->setObjectName(QStringLiteral("continueWithoutCompanyButton"));
    column_->addWidget(continue_);
    connect(continue_, &QPushButton::clicked, this, [this] { continueWithoutCompany(); });
    signOut_ = bindText(accountButton(QString(), AccountButtonStyle::text, column), QStringLiteral("signOutAccount"), l10n);
    signOut_->setObjectName(QStringLiteral("signOutButton"));
    signOut_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column_->addWidget(signOut_, 0, Qt::AlignHCenter);
    connect(signOut_, &QPushButton::clicked, this, [this] { signOut(); });
    // Takes up the spare height, so the cards stay together at the top of a tall window.
    column_->addStretch(1);
    // Comes after the intro is in the column, because the card is inserted at position 1, right
    // below it.
    showPending();
    addMessageBar(this);
    // Back here after the account got an organisation (a company made active in the editor on top):
    // the page no longer says it has none.
    Router::setShownAgainHook(this, [this] { readAccount(); });
    // Covers a change made while this screen is in view; the hook above covers coming back to it.
    connect(&controller_, &SyncController::accountChanged, this, [this] { readAccount(); });
}

// Asks the controller for the account's state and passes on whether it has a company. The answer
// arrives later, so the old wording stands until then.
void JoinCompanyScreen::readAccount() {
    whenFinished<SyncAccountStatus>(
        this, controller_.accountStatus(), [this](SyncAccountStatus status) { showTied(status.hasCompany); },
        [](std::exception_ptr) {});  // the page stays as it is
}

void JoinCompanyScreen::showTied(bool tied) {
    // With the state unchanged the bindings already have the right keys, so there is nothing to
    // rebuild.
    if (tied == tied_) {
        return;
    }
    tied_ = tied;
    later_->setVisible(!tied);  // what works without a company no longer concerns the account
    // The two texts follow the language under their new keys.
    for (QObject* owner : {static_cast<QObject*>(intro_), static_cast<QObject*>(continue_)}) {
        // A binding belongs to the widget it writes to. The old one has to go before the new one
        // is made, or at the next language change both would write and the text could fall back to
        // the former key.
        qDeleteAll(owner->findChildren<TextBinding*>(QString(), Qt::FindDirectChildrenOnly));
    }
    bindText(intro_, tied ? QStringLiteral("joinIntroTied") : QStringLiteral("joinIntro"), *l10n_);
    bindText(continue_, tied ? QStringLiteral("joinToDashboard") : QStringLiteral("joinContinueWithout"),
             *l10n_);
}

// Chooses between the singular and the plural title. showPending returns before this when the list
// is empty, so the plural stands for two or more.
QString JoinCompanyScreen::pendingTitle() const {
    return text(pending_.size() == 1 ? "joinRequestPending" : "joinRequestsPending");
}

// Replaces the card as a whole, so it can be called after any change of pending_ or of the
// language. An empty list leaves no card.
void JoinCompanyScreen::showPending() {
    if (pendingCard_ != nullptr) {
        // Out of the layout at once and deleted later. The members are cleared so that changeEvent
        // cannot reach a card that is on its way out.
        column_->removeWidget(pendingCard_);
        pendingCard_->deleteLater();
        pendingCard_ = nullptr;
        pendingTitle_ = nullptr;
    }
    if (pending_.isEmpty()) {
        return;
    }
    auto* card = new TintedCard(TintedCard::Tint::secondary, column_->parentWidget());
    card->setProperty("pendingCard", true);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    auto* icon = new AppIconView(AppIcon::hourglassEmpty, 22, card);
    icon->setObjectName(QStringLiteral("pendingIcon"));
    // The colour is set by hand and does not follow the theme by itself, so changeEvent sets it
    // again.
    icon->setGlyphColor(AppTheme::of(this).scheme().onSecondaryContainer);
    head->addWidget(icon, 0, Qt::AlignTop);
    pendingTitle_ = accountText(pendingTitle(), card, false);
    pendingTitle_->setObjectName(QStringLiteral("pendingTitle"));
    pendingTitle_->setProperty("textStyle", QStringLiteral("titleSmall"));
    QFont bold = pendingTitle_->font();
    bold.setBold(true);
    pendingTitle_->setFont(bold);
    head->addWidget(pendingTitle_, 1);
    card->body()->addLayout(head);
    for (const PendingMembership& membership : pending_) {
        QLabel* line =
            accountText(membership.name + QStringLiteral(" — ") + membership.roleLabel, card, false);
        line->setObjectName(QStringLiteral("pendingEntry"));
        card->body()->addWidget(line);
    }
    QLabel* note = accountText(text("joinPendingNote"), card, false, true);
    note->setObjectName(QStringLiteral("pendingNote"));
    card->body()->addWidget(note);
    // Position 0 is the intro, and the former card has already left the layout, so 1 is the place
    // directly under the intro.
    column_->insertWidget(1, card);
    pendingCard_ = card;
}

QString JoinCompanyScreen::text(const char* key) const {
    return l10n_->text(QLatin1String(key));
}

void JoinCompanyScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Rebuilds texts when the localizations really changed. Bound texts are refreshed in place,
    // but those in the pending card are plain strings and need the card made anew.
    if (event->type() == QEvent::LanguageChange && takeChangedLocalizations(this, l10n_)) {
        retranslateBoundTexts(this, *l10n_);
        showPending();  // built again in the new language
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The request button is the one tonal button here, and its style is applied again for the
        // new colours.
        applyTonalStyle(request_);
        if (pendingCard_ != nullptr) {
            if (auto* icon = pendingCard_->findChild<AppIconView*>(QStringLiteral("pendingIcon"))) {
                icon->setGlyphColor(AppTheme::of(this).scheme().onSecondaryContainer);
            }
        }
    }
}

// While busy, the pressed button shows its spinner and the other four are disabled. With busy
// false the second argument plays no part and all five become usable again.
void JoinCompanyScreen::setBusy(bool busy, SpinnerButton* pressed) {
    if (busy) {
        // Comes before the buttons are disabled, since Qt passes the focus on to another widget
        // when the focused one is disabled.
        releaseButtonFocus(this);
    }
    busy_ = busy;
    for (SpinnerButton* button : {join_, request_, create_, continue_, signOut_}) {
        if (busy && button == pressed) {
            button->setBusy(true);
        } else {
            button->setBusy(false);
            button->setEnabled(!busy);
        }
    }
}

// Checks the code before anything is sent, so an empty field costs a message and not a request. On
// success the session itself is not used: sync is started and the dashboard opened.
void JoinCompanyScreen::joinByInvite() {
    if (busy_) {
        return;
    }
    const QString code = extractInviteCode(invite_->text());
    if (code.isEmpty()) {
        showAccountMessage(this, text("joinEnterInviteCode"));
        return;
    }
    setBusy(true, join_);
    whileShown<AuthSession>(
        this, controller_.joinByInvite(code),
        [this](AuthSession) {
            // The buttons are released and sync is started before the router is asked to move,
            // because the navigation may take this screen away.
            setBusy(false);
            controller_.ensureSyncReadyInBackground();
            if (Router* router = Router::of(this)) {
                router->go(QStringLiteral("/dashboard"));
            }
        },
        [this](std::exception_ptr error) { joinFailed(error); });
}

// Without a status there is no server answer to go by, so the message describes the failure
// itself. A 404 means the invite is unknown, and any other status, say 500, is shown by its
// number.
void JoinCompanyScreen::joinFailed(const std::exception_ptr& error) {
    const std::optional<int> status = apiStatusOf(error);
    if (status == 404) {
        showAccountMessage(this, text("joinInviteNotFound"));
    } else if (status) {
        showAccountMessage(this, fillPlaceholder(text("joinFailedStatus"), QStringLiteral("{number}"), *status));
    } else {
        showAccountMessage(this, text("joinFailed").replace(QStringLiteral("{error}"),
                                                            failureText(error, controller_.defaultServerUrl())));
    }
    setBusy(false);
}

// Checks the length alone: 10 or 12 characters pass, 11 do not. The formatter has kept the field
// to digits, and whether the number is a valid one is left to the server, which answers 422 if
// not.
void JoinCompanyScreen::requestByInn() {
    if (busy_) {
        return;
    }
    const QString inn = inn_->text().trimmed();
    if (inn.size() != 10 && inn.size() != 12) {
        showAccountMessage(this, text("joinInnLength"));
        return;
    }
    setBusy(true, request_);
    whileShown<AuthSession>(
        this, controller_.joinByInn(inn),
        [this](AuthSession session) {
            // The server's list replaces the old one instead of being added to it, so the card
            // shows the requests as the server has them.
            pending_ = session.pending;
            showPending();
            // An emptied field fails the length check, so pressing Enter again does not send the
            // same request twice.
            inn_->setText(QString());
            showAccountMessage(this, text("joinRequestSent"));
            setBusy(false);
        },
        [this](std::exception_ptr error) { requestFailed(error); });
}

// The case without a status must be tested first, since the later ones read its value. The number
// stays in the field after a failure, so it can be corrected: 404 is an unknown company, 409 a
// request already made, 422 an invalid number.
void JoinCompanyScreen::requestFailed(const std::exception_ptr& error) {
    const std::optional<int> status = apiStatusOf(error);
    QString message;
    if (!status) {
        message = text("joinRequestFailed").replace(QStringLiteral("{error}"),
                                                    failureText(error, controller_.defaultServerUrl()));
    } else if (*status == 404) {
        message = text("joinInnNotFound");
    } else if (*status == 409) {
        message = text("joinRequestDuplicate");
    } else if (*status == 422) {
        message = text("joinInnInvalid");
    } else {
        message = fillPlaceholder(text("joinRequestFailedStatus"), QStringLiteral("{number}"), *status);
    }
    showAccountMessage(this, message);
    setBusy(false);
}

// Uses push, not go, so this screen stays beneath the editor. Coming back to it runs the
// shown-again hook, which reads the account anew and changes the wording if a company is now
// there.
void JoinCompanyScreen::createCompany() {
    if (busy_) {
        return;
    }
    if (Router* router = Router::of(this)) {
        // The company made there becomes this account's organisation on the server.
        router->push(QStringLiteral("/settings/companies/new?organisation=1"));
    }
}

// Only moves to the dashboard: no request is sent and the account stays signed in. After
// showTied(true) the same button is worded as the way to the dashboard.
void JoinCompanyScreen::continueWithoutCompany() {
    if (busy_) {
        return;
    }
    if (Router* router = Router::of(this)) {
        router->go(QStringLiteral("/dashboard"));
    }
}

// On success the number the controller returns goes into the farewell text. On failure the screen
// stays, shows the reason and frees its buttons.
void JoinCompanyScreen::signOut() {
    if (busy_) {
        return;
    }
    setBusy(true, signOut_);
    whileShown<int>(
        this, controller_.signOut(),
        [this](int waiting) {
            setBusy(false);
            // Told on the window: the welcome screen takes this one's place.
            const QString told = signedOutText(*l10n_, waiting);
            // The window and the text are both fetched before the navigation, which may delete
            // this screen; nothing after it touches a member.
            QWidget* window = this->window();
            if (Router* router = Router::of(this)) {
                router->go(QStringLiteral("/auth/welcome"));
            }
            SnackBarHost::show(window, told);
        },
        [this](std::exception_ptr error) {
            showAccountMessage(this, failureText(error, controller_.defaultServerUrl()));
            setBusy(false);
        });
}

}  // namespace tobrin
