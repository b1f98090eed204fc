/*
 * Lays out the settings page as a scrolling column of cards and runs the longer jobs started from
 * it: demo data, backup, restore, diagnostics export and sign-out. These jobs go through one
 * runner that greys the entries out, waits for a future and ends in a success step or in a shared
 * failure path that logs and shows a message. The page is built before the account is known; sync
 * state, account, theme mode and language are then patched in place, while a switch between light
 * and dark builds it anew. The account card stays last so it can be swapped alone.
 */
#include "features/settings/presentation/settings_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/byte_size.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "core/theme/app_theme.h"
#include "core/time/clock.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/demo_data_service.h"
#include "features/pilot/diagnostics_service.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/presentation/pilot_screen_parts.h"
#include "features/pilot/restore_service.h"
#include "features/pilot/user_friendly_error_service.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/dialogs/dialogs.h"
#include "platform/future_task.h"
#include "platform/future_watch.h"
#include "platform/host/host_files.h"
#include "platform/router/router.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

constexpr int kMaxContentWidth = 760;
const QString kScreenName = QStringLiteral("SettingsScreen");

// An entry that opens another screen: its glyph, its text key and its route.
struct RouteEntry {
    AppIcon icon;
    // Looked up in the localizations when the tile is built, so the table holds keys and no shown
    // text.
    const char* key;
    const char* route;
};

// The order here is the order of the tiles in the testing card.
const RouteEntry kTestingEntries[] = {
    {AppIcon::feedback, "send_feedback", "/settings/feedback"},
    {AppIcon::checklist, "test_scenario", "/settings/test-scenario"},
    {AppIcon::star, "test_rating", "/settings/test-rating"},
    {AppIcon::info, "known_issues", "/settings/known-issues"},
};

// The error-log category of a failed operation.
QString errorCategory(const QString& operation) {
    // The keys are the operation names given to run() and failed(). "diagnostics" is filed as
    // "export" and "demo" as "database"; "signOut" has no row, so a failed sign-out is logged as
    // "unknown".
    static const std::pair<const char*, const char*> categories[] = {
        {"backup", "backup"}, {"restore", "restore"}, {"diagnostics", "export"}, {"demo", "database"}};
    for (const auto& [name, category] : categories) {
        if (operation == QLatin1String(name)) {
            return QString::fromLatin1(category);
        }
    }
    return QStringLiteral("unknown");
}

// A card titled in titleMedium with its entries below.
QFrame* section(const QString& title, QWidget* parent, QVBoxLayout** entries) {
    // The caller gets the card back and, through `entries`, the column to fill. The card is not in
    // the page's list until the caller adds it.
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 14, 8, 8);
    column->setSpacing(2);
    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    // The card's left margin of 8 plus 8 here puts the heading 16 from the edge, the same as the
    // content of selectorCard(), while the tiles below start at 8.
    heading->setContentsMargins(8, 0, 8, 6);
    column->addWidget(heading);
    *entries = column;
    return card;
}

// A card with a glyph and a heading, and the selector across its width below.
QFrame* selectorCard(AppIcon icon, const QString& heading, SegmentedButton* selector, QWidget* parent) {
    const AppTheme& theme = AppTheme::of(parent);
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* glyph = new AppIconView(icon, 24, card);
    // The colour is read from the scheme once; after a switch between light and dark it is the
    // rebuild in changeEvent() that brings the new one.
    glyph->setGlyphColor(theme.scheme().primary);
    row->addWidget(glyph);
    auto* label = new QLabel(heading, card);
    label->setProperty("textStyle", QStringLiteral("titleMedium"));
    row->addWidget(label, 1);
    column->addLayout(row);
    // The selector arrives without a parent. From here the card owns it, so it goes when build()
    // discards the card.
    selector->setParent(card);
    column->addWidget(selector);
    return card;
}

}  // namespace

// Picks the largest unit that fits, each division rounding down: 59 s is "just now", 3,599 s is 59
// minutes, 86,399 s is 23 hours and 172,800 s is 2 days. A negative time, as after the clock was
// set back, has fewer than one minute and also reads as "just now".
QString settingsAgoLabel(std::chrono::seconds elapsed, const AppLocalizations& l10n) {
    const auto count = [&](const char* key, qint64 value) {
        return fillPlaceholder(l10n.text(QString::fromLatin1(key)), QStringLiteral("{count}"), value);
    };
    const qint64 minutes = elapsed.count() / 60;
    if (minutes < 1) {
        return l10n.text(QStringLiteral("settingsJustNow"));
    }
    if (minutes < 60) {
        return count("settingsMinutesAgo", minutes);
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return count("settingsHoursAgo", hours);
    }
    return count("settingsDaysAgo", hours / 24);
}

