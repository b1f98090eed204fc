/*
 * Switches one stacked widget between a spinner, a failure text, a sign-in form and the panel of a
 * signed-in account. The account status decides the page: readAccount asks for it, and showAccount
 * builds the panel or takes it down. Signing in runs on into prepareSync, which reads the stored
 * address and then has the controller make the sync ready. Answers arrive asynchronously, so reads
 * are numbered and late ones dropped, while busy_ keeps a second sign-in from starting during the
 * first. The panel and its two cards are created and given up together, and the null checks rest
 * on that.
 */
#include "features/sync/presentation/sync_settings_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/l10n/text_binding.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "features/sync/presentation/unseen_losses_card.h"
#include "platform/background_task.h"
#include "platform/future_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

constexpr int kColumnWidth = 640;
constexpr int kListedLosses = 20;

// The label may be empty here, as bindLabel fills it in the current language afterwards. The
// object name stays the same in any language.
FormTextField* formField(const QString& label, const QString& name, TobrinTextInputProfile profile,
                         QWidget* parent) {
    auto* field = new FormTextField(label, 1, parent);
    field->setObjectName(name);
    TobrinTextInputConfig config = TobrinTextInputConfig::forProfile(profile);
    // Set after forProfile and before applyConfig, so that it overrides whatever the profile chose
    // about suggestions.
    config.suggestions = false;
    field->applyConfig(config);
    return field;
}

// Without a router above the screen nothing happens, so a screen standing alone can still be
// clicked through.
void navigate(QWidget* screen, const QString& location, bool push) {
    if (Router* router = Router::of(screen)) {
        if (push) {
            router->push(location);
        } else {
            router->go(location);
        }
    }
}

