#pragma once

#include <QPointer>
#include <QWidget>

namespace tobrin {

// The keyboard focus of the theme, for the whole application:
//  - a focus ring, a 2-pixel line in primary just outside the control that follows its rounded shape,
//    shown when a control takes the focus from the keyboard (Tab, Shift+Tab, a shortcut) and gone with
//    the focus; text fields mark their focus with their own border, and widgets with the property
//    "drawsOwnFocusRing" draw theirs; Qt's own dotted focus rectangles are never drawn;
//  - Enter (or Return) presses the focused button, as Space does.
// A control may name its corner radius with the property "focusRingRadius" (a number; a pill's is half
// its height); buttons, chips and tool buttons have the theme's radii.
void installKeyboardFocus();

// The ring itself (one at a time): for tests and for the overlays that must stay above it.
class FocusRing : public QWidget {
    Q_OBJECT
  public:
    // The ring now shown, or null.
    static FocusRing* current();

    QWidget* target() const { return target_; }
    // The control's corner radius the ring follows.
    static double radiusOf(const QWidget* control);

    void follow(QWidget* target);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    explicit FocusRing(QWidget* parent);
    friend class KeyboardFocusFilter;

    QPointer<QWidget> target_;
};

}  // namespace tobrin