// --- screen ------------------------------------------------------------------------------------------

SettingsScreen::SettingsScreen(AppRepositories& repositories, bool embedded, ThemeController* theme,
                               LocaleController* locale, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      controller_(repositories.syncController()),
      themeController_(theme),
      localeController_(locale),
      embedded_(embedded) {
    setObjectName(QStringLiteral("settingsScreen"));
    const auto l10n = AppLocalizations::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n->text(QStringLiteral("settings")), QStringLiteral("/dashboard"), {},
                               !embedded, true, this);
    column->addWidget(appBar_);
    const auto [scroll, holder] = centredScrollColumn(
        this, {.maxWidth = kMaxContentWidth, .margins = {16, 8, 16, 16}, .scrollTakesFocus = true});
    scroll_ = scroll;
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(12);
    column->addWidget(scroll, 1);
    // Needs list_ to be set, and scroll_ too, because the closing setBusy() may use it. No account
    // has been read yet, so the last item starts as an empty widget until readAccount() has its
    // answer.
    build();

    // Only the subtitle follows the sync state, so the page is not rebuilt while a sync runs. With
    // `this` as context the connection ends with the screen, whatever the life of the controller.
    connect(&controller_, &SyncController::stateChanged, this, [this] {
        if (syncTile_ != nullptr) {
            syncTile_->setSubtitle(syncStatusLine());
        }
    });
    connect(&controller_, &SyncController::accountChanged, this, [this] { readAccount(); });
    if (themeController_ != nullptr) {
        // Keeps the selector in step when the mode changes from outside this page. Index 0 is
        // light and 1 is dark, the order of the labels in build().
        connect(themeController_, &ThemeController::modeChanged, this, [this](ThemeMode mode) {
            if (theme_ != nullptr) {
                theme_->setSelectedIndex(mode == ThemeMode::dark ? 1 : 0);
            }
        });
    }
    if (localeController_ != nullptr) {
        connect(localeController_, &LocaleController::localeChanged, this, [this](const QString& code) {
            // "en" selects index 1; any other code falls back to index 0, the RU segment.
            if (language_ != nullptr) {
                language_->setSelectedIndex(code == QLatin1String("en") ? 1 : 0);
            }
        });
    }
    // Coming back from a screen this one opened, the page stays (with its scroll position and focus);
    // only what may have changed meanwhile is read again.
    Router::setShownAgainHook(this, [this] {
        // The "ago" text ages without any signal from the controller, so it is worded again when
        // the page comes back into view.
        if (syncTile_ != nullptr) {
            syncTile_->setSubtitle(syncStatusLine());
        }
        readAccount();
    });
    readAccount();
}

// Finds an entry by its exact shown title, so the result depends on the current language. The
// first match wins; the tile with the e-mail address is not in tiles_ and gives null, like an
// unknown title.
SettingsTile* SettingsScreen::tile(const QString& title) const {
    for (SettingsTile* entry : tiles_) {
        if (entry->titleLabel()->text() == title) {
            return entry;
        }
    }
    return nullptr;
}

