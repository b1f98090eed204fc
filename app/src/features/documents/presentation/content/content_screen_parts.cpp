/*
 * Gives the content screens their shared routes, navigation, failure messages and background
 * writes, and the list page they build on. The list page reads through load(), which numbers each
 * read so that only the newest result reaches showCards() or showNotFound(). reload() puts a
 * spinner up first, refresh() leaves the present cards until new ones are ready, and
 * changeThenReload() discards running reads, writes, and then reloads. Reading and writing happen
 * in background tasks, while widgets are built in the callbacks on the UI thread.
 */
#include "features/documents/presentation/content/content_screen_parts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/diagnostics/error_reporting.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

QString previewSuffix(bool fromPreview) {
    return fromPreview ? QStringLiteral("?from=preview") : QString();
}

// Document 7 gives "/documents/7/preview" or "/documents/7/edit". The id goes in as it stands,
// without percent-encoding.
QString documentFallbackRoute(const QString& documentId, bool fromPreview) {
    return QStringLiteral("/documents/") + documentId +
           (fromPreview ? QStringLiteral("/preview") : QStringLiteral("/edit"));
}

// An empty value is dropped just like a missing one. With path "/p", a = "x y" and b unset, the
// result is "/p?a=x%20y"; with no item left it is "/p" alone. `path` must not carry a query of its
// own, since the "?" is added without looking for one.
QString routeWithQuery(const QString& path, const QList<std::pair<QString, std::optional<QString>>>& items) {
    QStringList parts;
    for (const auto& [name, value] : items) {
        if (value && !value->isEmpty()) {
            parts << QString::fromUtf8(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                         QString::fromUtf8(QUrl::toPercentEncoding(*value));
        }
    }
    return parts.isEmpty() ? path : path + QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

void goTo(const QWidget* place, const QString& route) {
    if (Router* router = Router::of(place)) {
        router->go(route);
    }
}

void returnTo(const QWidget* place, const QString& route) {
    if (Router* router = Router::of(place)) {
        router->returnTo(route);
    }
}

void pushTo(const QWidget* place, const QString& route) {
    if (Router* router = Router::of(place)) {
        router->push(route);
    }
}

// The result is a text key, not the text itself, so it still has to go through showSnack() or the
// localizations.
QString reportSaveFailure(const AppRepositories& repositories, const std::exception_ptr& error,
                          const QString& action, const QString& fallbackKey, const QString& screen) {
    return ErrorReporting(&repositories.errorLogQueue(), AppRepositories::userFriendlyErrors())
        .reportSaveError(errorText(error), std::nullopt, action, fallbackKey, screen);
}

// For failures that are only logged: unlike reportSaveFailure() it returns no key, so the caller
// has nothing to show.
void logFailure(const AppRepositories& repositories, const std::exception_ptr& error, const QString& action,
                const QString& screen) {
    ErrorReporting(&repositories.errorLogQueue(), AppRepositories::userFriendlyErrors())
        .logError(errorText(error), std::nullopt, action, screen);
}

void showSnack(QWidget* place, const QString& key) {
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(place);
    SnackBarHost::show(place, l10n->text(key));
}

// With was = "crack" and now = "gap", a field still showing "crack" gets "gap", while one showing
// "wide crack" keeps its text and sets kept_. When was equals now, the flags are left alone. The
// flags only go from false to true, so one object gathers the result over all fields of a row, and
// a new pass needs a new object.
QString ElsewhereChanges::take(const QString& was, const QString& now, const QString& shown) {
    if (was == now) {
        return shown;
    }
    changed_ = true;
    if (shown != was) {
        kept_ = true;
        return shown;
    }
    return now;
}

QString ElsewhereChanges::noticeKey() const {
    if (!changed_) {
        return {};
    }
    // One kept field is enough to choose the "Kept" text, even when other fields took the stored
    // value.
    return kept_ ? QStringLiteral("editorChangedElsewhereKept") : QStringLiteral("editorChangedElsewhere");
}

QString announceElsewhere(QWidget* screen, const QString& key) {
    if (key.isEmpty()) {
        return {};
    }
    const QString text = AppLocalizations::of(screen)->text(key);
    if (screen->isVisible()) {
        SnackBarHost::show(screen, text);
    }
    // Returned even when no snack bar was shown, so the caller can hold on to the notice.
    return text;
}

void runChange(QWidget* screen, const AppRepositories& repositories, std::function<void()> change,
               const ChangeFailure& failure, std::function<void()> onDone, std::function<void()> onFailed) {
    // The failure handler runs after this function has returned, so it holds a copy of `failure`
    // and a pointer to the repositories, which must outlive the task.
    const AppRepositories* repos = &repositories;
    BackgroundTask::run(screen, std::move(change), std::move(onDone),
                        [screen, repos, failure, onFailed = std::move(onFailed)](std::exception_ptr error) {
                            showSnack(screen, reportSaveFailure(*repos, error, failure.action,
                                                                failure.fallbackKey, failure.screen));
                            // onFailed may be left out, and calling an empty std::function would
                            // throw.
                            if (onFailed) {
                                onFailed();
                            }
                        });
}

QVBoxLayout* startLoadingFrame(QWidget* screen, TobrinAppBar* appBar) {
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    // The indicator must stay the second item, after the app bar: DefectEditScreen::show() finds
    // it at index 1 when it swaps in the form.
    layout->addWidget(new BusyIndicator(36, screen), 1, Qt::AlignCenter);
    return layout;
}

QPushButton* addSaveBar(QWidget* screen, QVBoxLayout* layout, const AppLocalizations& l10n,
                        std::function<void()> onSave) {
    auto* bottom = new QWidget(screen);
    auto* bottomRow = new QVBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 16);
    auto* save = new QPushButton(
        appIconAsIcon(AppIcon::save, QColor::fromRgba(AppTheme::of(screen).scheme().onPrimary), 20),
        l10n.text(QStringLiteral("save")), bottom);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setProperty("variant", QStringLiteral("filled"));
    save->setFixedHeight(52);
    // `screen` is the context object of the connection, so onSave is no longer called once the
    // screen is destroyed.
    QObject::connect(save, &QPushButton::clicked, screen, std::move(onSave));
    bottomRow->addWidget(save);
    layout->addWidget(bottom);
    return save;
}

// Builds the frame but starts no read: loader() is pure virtual here and cannot be called before
// the derived page is constructed. The derived page has to start the first read with reload().
ContentListPage::ContentListPage(AppRepositories& repositories, QString documentId, bool fromPreview,
                                 const QString& titleKey, const QString& addKey, const QString& emptyKey,
                                 DocumentBlock block, const QString& routeSegment, const QString& photoKey,
                                 QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)),
      emptyKey_(emptyKey),
      routeSegment_(routeSegment),
      photoKey_(photoKey) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n_->text(titleKey), documentFallbackRoute(documentId_, fromPreview_), {},
                               true, true, this);
    layout->addWidget(appBar_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    layout->addWidget(new DocumentBlockNavBarLoader(*l10n_, repositories_.documents(), documentId_, block,
                                                    fromPreview_, this));
    // Kept as a dynamic property because the add button is created anew with each body;
    // showCards() reads the key back from here.
    setProperty("addKey", addKey);
    // Rows written here from elsewhere (a pull, a peer exchange) show at once.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { refresh(); });
}

