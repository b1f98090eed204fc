/*
 * Builds the dashboard's widgets once and then fills them again from two background reads, one for
 * the brand and one for the counts and recent documents. Each read takes a serial number when it
 * starts, and its result is dropped if a later read of the same kind has started since. An
 * accepted result goes into the screen's stored data and state, and one drawing method rewrites
 * the counters, the banner and the recent cards from these. Signals from the sync controller and
 * the local data start the reads again, while a change of sync phase alone redraws just the
 * banner. The widgets must exist before the first styling and the first read, which is why the
 * constructor ends with those calls.
 */
#include "features/dashboard/presentation/dashboard_screen.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/time/clock.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/section_header.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/dashboard/presentation/update_banner.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/presentation/unseen_losses_card.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/wrapping_label.h"

namespace tobrin {

namespace {

constexpr int kMaxContentWidth = 960;
constexpr int kBrandTextWidth = 180;
const QString kDash = QStringLiteral("—");

// The decoded logo, scaled (off the UI thread) to fit twice its box, for sharp pixels on dense screens.
struct BrandResult {
    DashboardBrand brand;
    // Stays null when the company has no logo path or the file could not be decoded; the view then
    // shows the name. A QImage is used because it may be handled on a worker thread, while a
    // QPixmap belongs to the UI thread.
    QImage logo;
};

// Runs on the worker thread. An AppError becomes a logged warning and a null image, so a damaged
// logo costs only the picture and the company name still arrives. Other exceptions pass through to
// the task's error handler.
QImage decodeLogo(const QString& path, QSize box) {
    try {
        // Fits the image inside the doubled box and keeps its proportions. For a 160 x 48 box the
        // limit is 320 x 96, so a 1000 x 500 logo becomes 192 x 96. A smaller image is enlarged in
        // the same way.
        return LogoStorageService::decodeFile(path).scaled(box * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } catch (const AppError& error) {
        qWarning().noquote() << "The company logo could not be read:" << error.message();
        return {};
    }
}

AppIcon typeIcon(DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return AppIcon::document;
        case DocumentType::inspectionAct:
            return AppIcon::factCheck;
        case DocumentType::workOrder:
            return AppIcon::assignment;
        case DocumentType::workCompletionAct:
            return AppIcon::taskAlt;
    }
    // Reached only by a value outside the cases above. The switch has no default branch, so a
    // compiler that checks enum switches can point out a type added later.
    return AppIcon::document;
}

// Opens a route on the router found from the given widget. Without a router, as when the widget
// stands alone, the click does nothing.
void push(const QWidget* place, const QString& route) {
    if (Router* router = Router::of(place)) {
        router->push(route);
    }
}

}  // namespace

// --- brand ---------------------------------------------------------------------------------------------

DashboardBrandView::DashboardBrandView(QWidget* parent)
    : QWidget(parent), text_(new ElidedLabel(QString(), this)), logo_(new QLabel(this)) {
    setObjectName(QStringLiteral("dashboardBrand"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    text_->setObjectName(QStringLiteral("dashboardBrandText"));
    text_->setMaximumWidth(kBrandTextWidth);
    text_->setFont(AppTheme::of(this).font(TextStyle::titleLarge));
    text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(text_);
    logo_->setObjectName(QStringLiteral("dashboardBrandLogo"));
    logo_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Hidden explicitly, because showsLogo() reads this flag; until setBrand() supplies a picture
    // the view counts as showing text.
    logo_->hide();
    row->addWidget(logo_);
    row->addStretch(1);
}

// Switches between the two labels so that exactly one is left unhidden. It can be called again
// with other values: the logo branch hides the text, and the text branch hides the logo left by an
// earlier brand.
void DashboardBrandView::setBrand(const DashboardBrand& brand, const QImage& logo, const QString& fallback) {
    if (brand.logoPath && !logo.isNull()) {
        // The image arrives scaled to twice the box; shown at half its pixels it fills the box's fit.
        const QSize box = dashboardLogoBox(brand.logoType);
        // An image from decodeLogo() already has this size and is used as it is, without a second
        // resampling. An image of another size is scaled here, so the method also works for
        // callers that did not prepare it.
        const QSize fitted = logo.size().scaled(box * 2, Qt::KeepAspectRatio);
        QPixmap pixmap = QPixmap::fromImage(
            logo.size() == fitted ? logo
                                  : logo.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Two image pixels now count as one layout unit, so a 320 x 96 pixmap takes up 160 x 48.
        // Without this the logo would be drawn at double size and cut off by the fixed box.
        pixmap.setDevicePixelRatio(2.0);
        logo_->setPixmap(pixmap);
        // The label takes the whole box even when the picture fills part of it; the alignment set
        // in the constructor then holds the picture left and vertically centred.
        logo_->setFixedSize(box);
        logo_->setToolTip(brand.companyName.value_or(QString()));
        logo_->show();
        text_->hide();
        return;
    }
    // Trimming serves only the test for a blank name. A name of spaces gives the fallback, while a
    // real name is shown as stored. A non-empty trimmed name also proves that the optional holds a
    // value, so reading it below is valid.
    const QString name = brand.companyName.value_or(QString()).trimmed();
    text_->setFullText(name.isEmpty() ? fallback : *brand.companyName);
    text_->show();
    logo_->hide();
}

// Asks for the explicit hidden flag and not for visibility, so the answer is right even before the
// window is on screen.
bool DashboardBrandView::showsLogo() const {
    return !logo_->isHidden();
}

QString DashboardBrandView::shownText() const {
    return text_->isHidden() ? QString() : text_->fullText();
}

QSize DashboardBrandView::logoBox() const {
    return showsLogo() ? logo_->size() : QSize();
}

// --- screen --------------------------------------------------------------------------------------------

DashboardScreen::DashboardScreen(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories), l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("dashboardScreen"));
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: the brand and the refresh button.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("dashboardBar"));
    bar->setFixedHeight(TobrinAppBar::kPreferredHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 8, 0);
    brand_ = new DashboardBrandView(bar);
    // The fallback title stands here until loadBrand() delivers, so the bar is not blank during
    // the first read.
    brand_->setBrand({}, {}, l10n.text(QStringLiteral("dashboardTitle")));
    barRow->addWidget(brand_, 1);
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("dashboardRefresh"));
    refresh_->setIconSize(QSize(24, 24));
    refresh_->setFixedSize(40, 40);
    refresh_->setToolTip(QKeySequence(Qt::Key_F5).toString(QKeySequence::NativeText));
    connect(refresh_, &QToolButton::clicked, this, [this] { reload(); });
    barRow->addWidget(refresh_);
    column->addWidget(bar);
    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 acts only while the keyboard focus is on this screen or one of its children, so the key
    // stays free for other screens in the same window.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, [this] { reload(); });
    // Another way into reload() besides the button and the key: the router runs this hook, and
    // changes made on a screen opened from here then appear in the counts. The brand is not read
    // again by it.
    Router::setShownAgainHook(this, [this] { reload(); });