// Throws the old items away and lays the page out again. It runs from the constructor, after a
// switch between light and dark, and from replaceAccountItem() when there are no items. The
// account item has to be added last: replaceAccountItem() takes the last entry of items_ to be the
// account.
void SettingsScreen::build() {
    const auto l10n = AppLocalizations::of(this);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };
    // Remembered for changeEvent(), which rebuilds only when the theme's brightness differs from
    // this value.
    dark_ = AppTheme::of(this).isDark();
    // takeAt() gives up the layout item but not its widget. The widget is hidden at once and
    // deleted later from the event loop, so one whose own signal is still being delivered outlives
    // that call. The stretch at the end has no widget and loses only its item.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Both lists hold plain pointers to the widgets just discarded, so they are emptied before
    // anything walks them again. The single pointers, such as syncTile_ and theme_, are
    // overwritten further down.
    items_.clear();
    tiles_.clear();
    QWidget* holder = list_->parentWidget();
    const auto addItem = [&](QWidget* item) {
        items_.append(item);
        list_->addWidget(item);
    };
    const auto addTile = [&](QVBoxLayout* entries, SettingsTile* entry) {
        // Being in tiles_ is what lets setBusy() disable an entry and tile() find it. Adding it to
        // the card's column also moves it from `holder` to the card, so it is deleted together
        // with the card.
        tiles_.append(entry);
        entries->addWidget(entry);
        return entry;
    };
    const auto pushTile = [&](QVBoxLayout* entries, AppIcon icon, const QString& title,
                              const QString& subtitle, const QString& route) {
        auto* entry = new SettingsTile(icon, title, subtitle, true, holder);
        // Without a subtitle the label is hidden, so it takes no height and leaves no blank line
        // under the title.
        entry->subtitleLabel()->setVisible(!subtitle.isEmpty());
        // The route is captured by value because the click comes long after this call. The router
        // is looked up at the click; without one the click does nothing.
        connect(entry, &QAbstractButton::clicked, this, [this, route] {
            if (Router* router = Router::of(this)) {
                router->push(route);
            }
        });
        return addTile(entries, entry);
    };
    const auto routeTile = [&](QVBoxLayout* entries, const RouteEntry& entry) {
        return pushTile(entries, entry.icon, text(entry.key), {}, QString::fromLatin1(entry.route));
    };
    // For entries that start work on this page instead of opening another screen; the member
    // function is connected directly to the click.
    const auto actionTile = [&](QVBoxLayout* entries, AppIcon icon, const QString& title,
                                void (SettingsScreen::*action)()) {
        auto* entry = new SettingsTile(icon, title, {}, true, holder);
        entry->subtitleLabel()->hide();
        connect(entry, &QAbstractButton::clicked, this, action);
        return addTile(entries, entry);
    };

    // 1. Synchronisation.
    QVBoxLayout* entries = nullptr;
    // section() points `entries` at the new card's column, and the variable is reused for the
    // later cards, so a card's tiles must be added before the next section() call.
    QFrame* sync = section(text("settingsSyncSection"), holder, &entries);
    syncTile_ = pushTile(entries, AppIcon::sync, text("settingsServerSync"), syncStatusLine(),
                         QStringLiteral("/settings/sync"));
    pushTile(entries, AppIcon::swapHoriz, text("settingsLocalSync"), text("settingsLocalSyncSubtitle"),
             QStringLiteral("/settings/local-sync"));
    pushTile(entries, AppIcon::inbox, text("reviewQueue"), {}, QStringLiteral("/review"));
    addItem(sync);

    // 2. Language and 3. theme.
    language_ = new SegmentedButton(QStringList{QStringLiteral("RU"), QStringLiteral("EN")});
    language_->setObjectName(QStringLiteral("languageSelector"));
    language_->setShowsSelectedCheck(true);
    // Without a controller the selector shows the language the texts are in, and choosing another
    // has no effect on the app.
    const QString code =
        localeController_ != nullptr ? localeController_->languageCode() : l10n->languageCode();
    language_->setSelectedIndex(code == QLatin1String("en") ? 1 : 0);
    // Connected after the starting index is set, so setting it cannot reach the controller as if
    // the user had chosen it. The theme selector below keeps the same order.
    connect(language_, &SegmentedButton::selectionChanged, this, [this](int index) {
        if (localeController_ != nullptr) {
            localeController_->setLocale(QLocale(index == 1 ? QStringLiteral("en") : QStringLiteral("ru")));
        }
    });
    addItem(selectorCard(AppIcon::language, text("language"), language_, holder));

    theme_ = new SegmentedButton(QStringList{text("themeLight"), text("themeDark")});
    theme_->setObjectName(QStringLiteral("themeSelector"));
    // A missing controller shows as light, as does any mode other than dark.
    const bool darkMode = themeController_ != nullptr && themeController_->mode() == ThemeMode::dark;
    theme_->setSelectedIndex(darkMode ? 1 : 0);
    connect(theme_, &SegmentedButton::selectionChanged, this, [this](int index) {
        if (themeController_ != nullptr) {
            // If the new mode reaches the page at once as a palette or style change, build()
            // replaces this selector while its signal is still being delivered; the deferred
            // deletion there keeps the old one alive until the handler is done.
            themeController_->setMode(index == 1 ? ThemeMode::dark : ThemeMode::light);
        }
    });
    addItem(selectorCard(AppIcon::palette, text("theme"), theme_, holder));

    // 4. Demo data.
    QFrame* demo = section(text("demo_mode"), holder, &entries);
    actionTile(entries, AppIcon::add, text("create_demo_data"), &SettingsScreen::createDemoData);
    actionTile(entries, AppIcon::deleteOutline, text("delete_demo_data"), &SettingsScreen::deleteDemoData);
    addItem(demo);

    // 5. Backup.
    QFrame* backup = section(text("backup"), holder, &entries);
    actionTile(entries, AppIcon::backup, text("create_backup"), &SettingsScreen::createBackup);
    actionTile(entries, AppIcon::restore, text("restore_backup"), &SettingsScreen::restoreBackup);
    addItem(backup);

    // 6. Diagnostics.
    QFrame* diagnostics = section(text("diagnostics"), holder, &entries);
    routeTile(entries, {AppIcon::bugReport, "app_status", "/settings/status"});
    actionTile(entries, AppIcon::share, text("export_diagnostics"), &SettingsScreen::exportDiagnostics);
    routeTile(entries, {AppIcon::errorOutline, "error_log", "/settings/error-log"});
    routeTile(entries, {AppIcon::taskAlt, "pilot_readiness", "/settings/pilot-readiness"});
    routeTile(entries, {AppIcon::info, "about_app", "/settings/about"});
    routeTile(entries, {AppIcon::badge, "tester_info", "/settings/tester-info"});
    addItem(diagnostics);

    // 7. Testing.
    QFrame* testing = section(text("testing"), holder, &entries);
    for (const RouteEntry& entry : kTestingEntries) {
        routeTile(entries, entry);
    }
    addItem(testing);

    // 8. Import and export.
    QFrame* excel = section(text("importExport"), holder, &entries);
    pushTile(entries, AppIcon::upload, text("importExport"), text("importExportSubtitle"),
             QStringLiteral("/excel"));
    addItem(excel);

    // 9. The account, while one is signed in.
    addItem(accountItem());
    // Takes up the spare height so the cards stay at the top. It is in list_ but not in items_, so
    // the last entry of items_ is still the account.
    list_->addStretch(1);
    // A rebuild can fall in the middle of an operation, and the new tiles start out enabled; this
    // gives them the current state.
    setBusy(busy_);
}

