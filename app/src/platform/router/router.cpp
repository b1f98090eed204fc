/*
 * Turns locations into page widgets, keeps them in a stack of entries and shows the top one. A
 * navigation first resolves its location through the redirects and the route table, then finds or
 * builds the page, and ends in show, which makes it current and emits locationChanged. Hooks are
 * stored as dynamic properties on the page widgets, so they live as long as the page. Dropped
 * pages run their leave hook first and are deleted through the event loop, because the navigation
 * may have been started by a widget on one of them.
 */
#include "platform/router/router.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "tobrin/engine/error_hooks.h"

namespace tobrin {
namespace {

const char* const kRouterProperty = "tobrinRouter";
const char* const kBackHookProperty = "tobrinBackHook";
const char* const kShownAgainHookProperty = "tobrinShownAgainHook";
const char* const kLeaveHookProperty = "tobrinLeaveHook";

// Gives the hook a type of its own, so that a shared_ptr to it can be registered as a metatype and
// kept in a QVariant.
struct BackHookHolder {
    Router::BackHook hook;
};

struct PageHookHolder {
    std::function<void()> hook;
};

// Only declared here: the definitions use the holder in a QVariant, which needs the metatype
// declarations below, and those must stand outside the namespace.
void setPageHook(QWidget* page, const char* property, std::function<void()> hook);
std::function<void()> pageHook(const QWidget* page, const char* property);

}  // namespace

}  // namespace tobrin

Q_DECLARE_METATYPE(std::shared_ptr<tobrin::BackHookHolder>)
Q_DECLARE_METATYPE(std::shared_ptr<tobrin::PageHookHolder>)

namespace tobrin {
namespace {

// Replaces any earlier hook under the same property. Passing an empty function clears it, since
// pageHook then returns a function that tests false.
void setPageHook(QWidget* page, const char* property, std::function<void()> hook) {
    if (page == nullptr) {
        return;
    }
    auto holder = std::make_shared<PageHookHolder>();
    holder->hook = std::move(hook);
    page->setProperty(property, QVariant::fromValue(holder));
}

// Returns a copy, so a hook can be cleared or replaced on the page while the caller is still
// running it. `page` must not be null.
std::function<void()> pageHook(const QWidget* page, const char* property) {
    const auto holder = page->property(property).value<std::shared_ptr<PageHookHolder>>();
    return holder ? holder->hook : std::function<void()>();
}

}  // namespace

Router::Router(QList<RouteDefinition> routes, Redirect redirect, int redirectLimit, QObject* parent)
    : QObject(parent), routes_(std::move(routes)), redirect_(std::move(redirect)), redirectLimit_(redirectLimit) {
    view_ = new QStackedWidget();
    // Stored as a plain QObject pointer because of() reads it back as that type before casting to
    // Router.
    view_->setProperty(kRouterProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), view_);
    // Window context lets the shortcut work wherever the focus is in the window that holds the
    // view, not just inside the view.
    back->setContext(Qt::WindowShortcut);
    connect(back, &QShortcut::activated, this,
            [this] { engine::guardedCall(engine::ErrorSource::Zone, [this] { handleSystemBack(); }); });
    // Installed on the application because a mouse event goes to the child widget under the
    // pointer, so a filter on the view alone would not see it.
    qApp->installEventFilter(this);
}

Router::~Router() {
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
    // The pointer is null when a parent widget has already destroyed the view, and deleting null
    // does nothing.
    delete view_.data();
}

QWidget* Router::view() const { return view_; }

// Climbs from the widget through its parents to the nearest view that carries the router property,
// so with nested routers the innermost one answers.
Router* Router::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kRouterProperty);
        if (value.isValid()) {
            return qobject_cast<Router*>(value.value<QObject*>());
        }
    }
    return nullptr;
}

