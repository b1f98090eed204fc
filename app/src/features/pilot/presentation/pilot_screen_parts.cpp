/*
 * Provides the page frame, cards and buttons these screens are built from, and the chain that
 * writes a file in the background and then offers it for sharing. A page switches between three
 * bodies in a stack, and its subclasses fill the list body with entries made under holder().
 * exportJsonReport() wraps writeThenShare() and adds the messages on screen, with
 * tellWhereWritten() as the way out when nothing showed the file. Their callbacks can run after
 * the screen is gone, so the screen is held in a QPointer and tested before use.
 */
#include "features/pilot/presentation/pilot_screen_parts.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/background_task.h"
#include "platform/future_watch.h"
#include "platform/host/host_files.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/snack_bar_host.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace {
constexpr int kMaxContentWidth = 760;
}  // namespace

PilotPage::PilotPage(const QString& title, bool showBack, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    appBar_ = new TobrinAppBar(title, QStringLiteral("/dashboard"), {}, showBack, true, this);
    column->addWidget(appBar_);
    pages_ = new QStackedWidget(this);
    column->addWidget(pages_, 1);

    // The order in which the bodies are added fixes their indexes, which the show methods use as
    // plain numbers: 0 is the spinner, 1 the message and 2 the list.
    auto* loading = new QWidget(pages_);
    (new QVBoxLayout(loading))->addWidget(new BusyIndicator(36, loading), 1, Qt::AlignCenter);
    pages_->addWidget(loading);

    auto* messagePage = new QWidget(pages_);
    message_ = new QLabel(messagePage);
    message_->setObjectName(QStringLiteral("pilotPageMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    auto* messageColumn = new QVBoxLayout(messagePage);
    messageColumn->setContentsMargins(24, 24, 24, 24);
    messageColumn->addWidget(message_, 1, Qt::AlignCenter);
    pages_->addWidget(messagePage);

    const auto [scroll, holder] = centredScrollColumn(
        pages_, {.maxWidth = kMaxContentWidth, .margins = {16, 8, 16, 16}, .scrollTakesFocus = true});
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(10);
    pages_->addWidget(scroll);
    // Matches the initial value of body_, so a page that is filled in its constructor needs no
    // showList().
    pages_->setCurrentIndex(2);
}

QWidget* PilotPage::holder() const {
    return list_->parentWidget();
}

// Each of the three show methods sets body_ together with the stack index; changing one alone
// would make body() name a page that is not on screen.
void PilotPage::showLoading() {
    body_ = Body::loading;
    pages_->setCurrentIndex(0);
}

void PilotPage::showMessage(const QString& text) {
    body_ = Body::message;
    message_->setText(text);
    pages_->setCurrentIndex(1);
}

void PilotPage::showList() {
    body_ = Body::list;
    pages_->setCurrentIndex(2);
}

void PilotPage::clearList() {
    // takeAt() gives null once the layout is empty, which ends the loop. A taken item no longer
    // belongs to the layout and is deleted here; a stretch has no widget, so only its item goes.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() waits for the event loop, so an entry can be removed while one of its
            // own signals is still being handled. Hiding it first keeps it from showing among the
            // new entries until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

PilotInfoCard::PilotInfoCard(AppIcon icon, QRgb color, const QString& title, const QString& subtitle,
                             std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), onTap_(std::move(onTap)) {
    setProperty("card", true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    icon_ = new AppIconView(icon, 24, this);
    icon_->setGlyphColor(color);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    title_ = new QLabel(title, this);
    title_->setWordWrap(true);
    title_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    texts->addWidget(title_);
    if (!subtitle.isEmpty()) {
        subtitle_ = new QLabel(subtitle, this);
        subtitle_->setWordWrap(true);
        subtitle_->setProperty("variantText", true);
        texts->addWidget(subtitle_);
    }
    row->addLayout(texts, 1);
    // Without an action the card takes no focus, so the Tab key passes over cards that only
    // inform.
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title);
    }
}

void PilotInfoCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // The release must be of the left button and inside the card: pressing, dragging off the card
    // and letting go there does nothing.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onTap_();
    }
}

void PilotInfoCard::keyPressEvent(QKeyEvent* event) {
    if (onTap_ &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        onTap_();
        // A key that triggered the action ends here. Other keys go on to the base class, which
        // leaves them to the parent, so scrolling by keyboard still works while a card has the
        // focus.
        return;
    }
    QFrame::keyPressEvent(event);
}