// Makes the card for a signed-in account, or an empty widget when signed out or not known, so the
// last place in the list is filled either way and replaceAccountItem() has something to swap. Both
// pointers are cleared first, since the tiles they named belong to a discarded card.
QWidget* SettingsScreen::accountItem() {
    QWidget* holder = list_->parentWidget();
    signOut_ = nullptr;
    email_ = nullptr;
    if (!account_ || !account_->signedIn) {
        return new QWidget(holder);
    }
    const auto l10n = AppLocalizations::of(this);
    QVBoxLayout* entries = nullptr;
    QFrame* card = section(l10n->text(QStringLiteral("account")), holder, &entries);
    // A missing address and one of blanks both become empty, and the card then shows just the
    // sign-out entry.
    const QString address = account_->email.value_or(QString()).trimmed();
    if (!address.isEmpty()) {
        // Not added to tiles_: it starts nothing, so the busy state leaves it alone.
        email_ = new SettingsTile(AppIcon::person, address, {}, false, holder);
        email_->subtitleLabel()->hide();
        entries->addWidget(email_);
    }
    signOut_ = new SettingsTile(AppIcon::logout, l10n->text(QStringLiteral("signOutAccount")), {}, false, holder);
    signOut_->subtitleLabel()->hide();
    signOut_->setForeground(AppTheme::of(this).scheme().error);
    connect(signOut_, &QAbstractButton::clicked, this, [this] { signOut(); });
    entries->addWidget(signOut_);
    // Added by hand because this tile is not made through build()'s helpers; without it the entry
    // would stay enabled during an operation.
    tiles_.append(signOut_);
    return card;
}

void SettingsScreen::replaceAccountItem() {
    // Only the last item changes, so nothing above it moves and the page keeps its scroll position.
    if (items_.isEmpty()) {
        // With no items there is nothing to swap, and build() makes the account item itself.
        build();
        return;
    }
    // Has to come before accountItem(), which overwrites signOut_; otherwise the old pointer would
    // stay in tiles_ and setBusy() would later touch a deleted tile. While signed out signOut_ is
    // null and matches nothing.
    tiles_.removeAll(signOut_);
    QWidget* old = items_.takeLast();
    // The index is read while the old widget is still in the layout: 8, after the eight cards
    // above it. The new one goes in at 8 and pushes the old one down, which is hidden, so it takes
    // no room, and leaves the layout when it is deleted.
    const int index = list_->indexOf(old);
    QWidget* fresh = accountItem();
    list_->insertWidget(index, fresh);
    items_.append(fresh);
    old->hide();
    old->deleteLater();
    // A fresh sign-out tile must not be clickable while an operation is running.
    setBusy(busy_);
}