// Compares segment by segment, with no prefix matches: "/documents/:id" takes "/documents/7" and
// gives id = "7", but refuses "/documents/7/defects" because the counts differ. Literal parts are
// compared with the decoded segments, case-sensitively.
std::optional<QHash<QString, QString>> Router::match(const QString& pattern, const RouteLocation& location) const {
    if (location.hasEmptySegment()) {
        return std::nullopt;
    }
    // Splitting the empty rest of "/" would give one empty part, which could not match the empty
    // segment list that parse gives for "/".
    const QStringList parts = pattern == QLatin1String("/") ? QStringList() : pattern.mid(1).split(QLatin1Char('/'));
    const QStringList& segments = location.segments();
    if (parts.size() != segments.size()) {
        return std::nullopt;
    }
    QHash<QString, QString> parameters;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].startsWith(QLatin1Char(':'))) {
            if (segments[i].isEmpty()) {
                return std::nullopt;
            }
            parameters.insert(parts[i].mid(1), segments[i]);
        } else if (parts[i] != segments[i]) {
            return std::nullopt;
        }
    }
    return parameters;
}

// Follows redirects until a route with a page is reached or an error ends the search. It leaves
// the stack alone, so it can be called just to see where a location leads. `extra` is carried
// unchanged through each redirect.
Router::Resolution Router::resolve(const QString& location, const QVariant& extra) const {
    Resolution result;
    QString current = location.isEmpty() ? QStringLiteral("/") : location;
    int redirects = 0;
    // Records the target before checking the limit, so the error text also shows the redirect that
    // went over it. With a limit of 5 the fifth redirect is still followed and the sixth fails.
    auto redirectTo = [&](const QString& target) {
        ++redirects;
        result.redirects.append(target);
        current = target;
        return redirects <= redirectLimit_;
    };
    for (;;) {
        RouteState state;
        state.location = current;
        state.parsed = RouteLocation::parse(current);
        state.extra = extra;
        if (redirect_) {
            const std::optional<QString> target = redirect_(state);
            // An answer equal to the current location means proceed; following it would repeat the
            // same step until the limit is reached.
            if (target && *target != current) {
                if (!redirectTo(*target)) {
                    result.error = QStringLiteral("Too many redirects: %1").arg(result.redirects.join(QStringLiteral(" -> ")));
                    result.state = state;
                    return result;
                }
                continue;
            }
        }
        int index = -1;
        // The first matching row wins, so a literal pattern such as "/documents/new" has to stand
        // before "/documents/:id" in the table.
        for (int i = 0; i < routes_.size(); ++i) {
            if (auto parameters = match(routes_[i].pattern, state.parsed)) {
                index = i;
                state.pathParameters = *parameters;
                break;
            }
        }
        if (index < 0) {
            result.state = state;
            result.error = QStringLiteral("No route for the location %1").arg(current);
            return result;
        }
        if (!routes_[index].redirectTo.isEmpty()) {
            if (!redirectTo(routes_[index].redirectTo)) {
                result.state = state;
                result.error = QStringLiteral("Too many redirects: %1").arg(result.redirects.join(QStringLiteral(" -> ")));
                return result;
            }
            // Starts over with the new location, so the target of a fixed redirect passes through
            // the global redirect as well.
            continue;
        }
        result.ok = true;
        result.routeIndex = index;
        result.state = state;
        return result;
    }
}

// Leaves the page null for a resolved location, so that go can look for a page to keep before
// anything is built. A failed resolution gets its error page at once.
Router::Entry Router::build(const Resolution& resolution) {
    Entry entry;
    entry.location = resolution.state.location;
    entry.extra = resolution.state.extra;
    if (!resolution.ok) {
        // The prefix cannot clash with a real identity, which begins with a route index.
        entry.identity = QStringLiteral("error|") + resolution.state.location;
        entry.page = errorPage(resolution.error);
        return entry;
    }
    entry.identity = identityOf(resolution);
    return entry;
}

// The index keeps routes with equal keys apart: key "7" on route 2 gives "2|7", on route 3 "3|7".
// Needs a successful resolution, since the index is -1 otherwise.
QString Router::identityOf(const Resolution& resolution) const {
    const RouteDefinition& route = routes_[resolution.routeIndex];
    const QString key = route.identityKey ? route.identityKey(resolution.state) : resolution.state.location;
    return QString::number(resolution.routeIndex) + QLatin1Char('|') + key;
}

