/*
 * Asks the user a question and blocks until it is settled. A question is first packed into a
 * request and offered to the installed responder; what it answers is converted and returned
 * without a widget, and only an empty reply leads on to a MessageDialog or Qt's file dialog.
 * MessageDialog runs a nested event loop that finish() ends with a button index; callers put their
 * controls above the button row before run() and read them after it. Open dialogs form a stack
 * whose last entry governs shortcuts and focus. The mutex guards the responder alone; the widgets
 * belong to the UI thread.
 */
#include "platform/dialogs/dialogs.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableView>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

// The installed responder with the lock that covers it. Both setResponder() and respond() reach it
// through slot(), and neither may call the responder while holding the mutex.
struct ResponderSlot {
    std::mutex mutex;
    Dialogs::Responder responder;
};

// A function-local static, built on first use, so it does not depend on the order in which globals
// are initialised.
ResponderSlot& slot() {
    static ResponderSlot instance;
    return instance;
}

// A dialog of the theme, as a modal card over a scrim on the window of `parent`: the card (surface,
// radius 20, centred, sized to its content) holds the title in titleLarge, the message in bodyMedium
// and the actions as text buttons at the trailing end (the last one is the default and has the focus);
// the action at `filledIndex` is a filled button, on the error colour when `destructive`.
// Tab stays inside the card; Esc, a press on the scrim or the window going away close it without a
// choice. The window's own shortcuts wait while it is open.
class MessageDialog : public QWidget {
  public:
    // `filledIndex` of -1 matches no button, so all of them stay text buttons and `destructive`
    // has no effect. The dialog becomes a child of the host window, not of `parent` itself, so
    // that it can cover the whole window.
    MessageDialog(QWidget* parent, const QString& title, const QString& message, const QStringList& actions,
                  int filledIndex, bool destructive = false)
        : QWidget(hostWindow(parent)) {
        setObjectName(QStringLiteral("dialogScrim"));
        // Qt paints no background of its own here: paintEvent() lays a translucent scrim, and the
        // window has to show through it.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        card_ = new QWidget(this);
        card_->setObjectName(QStringLiteral("dialogCard"));
        card_->setAccessibleName(title);
        const AppTheme& theme = AppTheme::of(parentWidget());
        auto* column = new QVBoxLayout(card_);
        column->setContentsMargins(24, 24, 24, 16);
        column->setSpacing(16);
        // An empty title or message gets no label, so no blank line and no extra 16 px of spacing
        // appears in the column.
        if (!title.isEmpty()) {
            auto* titleLabel = new QLabel(title, card_);
            titleLabel->setObjectName(QStringLiteral("dialogTitle"));
            titleLabel->setProperty("textStyle", QStringLiteral("titleLarge"));
            titleLabel->setWordWrap(true);
            column->addWidget(titleLabel);
        }
        if (!message.isEmpty()) {
            auto* body = new QLabel(message, card_);
            body->setObjectName(QStringLiteral("dialogMessage"));
            body->setProperty("textStyle", QStringLiteral("bodyMedium"));
            body->setWordWrap(true);
            column->addWidget(body);
        }
        // Callers insert their controls at `count() - 1`, which relies on the button row staying
        // the last item. With a title and a message the column holds three items, so a control
        // inserted at index 2 lands between the message and the buttons.
        content_ = column;
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addStretch(1);
        for (int i = 0; i < actions.size(); ++i) {
            auto* button = new QPushButton(actions.at(i), card_);
            button->setProperty("variant",
                                i == filledIndex ? QStringLiteral("filled") : QStringLiteral("text"));
            if (i == filledIndex && destructive) {
                button->setStyleSheet(
                    QStringLiteral("QPushButton { background: %1; color: %2; }")
                        .arg(cssColor(theme.scheme().error), cssColor(theme.scheme().onError)));
            }
            // The button's position in `actions` is the answer that run() returns, so reordering
            // the labels changes what callers read.
            connect(button, &QPushButton::clicked, this, [this, i] { finish(i); });
            row->addWidget(button);
            buttons_.append(button);
        }
        column->addLayout(row);
        parentWidget()->installEventFilter(this);
        // The parent's filter only reports the window's own events. The shortcut and focus
        // handling needs events of widgets outside this dialog too, hence a second filter on the
        // whole application.
        qApp->installEventFilter(this);
        // Appended last, so a dialog opened from another dialog becomes the top one and the
        // earlier one stops handling shortcuts and focus until this one is destroyed.
        openDialogs().append(this);
    }