    const auto [scroll, holder] = centredScrollColumn(
        this, {.maxWidth = kMaxContentWidth, .margins = {16, 8, 16, 24}, .scrollTakesFocus = true});
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* body = new QVBoxLayout(holder);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);

    // The update banner: shown only when a newer version is released.
    updateBanner_ = new UpdateBanner(repositories_.updateStatus(), repositories_.messenger(), holder);
    body->addWidget(updateBanner_);

    // The synchronisation banner.
    auto* banner = new QFrame(holder);
    banner->setObjectName(QStringLiteral("dashboardSyncBanner"));
    banner->setProperty("banner", true);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(12, 10, 12, 10);
    bannerRow->setSpacing(10);
    syncIcon_ = new AppIconView(AppIcon::cloudDone, 20, banner);
    bannerRow->addWidget(syncIcon_);
    syncText_ = new WrappingLabel(banner);
    syncText_->setObjectName(QStringLiteral("dashboardSyncText"));
    QFont bannerFont = theme.font(TextStyle::bodySmall);
    bannerFont.setWeight(QFont::Bold);
    syncText_->setFont(bannerFont);
    bannerRow->addWidget(syncText_, 1);
    offline_ = new QLabel(l10n.text(QStringLiteral("offlineMode")), banner);
    offline_->setObjectName(QStringLiteral("dashboardOffline"));
    offline_->setProperty("textStyle", QStringLiteral("bodySmall"));
    offline_->setProperty("variantText", true);
    bannerRow->addWidget(offline_, 0, Qt::AlignVCenter);
    offline_->hide();
    body->addWidget(banner);

    // What other devices replaced of this device's work, until the user has seen it.
    losses_ = new UnseenLossesCard(repositories_, 3, holder);
    body->addWidget(losses_);

    create_ = new QPushButton(l10n.text(QStringLiteral("createDocument")), holder);
    create_->setObjectName(QStringLiteral("dashboardCreate"));
    create_->setIconSize(QSize(22, 22));
    connect(create_, &QPushButton::clicked, this, [this] { push(this, QStringLiteral("/documents/new")); });
    body->addWidget(create_);

    // The three counters.
    auto* stats = new QHBoxLayout();
    stats->setSpacing(12);
    QFont valueFont = theme.font(TextStyle::titleLarge);
    valueFont.setPixelSize(26);
    valueFont.setWeight(QFont::Bold);
    // The order of these keys is a contract: values_ is filled in it, and restyle() and showData()
    // pair the labels with their colours and numbers by index. A counter added or moved here must
    // be added or moved in both arrays there too.
    for (const char* key : {"drafts", "statReady", "statToday"}) {
        auto* card = new QFrame(holder);
        card->setProperty("card", true);
        card->setObjectName(QStringLiteral("dashboardStat_") + QLatin1String(key));
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(14, 12, 14, 12);
        cardColumn->setSpacing(2);
        auto* value = new QLabel(kDash, card);
        value->setFont(valueFont);
        cardColumn->addWidget(value);
        auto* label = new QLabel(l10n.text(QString::fromLatin1(key)), card);
        label->setProperty("textStyle", QStringLiteral("bodySmall"));
        label->setProperty("variantText", true);
        cardColumn->addWidget(label);
        values_.append(value);
        stats->addWidget(card, 1);
    }
    body->addLayout(stats);

    recentHeader_ = new SectionHeader(
        l10n.text(QStringLiteral("recent")), l10n.text(QStringLiteral("allHistory")),
        [this] { push(this, QStringLiteral("/documents/history")); }, holder);
    recentHeader_->setObjectName(QStringLiteral("dashboardRecentHeader"));
    body->addWidget(recentHeader_);
    // Holds just the changing part of the body. Its widgets are children of the holder and not of
    // the layout, so clearRecent() has to remove them itself.
    recentColumn_ = new QVBoxLayout();
    recentColumn_->setSpacing(8);
    body->addLayout(recentColumn_);
    body->addStretch(1);
    column->addWidget(scroll, 1);

    // Needs the buttons and counters made above. It also records the current theme in dark_, which
    // changeEvent() compares against. The two reads after it return at once, and reload() draws
    // the progress state because no load has landed yet.
    restyle();
    loadBrand();
    reload();

    // Rows written here from elsewhere (a pull, a peer exchange), a finished sync and a change of the
    // active company show at once, without a refresh by hand.
    const auto reloadAll = [this] {
        loadBrand();
        reload();
    };
    // Passing this as the receiver ends the connections when the screen is destroyed, so the
    // captured pointer is not used afterwards.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, reloadAll);
    connect(&repositories_.syncController(), &SyncController::activeCompanyChanged, this, reloadAll);
    connect(&repositories_.syncController(), &SyncController::accountChanged, this, [this] { reload(); });
    // The banner follows the sync's phase: a failure shows at once, the next success clears it. When a
    // sync ends the counts are read again, and until they are the banner still says it runs.
    syncRunning_ = repositories_.syncController().state().phase == SyncPhase::syncing;
    connect(&repositories_.syncController(), &SyncController::stateChanged, this, [this](const SyncState& sync) {
        const bool running = sync.phase == SyncPhase::syncing;
        // True only on the step from running to not running. Signals that repeat a phase, or that
        // arrive while a sync is still running, therefore start no extra read.
        const bool ended = syncRunning_ && !running;
        syncRunning_ = running;
        if (ended) {
            // Must come before the next line, because reload() raises loadSerial_. If it goes from
            // 4 to 5, 5 is stored as the load to wait for while 4 is still the one shown, and the
            // banner keeps saying the sync runs. If load 6 overtakes load 5, it clears the banner
            // as well, since 6 is not below 5.
            reload();
            countsAfterSyncSerial_ = loadSerial_;
        }
        if (state_ != State::loading) {
            showBanner();
        }
    });
}

