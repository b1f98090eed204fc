/*
 * Builds the about page in two stages: a background read of the application metadata, then show(),
 * which fills the list with a header, value cards, a copy button and links. Below the version card
 * sits an UpdateRow, which listens to the shared update status and redraws itself completely on
 * every change. Its refresh() first settles one kind_, and the colours, the cursor, the focus and
 * what open() may do all follow from that value.
 */
#include "features/pilot/presentation/about_app_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/brand_badge.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/update_checker.h"
#include "features/pilot/update_status_provider.h"
#include "platform/background_task.h"
#include "platform/widgets/snack_bar_host.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace {

// The style name goes into a dynamic property instead of a font set here, so the look comes from
// the style rules that match it. Wrapping keeps a long translation from widening the header card.
QLabel* centredText(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setProperty("textStyle", QString::fromLatin1(style));
    return label;
}

// The test-build mark: a flask before the text, in a small rounded frame.
QFrame* testBuildChip(const QString& text, QWidget* parent) {
    const AppTheme& theme = AppTheme::of(parent);
    auto* chip = new QFrame(parent);
    chip->setProperty("banner", true);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(12, 6, 14, 6);
    row->setSpacing(8);
    auto* icon = new AppIconView(AppIcon::science, 18, chip);
    // Only the glyph is coloured by hand; the frame and the label get their look through their
    // properties.
    icon->setGlyphColor(theme.scheme().primary);
    row->addWidget(icon);
    auto* label = new QLabel(text, chip);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    row->addWidget(label);
    return chip;
}

}  // namespace

UpdateRow::UpdateRow(UpdateStatusProvider& status, engine::Messenger& messenger, QWidget* parent)
    : QFrame(parent), status_(status), messenger_(messenger) {
    // The style sheet that refresh() writes selects the row by this name, so the two must change
    // together.
    setObjectName(QStringLiteral("updateRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(14);
    icon_ = new AppIconView(AppIcon::update, 22, this);
    row->addWidget(icon_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setWordWrap(true);
    title_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    subtitle_ = new QLabel(this);
    subtitle_->setWordWrap(true);
    subtitle_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // The texts take all the spare width, which keeps the open glyph at the far edge.
    row->addLayout(texts, 1);
    open_ = new AppIconView(AppIcon::openInNew, 20, this);
    row->addWidget(open_);
    // Listening starts before read(), so a change announced while the read is being started is not
    // lost. The refresh() in between gives the row a kind and texts at once, from whatever the
    // provider already holds. With the row as context object, Qt drops the connection when the row
    // is destroyed.
    connect(&status_, &UpdateStatusProvider::changed, this, [this] { refresh(); });
    refresh();
    status_.read();
}

QString UpdateRow::title() const {
    return title_->text();
}

QString UpdateRow::subtitle() const {
    // isHidden() asks for the label's own flag. isVisible() would also be false while the page
    // around the row is not on screen, and the subtitle would then seem to be missing.
    return subtitle_->isHidden() ? QString() : subtitle_->text();
}

// Sets every visual property for both looks, never just the difference, because the same row can
// turn from a plain line into the highlighted card and back.
void UpdateRow::refresh() {
    const AppTheme& theme = AppTheme::of(this);
    const std::optional<UpdateStatus>& status = status_.status();
    std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::find(this);
    // The row needs texts even when no localisations are found from this widget, so it falls back
    // instead of dereferencing null.
    if (l10n == nullptr) {
        l10n = AppLocalizations::currentOrDefault();
    }
    const auto text = [&l10n](const char* key) { return l10n->text(QLatin1String(key)); };
    QString title;
    QString subtitle;
    AppIcon icon = AppIcon::update;
    // The order of the cases decides: a newer version wins over an unread manifest, and a status
    // that is present wins over a running read or a stored error. So a row that shows "latest"
    // keeps doing so during a new read as long as the provider keeps its status.
    if (status && status->updateAvailable()) {
        kind_ = Kind::available;
        title = text("update_version_available").replace(QStringLiteral("{version}"),
                                                         status->latestVersion.value_or(QString()));
        // Notes that come with the status replace the standard advice; the second line is never
        // empty for want of notes alone.
        subtitle = status->notes.isEmpty() ? text("update_install_over") : status->notes;
    } else if (status && !status->manifestRead) {
        kind_ = Kind::unread;
        icon = AppIcon::cloudOff;
        title = text("update_check_failed");
        subtitle = text("update_check_offline");
    } else if (status) {
        kind_ = Kind::latest;
        icon = AppIcon::check;
        title = text("update_latest_installed");
    } else if (status_.isLoading() || !status_.error()) {
        // With no status yet, the row counts as being checked even before a read is under way, as
        // long as no error is stored.
        kind_ = Kind::checking;
        title = text("update_checking");
    } else {
        // No status, no read running and an error: the texts stay empty and the row is hidden, so
        // the layout gives it no space.
        kind_ = Kind::hidden;
    }
    const bool card = kind_ == Kind::available;
    const ColorScheme& s = theme.scheme();
    // The plain look comes from the shared "card" style, which has to be off while the row paints
    // its own background.
    setProperty("card", !card);
    // The id selector limits the background and the missing border to this frame; without it the
    // rules would reach the child labels too. name() gives "#rrggbb", so a colour's alpha is
    // dropped.
    setStyleSheet(card ? QStringLiteral("#updateRow { background: %1; border: none; border-radius: 14px; }")
                             .arg(QColor::fromRgba(s.primaryContainer).name())
                       : QString());
    // Qt does not re-evaluate style rules when a dynamic property changes; unpolishing and
    // polishing again makes the new "card" value count.
    style()->unpolish(this);
    style()->polish(this);
    const QRgb ink = card ? s.onPrimaryContainer : theme.variantText();
    icon_->setIcon(icon);
    icon_->setGlyphColor(card ? s.onPrimaryContainer
                              : (kind_ == Kind::latest ? theme.palette().success.main : ink));
    open_->setGlyphColor(ink);
    open_->setVisible(card);
    title_->setText(title);
    title_->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                              .arg(QColor::fromRgba(card ? s.onPrimaryContainer : s.onSurface).name())
                              .arg(card ? 700 : 400));
    subtitle_->setText(subtitle);
    // A hidden label leaves no gap under the title, and subtitle() relies on this flag.
    subtitle_->setVisible(!subtitle.isEmpty());
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(ink).name()));
    // Only the card reacts to a click or a key, so only it shows the hand and can be reached with
    // the Tab key.
    setCursor(card ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(card ? Qt::StrongFocus : Qt::NoFocus);
    setVisible(kind_ != Kind::hidden);
}

void UpdateRow::open() {
    const std::optional<UpdateStatus>& status = status_.status();
    // Mouse releases arrive in every kind, so the check is made here and not in the event
    // handlers. kind_ dates from the last refresh(), hence the separate test that a status is
    // still there to read the page from.
    if (kind_ != Kind::available || !status) {
        return;
    }
    // A page that cannot be opened shows nothing.
    messenger_.invokeMethod(host_channels::kUrlLauncher, host_channels::kUrlLauncherLaunch,
                            QVariantMap{{QStringLiteral("url"), status->page}}, this,
                            [](const engine::ChannelReply&) {});
}

void UpdateRow::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed, wherever the pointer is by then.
    // Dragging off the row before letting go therefore cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        open();
    }
}

void UpdateRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that the parent widgets can
    // handle them.
    QFrame::keyPressEvent(event);
}

AboutAppScreen::AboutAppScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("about_app")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("aboutAppScreen"));
    showLoading();
    // A failed read keeps the spinner; nothing is logged.
    const AppInfoService* service = &repositories_.appInfo();
    // The function that runs in the background holds only the service pointer and touches no
    // widget; the result is turned into widgets in the second function.
    BackgroundTask::run<AppInfo>(
        this, [service] { return service->load(); }, [this](const AppInfo& info) { show(info); },
        [](std::exception_ptr) {});
}

// Runs at most once, after a successful read. Until then rows() is empty and the copy button and
// the update row are null.
void AboutAppScreen::show(const AppInfo& info) {
    // Stored before the copy button exists, because its click handler dereferences info_ without a
    // check.
    info_ = info;
    const auto l10n = AppLocalizations::of(this);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };

    auto* header = new QFrame(holder());
    header->setProperty("card", true);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(20, 24, 20, 24);
    column->setSpacing(12);
    column->addWidget(new BrandBadge(AppIcon::checklist, 88, header), 0, Qt::AlignHCenter);
    column->addWidget(centredText(text("app_display_name"), "titleLarge", header));
    column->addWidget(centredText(text("app_purpose"), "bodyMedium", header));
    column->addWidget(testBuildChip(text("test_build"), header), 0, Qt::AlignHCenter);
    column->addWidget(centredText(text("closed_testing"), "bodySmall", header));
    list()->addWidget(header);

    const QPair<QString, QString> values[] = {{text("app_version"), info.appVersion},
                                              {text("build_number"), info.buildNumber},
                                              {text("platform"), info.platform},
                                              {text("build_mode"), info.buildMode}};
    for (const auto& [label, value] : values) {
        QFrame* row = pilotValueCard(label, value, holder());
        rows_.append(row);
        list()->addWidget(row);
        // The size is 1 just after the version card was added, so the update row lands directly
        // below it and is created once. It is not put into rows_, so rows() does not report it.
        if (rows_.size() == 1) {
            update_ = new UpdateRow(repositories_.updateStatus(), repositories_.messenger(), holder());
            list()->addWidget(update_);
        }
    }

    copy_ = pilotButton(text("copy_technical_info"), false, holder());
    copy_->setObjectName(QStringLiteral("copyTechnicalInfo"));
    connect(copy_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(info_->technicalInfo());
        SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("technical_info_copied")));
    });
    list()->addWidget(copy_);
    const std::pair<const char*, const char*> links[] = {{"open_diagnostics", "/settings/status"},
                                                         {"tester_info", "/settings/tester-info"},
                                                         {"send_feedback", "/settings/feedback"},
                                                         {"known_issues", "/settings/known-issues"}};
    for (const auto& [key, route] : links) {
        QPushButton* link = pilotButton(text(key), true, holder());
        const QString location = QString::fromLatin1(route);
        // The route is captured by value, since the loop variables are gone when the click comes.
        connect(link, &QPushButton::clicked, this, [this, location] { pushPilotRoute(this, location); });
        links_.append(link);
        list()->addWidget(link);
    }
    list()->addStretch(1);
    showList();
}

QList<QPair<QString, QString>> AboutAppScreen::rows() const {
    QList<QPair<QString, QString>> result;
    for (QFrame* row : rows_) {
        // The texts are read back from the cards themselves. This depends on pilotValueCard()
        // naming its labels this way; findChild() would return null for a changed name.
        result.append({row->findChild<QLabel*>(QStringLiteral("cardLabel"))->text(),
                       row->findChild<QLabel*>(QStringLiteral("cardValue"))->text()});
    }
    return result;
}

}  // namespace tobrin