// Asks the controller for the account and applies the answer when it comes. The constructor, an
// account change and a return to the page all call it, so reads may overlap; each answer is
// compared with what is shown at that moment.
void SettingsScreen::readAccount() {
    whenFinished<SyncAccountStatus>(
        this, controller_.accountStatus(),
        [this](const SyncAccountStatus& account) {
            // Counts finished reads, failed ones included.
            ++accountReads_;
            // The account section shows only these two; anything else leaves the page as it is.
            const bool same = account_ && account_->signedIn == account.signedIn &&
                              account_->email == account.email;
            // Stored before replaceAccountItem(), which reads it to decide what to show. On the
            // first answer nothing was stored yet, so `same` is false and the item is replaced
            // even when nobody is signed in.
            account_ = account;
            if (!same) {
                replaceAccountItem();
            }
        },
        [this](std::exception_ptr) {
            ++accountReads_;
            // A failed read counts as signed out: the account card goes, and confirmRestore()
            // leaves out its paragraph for signed-in users. Nothing is logged or shown for it
            // here.
            account_.reset();
            replaceAccountItem();
        });
}

// The phase comes before the time: a running sync or a failed one hides when the last success was.
// Only an idle state goes on to the time, so a last sync 7,500 s ago gives 125 minutes and is
// worded as 2 hours.
QString settingsSyncStatusLine(const SyncState& state, const QDateTime& now, const AppLocalizations& l10n) {
    switch (state.phase) {
        case SyncPhase::syncing:
            return l10n.text(QStringLiteral("settingsSyncing"));
        case SyncPhase::error:
            // The error's own text is shown as it is; a missing or empty one gives way to the
            // general wording.
            return state.error && !state.error->isEmpty() ? *state.error
                                                          : l10n.text(QStringLiteral("settingsSyncFailed"));
        case SyncPhase::idle:
            break;
    }
    if (!state.lastSyncedAt) {
        return l10n.text(QStringLiteral("settingsNeverSynced"));
    }
    return l10n.text(QStringLiteral("settingsSyncedAgo"))
        .replace(QStringLiteral("{ago}"),
                 settingsAgoLabel(std::chrono::seconds(state.lastSyncedAt->secsTo(now)), l10n));
}

// Nothing is cached: the line is worded for the moment of the call, with the time taken from the
// repositories' clock.
QString SettingsScreen::syncStatusLine() const {
    return settingsSyncStatusLine(controller_.state(), repositories_.clock().now().toQDateTime(),
                                  *AppLocalizations::of(this));
}

// A plain flag, not a count, which is enough because run() lets in one operation at a time. It is
// also called with its current value to bring newly made tiles into line.
void SettingsScreen::setBusy(bool busy) {
    busy_ = busy;
    // A focused entry that is disabled would hand the focus down the chain, and the list would scroll to
    // wherever it lands: the list itself keeps it instead, where it is.
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the list, for example in the app bar, is left where it is. When the page is
    // released again the focus stays on the list and does not return to the entry.
    if (busy && focused != nullptr && scroll_->isAncestorOf(focused)) {
        scroll_->setFocus(Qt::OtherFocusReason);
    }
    for (SettingsTile* entry : tiles_) {
        entry->setEnabled(!busy);
    }
    // The selectors are not in tiles_, so they are handled on their own.
    for (SegmentedButton* selector : {language_, theme_}) {
        if (selector != nullptr) {
            selector->setEnabled(!busy);
        }
    }
}

// Starts one operation and sees it to its end. `action` begins the work and returns its future; a
// throw from it and a failed future both end in failed(). A call during another operation is
// dropped without a message, so callers that ask a question first test busy_ themselves.
void SettingsScreen::run(const QString& operation, std::function<QFuture<void>()> action,
                         std::function<void()> onSuccess) {
    if (busy_) {
        return;
    }
    setBusy(true);
    QFuture<void> work;
    // The action can throw before there is a future to watch. Without this catch the page would
    // stay greyed out.
    try {
        work = action();
    } catch (...) {
        failed(operation, std::current_exception());
        return;
    }
    whenFinished(
        this, work,
        [this, onSuccess] {
            // Cleared before onSuccess, which may start the next step: restore() leads from here
            // to confirmRestore(), which returns at once if busy_ is still set.
            setBusy(false);
            if (onSuccess) {
                onSuccess();
            }
        },
        [this, operation](std::exception_ptr error) { failed(operation, error); });
}

