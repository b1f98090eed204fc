/*
 * Filters the events of the whole application and places a single overlay ring around the control
 * that took the focus from the keyboard. A FocusIn shows or hides the ring, and later move,
 * resize, visibility and stacking events of its target keep it in place. The ring is a sibling of
 * its target, sharing its parent's coordinates, so a target under another parent needs a new ring.
 * The same filter turns Enter into a click of the focused button.
 */
#include "platform/widgets/keyboard_focus.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>

#include "core/theme/app_theme.h"

namespace tobrin {
namespace {

constexpr int kOutset = 4;  // the ring's outer edge, outside the control

// The guarded pointer becomes null when the ring's parent deletes it, so callers test for null and
// never hold a ring that has gone.
QPointer<FocusRing>& ringSlot() {
    static QPointer<FocusRing> ring;
    return ring;
}

// Controls whose focus shows in their own border.
bool marksItsOwnFocus(const QWidget* widget) {
    if (widget->property("drawsOwnFocusRing").toBool()) {
        return true;
    }
    if (qobject_cast<const QLineEdit*>(widget) != nullptr ||
        qobject_cast<const QTextEdit*>(widget) != nullptr ||
        qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
        qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
        qobject_cast<const QComboBox*>(widget) != nullptr) {
        return true;
    }
    return false;
}

// Other reasons, such as a mouse click or a window becoming active again, count as not from the
// keyboard and make the filter hide the ring.
bool fromKeyboard(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

}  // namespace

// Being installed on the application object, it sees an event before the receiver does. It returns
// true just for the Enter press it handles itself, and other events go on as usual.
class KeyboardFocusFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn: {
                auto* widget = qobject_cast<QWidget*>(watched);
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                // Native window objects get FocusIn too. The cast gives null for them, and the
                // ring is left as it is.
                if (widget != nullptr && widget->isWindow() == false) {
                    if (fromKeyboard(reason) && !marksItsOwnFocus(widget)) {
                        show(widget);
                    } else {
                        hide();
                    }
                }
                break;
            }
            case QEvent::FocusOut:
                if (FocusRing* ring = ringSlot(); ring != nullptr && ring->target() == watched) {
                    hide();
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
            case QEvent::ZOrderChange:
                if (FocusRing* ring = ringSlot(); ring != nullptr && ring->target() == watched) {
                    auto* target = static_cast<QWidget*>(watched);
                    if (event->type() == QEvent::Hide || !target->isVisible()) {
                        // This hides only the widget and keeps its target, so a later Show of the
                        // same target can bring the ring back, unlike hide() of the filter, which
                        // forgets the target.
                        ring->hide();
                    } else if (event->type() != QEvent::ZOrderChange || !ring->isVisible()) {
                        // After a ParentChange, follow() finds that the parents differ and hides
                        // the ring.
                        ring->follow(target);
                    } else {
                        // A new stacking order leaves the geometry as it was, so a visible ring
                        // only has to come back to the top.
                        ring->raise();
                    }
                }
                break;
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                auto* button = qobject_cast<QAbstractButton*>(watched);
                // Auto-repeated presses are not turned into clicks, so holding the key down does
                // not press the button again and again.
                if (button != nullptr && button->hasFocus() && button->isEnabled() && !key->isAutoRepeat() &&
                    (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    key->modifiers() == Qt::NoModifier) {
                    button->animateClick();
                    // Consuming the press keeps it from reaching a dialog, which would press its
                    // default button as well.
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static void show(QWidget* target) {
        QWidget* parent = target->parentWidget();
        if (parent == nullptr) {
            return;
        }
        FocusRing* ring = ringSlot();
        if (ring == nullptr || ring->parentWidget() != parent) {
            // A ring under another parent cannot be reused. Deleting it first keeps to one ring at
            // a time, and deleting null does nothing.
            delete ring;
            ring = new FocusRing(parent);
            ringSlot() = ring;
        }
        ring->follow(target);
    }
    static void hide() {
        if (FocusRing* ring = ringSlot()) {
            // With the target cleared, later events of the old control no longer match and cannot
            // show the ring again.
            ring->target_ = nullptr;
            ring->hide();
        }
    }
};

void installKeyboardFocus() {
    static QPointer<KeyboardFocusFilter> filter;
    // Repeated calls change nothing while the filter lives. It is a child of the application
    // object and dies with it, which sets the guarded pointer back to null.
    if (filter == nullptr && qApp != nullptr) {
        filter = new KeyboardFocusFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

FocusRing::FocusRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("focusRing"));
    // The ring's rectangle covers the whole control, so without this it would take the clicks
    // meant for the control.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

FocusRing* FocusRing::current() {
    FocusRing* ring = ringSlot();
    return ring != nullptr && ring->isVisible() && ring->target() != nullptr ? ring : nullptr;
}

// The first match wins: the named radius, then the pill, then the kind of control. A pill 40 high
// gives 20, a tool button of 36 by 30 gives 15, and a control of no listed kind gives 8.
double FocusRing::radiusOf(const QWidget* control) {
    bool ok = false;
    const double named = control->property("focusRingRadius").toDouble(&ok);
    if (ok && control->property("focusRingRadius").isValid()) {
        return named;
    }
    if (control->property("pill").toBool()) {
        return control->height() / 2.0;
    }
    if (qobject_cast<const QPushButton*>(control) != nullptr) {
        return control->property("variant").toString() == QLatin1String("fab") ? 16 : 12;
    }
    if (qobject_cast<const QToolButton*>(control) != nullptr) {
        return std::min(control->width(), control->height()) / 2.0;
    }
    if (qobject_cast<const QCheckBox*>(control) != nullptr ||
        qobject_cast<const QRadioButton*>(control) != nullptr) {
        return 4;
    }
    return 8;
}

void FocusRing::follow(QWidget* target) {
    // The target is stored even when the ring has to hide, so that its later Show event is still
    // recognised.
    target_ = target;
    if (target == nullptr || target->parentWidget() != parentWidget() || !target->isVisible()) {
        hide();
        return;
    }
    // A control at (20, 10) sized 100 by 40 gets a ring at (16, 6) sized 108 by 48.
    setGeometry(target->geometry().adjusted(-kOutset, -kOutset, kOutset, kOutset));
    show();
    raise();
    update();
}

void FocusRing::paintEvent(QPaintEvent* /*event*/) {
    if (target_ == nullptr) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(AppTheme::of(this).scheme().primary), 2));
    painter.setBrush(Qt::NoBrush);
    // The line's middle one pixel inside the ring's edge: 2 to 4 pixels outside the control.
    const QRectF line = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The line's middle runs 3 pixels outside the control, so a control radius of 12 becomes 15
    // and both curves share their centres.
    const double radius = radiusOf(target_) + kOutset - 1;
    painter.drawRoundedRect(line, radius, radius);
}

}  // namespace tobrin