// Needs a successful resolution. A builder that returns null or throws is answered with an error
// page, so callers can put the result into the view without a null check.
QWidget* Router::buildPage(const Resolution& resolution) {
    // A screen that fails while it is built is reported like any failure in the view tree and the
    // error page takes its place.
    try {
        if (QWidget* page = routes_[resolution.routeIndex].builder(resolution.state)) {
            return page;
        }
        return errorPage(QStringLiteral("No page for the location %1").arg(resolution.state.location));
    } catch (...) {
        const QString text = engine::describeException(std::current_exception());
        engine::reportUncaught(engine::ErrorSource::Framework, text);
        return errorPage(text);
    }
}

void Router::go(const QString& location, const QVariant& extra) {
    const Resolution resolution = resolve(location, extra);
    Entry entry = build(resolution);
    // A page of the same identity already on the stack stays, and is shown again.
    for (const Entry& existing : stack_) {
        if (existing.identity == entry.identity && existing.page != nullptr && resolution.ok) {
            entry.page = existing.page;
            break;
        }
    }
    const bool kept = entry.page != nullptr;
    // A copy, because the leave hooks and the builder called below run page code, and the loops
    // over the old entries must not depend on stack_ meanwhile.
    const QList<Entry> dropped = stack_;
    for (const Entry& existing : dropped) {
        if (existing.page != nullptr && existing.page != entry.page) {
            leave(existing.page);
        }
    }
    if (!kept) {
        entry.page = buildPage(resolution);
    }
    // The old pages go only after the new one is built. deleteLater keeps them alive until control
    // returns to the event loop, as this call may come from a button on one of them.
    for (const Entry& existing : dropped) {
        if (existing.page != nullptr && existing.page != entry.page) {
            view_->removeWidget(existing.page);
            existing.page->deleteLater();
        }
    }
    stack_.clear();
    stack_.append(entry);
    // Has to come before show, because showAgain may put a fresh widget in place of the kept one.
    if (kept) {
        showAgain();
    }
    show();
}

void Router::reload() {
    if (stack_.isEmpty()) {
        return;
    }
    // Copied, because the entry it comes from is cleared before go uses it.
    const QString location = stack_.last().location;
    for (const Entry& existing : stack_) {
        if (existing.page != nullptr) {
            leave(existing.page);
        }
    }
    for (const Entry& existing : stack_) {
        if (existing.page != nullptr) {
            view_->removeWidget(existing.page);
            existing.page->deleteLater();
        }
    }
    // With the stack empty, go finds no page of the same identity and has to build a new one.
    stack_.clear();
    go(location);
}

void Router::rebuildPages(const std::function<bool(const QWidget* page)>& keep) {
    const QWidget* shown = currentPage();
    // Holds references into stack_ while `keep`, leave hooks and builders run, so none of these
    // may navigate.
    for (Entry& entry : stack_) {
        if (entry.page == nullptr || keep(entry.page)) {
            continue;
        }
        leave(entry.page);
        const Resolution resolution = resolve(entry.location, entry.extra);
        QWidget* fresh = resolution.ok ? buildPage(resolution) : errorPage(resolution.error);
        QWidget* old = entry.page;
        const int index = view_->indexOf(old);
        if (index >= 0) {
            // Takes the old page's index before the old page is removed, so the order inside the
            // view is kept. A page not in the view is just replaced in its entry, and show adds it
            // when it becomes the top.
            view_->insertWidget(index, fresh);
            view_->removeWidget(old);
        }
        old->deleteLater();
        entry.page = fresh;
    }
    // Only a replaced top page has to be made current again. When just covered pages were rebuilt,
    // the visible one stays and no signal is emitted.
    if (currentPage() != shown) {
        show();
    }
}