// The common end of a failed operation: pick the message, log it, show it, release the page.
// restoreBackup() also comes here when its file panel fails, with no operation running; releasing
// the page then changes nothing.
void SettingsScreen::failed(const QString& operation, std::exception_ptr error) {
    if (operation == QLatin1String("demo")) {
        // A deletion whose files could not all go has changed the rows all the same.
        repositories_.localDataRevision().bump();
    }
    // The technical text goes to the log, while the user sees the text of a key chosen from it and
    // the operation.
    const QString technical = errorText(error);
    QString key = AppRepositories::userFriendlyErrors().messageKey(technical, operation);
    QString message;
    // An exception_ptr can be told apart by type only by throwing it again. Types without a
    // handler of their own end in the empty catch-all, and the key chosen above stands.
    try {
        std::rethrow_exception(error);
    } catch (const InvalidBackupArchive& refused) {
        key = refused.messageKey();  // the kind of refusal; the log line carries its reason
    } catch (const NotEnoughSpaceForRestore& space) {
        // How much the restore needs and what is free, in the sizes the screen shows elsewhere.
        const AppLocalizations& l10n = *AppLocalizations::of(this);
        // The one case that words its message here, because it carries two sizes. A negative free
        // size is shown as zero.
        message = l10n.text(QStringLiteral("restore_needs_space"))
                      .replace(QStringLiteral("{needed}"), formatByteSize(l10n, space.neededBytes()))
                      .replace(QStringLiteral("{free}"),
                               formatByteSize(l10n, std::max<qint64>(space.freeBytes(), 0)));
    } catch (...) {
    }
    if (message.isEmpty()) {
        message = AppLocalizations::of(this)->text(key);
    }
    // A log entry that cannot be written must not cost the user the message or leave the page
    // greyed out, so its exception is held back and thrown again as the last step.
    std::exception_ptr logFailure;
    try {
        ErrorLogService::Details details;
        details.screen = kScreenName;
        details.userMessage = message;
        repositories_.errorLog().log(operation, errorCategory(operation), technical, std::nullopt, details);
    } catch (...) {
        logFailure = std::current_exception();
    }
    showMessage(message);
    setBusy(false);
    if (logFailure) {
        std::rethrow_exception(logFailure);
    }
}

bool SettingsScreen::confirm(const QString& title, const QString& content) {
    const auto l10n = AppLocalizations::of(this);
    return Dialogs::confirm(this, title, content, l10n->text(QStringLiteral("continueAction")),
                            l10n->text(QStringLiteral("cancel")));
}

void SettingsScreen::showMessage(const QString& text) {
    SnackBarHost::show(this, text);
}

void SettingsScreen::signOut() {
    const auto l10n = AppLocalizations::of(this);
    // The flag is tested first, so no question is asked for an operation that run() would drop
    // anyway.
    if (busy_ || !confirm(l10n->text(QStringLiteral("signOutAccount")),
                          l10n->text(QStringLiteral("signOutAccountConfirm")))) {
        return;
    }
    SyncController* controller = &controller_;
    // run() works with a future that has no value, so the count travels beside it: the
    // continuation writes it and the success step reads it. The continuation captures no part of
    // the screen.
    auto waiting = std::make_shared<int>(0);
    run(
        QStringLiteral("signOut"),
        [controller, waiting] {
            return controller->signOut().then([waiting](int count) { *waiting = count; });
        },
        [this, waiting] {
            // Told on the window: the welcome screen takes this one's place.
            const QString told = signedOutText(*AppLocalizations::of(this), *waiting);
            // The text and the window are fetched before go(), which may take this screen away;
            // the line after it uses locals alone.
            QWidget* window = this->window();
            if (Router* router = Router::of(this)) {
                router->go(QStringLiteral("/auth/welcome"));
            }
            SnackBarHost::show(window, told);
        });
}

