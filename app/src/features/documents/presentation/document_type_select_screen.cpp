/*
 * Offers the document types as tiles, creates the chosen document in a background task and routes
 * to its overview. A tile or the preset type leads to create, which marks the screen busy; its
 * worker turns success or failure into an Outcome, and finish navigates or shows the error before
 * the busy state ends. Without a preset the screen also keeps a navigation bar whose form follows
 * the layout size, and tile heights that follow the visible list area. The preset path builds
 * neither, so the methods shared by both paths must cope with their absence.
 */
#include "features/documents/presentation/document_type_select_screen.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/layout/layout_size.h"
#include "core/navigation/home_shell.h"
#include "core/navigation/nav_tab.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/workflow_icons.h"
#include "features/pilot/error_log_service.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/navigation_bars.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// tileHeightFor relies on this margin and the gap below: two margins and three gaps take 2 * 16 +
// 3 * 12 = 68 pixels away from the tiles.
constexpr int kMargin = 16;
constexpr int kGap = 12;
// Used twice: as the width of the painted stripe and as extra left margin in the tile's row, so
// the icon starts 16 pixels after the stripe.
constexpr int kStripe = 4;

}  // namespace

// The child labels carry the icon, title and plus, while the card behind them is drawn by
// paintEvent. Strong focus lets the tile be reached by Tab as well as by click, which
// keyPressEvent depends on.
DocumentTypeTile::DocumentTypeTile(DocumentType type, const AppAccent& accent, const QString& title,
                                   std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), type_(type), accent_(accent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("documentTypeTile_%1").arg(storageText(type)));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kStripe + 16, 12, 16, 12);
    row->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setFixedSize(48, 48);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(workflowPixmap(documentTypeIcon(type), QColor::fromRgba(accent.main), 26));
    icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                            .arg(QColor::fromRgba(accent.soft).name(QColor::HexArgb)));
    row->addWidget(icon);
    title_ = new QLabel(title, this);
    title_->setProperty("textStyle", QStringLiteral("titleMedium"));
    title_->setWordWrap(true);
    row->addWidget(title_, 1);
    auto* plus = new QLabel(this);
    plus->setPixmap(
        workflowPixmap(WorkflowIcon::add, QColor::fromRgba(AppTheme::of(parent).variantText()), 24));
    row->addWidget(plus);
}

QString DocumentTypeTile::title() const {
    return title_->text();
}

// The accessible name is a separate copy of the title, so both change together or a screen reader
// would go on reading the former language.
void DocumentTypeTile::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

void DocumentTypeTile::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    // A 1 pixel pen is centred on its path. Moving the path in by half a pixel keeps the whole
    // border inside the widget, on one row of pixels along the straight edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    painter.fillPath(shape, QColor::fromRgba(theme.scheme().surface));
    painter.save();
    // The clip cuts the square stripe to the rounded corners. The restore lifts it again before
    // the border is drawn, otherwise the outer half of that line would be cut away.
    painter.setClipPath(shape);
    painter.fillRect(QRectF(0, 0, kStripe, height()), QColor::fromRgba(accent_.main));
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(theme.palette().border), 1));
    painter.drawPath(shape);
    // The veil has the same colour as the card's fill, so at half opacity it fades just the stripe
    // and the border. The child labels paint after their parent and lie above it.
    if (!isEnabled()) {
        QColor veil = QColor::fromRgba(theme.scheme().surface);
        veil.setAlphaF(0.5);
        painter.fillPath(shape, veil);
    }
    QFrame::paintEvent(event);
}