// An exception_ptr does not tell its type, so the error is thrown again and sorted by the catch
// clauses. It must hold an exception: rethrowing a null one is undefined.
bool isPasswordDemand(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncMustChangePassword&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The pages are built first, then the signals connected, and the first reads started last, because
// their answers write to the widgets made here. The repositories and their controller are held by
// reference and must outlive the screen.
SyncSettingsScreen::SyncSettingsScreen(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      controller_(repositories.syncController()),
      queue_(std::make_unique<SerialTaskQueue>()),
      l10n_(localizationsAt(parent)) {
    setObjectName(QStringLiteral("syncSettingsScreen"));
    // A change of language gives the texts again in place: what was typed stays.
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    appBar_ = bindTitle(new TobrinAppBar(QString(), QStringLiteral("/dashboard"), {}, true, true, this),
                        QStringLiteral("syncScreenTitle"), l10n);
    outer->addWidget(appBar_);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_, 1);

    // The first page added to a stacked widget becomes its current one, so the spinner shows until
    // the first account status arrives.
    loadingPage_ = new QWidget(pages_);
    (new QVBoxLayout(loadingPage_))->addWidget(new BusyIndicator(36, loadingPage_), 1, Qt::AlignCenter);
    pages_->addWidget(loadingPage_);

    auto* failurePage = new QWidget(pages_);
    failure_ = accountText(QString(), failurePage, false);
    failure_->setObjectName(QStringLiteral("syncAccountFailure"));
    failure_->setAlignment(Qt::AlignCenter);
    auto* failureColumn = new QVBoxLayout(failurePage);
    failureColumn->setContentsMargins(24, 24, 24, 24);
    failureColumn->addWidget(failure_, 1, Qt::AlignCenter);
    // This page must stay the second one added: readAccount shows it by index 1. The panel page is
    // appended later and taken from behind it, which leaves that index alone.
    pages_->addWidget(failurePage);

    // The sign-in form.
    auto* card = new QFrame(this);
    card->setProperty("card", true);
    const CentredScrollColumn form = centredScrollColumn(
        pages_,
        {.maxWidth = kColumnWidth, .margins = {16, 16, 16, 24}, .column = card, .alignment = Qt::AlignTop});
    formPage_ = form.scroll;
    pages_->addWidget(formPage_);
    auto* fields = new QVBoxLayout(card);
    fields->setContentsMargins(20, 20, 20, 20);
    fields->setSpacing(14);
    auto* title = bindText(new QLabel(card), QStringLiteral("syncConnectToServer"), l10n);
    title->setObjectName(QStringLiteral("signInTitle"));
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    fields->addWidget(title);
    const QString defaultUrl = controller_.defaultServerUrl();
    server_ = bindLabel(formField(QString(), QStringLiteral("serverUrl"), TobrinTextInputProfile::technical, card),
                        QStringLiteral("welcomeServerAddress"), l10n);
    // The default address is a starting value that prepareSync replaces with a stored one. As the
    // placeholder it also stays readable when the user empties the field.
    server_->setText(defaultUrl);
    server_->lineEdit()->setPlaceholderText(defaultUrl);
    server_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                             Qt::ImhNoPredictiveText);
    fields->addWidget(server_);
    email_ = bindLabel(formField(QString(), QStringLiteral("email"), TobrinTextInputProfile::email, card),
                       QStringLiteral("welcomeEmail"), l10n);
    fields->addWidget(email_);
    password_ = bindLabel(formField(QString(), QStringLiteral("password"), TobrinTextInputProfile::technical, card),
                          QStringLiteral("welcomePassword"), l10n);
    password_->lineEdit()->setEchoMode(QLineEdit::Password);
    fields->addWidget(password_);
    fields->addSpacing(4);
    signInButton_ = bindText(accountButton(QString(), AccountButtonStyle::filled, card, false),
                             QStringLiteral("welcomeSignIn"), l10n);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    signInButton_->setIconSize(QSize(18, 18));
    fields->addWidget(signInButton_);
    register_ = new QPushButton(card);
    bindText(register_, QStringLiteral("syncRegisterOrganisationByCode"), l10n,
             [button = register_](const QString& text) { button->setText(text); });
    register_->setObjectName(QStringLiteral("registerOrganizationButton"));
    register_->setProperty("variant", QStringLiteral("text"));
    fields->addWidget(register_, 0, Qt::AlignHCenter);
    connect(signInButton_, &QPushButton::clicked, this, [this] { signIn(); });
    // setBusy changes the two buttons but not the fields, so Return can still arrive while a
    // sign-in runs. The check of busy_ at the head of signIn drops it.
    connect(password_->lineEdit(), &QLineEdit::returnPressed, this, [this] { signIn(); });
    connect(register_, &QPushButton::clicked, this,
            [this] { navigate(this, QStringLiteral("/settings/sync/register"), true); });
    // Each call puts its second widget right after its first, so the pairs are given from the top
    // of the form down.
    setTabOrder(server_->lineEdit(), email_->lineEdit());
    setTabOrder(email_->lineEdit(), password_->lineEdit());
    setTabOrder(password_->lineEdit(), signInButton_);

    addMessageBar(this);
    // The icon needs a first drawing here, since changeEvent draws it again just when the palette
    // or the style changes.
    applyColors();

    connect(&controller_, &SyncController::accountChanged, this, [this] { readAccount(); });
    connect(&controller_, &SyncController::activeCompanyChanged, this, [this] { readCompany(); });
    connect(&controller_, &SyncController::stateChanged, this, [this](const SyncState& state) {
        // Without a panel the state is not kept: showAccount asks the controller for the current
        // one when it builds the panel.
        if (panel_ != nullptr) {
            panel_->setState(state);
            // A sync that ended may have named losses: the list shows them (and keeps the unseen ones).
            if (state.phase != SyncPhase::syncing && losses_ != nullptr) {
                losses_->reload();
            }
        }
    });
    readAccount();
    readCompany();
    // Shown again (back from the companies or the password screen): the page is kept with what was typed,
    // and what changed there shows here.
    Router::setShownAgainHook(this, [this] {
        readAccount();
        readCompany();
        if (losses_ != nullptr) {
            losses_->reload();
        }
    });
}

SyncSettingsScreen::~SyncSettingsScreen() = default;

void SyncSettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the screen is hidden and shown, so the flag keeps the
    // opening preparation to one run. The queued call has this screen as its context and is
    // dropped if the screen is destroyed first.
    if (!shownOnce_) {
        shownOnce_ = true;
        // Once, after the first frame.
        QMetaObject::invokeMethod(
            this, [this] { prepareSync(); }, Qt::QueuedConnection);
    }
}

void SyncSettingsScreen::readAccount() {
    // The number ties an answer to its read. If read 1 is slow and a signal starts read 2, the
    // counter stands at 2 and the late answer of read 1 no longer matches, so an old status cannot
    // replace a newer one.
    const int serial = ++accountReads_;
    whileShown<SyncAccountStatus>(
        this, controller_.accountStatus(),
        [this, serial](SyncAccountStatus account) {
            if (serial == accountReads_) {
                showAccount(account);
            }
        },
        [this, serial](std::exception_ptr error) {
            if (serial != accountReads_) {
                return;
            }
            failure_->setText(errorText(error));
            // The form or the panel is covered, not destroyed. The next read that succeeds goes
            // through showAccount and brings the right page back.
            body_ = Body::failure;
            pages_->setCurrentIndex(1);
        });
}