void SettingsScreen::createDemoData() {
    const DemoDataService* demo = &repositories_.demoData();
    // Stays false when the service reports that it made no new set, which selects the "already
    // exists" message. The flag is shared because the background task writes it and the success
    // step reads it.
    auto created = std::make_shared<bool>(false);
    run(
        QStringLiteral("demo"),
        [demo, created] {
            return runInBackground<void>([demo, created] { *created = demo->createDemoData().created; });
        },
        [this, created] {
            // The dashboard, the history and every list kept in the page stack show the new set.
            repositories_.localDataRevision().bump();
            showMessage(AppLocalizations::of(this)->text(
                *created ? QStringLiteral("demo_data_created") : QStringLiteral("demo_data_already_exists")));
        });
}

void SettingsScreen::deleteDemoData() {
    const auto l10n = AppLocalizations::of(this);
    if (busy_ || !confirm(l10n->text(QStringLiteral("delete_demo_data")),
                          l10n->text(QStringLiteral("delete_demo_data_confirm")))) {
        return;
    }
    const DemoDataService* demo = &repositories_.demoData();
    // The name is more than a label: for "demo", failed() announces the data change too, and
    // errorCategory() files the entry under "database".
    run(
        QStringLiteral("demo"), [demo] { return runInBackground<void>([demo] { demo->deleteDemoData(); }); },
        [this] {
            repositories_.localDataRevision().bump();
            showMessage(AppLocalizations::of(this)->text(QStringLiteral("demo_data_deleted")));
        });
}

// Wraps writeThenShare() in a future for run(), so the page stays busy until one of the two end
// callbacks resolves or rejects it. `write` returns the path of the file and may leave a detail
// for the message.
QFuture<void> SettingsScreen::writeAndShare(std::function<QString(QString& detail)> write,
                                            const QString& mimeType, const QString& message) {
    // The share belongs to the operation: it is offered even when the screen has gone meanwhile.
    FuturePromise<void> done;
    // Filled by `write` and read later by the message callbacks, so it is shared. A detail is
    // appended as "message: detail"; an empty one leaves the message without the colon.
    auto detail = std::make_shared<QString>();
    // Turns null when the screen is destroyed. The success message is then skipped, while the
    // callbacks that settle the future do not depend on the screen.
    const QPointer<SettingsScreen> self(this);
    writeThenShare(
        repositories_.messenger(), [write, detail] { return write(*detail); }, mimeType, message,
        [self, message, detail](const QString&) {
            if (self != nullptr) {
                self->showMessage(detail->isEmpty() ? message : message + QStringLiteral(": ") + *detail);
            }
        },
        [done] { done.resolve(); }, [done](std::exception_ptr error) { done.reject(error); },
        [self, host = &repositories_.messenger(), message, detail](const QString& path) {
            // Nothing could show the file: the message names where it was written.
            tellWhereWritten(self, *host, detail->isEmpty() ? message : message + QStringLiteral(": ") + *detail,
                             path);
        });
    return done.future();
}

void SettingsScreen::createBackup() {
    BackupService* backups = &repositories_.backupService();
    // Held by shared pointer, so the texts outlive the page if the write is still formatting the
    // size when it goes.
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(this);
    const QString message = l10n->text(QStringLiteral("backup_created"));
    // Capturing `this` in the action is fine because run() calls it before returning; the write
    // function nested inside captures only the service and the texts.
    run(QStringLiteral("backup"), [this, backups, message, l10n] {
        return writeAndShare(
            [backups, l10n](QString& detail) {
                const BackupResult result = backups->createBackup();
                detail = formatByteSize(*l10n, result.sizeBytes);
                return result.path;
            },
            QStringLiteral("application/zip"), message);
    });
}

void SettingsScreen::exportDiagnostics() {
    DiagnosticsService* diagnostics = &repositories_.diagnosticsService();
    const QString message = AppLocalizations::of(this)->text(QStringLiteral("diagnostics_exported"));
    run(QStringLiteral("diagnostics"), [this, diagnostics, message] {
        // The detail is left untouched, so the message appears without a size, unlike that of a
        // backup.
        return writeAndShare([diagnostics](QString&) { return diagnostics->exportReport(); },
                             QStringLiteral("application/json"), message);
    });
}