// Does not look for a page of the same identity, so pushing one location twice gives two entries.
// The covered page stays alive and its leave hook does not run.
void Router::push(const QString& location, const QVariant& extra) {
    const Resolution resolution = resolve(location, extra);
    Entry entry = build(resolution);
    if (entry.page == nullptr) {
        entry.page = buildPage(resolution);
    }
    stack_.append(entry);
    show();
}

// Does nothing with a single entry, so the last page is never popped. The dropped page is left
// before the revealed one is refreshed, which lets the latter read what the leave hook wrote.
void Router::pop() {
    if (!canPop()) {
        return;
    }
    dropTop();
    showAgain();
    show();
}

// Needs a non-empty stack. The entry is taken off before its leave hook runs, so the hook already
// sees the stack without it.
void Router::dropTop() {
    const Entry top = stack_.takeLast();
    if (top.page != nullptr) {
        leave(top.page);
        view_->removeWidget(top.page);
        top.page->deleteLater();
    }
}

void Router::returnTo(const QString& location, const QVariant& extra) {
    const Resolution resolution = resolve(location, extra);
    if (resolution.ok) {
        const QString identity = identityOf(resolution);
        // Starts below the top and takes the nearest match. The index is signed, so a stack of
        // none or one starts below zero and skips the loop.
        for (qsizetype below = stack_.size() - 2; below >= 0; --below) {
            if (stack_.at(below).identity != identity || stack_.at(below).page == nullptr) {
                continue;
            }
            // With four entries and the match at index 1, this drops two pages and leaves the
            // match on top of a stack of two.
            while (stack_.size() > below + 1) {
                dropTop();
            }
            showAgain();
            show();
            return;
        }
    }
    go(location, extra);
}

// Refreshes the top page but does not make it current, so callers follow it with show. Entries
// whose page is gone are removed first, as the last one might otherwise have no page to refresh.
void Router::showAgain() {
    stack_.erase(
        std::remove_if(stack_.begin(), stack_.end(), [](const Entry& e) { return e.page == nullptr; }),
        stack_.end());
    if (stack_.isEmpty()) {
        return;
    }
    Entry& entry = stack_.last();
    if (runShownAgainHook(entry.page)) {
        return;
    }
    // Resolves again, so the redirect can now decide differently, for instance by sending the
    // rebuilt page elsewhere. The entry itself keeps its location and identity.
    const Resolution resolution = resolve(entry.location, entry.extra);
    QWidget* fresh = resolution.ok ? buildPage(resolution) : errorPage(resolution.error);
    QWidget* old = entry.page;
    const int index = view_->indexOf(old);
    if (index >= 0) {
        view_->insertWidget(index, fresh);
        view_->removeWidget(old);
    }
    old->deleteLater();
    entry.page = fresh;
}

// `hook` is a copy, so clearing the property does not destroy the function about to be called.
void Router::leave(QWidget* page) {
    if (const std::function<void()> hook = pageHook(page, kLeaveHookProperty)) {
        // Only once: a page dropped by a go that it started itself is not left twice.
        setPageHook(page, kLeaveHookProperty, {});
        engine::guardedCall(engine::ErrorSource::Zone, hook);
    }
}

// A back hook that returns false lets the pop go ahead. The result is false only when no hook
// handled the request and there was nothing to pop.
bool Router::handleSystemBack() {
    if (QWidget* page = currentPage()) {
        // This local shared_ptr keeps the hook alive during the call, even if the hook sets
        // another one on its page.
        const auto holder = page->property(kBackHookProperty).value<std::shared_ptr<BackHookHolder>>();
        if (holder && holder->hook && holder->hook()) {
            return true;
        }
    }
    if (canPop()) {
        pop();
        return true;
    }
    return false;
}

void Router::setBackHook(QWidget* page, BackHook hook) {
    if (page == nullptr) {
        return;
    }
    auto holder = std::make_shared<BackHookHolder>();
    holder->hook = std::move(hook);
    page->setProperty(kBackHookProperty, QVariant::fromValue(holder));
}

void Router::setShownAgainHook(QWidget* page, std::function<void()> hook) {
    setPageHook(page, kShownAgainHookProperty, std::move(hook));
}