    ~MessageDialog() override {
        openDialogs().removeAll(this);
        // The application object may already be gone when the dialog is destroyed late.
        if (qApp != nullptr) {
            qApp->removeEventFilter(this);
        }
    }

    QVBoxLayout* content() const { return content_; }
    QWidget* card() const { return card_; }
    // Null for an index outside the buttons, since QList::value() falls back to a default value;
    // callers test the pointer before using it.
    QPushButton* action(int index) const { return buttons_.value(index); }

    // The index of the pressed action, or none when closed otherwise.
    std::optional<int> run() {
        // Whatever had the focus may be deleted while the nested loop runs, so it is held in a
        // QPointer and gets the focus back only if it still exists.
        QPointer<QWidget> before = QApplication::focusWidget();
        place();
        show();
        raise();
        if (!buttons_.isEmpty()) {
            // The last action takes the focus. A caller that wants its input field focused instead
            // has to do so after this point, from inside the loop.
            buttons_.last()->setFocus(Qt::OtherFocusReason);
        }
        QEventLoop loop;
        loop_ = &loop;
        QPointer<MessageDialog> self(this);
        loop.exec(QEventLoop::DialogExec);
        if (self == nullptr) {
            return std::nullopt;
        }
        // `loop` is a local of this method. Clearing the pointer keeps a later finish() from
        // calling into a loop that no longer exists.
        loop_ = nullptr;
        hide();
        if (before != nullptr) {
            before->setFocus(Qt::OtherFocusReason);
        }
        return answer_;
    }

    // Stores the answer and asks the loop to exit; run() picks it up once the loop has returned.
    // None stands for closing without a choice. Outside run() there is no loop, and only the
    // answer is stored.
    void finish(std::optional<int> answer) {
        answer_ = answer;
        if (loop_ != nullptr) {
            loop_->exit();
        }
    }