QFrame* pilotValueCard(const QString& label, const QString& value, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto* name = new QLabel(label, card);
    name->setObjectName(QStringLiteral("cardLabel"));
    name->setWordWrap(true);
    name->setProperty("textStyle", QStringLiteral("bodyLarge"));
    auto* shown = new QLabel(value, card);
    shown->setObjectName(QStringLiteral("cardValue"));
    shown->setProperty("textStyle", QStringLiteral("titleMedium"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label takes the spare width and wraps within it, while the value keeps the width of its
    // text.
    row->addWidget(name, 1);
    row->addWidget(shown);
    return card;
}

QPushButton* pilotButton(AppIcon icon, const QString& text, bool outlined, QWidget* parent) {
    QPushButton* button = pilotButton(text, outlined, parent);
    const AppTheme& theme = AppTheme::of(parent);
    // The glyph colour follows the variant, primary when outlined and onPrimary when filled, and
    // is read from the theme once, as the button is made.
    button->setIcon(appIconAsIcon(
        icon, QColor::fromRgba(outlined ? theme.scheme().primary : theme.scheme().onPrimary), 20));
    button->setIconSize(QSize(20, 20));
    return button;
}

QPushButton* pilotButton(const QString& text, bool outlined, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    if (outlined) {
        button->setProperty("variant", QStringLiteral("outlined"));
    }
    return button;
}

// Chains two steps: the write yields a path, and its callback calls onWritten and starts the
// share, whose answer leads to onNotShown and onDone. A failure of either step goes to onError in
// place of onDone. onWritten is called without a test and must not be empty, while onNotShown and
// onDone may be.
void writeThenShare(engine::Messenger& messenger, std::function<QString()> write, const QString& mimeType,
                    const QString& text, std::function<void(const QString& path)> onWritten,
                    std::function<void()> onDone, std::function<void(std::exception_ptr)> onError,
                    std::function<void(const QString& path)> onNotShown) {
    engine::Messenger* host = &messenger;
    // The messenger, not a screen, is the context of both steps, so closing the screen does not
    // cut the chain short. The messenger itself has to outlive the work.
    BackgroundTask::run<QString>(
        host, std::move(write),
        [host, mimeType, text, onWritten, onDone, onError, onNotShown](const QString& path) {
            // Comes before the share is started, so the caller learns that the file exists even if
            // sharing it then fails.
            onWritten(path);
            whenFinished<bool>(
                host, shareFileShownByHost(*host, path, mimeType, text),
                [onDone, onNotShown, path](bool shown) {
                    if (!shown && onNotShown) {
                        onNotShown(path);
                    }
                    if (onDone) {
                        onDone();
                    }
                },
                onError);
        },
        onError);
}

void tellWhereWritten(QWidget* place, engine::Messenger& messenger, const QString& message,
                      const QString& path) {
    // Null when the screen went away during the export; there is then no place left to show the
    // message on.
    if (place == nullptr) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(place);
    // For /a/b/report.json this is /a/b: the message names the whole file path, while the action
    // opens the folder.
    const QString folder = QFileInfo(path).absolutePath();
    const QString where = l10n->text(QStringLiteral("file_written_at"))
                              .replace(QStringLiteral("{path}"),
                                       QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    engine::Messenger* host = &messenger;
    const QPointer<QWidget> self(place);
    const QString failed = l10n->text(QStringLiteral("folder_open_failed"))
                               .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(folder));
    SnackBarHost::show(place, message + QStringLiteral(". ") + where, l10n->text(QStringLiteral("open_folder")),
                       [host, self, folder, failed] {
                           host->invokeMethod(
                               host_channels::kUrlLauncher, host_channels::kUrlLauncherLaunch,
                               QVariantMap{{QStringLiteral("url"), QUrl::fromLocalFile(folder).toString()}},
                               self.data(), [self, failed](const engine::ChannelReply& reply) {
                                   // A reply that succeeded but holds false also counts as a
                                   // folder that did not open. The place is tested again because
                                   // the reply can come after it was closed.
                                   if (self != nullptr && !(reply.ok() && reply.value.toBool())) {
                                       SnackBarHost::show(self, failed);
                                   }
                               });
                       });
}

void exportJsonReport(QWidget* screen, engine::Messenger& messenger, std::function<QString()> write,
                      const QString& message, std::function<void()> onEnd, std::function<void()> onWritten) {
    const QPointer<QWidget> place(screen);
    writeThenShare(
        messenger, std::move(write), QStringLiteral("application/json"), message,
        [place, message, onWritten](const QString&) {
            // The message needs the screen, but onWritten does not depend on it: the file is
            // written either way.
            if (place != nullptr) {
                SnackBarHost::show(place, message);
            }
            if (onWritten) {
                onWritten();
            }
        },
        onEnd,
        [onEnd](std::exception_ptr error) {
            // Has to run before the rethrow, which leaves the callback; a caller that ends its
            // busy state in onEnd would otherwise stay busy after a failure.
            if (onEnd) {
                onEnd();
            }
            std::rethrow_exception(error);
        },
        [place, host = &messenger, message](const QString& path) { tellWhereWritten(place, *host, message, path); });
}

void pushPilotRoute(const QWidget* from, const QString& location) {
    // Does nothing when no router is found for the widget.
    if (Router* router = Router::of(from)) {
        router->push(location);
    }
}

}  // namespace tobrin