void SyncSettingsScreen::readCompany() {
    const int serial = ++companyReads_;
    // The background work gets a pointer to the repository and not the screen, so it touches no
    // widget. The answers below do.
    const CompanyProfileRepository* companies = &repositories_.companies();
    // The label keeps what it shows until the new value arrives.
    whileShown<std::optional<CompanyProfile>>(
        this, runInBackground<std::optional<CompanyProfile>>([companies] { return companies->active(); }),
        [this, serial](std::optional<CompanyProfile> profile) {
            if (serial != companyReads_) {
                return;
            }
            // Kept even when there is no panel yet: the company may be read before the account,
            // and showAccount then hands this value to the new panel. Ready with an empty profile
            // means that the read succeeded and found no active company.
            company_ = PendingCompany{PendingCompany::Status::ready, std::move(profile)};
            if (panel_ != nullptr) {
                panel_->setCompany(company_);
            }
        },
        [this, serial](std::exception_ptr) {
            if (serial != companyReads_) {
                return;
            }
            // A failure is stored as a state of its own, so the panel can tell it from a company
            // that is absent.
            company_ = PendingCompany{PendingCompany::Status::failed, std::nullopt};
            if (panel_ != nullptr) {
                panel_->setCompany(company_);
            }
        });
}

// Called for each status that is still current, so it must work when nothing has changed. An
// existing panel is reused and merely given the new account; signing out takes it down, and the
// next sign-in builds a fresh one.
void SyncSettingsScreen::showAccount(const SyncAccountStatus& account) {
    if (!account.signedIn) {
        if (panel_ != nullptr) {
            // removeWidget takes the page out of the stack without deleting it, hence the
            // deleteLater. That waits for the event loop, so a handler of the panel that is still
            // running can finish.
            panelPage_->hide();
            pages_->removeWidget(panelPage_);
            panelPage_->deleteLater();
            panelPage_ = nullptr;
            // The pointers are cleared at once, before the widgets are really gone. Signals and
            // answers that arrive in between test them for null and leave the old panel alone.
            panel_ = nullptr;
            losses_ = nullptr;
            setAsideCard_ = nullptr;
            setAsideLabel_ = nullptr;
            setAsideButton_ = nullptr;
            // The sets belong to the account that has left and must not be offered to the next
            // one.
            setAsideSets_.clear();
        }
        body_ = Body::form;
        pages_->setCurrentWidget(formPage_);
        return;
    }
    if (panel_ == nullptr) {
        // The queue is passed on by reference, so the work the panel puts into it is what
        // waitForIdle blocks on.
        SyncSettingsStores stores{repositories_.syncConfigStore(), repositories_.autoSyncCoordinator(),
                                  repositories_.preferences(), *queue_};
        // The actions are given by position: sync now, sign out, open a location.
        SignedIn::Actions actions{
            [this] {
                // A failed run shows in the state card: nothing to report here.
                whenFinished<SyncSummary>(this, controller_.syncNow(), {}, [](std::exception_ptr) {});
            },
            [this] { signOut(); }, [this](const QString& location) { navigate(this, location, true); }};
        panel_ = new SignedIn(stores, std::move(actions));
        // Signals bring later changes only, so a new panel is given the present state and company
        // by hand.
        panel_->setState(controller_.state());
        panel_->setCompany(company_);
        // The card looks up its localisations through its parent while it is constructed, so it
        // starts as a child of this screen and goes into the panel afterwards.
        losses_ = new UnseenLossesCard(repositories_, kListedLosses, this);
        panel_->addBelowState(losses_);
        // Work of this account set aside on this device, with the way to bring it back.
        setAsideCard_ = new QFrame(this);
        setAsideCard_->setObjectName(QStringLiteral("setAsideWorkCard"));
        setAsideCard_->setProperty("card", true);
        auto* setAsideRow = new QHBoxLayout(setAsideCard_);
        setAsideRow->setContentsMargins(16, 12, 16, 12);
        setAsideLabel_ = accountText(QString(), setAsideCard_, false);
        setAsideRow->addWidget(setAsideLabel_, 1);
        setAsideButton_ = new QPushButton(setAsideCard_);
        setAsideButton_->setObjectName(QStringLiteral("bringBackSetAsideWork"));
        setAsideButton_->setProperty("variant", QStringLiteral("text"));
        setAsideRow->addWidget(setAsideButton_);
        connect(setAsideButton_, &QPushButton::clicked, this, [this] {
            if (setAsideSets_.empty() || busy_) {
                return;
            }
            // The same flag as for signing in: a second click does nothing until the question is
            // answered. The callback ends it whatever the answer was, and the new read then
            // corrects the count or hides the card.
            setBusy(true);
            askToBringBackSetAsideWork(this, controller_, setAsideSets_, [this](bool) {
                setBusy(false);
                readSetAsideWork();
            });
        });
        // Hidden until a read finds a set, so that an empty card does not flash up when the panel
        // is built.
        setAsideCard_->hide();
        panel_->addBelowState(setAsideCard_);
        const CentredScrollColumn column = centredScrollColumn(pages_, {.maxWidth = kColumnWidth,
                                                                        .margins = {16, 16, 16, 24},
                                                                        .column = panel_,
                                                                        .alignment = Qt::AlignTop});
        panelPage_ = column.scroll;
        pages_->addWidget(panelPage_);
    }
    panel_->setAccount(account);
    body_ = Body::panel;
    pages_->setCurrentWidget(panelPage_);
    // Comes last because it needs the card. It also raises the read number, which drops an answer
    // still under way for an earlier panel.
    readSetAsideWork();
}