    // Every live dialog in the order of creation, the newest last. Constructor and destructor keep
    // the list, so an entry stays in it for a moment after run() has hidden its dialog.
    static QList<MessageDialog*>& openDialogs() {
        static QList<MessageDialog*> dialogs;
        return dialogs;
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        const AppTheme& theme = AppTheme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor scrim = QColor::fromRgba(theme.scheme().scrim);
        scrim.setAlphaF(0.32f);
        painter.fillRect(rect(), scrim);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(theme.scheme().surface));
        // The dialog paints the card's rounded surface itself, at the geometry place() has set.
        // That is why place() ends with update(): moving the card alone must also redraw its
        // background.
        painter.drawRoundedRect(QRectF(card_->geometry()), kRadius, kRadius);
    }

    // The dialog takes no focus of its own. A key arrives here when the focused control on the
    // card ignores it and Qt passes it up through the parents.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            finish(std::nullopt);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // The base handler is deliberately not called: it would ignore the event, and Qt would
        // then pass the press on to the window behind. A press on the card's empty area is
        // swallowed without closing anything.
        if (!card_->geometry().contains(event->position().toPoint())) {
            finish(std::nullopt);
        }
    }

    // Tab and Shift+Tab go round the card's controls only.
    bool focusNextPrevChild(bool next) override {
        // QWidget hands a Tab press up from child to parent, so it reaches this override from any
        // control on the card. The stops are gathered afresh each time because controls can be
        // enabled or disabled while the dialog is open.
        QList<QWidget*> stops;
        for (QWidget* w : card_->findChildren<QWidget*>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                stops.append(w);
            }
        }
        if (stops.isEmpty()) {
            // Claims the move even with nowhere to go, so that Tab does not search the window
            // behind.
            return true;
        }
        // In the order of the tab chain.
        QList<QWidget*> ordered;
        // findChildren() lists widgets by parentage, not in tab order, so the window's focus chain
        // is walked from one stop until all stops are collected or the walk comes back to its
        // start. Widgets of the window behind are in the same chain and are skipped.
        QWidget* w = stops.first();
        do {
            if (stops.contains(w)) {
                ordered.append(w);
            }
            w = w->nextInFocusChain();
        } while (w != nullptr && w != stops.first() && ordered.size() < stops.size());
        const int at = static_cast<int>(ordered.indexOf(QApplication::focusWidget()));
        const int count = static_cast<int>(ordered.size());
        // Stepping back adds `count - 1` instead of subtracting 1, which keeps the remainder from
        // going negative. With three stops, back from 0 gives (0 + 2) % 3 = 2 and forward from 2
        // gives (2 + 1) % 3 = 0. When the focus is on none of the stops, the first one gets it.
        const int to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
        ordered[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    // Serves both filters, so an event of the parent window can arrive here twice. Placing the
    // card again or finishing again with none gives the same result.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget()) {
            if (event->type() == QEvent::Resize) {
                place();
            } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
                finish(std::nullopt);
            }
        } else if (event->type() == QEvent::ShortcutOverride && isTopDialog()) {
            // The window's shortcuts (back, for one) must not act behind the dialog: the key goes to
            // the dialog's control instead.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Escape) {
                // An accepted ShortcutOverride tells Qt to deliver the key as an ordinary key
                // press instead of triggering a shortcut. Returning true keeps the event from
                // other handlers that might decide differently.
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn && isTopDialog()) {
            // Focus that lands behind the scrim comes back to the card.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget->window() == window() && !isAncestorOf(widget) && !buttons_.isEmpty()) {
                // Queued, so the focus change in progress completes first. It also lets run() give
                // the focus back to a widget outside the card while this dialog is still listed:
                // the dialog is destroyed before the queued call is due, and Qt drops the call.
                QMetaObject::invokeMethod(
                    this, [this] { buttons_.last()->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
            }
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    static constexpr double kRadius = 20;

    // With nested dialogs only the newest may steer keys and focus; otherwise each would pull the
    // focus back to its own card.
    bool isTopDialog() const { return !openDialogs().isEmpty() && openDialogs().last() == this; }

    // The window the dialog covers: the parent's window, else the active one, else any shown one.
    static QWidget* hostWindow(QWidget* parent) {
        // Static because it runs while the base class is being initialised, before any member of
        // the dialog exists.
        if (parent != nullptr) {
            return parent->window();
        }
        if (QWidget* active = QApplication::activeWindow()) {
            return active;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // A menu is about to vanish and a `dialogHost` window exists only to carry another
            // dialog, so neither is taken as the window to cover.
            if (window->isVisible() && !window->inherits("QMenu") && window->objectName() != QLatin1String("dialogHost")) {
                return window;
            }
        }
        // No window at all: a window of the card's own size holds it.
        auto* host = new QWidget();
        host->setObjectName(QStringLiteral("dialogHost"));
        host->setAttribute(Qt::WA_DeleteOnClose);
        // In this 480 by 320 host, place() leaves the card at most 432 by 272.
        host->resize(480, 320);
        host->show();
        return host;
    }

    // Covers the whole window and centres the card, keeping 24 px free on each side where the
    // window allows it. It runs before the dialog is shown and again on each resize of the window.
    void place() {
        QWidget* window = parentWidget();
        setGeometry(window->rect());
        const int room = std::max(120, window->width() - 48);
        // Both limits are capped by `room`, so the lower one cannot exceed the upper, which
        // std::clamp requires. A 1000 px window gives limits of 360 and 560, so a hint of 700
        // becomes 560. A 400 px window leaves 352 for both, and the card is 352 wide whatever its
        // hint.
        const int width = std::clamp(card_->layout()->sizeHint().width(), std::min(360, room), std::min(560, room));
        // The width has to be settled first, because wrapped labels need more height on a narrower
        // card. The height is at least the layout's minimum, but the window's limit has the last
        // word and may squeeze the content.
        const int height = std::min(std::max(card_->layout()->hasHeightForWidth() ? card_->layout()->heightForWidth(width)
                                                                                 : card_->layout()->sizeHint().height(),
                                             card_->layout()->minimumSize().height()),
                                    std::max(120, window->height() - 48));
        card_->setGeometry((window->width() - width) / 2, (window->height() - height) / 2, width, height);
        update();
    }

    QWidget* card_;
    QVBoxLayout* content_ = nullptr;
    QList<QPushButton*> buttons_;
    QEventLoop* loop_ = nullptr;
    std::optional<int> answer_;
};

// One wheel of the time picker: a wrapping column of two-digit numbers turned by the mouse wheel, the
// arrow keys or its arrows.
class TimeWheel : public QSpinBox {
  public:
    TimeWheel(int maximum, int value, QWidget* parent) : QSpinBox(parent) {
        setRange(0, maximum);
        // Turning past an end starts over: up from 59 gives 0, and down from 0 gives 59.
        setWrapping(true);
        setValue(value);
        setAlignment(Qt::AlignCenter);
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        setMinimumWidth(88);
        QFont large = font();
        large.setPixelSize(28);
        setFont(large);
    }

  protected:
    QString textFromValue(int value) const override {
        // Pads to two digits, so 7 shows as 07. Only the display changes; value() stays a plain
        // number.
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    }
};

// None both when there is no answer and when the answer holds another type than the one asked for.
// A responder that replies with text to a question about a button therefore counts as having made
// no choice.
template <typename T>
std::optional<T> answerAs(const std::optional<DialogAnswer>& answer) {
    if (answer.has_value()) {
        if (const T* value = std::get_if<T>(&*answer)) {
            return *value;
        }
    }
    return std::nullopt;
}

}  // namespace