// First step of a chain: choose a file, read what restoring it would do in restore(), ask in
// confirmRestore(), replace the data, then start over. The page is not greyed out while the file
// panel is open, so the later steps test the flag again.
void SettingsScreen::restoreBackup() {
    if (busy_) {
        return;
    }
    // The same file type in three notations, MIME type, uniform type identifier and extension,
    // since the file panels of the platforms do not agree on one.
    const QVariantMap zip{
        {QStringLiteral("label"), QStringLiteral("ZIP")},
        {QStringLiteral("mimeTypes"), QStringList{QStringLiteral("application/zip")}},
        {QStringLiteral("uniformTypeIdentifiers"),
         QStringList{QStringLiteral("public.zip-archive"), QStringLiteral("com.pkware.zip-archive")}},
        {QStringLiteral("extensions"), QStringList{QStringLiteral("zip")}},
    };
    const QVariantMap arguments{{QStringLiteral("title"), QString()},
                                {QStringLiteral("filters"), QVariantList{zip}},
                                {QStringLiteral("multiple"), false}};
    whenFinished<QStringList>(
        this, chooseFilesWithHost(repositories_.messenger(), arguments),
        [this](const QStringList& files) {
            // An empty list means nothing was chosen; the chain ends here without a message.
            if (!files.isEmpty()) {
                restore(files.first());
            }
        },
        // A panel that fails is reported like a failed restore: one log entry and its message.
        [this](std::exception_ptr error) { failed(QStringLiteral("restore"), error); });
}

void SettingsScreen::restore(const QString& archive) {
    RestoreService* service = &repositories_.restoreService();
    // Written by the background task and read in the success step, after the future has finished,
    // so the two do not touch it at the same time.
    auto outlook = std::make_shared<RestoreService::Outlook>();
    // What this restore would do is read from the archive, off the UI thread, before the question; an
    // archive the restore would refuse is refused here with the same message.
    run(
        QStringLiteral("restore"),
        [service, archive, outlook] {
            return runInBackground<void>([service, archive, outlook] { *outlook = service->outlook(archive); });
        },
        [this, archive, outlook] { confirmRestore(archive, outlook->anotherAccount, outlook->filesAddedSince); });
}

// Builds the question from what restore() found. Signed in, with another account's backup and
// newer files, it has three paragraphs: the general warning, the newer files, the other account.
// Signed out, `anotherAccount` has no effect on the text.
void SettingsScreen::confirmRestore(const QString& archive, bool anotherAccount, bool filesAddedSince) {
    const auto l10n = AppLocalizations::of(this);
    QString warning = l10n->text(QStringLiteral("restore_warning"));
    const auto paragraph = [&warning, &l10n](const char* key) {
        warning += QStringLiteral("\n\n") + l10n->text(QLatin1String(key));
    };
    if (filesAddedSince) {
        paragraph("restore_warning_newer_files");
    }
    // A signed-in user learns what the next sync does with the restored data; another account's backup
    // comes in signed out, and its work waits for that account.
    if (account_ && account_->signedIn) {
        paragraph(anotherAccount ? "restore_warning_other_account" : "restore_warning_signed_in");
    }
    if (busy_ || !confirm(l10n->text(QStringLiteral("restore_backup")), warning)) {
        return;
    }
    RestoreService* service = &repositories_.restoreService();
    run(
        QStringLiteral("restore"),
        // Off the UI thread: the restore asks this thread's editors and sync to quiet down and waits.
        [service, archive] { return runInBackground<void>([service, archive] { service->restore(archive); }); },
        [this] {
            // Shown before startOverAfterRestore(), which leads away from this page.
            showMessage(AppLocalizations::of(this)->text(QStringLiteral("restore_success")));
            startOverAfterRestore();
        });
}

// The order matters: the cached state is dropped first, so the reloads that follow do not work
// beside values of the replaced data, and the change of route comes last because this page does
// not outlast it in the stack.
void SettingsScreen::startOverAfterRestore() {
    // Everything read from the replaced files goes: the cached values are forgotten, the stored language
    // and theme are read again, and the whole page stack (open editors included) makes way for the
    // splash, which opens the restored database and leads on from there.
    repositories_.forgetStateAfterRestore();
    if (themeController_ != nullptr) {
        themeController_->reload();
    }
    if (localeController_ != nullptr) {
        localeController_->reload();
    }
    if (Router* router = Router::of(this)) {
        router->go(QStringLiteral("/"));
    }
}

void SettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // One switch can bring both events. build() updates dark_ before it creates any widget, so the
    // second event, or one raised during the rebuild, finds no difference and does not build
    // again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        AppTheme::of(this).isDark() != dark_) {
        build();
    }
}

}  // namespace tobrin