// Qt can deliver style events while the constructor is still running. recentColumn_ is the last
// member made of those that restyle() and showData() use, so a non-null value means they are
// ready. Comparing with dark_ limits the work to a switch between light and dark.
void DashboardScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (recentColumn_ != nullptr &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        AppTheme::of(this).isDark() != dark_) {
        restyle();
        // The cards, chips and banner take their colours when they are drawn, so they are built
        // again from the stored data without a new read.
        showData();
    }
}

void DashboardScreen::restyle() {
    const AppTheme& theme = AppTheme::of(this);
    dark_ = theme.isDark();
    // The colour is passed in when the icon is made, so a change of theme needs a new icon.
    refresh_->setIcon(appIconAsIcon(AppIcon::refresh, QColor::fromRgba(theme.scheme().onSurfaceVariant)));
    create_->setIcon(appIconAsIcon(AppIcon::add, QColor::fromRgba(theme.scheme().onPrimary)));
    // Ready in the success green, the others in the normal text colour.
    const QRgb colors[] = {theme.scheme().onSurface, theme.palette().success.main, theme.scheme().onSurface};
    for (int i = 0; i < values_.size(); ++i) {
        values_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors[i])));
    }
}

// Has its own serial, separate from reload(), so a refresh of the counts does not discard a logo
// still being decoded. The worker captures only the repository pointer and touches no widget.
void DashboardScreen::loadBrand() {
    const int serial = ++brandSerial_;
    const CompanyProfileRepository* companies = &repositories_.companies();
    BackgroundTask::run<BrandResult>(
        this,
        [companies] {
            // The worker reads the profile first, since the logo's path and the box it is scaled
            // for both come from it.
            BrandResult result{loadDashboardBrand(*companies), {}};
            if (result.brand.logoPath) {
                result.logo = decodeLogo(*result.brand.logoPath, dashboardLogoBox(result.brand.logoType));
            }
            return result;
        },
        [this, serial](BrandResult result) {
            // An older read that finishes late must not overwrite the brand of a company made
            // active in the meantime.
            if (serial != brandSerial_) {
                return;
            }
            brandLoaded_ = true;
            brand_->setBrand(result.brand, result.logo, l10n_->text(QStringLiteral("dashboardTitle")));
        },
        [this, serial](std::exception_ptr error) {
            if (serial != brandSerial_) {
                return;
            }
            // A failure ends the loading too, so code that waits on isBrandLoaded() does not wait
            // forever. The brand already on screen stays.
            brandLoaded_ = true;
            qWarning().noquote() << "The dashboard's company could not be read:" << errorText(error);
        });
}