QWidget* ContentListPage::body() const {
    return scroll_->widget();
}

// For document 7, segment "defects" and the preview this gives
// "/documents/7/defects/new?from=preview"; otherwise the query is left off.
QString ContentListPage::addRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QLatin1Char('/') + routeSegment_ +
           QStringLiteral("/new") + previewSuffix(fromPreview_);
}

QString ContentListPage::editRoute(const QString& itemId) const {
    return QStringLiteral("/documents/") + documentId_ + QLatin1Char('/') + routeSegment_ + QLatin1Char('/') +
           itemId + QStringLiteral("/edit") + previewSuffix(fromPreview_);
}

// Outside the preview "from" has no value, so routeWithQuery() leaves it out and only the item
// filter remains.
QString ContentListPage::photosRoute(const QString& itemId) const {
    return routeWithQuery(
        QStringLiteral("/documents/") + documentId_ + QStringLiteral("/photos"),
        {{photoKey_, itemId},
         {QStringLiteral("from"),
          fromPreview_ ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt}});
}

// The builder is made on the background thread and run later on the UI thread, when the page may
// be gone. It therefore holds the page through a QPointer and returns no cards if that is null.
// `ids` must be in the same order as the items `make` knows, because `make` receives only the
// index.
ContentListPage::CardBuilder ContentListPage::cardBuilder(QPointer<ContentListPage> self, QStringList ids,
                                                          CardFactory make) {
    return [self, ids, make](QWidget* parent) {
        QList<QWidget*> cards;
        if (!self) {
            return cards;
        }
        const int n = static_cast<int>(ids.size());
        for (int i = 0; i < n; ++i) {
            const QString itemId = ids[i];
            const QString edit = self->editRoute(itemId);
            const QString photos = self->photosRoute(itemId);
            // Wraps a route in a callback that checks the page again, since the tap comes long
            // after the card was built.
            const auto go = [self](const QString& route) {
                return [self, route] {
                    if (self) {
                        goTo(self, route);
                    }
                };
            };
            ContentCardActions actions;
            actions.onTap = go(edit);
            actions.onEdit = go(edit);
            actions.onPhotos = go(photos);
            actions.onMoveUp = [self, itemId] {
                if (self) {
                    self->move(itemId, -1);
                }
            };
            actions.onMoveDown = [self, itemId] {
                if (self) {
                    self->move(itemId, 1);
                }
            };
            actions.onDelete = [self, itemId] {
                if (self) {
                    self->remove(itemId);
                }
            };
            // With three items, index 0 can only move down, index 2 only up and index 1 both ways;
            // a single item can do neither.
            actions.canMoveUp = i > 0;
            actions.canMoveDown = i < n - 1;
            cards.append(make(*self->l10n_, i, actions, parent));
        }
        return cards;
    };
}

