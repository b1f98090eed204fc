/*
 * Draws the list of company profiles and runs the actions chosen on it. Reads go through load(),
 * which fetches the rows off the UI thread and passes them to show(), and show() builds the cards
 * anew. Card taps and menu entries come back through callbacks as a route change, makeActive() or
 * remove(). `working_` admits one change at a time, and `generation_` drops the result of a read
 * that a later one has overtaken. `loaded_` tells a displayed list or empty state from the busy
 * indicator.
 */
#include "features/company_branding/presentation/companies_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/company_branding/presentation/company_logo_preview.h"
#include "features/company_branding/presentation/company_sync_readiness.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/widgets/floating_action_button.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/elided_label.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {
namespace {

const QString kScreen = QStringLiteral("companies");
const QString kNewRoute = QStringLiteral("/settings/companies/new");

QString editRoute(const QString& id) {
    return QStringLiteral("/settings/companies/") + id + QStringLiteral("/edit");
}

// An active profile shows its status even when it has an INN. An inactive one falls past a missing
// or empty INN to the address, and to an empty text when there is no address either.
QString subtitleOf(const AppLocalizations& l10n, const CompanyProfile& profile) {
    if (profile.isActive) {
        return l10n.text(QStringLiteral("active_company"));
    }
    if (profile.inn && !profile.inn->isEmpty()) {
        return *profile.inn;
    }
    return profile.address.value_or(QString());
}

// What the list read: the readable profiles, and a line for each row that was skipped.
struct CompanyList {
    std::vector<CompanyProfile> profiles;
    QStringList unreadable;
};

}  // namespace

// The card keeps its own copy of the profile, so it does not depend on the vector it was built
// from.
CompanyCard::CompanyCard(const AppLocalizations& l10n, const CompanyProfile& profile,
                         std::function<void()> onTap, std::function<void(const QString& action)> onMenu,
                         QWidget* parent)
    : QFrame(parent),
      profile_(profile),
      onTap_(std::move(onTap)),
      onMenu_(std::move(onMenu)),
      logo_(new CompanyLogoPreview(44, this)),
      title_(new ElidedLabel(profile.name, this)),
      subtitle_(new ElidedLabel(subtitleOf(l10n, profile), this)),
      menuButton_(new QToolButton(this)),
      menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("companyCard"));
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    title_->setProperty("textStyle", QStringLiteral("titleSmall"));
    subtitle_->setProperty("textStyle", QStringLiteral("bodySmall"));
    logo_->setProfile(profile);

    menuButton_->setObjectName(QStringLiteral("companyMenuButton"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setMenu(menu_);
    // The first text is the value handed to `onMenu`, the second the localization key of the
    // caption. They differ for `active`, whose caption key is `make_active`.
    const std::pair<QString, QString> entries[] = {{QStringLiteral("edit"), QStringLiteral("edit")},
                                                   {QStringLiteral("active"), QStringLiteral("make_active")},
                                                   {QStringLiteral("delete"), QStringLiteral("delete")}};
    for (const auto& [value, key] : entries) {
        QAction* action = menu_->addAction(l10n.text(key));
        action->setData(value);
        // The value is copied into the lambda, because `entries` ends with the constructor while
        // the action can fire much later.
        connect(action, &QAction::triggered, this, [this, value = value] { choose(value); });
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 4, 10);
    row->setSpacing(12);
    row->addWidget(logo_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    row->addLayout(column, 1);
    row->addWidget(menuButton_, 0, Qt::AlignVCenter);
    restyle();
}

void CompanyCard::restyle() {
    const AppTheme& theme = AppTheme::of(this);
    title_->setFont(theme.font(TextStyle::titleSmall));
    subtitle_->setFont(theme.font(TextStyle::bodySmall));
    // The colour of an active profile is written into a style sheet. An inactive one gets an empty
    // sheet, which leaves the colour to the surrounding style.
    subtitle_->setStyleSheet(
        profile_.isActive
            ? QStringLiteral("color: %1;").arg(QColor::fromRgba(theme.scheme().primary).name(QColor::HexRgb))
            : QString());
    menuButton_->setIcon(appIconAsIcon(AppIcon::moreVert, QColor::fromRgba(theme.scheme().onSurfaceVariant)));
}

// A new parent counts like a new palette, since the theme is looked up from this widget. restyle()
// changes fonts and sheets of the children, not of the card, so it does not raise these events on
// the card again.
void CompanyCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ParentChange) {
        restyle();
    }
}

QStringList CompanyCard::menuValues() const {
    QStringList values;
    for (const QAction* action : menu_->actions()) {
        values << action->data().toString();
    }
    return values;
}