// Swaps under the lock and returns the previous responder, so a caller can put it back later. An
// empty responder switches the real dialogs on again.
Dialogs::Responder Dialogs::setResponder(Responder responder) {
    std::lock_guard lock(slot().mutex);
    std::swap(slot().responder, responder);
    return responder;
}

// The pointer is good only as long as that dialog is open, because the dialog owns its card.
QWidget* Dialogs::openDialog() {
    const auto& dialogs = MessageDialog::openDialogs();
    return dialogs.isEmpty() ? nullptr : dialogs.last()->card();
}

// None means that nobody answered and the caller must show the real dialog. A responder can also
// return none for a single request to let it through to the screen.
std::optional<DialogAnswer> Dialogs::respond(const DialogRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(slot().mutex);
        // The copy is made under the lock and called after its release. The mutex is not
        // recursive, so a responder that opens another dialog or calls setResponder() would
        // otherwise block itself.
        responder = slot().responder;
    }
    if (!responder) {
        return std::nullopt;
    }
    return responder(request);
}

bool Dialogs::confirm(QWidget* parent, const QString& title, const QString& message,
                      const QString& confirmLabel, const QString& cancelLabel, bool destructive) {
    // Cancel is action 0 and confirm is action 1, in the request and on the card alike. Only an
    // answer of exactly 1 is a yes; Esc, a press on the scrim or an answer of another type is a
    // no.
    const DialogRequest request{DialogRequest::Kind::confirm, title, message, {cancelLabel, confirmLabel}};
    if (auto answer = respond(request)) {
        return answerAs<int>(answer) == 1;
    }
    MessageDialog dialog(parent, title, message, request.actions, 1, destructive);
    return dialog.run() == 1;
}

std::optional<int> Dialogs::choose(QWidget* parent, const QString& title, const QString& message,
                                   const QStringList& actions, std::optional<int> filledAction) {
    const DialogRequest request{DialogRequest::Kind::choose, title, message, actions};
    if (auto answer = respond(request)) {
        const auto index = answerAs<int>(answer);
        // An index outside the actions is turned into none, so callers can use the result as an
        // index unchecked. With three actions, 0 to 2 pass and 3 does not.
        return index.has_value() && *index >= 0 && *index < actions.size() ? index : std::nullopt;
    }
    MessageDialog dialog(parent, title, message, actions, filledAction.value_or(-1));
    return dialog.run();
}