void SyncSettingsScreen::readSetAsideWork() {
    if (setAsideCard_ == nullptr) {
        return;
    }
    const int serial = ++setAsideReads_;
    whileShown<std::vector<SetAsideSet>>(
        this, controller_.setAsideWorkOfOwner(),
        [this, serial](std::vector<SetAsideSet> sets) {
            // The card is tested again, since the account may have signed out while the read was
            // running.
            if (serial != setAsideReads_ || setAsideCard_ == nullptr) {
                return;
            }
            setAsideSets_ = std::move(sets);
            showSetAsideWork();
        },
        [](std::exception_ptr) {});  // the card stays as it was
}

void SyncSettingsScreen::showSetAsideWork() {
    if (setAsideCard_ == nullptr) {
        return;
    }
    // The text counts rows and not sets: two sets of 3 and 5 rows are shown as 8. Whether the card
    // shows depends on there being a set at all.
    int rows = 0;
    for (const SetAsideSet& set : setAsideSets_) {
        rows += set.rows;
    }
    setAsideLabel_->setText(fillPlaceholder(text("setAsideWorkCard"), QStringLiteral("{count}"), rows));
    setAsideButton_->setText(text("setAsideWorkBringBack"));
    setAsideCard_->setVisible(!setAsideSets_.empty());
}

// Two steps in a row: the stored address is read in the background, then the controller checks the
// readiness. prepared_ goes up once at whichever of the three ends is reached. The callback then
// runs after the second step, whether that succeeded or failed, but not when the address could not
// be read.
void SyncSettingsScreen::prepareSync(std::function<void()> then) {
    const SyncConfigStore* config = &repositories_.syncConfigStore();
    whileShown<std::optional<QString>>(
        this, runInBackground<std::optional<QString>>([config] { return config->baseUrl(); }),
        [this, then](std::optional<QString> stored) {
            // A missing or blank address leaves the field as it is, so the default set by the
            // constructor stays.
            if (stored && !stored->trimmed().isEmpty()) {
                server_->setText(stored->trimmed());
            }
            whileShown(
                this, controller_.ensureSyncReady(),
                [this, then] {
                    ++prepared_;
                    readAccount();
                    if (then) {
                        then();
                    }
                },
                [this, then](std::exception_ptr error) {
                    ++prepared_;
                    // Other failures show in the panel as the reason no sync is possible.
                    if (isPasswordDemand(error)) {
                        navigate(this, QStringLiteral("/auth/change-password"), false);
                    }
                    // The navigation above may have left this screen, and the callback shows
                    // messages on it, so it runs only while the screen still shows.
                    if (then && isScreenShown(this)) {
                        then();
                    }
                });
        },
        [this](std::exception_ptr error) {
            ++prepared_;
            // Reading the stored address failed: nothing else can go on.
            if (busy_) {
                signInFailed(error);
            } else {
                std::rethrow_exception(error);
            }
        });
}

void SyncSettingsScreen::setBusy(bool busy) {
    if (busy) {
        // Done before register_ is disabled, because Qt passes the focus of a widget being
        // disabled on to the next one.
        releaseButtonFocus(this);
    }
    busy_ = busy;
    signInButton_->setBusy(busy);
    register_->setEnabled(!busy);
}