void CompanyCard::choose(const QString& action) {
    if (onMenu_) {
        engine::guardedCall(engine::ErrorSource::Zone, [&] { onMenu_(action); });
    }
}

// A tap counts on release and while the pointer is still over the card, so pressing and then
// dragging away cancels it. Other buttons, and cards without `onTap`, fall through to the base
// class.
void CompanyCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        engine::guardedCall(engine::ErrorSource::Zone, onTap_);
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// Makes the focused card behave like a button. Return and the keypad's Enter are separate keys in
// Qt, so both are listed.
void CompanyCard::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        onTap_) {
        engine::guardedCall(engine::ErrorSource::Zone, onTap_);
        return;
    }
    QFrame::keyPressEvent(event);
}

CompaniesScreen::CompaniesScreen(AppRepositories& repositories, bool embedded, QWidget* parent)
    : QWidget(parent), repositories_(repositories), embedded_(embedded), l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("companiesScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n_->text(QStringLiteral("companies")), QStringLiteral("/settings"), {},
                               !embedded_, true, this);
    layout->addWidget(appBar_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);

    add_ = new FloatingActionButton(AppIcon::add, l10n_->text(QStringLiteral("add_company")), this);
    add_->setObjectName(QStringLiteral("addCompanyButton"));
    connect(add_, &QPushButton::clicked, this, [this] { pushTo(this, kNewRoute); });
    // Profiles written here from elsewhere (a pull, a peer exchange) show at once, where the user was.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] {
        if (working_) {
            return;  // the read after the change shows everything
        }
        if (!loaded_) {
            refresh();  // the first read may have missed them
            return;
        }
        // The old cards stay on display until the new rows arrive, whereas refresh() puts the busy
        // indicator in their place first. show() replaces the scrolled widget, which is why it
        // runs inside the helper that keeps the place.
        load([this](const std::vector<CompanyProfile>& profiles) {
            rebuildKeepingPlace(this, scroll_, [&] { show(profiles); });
        });
    });
    // Started after the change signal is connected, so a write that lands during this first read
    // is still noticed and leads to another read.
    refresh();
}