// Starts a new read and makes the earlier unfinished ones obsolete. Calling it often is harmless
// to the result: after two quick presses with serials 7 and 8, load 7 is ignored whichever
// finishes first, and loads_ grows by one.
void DashboardScreen::reload() {
    const int serial = ++loadSerial_;
    AppRepositories* repos = &repositories_;
    // The losses card is asked to reload separately; its content is not part of DashboardData and
    // does not follow the serial check below.
    losses_->reload();
    BackgroundTask::run<DashboardData>(
        this,
        [repos] {
            // This call returns a whole new DashboardData, so it has to come first; the two steps
            // after it set further fields on that object. The clock supplies both the time and its
            // zone offset, so "today" is judged in the clock's zone.
            DashboardData data = loadDashboardData(repos->database(), repos->paths(), repos->displayNames(),
                                                   repos->clock().now(), repos->clock().utcOffsetMinutes());
            data.worksLocally = dashboardWorksLocally(repos->syncConfigStore(), repos->companies());
            dashboardLocalNote(repos->syncConfigStore(), repos->companies(), data);
            return data;
        },
        [this, serial](DashboardData data) {
            if (serial != loadSerial_) {
                return;
            }
            ++loads_;
            // Set before showData(), because the banner compares it with countsAfterSyncSerial_.
            // Set later, the banner would still announce a running sync after the new counts had
            // landed.
            appliedSerial_ = serial;
            data_ = std::move(data);
            state_ = State::loaded;
            showData();
        },
        [this, serial](std::exception_ptr error) {
            if (serial != loadSerial_) {
                return;
            }
            ++loads_;
            appliedSerial_ = serial;
            qWarning().noquote() << "The dashboard could not be loaded:" << errorText(error);
            // Old numbers are thrown away, so data() does not offer them beside a failed state.
            // This holds for a failed refresh too: the counters fall back to the dash and the
            // recent list empties.
            data_ = DashboardData{};
            state_ = State::failed;
            showData();
        });
    // The first load shows its progress; a refresh keeps what is shown until the new data arrives.
    if (loads_ == 0) {
        showData();
    }
}