void DocumentTypeTile::mouseReleaseEvent(QMouseEvent* event) {
    // After a press the release comes to this tile even when the pointer has left it, so the rect
    // test lets the user cancel by dragging away: on a tile 300 wide, a release at x = 320 does
    // not tap.
    if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onTap_) {
        onTap_();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void DocumentTypeTile::keyPressEvent(QKeyEvent* event) {
    if (isEnabled() && onTap_ &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        onTap_();
        return;
    }
    QFrame::keyPressEvent(event);
}

// With a preset the constructor returns early, leaving scroll_, navigation_ and sizeWatcher_ null
// and tiles_ empty. Code that runs in both modes has to check for this, as sizeTiles, showEvent
// and retranslate do.
DocumentTypeSelectScreen::DocumentTypeSelectScreen(DocumentTypeSelectServices services,
                                                   std::optional<DocumentType> presetType, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      preset_(presetType),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("documentTypeSelectScreen"));
    setRetranslatable(this);
    const AppLocalizations& l10n = *l10n_;
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // The outer row holds this column and, when there is a rail, the rail to its left. The column
    // stacks the app bar, the content and, in the compact layout, the bottom bar.
    column_ = new QVBoxLayout();
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    row_->addLayout(column_, 1);
    appBar_ = new TobrinAppBar(l10n.text(QStringLiteral("documentType")), QStringLiteral("/dashboard"), {},
                               true, true, this);
    column_->addWidget(appBar_);

    if (preset_) {
        column_->addWidget(new BusyIndicator(36, this), 1, Qt::AlignCenter);
        // Runs once the construction has returned, never inside it.
        QTimer::singleShot(0, this, [this] { create(*preset_, true); });
        return;
    }

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll_);
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    tiles->setSpacing(kGap);
    const WorkflowPalette palette = WorkflowPalette::of(parent);
    for (DocumentType type : kAllDocumentTypes) {
        auto* tile = new DocumentTypeTile(
            type, documentTypeAccent(palette, type), documentTitle(l10n, type),
            [this, type] { create(type, false); }, list);
        tiles->addWidget(tile);
        tiles_.append(tile);
    }
    tiles->addStretch(1);
    scroll_->setWidget(list);
    column_->addWidget(scroll_, 1);
    sizeWatcher_ = new LayoutSizeWatcher(this);
    connect(sizeWatcher_, &LayoutSizeWatcher::changed, this, [this] { arrangeNavigation(); });
    arrangeNavigation();
}

// Sized so that four tiles fill the height, with 88 as the floor. For 600 pixels it gives (600 -
// 68) / 4 = 133; for 400 the quotient is 83, so 88 is used. Below 420 pixels four tiles no longer
// fit and the list scrolls.
int DocumentTypeSelectScreen::tileHeightFor(int available) {
    return std::max(88, (available - 2 * kMargin - 3 * kGap) / 4);
}

void DocumentTypeSelectScreen::sizeTiles() {
    if (scroll_ == nullptr) {
        return;
    }
    // The viewport is measured rather than the screen, because the app bar and a bottom navigation
    // bar take their height from the same column.
    const int height = tileHeightFor(scroll_->viewport()->height());
    for (DocumentTypeTile* tile : tiles_) {
        tile->setFixedHeight(height);
    }
}

void DocumentTypeSelectScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeTiles();
}

void DocumentTypeSelectScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (preset_) {
        return;
    }
    // Cheap to repeat: arrangeNavigation returns at once if the form is unchanged. The tiles are
    // sized here as well, since a show need not bring a resize with it.
    arrangeNavigation();
    sizeTiles();
}

void DocumentTypeSelectScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Each tile finds its title again from its own type, so no widget is rebuilt and the busy state
// stays as it is. In preset mode there are no tiles and no navigation, and just the app bar's
// title changes.
void DocumentTypeSelectScreen::retranslate() {
    if (!takeChangedLocalizations(this, l10n_)) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    appBar_->setTitle(l10n.text(QStringLiteral("documentType")));
    for (DocumentTypeTile* tile : tiles_) {
        tile->setTitle(documentTitle(l10n, tile->type()));
    }
    if (navigation_ != nullptr) {
        // The bottom bar and the rails use different destination lists, so this choice must match
        // the one made in arrangeNavigation.
        navigation_->setDestinations(navigation_->form() == NavigationBar::Form::bottomBar
                                         ? navDestinations(l10n)
                                         : navRailDestinations(l10n));
    }
}

void DocumentTypeSelectScreen::arrangeNavigation() {
    const LayoutSize size = layoutSizeOf(this);
    const NavigationBar::Form form = size == LayoutSize::compact  ? NavigationBar::Form::bottomBar
                                     : size == LayoutSize::medium ? NavigationBar::Form::rail
                                                                  : NavigationBar::Form::extendedRail;
    // Keeping a bar that already has the right form avoids rebuilding it on every size change
    // within one layout class.
    if (navigation_ != nullptr && navigation_->form() == form) {
        return;
    }
    // Deleting the widget also takes it out of the layout that held it, so the new bar can go into
    // the other one. On the first call the pointer is null and the delete does nothing.
    delete navigation_;
    const int home = navTabIndex(NavTab::home);
    navigation_ = new NavigationBar(
        form, form == NavigationBar::Form::bottomBar ? navDestinations(*l10n_) : navRailDestinations(*l10n_),
        home, this);
    navigation_->setObjectName(QStringLiteral("documentTypeNavigation"));
    connect(navigation_, &NavigationBar::selected, this, [this](int index) {
        if (Router* router = Router::of(this)) {
            router->go(QStringLiteral("/dashboard?tab=") +
                       navTabName(kNavTabs.at(static_cast<size_t>(index))));
        }
    });
    if (form == NavigationBar::Form::bottomBar) {
        column_->addWidget(navigation_);
    } else {
        row_->insertWidget(0, navigation_);
    }
    // The layout hands out the new space only after this method has returned, so the viewport
    // still has its former height here. The timer belongs to this screen and dies with it.
    QTimer::singleShot(0, this, [this] { sizeTiles(); });
}