// Starts over with the busy indicator. The pointers to the cards and the empty state are cleared
// before their parent goes, so cards() and emptyState() do not hand out widgets about to be
// deleted.
void CompaniesScreen::refresh() {
    loaded_ = false;
    cards_.clear();
    empty_ = nullptr;
    if (QWidget* old = scroll_->takeWidget()) {
        // takeWidget() passes ownership to this method. Deletion is deferred so that an event
        // handler still running in the old content can finish.
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* box = new QWidget(scroll_);
    (new QVBoxLayout(box))->addWidget(new BusyIndicator(36, box), 1, Qt::AlignCenter);
    scroll_->setWidget(box);
    // The button is a sibling of the scroll area and stands outside the layout, so it is raised to
    // stay above the content.
    add_->raise();
    load([this](const std::vector<CompanyProfile>& profiles) { show(profiles); });
}

// Each call takes a new number, and a result with an older number is discarded. With reads 4 and 5
// under way, the rows of 4 find `generation_` at 5 and are dropped, whichever arrives first. A
// failure is logged even for an overtaken read.
void CompaniesScreen::load(std::function<void(const std::vector<CompanyProfile>&)> show) {
    const int generation = ++generation_;
    // The job gets a pointer to the repository and not `this`, because it runs off the UI thread
    // while the screen may be destroyed. The repositories have to outlive the job.
    const CompanyProfileRepository* companies = &repositories_.companies();
    BackgroundTask::run<CompanyList>(
        this,
        [companies] {
            CompanyList list;
            // One unreadable row does not fail the whole list: it becomes a line of text here and
            // is logged later, in the result callback.
            list.profiles = companies->listReadable([&list](const QString& id, const std::exception& error) {
                list.unreadable
                    << QStringLiteral("Unreadable company %1: %2").arg(id, QString::fromUtf8(error.what()));
            });
            return list;
        },
        [this, generation, show = std::move(show)](CompanyList list) {
            if (generation != generation_) {
                return;
            }
            // Counts displayed reads alone; overtaken and failed ones do not get this far.
            ++loads_;
            for (const QString& line : list.unreadable) {
                // The text is wrapped in an exception because logFailure() takes an exception
                // pointer.
                logFailure(repositories_, std::make_exception_ptr(FormatError(line)), QStringLiteral("load"),
                           kScreen);
            }
            show(list.profiles);
        },
        [this](std::exception_ptr error) {
            // The list keeps what it shows; the failure is in the log.
            logFailure(repositories_, error, QStringLiteral("load"), kScreen);
        });
}

void CompaniesScreen::show(const std::vector<CompanyProfile>& profiles) {
    cards_.clear();
    empty_ = nullptr;
    if (QWidget* old = scroll_->takeWidget()) {
        old->setParent(nullptr);
        old->deleteLater();
    }
    const AppLocalizations& l10n = *l10n_;
    // The callbacks live in child widgets. The guarded pointer turns null when the screen is
    // destroyed, so a late call does nothing.
    QPointer<CompaniesScreen> self(this);
    auto* box = new QWidget(scroll_);
    auto* column = new QVBoxLayout(box);
    if (profiles.empty()) {
        empty_ = new EmptyState(
            AppIcon::business, l10n.text(QStringLiteral("no_companies")),
            l10n.text(QStringLiteral("add_company")),
            [self] {
                if (self) {
                    pushTo(self, kNewRoute);
                }
            },
            box);
        empty_->setObjectName(QStringLiteral("noCompanies"));
        column->addWidget(empty_, 1);
    } else {
        // The last card stays clear of the floating button.
        column->setContentsMargins(16, 12, 16, 88);
        column->setSpacing(8);
        for (const CompanyProfile& profile : profiles) {
            // Copied into both callbacks, since `profiles` is gone by the time a card is tapped.
            const QString id = profile.id;
            auto* card = new CompanyCard(
                l10n, profile,
                [self, id] {
                    if (self) {
                        pushTo(self, editRoute(id));
                    }
                },
                [self, id](const QString& action) {
                    if (!self) {
                        return;
                    }
                    // The values are those CompanyCard puts into its menu; a value without a
                    // branch here does nothing.
                    if (action == u"edit") {
                        pushTo(self, editRoute(id));
                    } else if (action == u"active") {
                        self->makeActive(id);
                    } else if (action == u"delete") {
                        self->remove(id);
                    }
                },
                box);
            column->addWidget(card);
            cards_.append(card);
        }
        // Takes up the spare height, so a few cards stay together at the top.
        column->addStretch(1);
    }
    scroll_->setWidget(box);
    add_->raise();
    // Set last: until a list is in place, a change signal leads to a full refresh() and not to a
    // rebuild that keeps the place.
    loaded_ = true;
}

void CompaniesScreen::reportFailure(const std::exception_ptr& error, const QString& action) {
    showSnack(this, reportSaveFailure(repositories_, error, action, QStringLiteral("saveError"), kScreen));
}

// Ignored while another change runs. After success the sync readiness is checked, because the
// server organisation is matched to the active profile, and the list is read again. After a
// failure the displayed list stays.
void CompaniesScreen::makeActive(const QString& id) {
    if (working_) {
        return;
    }
    working_ = true;
    const CompanyProfileRepository* companies = &repositories_.companies();
    BackgroundTask::run(
        this, [companies, id] { companies->setActive(id); },
        [this] {
            // Cleared on success and on failure alike; otherwise the screen would go on ignoring
            // actions and change signals.
            working_ = false;
            startSyncReadinessCheck(repositories_);
            refresh();
        },
        [this](std::exception_ptr error) {
            working_ = false;
            reportFailure(error, QStringLiteral("make_active"));
        });
}

// Asks first, with a different question for the active profile. The flag comes from the displayed
// cards, and an id without a card counts as not active.
void CompaniesScreen::remove(const QString& id) {
    if (working_) {
        return;
    }
    bool active = false;
    for (const CompanyCard* card : cards_) {
        if (card->profile().id == id) {
            active = card->profile().isActive;
        }
    }
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("delete_company")),
                          l10n.text(active ? QStringLiteral("delete_active_company_confirm")
                                           : QStringLiteral("delete_company_confirm")),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    // Set after the question, so a cancelled deletion leaves the screen free for other actions.
    working_ = true;
    const CompanyProfileRepository* companies = &repositories_.companies();
    const LogoStorageService* logos = &repositories_.logoStorage();
    const AppRepositories* repos = &repositories_;
    BackgroundTask::run(
        this,
        [companies, logos, repos, id] {
            // A failure here skips the deletion of the files, so a profile that is still stored
            // keeps its logo.
            companies->remove(id);
            // The files go once the row's deletion is committed; a folder that stays is only logged.
            try {
                logos->deleteLogoFiles(id);
            } catch (...) {
                logFailure(*repos, std::current_exception(), QStringLiteral("delete_logo_files"), kScreen);
            }
        },
        [this] {
            working_ = false;
            refresh();
        },
        [this](std::exception_ptr error) {
            working_ = false;
            reportFailure(error, QStringLiteral("delete_company"));
        });
}

}  // namespace tobrin