// add_ and empty_ point into the body, so they are reset before it goes; otherwise addButton() and
// emptyLabel() would return dangling pointers.
void ContentListPage::clearBody() {
    add_ = nullptr;
    empty_ = nullptr;
    // takeWidget() hands ownership back, so the old body has to be deleted here. deleteLater() is
    // used because this can run inside a click handler of one of its own cards, and deleting that
    // card at once would destroy the sender during its signal.
    if (QWidget* old = scroll_->takeWidget()) {
        old->setParent(nullptr);
        old->deleteLater();
    }
}

void ContentListPage::showSpinner() {
    clearBody();
    auto* box = new QWidget(scroll_);
    auto* column = new QVBoxLayout(box);
    column->addWidget(new BusyIndicator(36, box), 1, Qt::AlignCenter);
    scroll_->setWidget(box);
}

// isLoaded() turns false here and becomes true again only when showCards() has finished.
void ContentListPage::reload() {
    loaded_ = false;
    showSpinner();
    load([this](const CardBuilder& build) { showCards(build); });
}

void ContentListPage::refresh() {
    if (changing_) {
        return;  // the read after the change shows everything
    }
    load([this](const CardBuilder& build) {
        // The rebuild is passed as a function so that the old cards are still in place when
        // rebuildKeepingPlace() begins.
        rebuildKeepingPlace(this, scroll_, [&] { showCards(build); });
    });
}

void ContentListPage::load(std::function<void(const CardBuilder&)> show) {
    // Each read takes the next number. If read 4 is still running when read 5 starts, the result
    // of 4 no longer matches generation_ and is dropped, whichever finishes first.
    const int generation = ++generation_;
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    // loader() itself is called here on the UI thread; only the function it returns runs in the
    // task. Together with the copies above, this keeps the task from touching the page's members.
    std::function<CardBuilder()> read = loader();
    BackgroundTask::run<std::optional<CardBuilder>>(
        this,
        [repos, id, read]() -> std::optional<CardBuilder> {
            // The document is checked before its items, so a deleted document leads to the
            // not-found view and not to an empty list.
            if (!repos->documents().byId(id)) {
                return std::nullopt;
            }
            return read();
        },
        [this, generation, show = std::move(show)](std::optional<CardBuilder> ready) {
            if (generation != generation_) {
                return;
            }
            // Outdated reads are not counted, but a failed read is, in the error handler below.
            ++loads_;
            if (!ready) {
                showNotFound();
                return;
            }
            show(*ready);
        },
        [this, generation](std::exception_ptr error) {
            if (generation != generation_) {
                return;
            }
            ++loads_;
            // A list that cannot be read keeps what it shows; the failure is in the log.
            logFailure(repositories_, error, QStringLiteral("load"), objectName());
        });
}

void ContentListPage::changeThenReload(std::function<void()> change, const QString& action,
                                       const QString& screen) {
    loaded_ = false;
    // While this is set refresh() returns at once, so a revision signal raised during the write
    // starts no read of half-finished data.
    changing_ = true;
    ++generation_;  // a load still running is shown no more
    showSpinner();
    runChange(
        this, repositories_, std::move(change), {action, QStringLiteral("saveError"), screen},
        [this] {
            // Cleared on success and on failure alike; if it stayed set, refresh() would ignore
            // later changes for good.
            changing_ = false;
            reload();
        },
        [this] {
            changing_ = false;
            reload();
        });
}

void ContentListPage::showNotFound() {
    clearBody();
    notFound_ = true;
    scroll_->setWidget(notFoundView(*l10n_, QStringLiteral("document_not_found"),
                                    documentFallbackRoute(documentId_, fromPreview_), scroll_));
}

// Used for first loads and for refreshes, so it replaces whatever body is there: the spinner,
// older cards or the not-found view.
void ContentListPage::showCards(const CardBuilder& build) {
    clearBody();
    notFound_ = false;
    auto* box = new QWidget(scroll_);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    QPointer<ContentListPage> self(this);
    add_ = new AddItemButton(
        l10n_->text(property("addKey").toString()),
        [self] {
            if (self) {
                goTo(self, self->addRoute());
            }
        },
        box);
    column->addWidget(add_);
    // The cards become children of the new body and are deleted with it by the next clearBody().
    const QList<QWidget*> cards = build(box);
    if (cards.isEmpty()) {
        empty_ = new QLabel(l10n_->text(emptyKey_), box);
        empty_->setObjectName(QStringLiteral("emptyText"));
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setProperty("variantText", true);
        column->addWidget(empty_);
    }
    for (QWidget* card : cards) {
        column->addWidget(card);
    }
    // Takes up the spare height, so a short list stays at the top.
    column->addStretch(1);
    scroll_->setWidget(box);
    // Set last, so isLoaded() means that the add button and the cards or the empty text are in
    // place.
    loaded_ = true;
}

}  // namespace tobrin
