#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tobrin {

// The three widths every screen adapts to: compact below 700 logical pixels, medium below 1200,
// expanded from 1200. Each threshold belongs to the larger size.
enum class LayoutSize { compact = 0, medium = 1, expanded = 2 };

// The size of a width in logical pixels; a width that is not a number gives expanded.
LayoutSize layoutSizeForWidth(double width);
// The size of the window that holds `place` (its content width); a widget outside any window uses its
// own width.
LayoutSize layoutSizeOf(const QWidget* place);
// Side navigation for every size but compact.
bool useSideNavigation(const QWidget* place);
bool useSideNavigation(LayoutSize size);

// Tells a view when the layout size of its window changes: `changed` fires only when a resize crosses
// 700 or 1200, so a view rebuilds its arrangement then and at no other width.
class LayoutSizeWatcher : public QObject {
    Q_OBJECT
  public:
    explicit LayoutSizeWatcher(QWidget* place);

    LayoutSize size() const { return size_; }

  signals:
    void changed(tobrin::LayoutSize size);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watchWindow();
    void update();

    QPointer<QWidget> place_;
    QPointer<QWidget> window_;
    LayoutSize size_;
};

}  // namespace tobrin