// True means a hook was there and was called, not that it succeeded; showAgain then leaves the
// page as it is.
bool Router::runShownAgainHook(QWidget* widget) {
    if (widget == nullptr) {
        return false;
    }
    const std::function<void()> hook = pageHook(widget, kShownAgainHookProperty);
    if (!hook) {
        return false;
    }
    engine::guardedCall(engine::ErrorSource::Zone, hook);
    return true;
}

void Router::setLeaveHook(QWidget* page, std::function<void()> hook) {
    setPageHook(page, kLeaveHookProperty, std::move(hook));
}

// The location after redirects: if "/" redirects to "/home", this gives "/home".
QString Router::currentLocation() const { return stack_.isEmpty() ? QString() : stack_.last().location; }

QWidget* Router::currentPage() const { return stack_.isEmpty() ? nullptr : stack_.last().page.data(); }

void Router::show() {
    // Drop entries whose page was destroyed from outside.
    stack_.erase(std::remove_if(stack_.begin(), stack_.end(), [](const Entry& e) { return e.page == nullptr; }),
                 stack_.end());
    if (stack_.isEmpty()) {
        return;
    }
    QWidget* top = stack_.last().page;
    QWidget* covered = view_->currentWidget();
    QWidget* focused = QApplication::focusWidget();
    // Has to happen before the current widget changes, since hiding the covered page takes the
    // focus away from it. A page already dropped has no entry left, so nothing is stored for it.
    if (covered != nullptr && covered != top && focused != nullptr && covered->isAncestorOf(focused)) {
        for (Entry& entry : stack_) {
            if (entry.page == covered) {
                entry.focus = focused;
            }
        }
    }
    // A new page joins the view, and gets its parent, here on its first showing; pages replaced in
    // place are already in it.
    if (view_->indexOf(top) < 0) {
        view_->addWidget(top);
    }
    view_->setCurrentWidget(top);
    // A page shown again gives the focus back to where it was (else the stack hands it to whatever comes
    // first on the page, such as the first entry of a side navigation).
    const QPointer<QWidget> before = std::exchange(stack_.last().focus, nullptr);
    // Checked after the switch, because a widget on a hidden page is not visible. The ancestor
    // test rejects a focus widget of an old page that was rebuilt and still awaits deletion.
    if (before != nullptr && top->isAncestorOf(before) && before->isVisible() && before->isEnabled()) {
        before->setFocus(Qt::OtherFocusReason);
    }
    emit locationChanged(stack_.last().location);
}

// Returns a page without a parent; the view takes ownership when it is added or inserted.
QWidget* Router::errorPage(const QString& error) {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("pageNotFound"));
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(QStringLiteral("Page Not Found"), page);
    title->setObjectName(QStringLiteral("pageNotFoundTitle"));
    QFont font = title->font();
    // Scales from the label's own font, so a 10 point font gives a 14 point title.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    auto* text = new QLabel(error.isEmpty() ? QStringLiteral("page not found") : error, page);
    text->setObjectName(QStringLiteral("pageNotFoundText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* home = new QPushButton(QStringLiteral("Home"), page);
    home->setObjectName(QStringLiteral("pageNotFoundHome"));
    connect(home, &QPushButton::clicked, this, [this] {
        // Leave the click handler before the page that holds the button is replaced.
        QMetaObject::invokeMethod(this, [this] { go(QStringLiteral("/")); }, Qt::QueuedConnection);
    });
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(home, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

// Sees the events of the whole application, so the cheap type test comes first; it also makes the
// cast to QMouseEvent valid.
bool Router::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && view_ != nullptr) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Null for the window object that gets the event before its widgets do, so one click is
        // not handled twice.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (mouse->button() == Qt::BackButton && widget != nullptr &&
            (widget == view_ || view_->isAncestorOf(widget))) {
            engine::guardedCall(engine::ErrorSource::Zone, [this] { handleSystemBack(); });
            // Consumes the release even when there was nothing to pop, so the widget under the
            // pointer does not act on it too.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tobrin