void DocumentTypeSelectScreen::setBusy(bool busy) {
    busy_ = busy;
    for (DocumentTypeTile* tile : tiles_) {
        tile->setEnabled(!busy);
    }
}

void DocumentTypeSelectScreen::create(DocumentType type, bool fromDeepLink) {
    if (busy_) {
        return;  // tested and set before the first wait: a second tap starts nothing
    }
    setBusy(true);
    // The worker gets its own copy of the services and does not touch the screen, which may be
    // gone before the work ends. The copy shares the errorLog pointer, so the log service must
    // outlive the task.
    const DocumentTypeSelectServices services = services_;
    BackgroundTask::run<Outcome>(
        this,
        [services, type]() -> Outcome {
            // Errors are caught inside the worker and returned as an Outcome without a documentId,
            // so finish handles both results. An unset create function takes the same path through
            // StateError.
            try {
                if (!services.create) {
                    throw StateError(QStringLiteral("Document creation is not available"));
                }
                return Outcome{services.create(type), {}};
            } catch (const std::exception& error) {
                const QString text = errorText(error);
                if (services.errorLog != nullptr) {
                    try {
                        ErrorLogDetails details;
                        details.screen = QStringLiteral("document_type_select");
                        services.errorLog->log(QStringLiteral("create_") + storageText(type),
                                               QStringLiteral("document"), text, std::nullopt, details);
                    } catch (...) {
                        // A failing log write does not stop the report.
                    }
                }
                QString report;
                // A failing diagnostics report must not hide the first error. If creation fails
                // with "disk full" and the report with "locked", the details hold "disk full", a
                // blank line and "diagnostics_failed: locked".
                try {
                    report = services.diagnosticsReport ? services.diagnosticsReport() : QString();
                } catch (const std::exception& failure) {
                    report = QStringLiteral("diagnostics_failed: ") + errorText(failure);
                }
                return Outcome{std::nullopt, text + QStringLiteral("\n\n") + report};
            }
        },
        [this, fromDeepLink](Outcome outcome) { finish(outcome, fromDeepLink); });
}

void DocumentTypeSelectScreen::finish(const Outcome& outcome, bool fromDeepLink) {
    // Navigation or the error dialog can lead to this screen being deleted, so self is tested
    // before members are used afterwards. The router is fetched up front for the same reason.
    QPointer<DocumentTypeSelectScreen> self(this);
    Router* router = Router::of(this);
    if (outcome.documentId) {
        const QString route = QStringLiteral("/documents/") + *outcome.documentId + QStringLiteral("/edit");
        if (router != nullptr) {
            if (fromDeepLink) {
                router->go(route);
            } else {
                router->push(route);
            }
        }
    } else {
        showErrorDetails(outcome.details);
        // A preset screen has just a spinner and no tiles to try again with, so after the error it
        // leaves for the dashboard. An ordinary one stays open.
        if (self && fromDeepLink && router != nullptr) {
            router->go(QStringLiteral("/dashboard"));
        }
    }
    // A screen that is still alive, such as one lying under the pushed overview, must accept taps
    // again when the user returns.
    if (self) {
        setBusy(false);
    }
}

// The copy action captures both strings by value and shows its message at the widget it is handed,
// so it does not depend on this screen.
void DocumentTypeSelectScreen::showErrorDetails(const QString& details) {
    const AppLocalizations& l10n = *l10n_;
    const QString copied = l10n.text(QStringLiteral("technical_info_copied"));
    Dialogs::technicalDetails(this, l10n.text(QStringLiteral("saveError")), details,
                              l10n.text(QStringLiteral("copy_technical_info")),
                              l10n.text(QStringLiteral("close")), [details, copied](QWidget* place) {
                                  QGuiApplication::clipboard()->setText(details);
                                  SnackBarHost::show(place, copied);
                              });
}

}  // namespace tobrin