// takeAt() hands over the layout item but leaves its widget a visible child of the holder. The
// widget is therefore hidden at once and deleted later from the event loop, as this may run during
// an event of that same widget. The item itself is owned here and deleted directly.
void DashboardScreen::clearRecent() {
    while (QLayoutItem* item = recentColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The accessors return these pointers, so they are emptied together with the widgets they
    // point to.
    recentCards_.clear();
    recentEmpty_ = nullptr;
    recentSpinner_ = nullptr;
}

// Chooses one message from the load state, the sync state and the stored counts, and changes none
// of them, so it may be called at any moment after construction. The order of the branches is the
// order of priority.
void DashboardScreen::showBanner() {
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    const AppColors colors = theme.palette();
    const SyncState& sync = repositories_.syncController().state();
    const auto show = [&](AppIcon icon, QRgb color, const QString& text) {
        syncIcon_->setIcon(icon);
        syncIcon_->setGlyphColor(color);
        syncText_->setText(text);
    };
    const QString waiting =
        fillPlaceholder(l10n.text(QStringLiteral("syncPending")), QStringLiteral("{count}"), data_.waitingForSync);
    // The offline note and the tooltip are each set in a single branch below. Clearing them first
    // keeps them from staying beside a later message they do not belong to.
    offline_->hide();
    syncText_->setToolTip(QString());
    if (state_ == State::failed) {
        show(AppIcon::errorOutline, theme.scheme().error, l10n.text(QStringLiteral("dashboardLoadFailed")));
    } else if (sync.phase == SyncPhase::syncing) {
        show(AppIcon::sync, theme.scheme().primary, l10n.text(QStringLiteral("dashboardSyncing")));
    } else if (sync.phase == SyncPhase::error && !sync.setupNeeded && sync.error && !sync.error->isEmpty()) {
        // The last sync failed: its message stands here, not only in the settings.
        show(AppIcon::errorOutline, theme.scheme().error,
             l10n.text(QStringLiteral("dashboardSyncFailed")).replace(QStringLiteral("{error}"), *sync.error));
    } else if (countsAfterSyncSerial_ > appliedSerial_) {
        // The sync has ended; the counts it changed are being read.
        show(AppIcon::sync, theme.scheme().primary, l10n.text(QStringLiteral("dashboardSyncing")));
    } else if (data_.worksLocally || (sync.phase == SyncPhase::error && sync.setupNeeded)) {
        // No account, organisation or active company: nothing is sent anywhere, and nothing is "synced".
        if (data_.withoutOrganisation && data_.companyOnlyHere && data_.companyInnTaken) {
            // Making it active again cannot help: the way is to join the company the server holds.
            show(AppIcon::cloudOff, theme.variantText(),
                 companyInnTakenText(l10n, QStringLiteral("dashboardCompanyInnTaken"), *data_.companyOnlyHere));
        } else if (data_.withoutOrganisation && data_.companyOnlyHere) {
            // Said plainly: where the work is, and the one step that makes the company an organisation.
            show(AppIcon::cloudOff, theme.variantText(),
                 l10n.text(QStringLiteral("dashboardCompanyOnlyHere"))
                     .replace(QStringLiteral("{name}"), *data_.companyOnlyHere));
        } else if (data_.withoutOrganisation) {
            show(AppIcon::cloudOff, theme.variantText(),
                 l10n.text(QStringLiteral("dashboardNoOrganisation")));
        } else if (data_.waitingForSync > 0) {
            // The one case with the extra note: the text tells how many documents wait, and the
            // label beside it tells that the device is offline.
            show(AppIcon::cloudUpload, colors.warning.main, waiting);
            offline_->show();
        } else {
            show(AppIcon::cloudOff, theme.variantText(), l10n.text(QStringLiteral("offlineMode")));
        }
    } else {
        // Both counts can be above zero. With 3 waiting and 2 held, the banner has two lines, the
        // waiting one first; with only held changes it has one.
        QStringList lines;
        if (data_.waitingForSync > 0) {
            lines << waiting;
        }
        if (data_.heldForAnotherAuthor > 0) {
            lines << fillPlaceholder(l10n.text(QStringLiteral("dashboardHeldForAnotherAuthor")),
                                     QStringLiteral("{count}"), data_.heldForAnotherAuthor);
            syncText_->setToolTip(stuckChangesText(data_.heldForAnotherAuthor, data_.heldForAnotherAuthor));
        }
        // Held changes decide the icon even when others are waiting, as those will not leave by
        // themselves with the next sync.
        if (data_.heldForAnotherAuthor > 0) {
            show(AppIcon::warningAmber, colors.warning.main, lines.join(QLatin1Char('\n')));
        } else if (data_.waitingForSync > 0) {
            show(AppIcon::cloudUpload, colors.warning.main, waiting);
        } else {
            show(AppIcon::cloudDone, colors.success.main, l10n.text(QStringLiteral("syncAllSynced")));
        }
    }
}

// Redraws from state_ and data_ alone, so it serves a finished load, a failed one, the first
// progress display and a change of theme alike.
void DashboardScreen::showData() {
    const AppLocalizations& l10n = *l10n_;
    const bool loaded = state_ == State::loaded;

    // Counters: "—" until the data is there, and after a failure.
    const int numbers[] = {data_.drafts, data_.ready, data_.updatedToday};
    for (int i = 0; i < values_.size(); ++i) {
        values_[i]->setText(loaded ? QString::number(numbers[i]) : kDash);
    }

    showBanner();

    // Done before the branches below, since each of them expects an empty column and the failed
    // state adds nothing to it; the banner carries the error.
    clearRecent();
    // The header was created in the scrolled holder, so its parent is the widget that the new
    // cards need as well.
    QWidget* holder = recentHeader_->parentWidget();
    if (state_ == State::loading) {
        recentSpinner_ = new BusyIndicator(32, holder);
        recentColumn_->addWidget(recentSpinner_, 0, Qt::AlignHCenter);
        return;
    }
    if (state_ == State::failed) {
        return;
    }
    if (data_.recent.isEmpty()) {
        auto* card = new QFrame(holder);
        card->setObjectName(QStringLiteral("dashboardRecentEmpty"));
        card->setProperty("card", true);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(16, 20, 16, 20);
        auto* text = new QLabel(l10n.text(QStringLiteral("historyEmptyTitle")), card);
        text->setAlignment(Qt::AlignCenter);
        text->setProperty("textStyle", QStringLiteral("bodyMedium"));
        text->setProperty("variantText", true);
        cardColumn->addWidget(text);
        recentEmpty_ = card;
        recentColumn_->addWidget(card);
        return;
    }
    const WorkflowPalette palette = WorkflowPalette::of(this);
    // Read at drawing time and not taken from the load, so a redraw after a change of theme shows
    // current ages. It is read once, so all the cards are measured against the same moment.
    const LocalDateTime now = repositories_.clock().now();
    for (const DocumentHistoryItem& item : data_.recent) {
        const DocumentRecord& record = item.record;
        QString subtitle = documentTitle(l10n, record.documentType);
        // As with the brand name, trimming only decides whether there is a client to show; a blank
        // one leaves the document's title alone, without a dangling separator.
        const QString client = item.names.clientName.value_or(QString()).trimmed();
        if (!client.isEmpty()) {
            subtitle += QStringLiteral(" · ") + *item.names.clientName;
        }
        auto* trailing = new QWidget();
        auto* trailingColumn = new QVBoxLayout(trailing);
        trailingColumn->setContentsMargins(0, 0, 0, 0);
        trailingColumn->setSpacing(4);
        trailingColumn->addWidget(new DocumentStatusChip(record.status, trailing), 0, Qt::AlignRight);
        auto* when = new QLabel(
            relativeTime(l10n, momentHere(record.updatedAt, record.updatedAtOffset, data_.hereOffset), now), trailing);
        when->setObjectName(QStringLiteral("dashboardRecentTime"));
        when->setProperty("textStyle", QStringLiteral("bodySmall"));
        when->setProperty("variantText", true);
        trailingColumn->addWidget(when, 0, Qt::AlignRight);
        // The route is built as its own string and copied into the click handler. The handler must
        // not refer to the item, because data_ is replaced by the next load.
        const QString route =
            QStringLiteral("/documents/") + record.id + QStringLiteral("/preview?source=history");
        auto* card = new AppListCard(
            documentTypeAccent(palette, record.documentType), typeIcon(record.documentType),
            shownDocumentNumber(l10n, record.documentNumber, record.numberProvisional), subtitle, trailing,
            [this, route] { push(this, route); }, {}, holder);
        card->setObjectName(QStringLiteral("dashboardRecent_") + record.id);
        // Appended in the order of data_.recent, so the list matches the cards from top to bottom.
        recentCards_.append(card);
        recentColumn_->addWidget(card);
    }
}

}  // namespace tobrin