std::optional<int> Dialogs::rowLinks(QWidget* parent, const QString& title, const QStringList& rows,
                                     const QString& linkLabel, const QString& closeLabel) {
    // A responder numbers the rows from 0, with the close label after them: for three rows, 3
    // means close and yields none. The widgets below number things differently.
    const DialogRequest request{DialogRequest::Kind::rowLinks, title, linkLabel, rows + QStringList{closeLabel}};
    if (auto answer = respond(request)) {
        const auto index = answerAs<int>(answer);
        return index.has_value() && *index >= 0 && *index < rows.size() ? index : std::nullopt;
    }
    MessageDialog dialog(parent, title, {}, {closeLabel}, 0);
    auto* list = new QWidget(dialog.card());
    list->setObjectName(QStringLiteral("dialogRows"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (int i = 0; i < rows.size(); ++i) {
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(rows.at(i), list);
        label->setProperty("textStyle", QStringLiteral("bodyMedium"));
        label->setWordWrap(true);
        auto* link = new QPushButton(linkLabel, list);
        link->setObjectName(QStringLiteral("dialogRowLink"));
        link->setProperty("variant", QStringLiteral("text"));
        // The close button already reports 0 as the card's only action, so row `i` reports `i +
        // 1`. The link of row 2 finishes with 3, and the return below takes the 1 off again; 0 and
        // none both become none.
        QObject::connect(link, &QPushButton::clicked, &dialog, [&dialog, i] { dialog.finish(i + 1); });
        row->addWidget(label, 1);
        row->addWidget(link);
        column->addLayout(row);
    }
    auto* scroll = new QScrollArea(dialog.card());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    // The list shows at its full height up to 320 px and scrolls beyond that.
    scroll->setMinimumHeight(std::min(list->sizeHint().height(), 320));
    dialog.content()->insertWidget(dialog.content()->count() - 1, scroll);
    const std::optional<int> pressed = dialog.run();
    return pressed.has_value() && *pressed >= 1 ? std::optional<int>(*pressed - 1) : std::nullopt;
}

void Dialogs::inform(QWidget* parent, const QString& title, const QString& message,
                     const QString& closeLabel) {
    const DialogRequest request{DialogRequest::Kind::inform, title, message, {closeLabel}};
    // Any answer at all counts as having read the message; its value is not looked at.
    if (respond(request)) {
        return;
    }
    MessageDialog dialog(parent, title, message, request.actions, -1);
    dialog.run();
}

std::optional<QString> Dialogs::textInput(QWidget* parent, const QString& title, const QString& label,
                                          const QString& initial, const QString& confirmLabel,
                                          const QString& cancelLabel) {
    // The initial text travels in the place of the actions, so here the request carries no button
    // labels.
    const DialogRequest request{DialogRequest::Kind::textInput, title, label, {initial}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    MessageDialog dialog(parent, title, label, {cancelLabel, confirmLabel}, 1);
    auto* field = new QLineEdit(initial, dialog.card());
    dialog.content()->insertWidget(dialog.content()->count() - 1, field);
    // run() focuses the confirm button before it enters its loop. The zero timer fires inside that
    // loop, so the field gets the focus last. With `field` as the context, the call is dropped if
    // the field is gone.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    if (dialog.run() == 1) {
        // Returned as typed: an empty text is still an answer, distinct from none, and spaces are
        // kept, unlike in multilineInput().
        return field->text();
    }
    return std::nullopt;
}

std::optional<QString> Dialogs::multilineInput(QWidget* parent, const QString& title, const QString& label,
                                               const QString& confirmLabel, const QString& cancelLabel,
                                               bool required, int maxLines) {
    const DialogRequest request{DialogRequest::Kind::multilineInput, title, label, {cancelLabel, confirmLabel}};
    if (auto answer = respond(request)) {
        const std::optional<QString> text = answerAs<QString>(answer);
        // The same rule as on the card, where the confirm button is disabled: a required text of
        // blanks alone is no answer.
        if (!text || (required && text->trimmed().isEmpty())) {
            return std::nullopt;
        }
        return text->trimmed();
    }
    MessageDialog dialog(parent, title, QString(), request.actions, 1);
    auto* caption = new QLabel(label, dialog.card());
    caption->setObjectName(QStringLiteral("dialogFieldLabel"));
    caption->setProperty("textStyle", QStringLiteral("bodySmall"));
    auto* field = new QPlainTextEdit(dialog.card());
    field->setObjectName(QStringLiteral("dialogMultilineField"));
    field->setAccessibleName(label);
    // A text edit would otherwise insert a tab character, and the keyboard could not get from the
    // field to the buttons.
    field->setTabChangesFocus(true);
    // Sets how many lines are visible, not how much can be typed. Zero or a negative number still
    // gives a field of one line.
    const int lines = std::max(1, maxLines);
    const QFontMetrics metrics(field->font());
    // The field's own padding and border (13 + 1 each side) around the lines.
    field->setFixedHeight(metrics.lineSpacing() * lines + 2 * 14 + static_cast<int>(field->document()->documentMargin() * 2));
    // Each insert goes directly above the button row, so the order of these two calls is the order
    // on the card: the caption, then the field.
    dialog.content()->insertWidget(dialog.content()->count() - 1, caption);
    dialog.content()->insertWidget(dialog.content()->count() - 1, field);
    QPushButton* confirm = dialog.action(1);
    const auto check = [field, confirm, required] {
        if (confirm != nullptr) {
            confirm->setEnabled(!required || !field->toPlainText().trimmed().isEmpty());
        }
    };
    QObject::connect(field, &QPlainTextEdit::textChanged, field, check);
    // Run once by hand, since textChanged has not fired yet and a required field starts out empty
    // with the button still enabled.
    check();
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    if (dialog.run() == 1) {
        return field->toPlainText().trimmed();
    }
    return std::nullopt;
}

std::optional<QDate> Dialogs::pickDate(QWidget* parent, const QString& title, const QDate& initial,
                                       const QDate& first, const QDate& last, const QString& confirmLabel,
                                       const QString& cancelLabel) {
    // An initial date outside the range moves to the nearer end. std::clamp requires that `first`
    // is not later than `last`.
    const QDate start = std::clamp(initial, first, last);
    const auto iso = [](const QDate& date) { return date.toString(Qt::ISODate); };
    DialogRequest request{DialogRequest::Kind::date, title, {}, {cancelLabel, confirmLabel}};
    // The order is fixed for responders: the preselected date, then the first and the last one
    // allowed.
    request.values = {iso(start), iso(first), iso(last)};
    if (auto answer = respond(request)) {
        const QDate picked = QDate::fromString(answerAs<QString>(answer).value_or(QString()), Qt::ISODate);
        // Unlike the initial date, an answer outside the range is refused and not moved into it.
        // Both ends of the range are allowed.
        return picked.isValid() && picked >= first && picked <= last ? std::optional<QDate>(picked)
                                                                     : std::nullopt;
    }
    MessageDialog dialog(parent, title, {}, request.actions, -1);
    auto* calendar = new QCalendarWidget(dialog.card());
    calendar->setObjectName(QStringLiteral("dialogCalendar"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(start);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    // Month and day names in the language of the interface (the week starts as that language has it),
    // and room for all six week rows with the theme's fonts.
    if (const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::find(parent)) {
        calendar->setLocale(l10n->locale());
        calendar->setFirstDayOfWeek(l10n->locale().firstDayOfWeek());
    } else if (const std::shared_ptr<const AppLocalizations> current = AppLocalizations::current()) {
        calendar->setLocale(current->locale());
        calendar->setFirstDayOfWeek(current->locale().firstDayOfWeek());
    }
    // The size hints below depend on the font, so the style has to be applied before they are read
    // and not first when the dialog is shown.
    calendar->ensurePolished();
    // Looks the grid up by the object name Qt gives it internally. If it is not found, only the
    // extra height is left out.
    if (auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        // The day grid stretches its rows over its height: give it the height of every row (the day
        // names and six weeks) at the theme's font, so no week is cut.
        days->ensurePolished();
        int rowsHeight = 0;
        for (int row = 0; row < days->model()->rowCount(); ++row) {
            // QTableView makes its override of sizeHintForRow() protected while the base class has
            // it public, hence the cast. With seven rows, a hint of 22 and a minimum section of
            // 24, the sum is 7 * 24 = 168.
            rowsHeight += std::max(static_cast<QAbstractItemView*>(days)->sizeHintForRow(row),
                                   days->verticalHeader()->minimumSectionSize());
        }
        days->setMinimumHeight(rowsHeight + 2 * days->frameWidth());
    }
    calendar->setMinimumSize(calendar->sizeHint().expandedTo(calendar->minimumSizeHint()));
    // Double-clicking a day or pressing Enter on it counts as confirming, with the same index as
    // the confirm button.
    QObject::connect(calendar, &QCalendarWidget::activated, &dialog, [&dialog] { dialog.finish(1); });
    dialog.content()->insertWidget(dialog.content()->count() - 1, calendar);
    if (dialog.run() == 1) {
        return calendar->selectedDate();
    }
    return std::nullopt;
}

std::optional<QTime> Dialogs::pickTime(QWidget* parent, const QTime& initial, const QString& confirmLabel,
                                       const QString& cancelLabel) {
    // An invalid time starts the wheels at midnight. Seconds are dropped on both paths, so the
    // result is a whole minute.
    const QTime start = initial.isValid() ? initial : QTime(0, 0);
    DialogRequest request{DialogRequest::Kind::time, {}, {}, {cancelLabel, confirmLabel}};
    request.values = {start.toString(QStringLiteral("HH:mm"))};
    if (auto answer = respond(request)) {
        const QTime picked =
            QTime::fromString(answerAs<QString>(answer).value_or(QString()), QStringLiteral("HH:mm"));
        return picked.isValid() ? std::optional<QTime>(picked) : std::nullopt;
    }
    MessageDialog dialog(parent, {}, {}, request.actions, -1);
    auto* wheels = new QWidget(dialog.card());
    wheels->setObjectName(QStringLiteral("dialogTimeWheels"));
    auto* row = new QHBoxLayout(wheels);
    row->setContentsMargins(0, 8, 0, 8);
    row->addStretch(1);
    auto* hours = new TimeWheel(23, start.hour(), wheels);
    hours->setObjectName(QStringLiteral("dialogHourWheel"));
    auto* colon = new QLabel(QStringLiteral(":"), wheels);
    colon->setProperty("textStyle", QStringLiteral("titleLarge"));
    auto* minutes = new TimeWheel(59, start.minute(), wheels);
    minutes->setObjectName(QStringLiteral("dialogMinuteWheel"));
    row->addWidget(hours);
    row->addWidget(colon);
    row->addWidget(minutes);
    row->addStretch(1);
    dialog.content()->insertWidget(dialog.content()->count() - 1, wheels);
    if (dialog.run() == 1) {
        // Valid without a check, since the wheels cannot leave 0 to 23 and 0 to 59.
        return QTime(hours->value(), minutes->value());
    }
    return std::nullopt;
}

std::optional<QString> Dialogs::openFile(QWidget* parent, const QString& title, const QString& filter) {
    const DialogRequest request{DialogRequest::Kind::openFile, title, filter, {}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    const QString path = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    // Qt reports a cancelled file dialog as an empty path, which becomes none here. A responder's
    // text is passed on as it is.
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QStringList Dialogs::openFiles(QWidget* parent, const QString& title, const QString& filter) {
    const DialogRequest request{DialogRequest::Kind::openFiles, title, filter, {}};
    if (auto answer = respond(request)) {
        // Cancelling has no separate value here: an empty list stands for it on both paths.
        return answerAs<QStringList>(answer).value_or(QStringList());
    }
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

std::optional<QString> Dialogs::saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                         const QString& filter) {
    // The suggested path takes the place of the actions and the filter that of the message, so a
    // responder can answer with the suggestion itself.
    const DialogRequest request{DialogRequest::Kind::saveFile, title, filter, {suggestedPath}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    const QString path = QFileDialog::getSaveFileName(parent, title, suggestedPath, filter);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<QString> Dialogs::chooseFolder(QWidget* parent, const QString& title) {
    const DialogRequest request{DialogRequest::Kind::chooseFolder, title, {}, {}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    const QString path = QFileDialog::getExistingDirectory(parent, title);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

void Dialogs::technicalDetails(QWidget* parent, const QString& title, const QString& text,
                               const QString& copyLabel, const QString& closeLabel,
                               const std::function<void(QWidget* place)>& onCopy) {
    const DialogRequest request{DialogRequest::Kind::technicalDetails, title, text, {copyLabel, closeLabel}};
    if (auto answer = respond(request)) {
        // Each copy keeps the dialog open and asks again; a bounded number of rounds ends it.
        for (int round = 0; round < 64 && answerAs<int>(answer) == 0; ++round) {
            if (onCopy) {
                onCopy(parent);
            }
            answer = respond(request);
            if (!answer) {
                break;
            }
        }
        return;
    }
    MessageDialog dialog(parent, title, QString(), {copyLabel, closeLabel}, -1);
    auto* body = new QPlainTextEdit(text, dialog.card());
    body->setObjectName(QStringLiteral("technicalDetailsText"));
    body->setReadOnly(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setMinimumSize(320, 220);
    QFont font = body->font();
    font.setPixelSize(12);
    body->setFont(font);
    // The stretch of 1 gives the text any height the card has to spare.
    dialog.content()->insertWidget(dialog.content()->count() - 1, body, 1);
    // Copying keeps the dialog open; its confirmation shows on the card.
    if (QPushButton* copy = dialog.action(0)) {
        // The constructor wired this button to finish(0), which would close the dialog on the
        // first copy. Only the connections from its click to the dialog are removed.
        QObject::disconnect(copy, &QPushButton::clicked, &dialog, nullptr);
        QWidget* card = dialog.card();
        // `onCopy` is captured by reference, which holds because run() blocks below and the card
        // is destroyed before this method returns.
        QObject::connect(copy, &QPushButton::clicked, card, [card, &onCopy] {
            if (onCopy) {
                onCopy(card);
            }
        });
    }
    dialog.run();
}

}  // namespace tobrin