// busy_ is set here and stays set through the preparation that follows, so the spinner covers
// both. Each way out has to clear it: the password branch, the callback of prepareSync, or
// signInFailed.
void SyncSettingsScreen::signIn() {
    if (busy_) {
        return;
    }
    setBusy(true);
    // The address and the e-mail are trimmed, but the password goes as typed, since a space may
    // belong to it.
    whileShown<AuthSession>(
        this, controller_.signIn(server_->text().trimmed(), email_->text().trimmed(), password_->text()),
        [this](AuthSession session) {
            // The password has done its work: the form shown after a sign-out must not sign anybody else
            // in as this account on a device shared by colleagues.
            password_->lineEdit()->clear();
            // The preparation is left out here; the user goes to the password screen first.
            if (session.mustChangePassword) {
                setBusy(false);
                navigate(this, QStringLiteral("/auth/change-password"), false);
                return;
            }
            prepareSync([this] {
                setBusy(false);
                showAccountMessage(this, text("syncConnected"));
                // Asked after the success message. When it is settled the card is read again, as
                // the sets may have changed.
                offerSetAsideWorkBack(this, controller_, [this] { readSetAsideWork(); });
            });
        },
        [this](std::exception_ptr error) { signInFailed(error); });
}

// Sorts the error by its type. Unsent work of another account leads to a question, and the busy
// state then lasts until it is answered; the other branches show a message and end the busy state
// below.
void SyncSettingsScreen::signInFailed(const std::exception_ptr& error) {
    // Watches whether the screen still exists after the message was shown, before any member is
    // touched again.
    QPointer<SyncSettingsScreen> self(this);
    try {
        std::rethrow_exception(error);
    } catch (const DeviceHasUnsentWork& unsent) {
        // Another account's unsent work has the ways out of the welcome screen.
        offerUnsentWorkWaysOut(this, controller_, unsent, server_->text().trimmed(), [this](bool retry) {
            // Must come before the retry, because signIn returns at once while busy_ is set.
            setBusy(false);
            if (retry) {
                signIn();
            }
        });
        return;
    } catch (const SyncApiException& refusal) {
        // A refused sign-in is told in the interface's language, as the welcome screen tells it: its 401 is
        // a wrong e-mail or password here, not an expired session.
        if (const std::optional<QString> throttled = signInThrottledText(refusal, l10n_)) {
            showAccountMessage(this, *throttled);
        } else if (refusal.statusCode() == 401) {
            showAccountMessage(this, text("loginInvalidCredentials"));
        } else {
            showAccountMessage(this, text("welcomeSignInFailed")
                                         .replace(QStringLiteral("{error}"), failureText(error, server_->text().trimmed())));
        }
    } catch (...) {
        showAccountMessage(this, text("welcomeSignInFailed")
                                     .replace(QStringLiteral("{error}"), failureText(error, server_->text().trimmed())));
    }
    if (self != nullptr) {
        setBusy(false);
    }
}

// Only the result is told here. The page changes in showAccount, once a read finds that nobody is
// signed in.
void SyncSettingsScreen::signOut() {
    // A failed sign-out is an uncaught error; the panel stays.
    whenFinished<int>(this, controller_.signOut(), [this](int waiting) {
        if (isScreenShown(this)) {
            showAccountMessage(this, signedOutText(*l10n_, waiting));
        }
    });
}

// Covers the work in queue_. The account, company and set-aside reads of this screen do not pass
// through it.
void SyncSettingsScreen::waitForIdle() {
    queue_->waitForIdle();
}

void SyncSettingsScreen::applyColors() {
    const ColorScheme& s = AppTheme::of(this).scheme();
    // The icon is drawn in one fixed colour of the scheme and does not follow the palette by
    // itself, so a change of theme has to draw it again.
    signInButton_->setIdleIcon(appIconAsIcon(AppIcon::login, QColor::fromRgba(s.onPrimary), 18));
}

void SyncSettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    } else if (event->type() == QEvent::LanguageChange && takeChangedLocalizations(this, l10n_)) {
        retranslateBoundTexts(this, *l10n_);  // the panel reads its own texts again as it hears the change
        // These texts carry a count and are set by hand, not bound, so the retranslation above
        // does not reach them.
        showSetAsideWork();
    }
}

QString SyncSettingsScreen::text(const char* key) const {
    return l10n_->text(QLatin1String(key));
}

}  // namespace tobrin
