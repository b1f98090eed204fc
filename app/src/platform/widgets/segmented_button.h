#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include "core/widgets/app_icon.h"

namespace tobrin {

// A row of mutually exclusive segments in one outlined frame; the selected one is filled with
// primaryContainer. Click or Left/Right keys change the selection. A segment shows its label, or its icon
// when it has one (then its tooltip names it).
class SegmentedButton : public QWidget {
    Q_OBJECT
  public:
    explicit SegmentedButton(QWidget* parent = nullptr);
    SegmentedButton(const QStringList& labels, QWidget* parent = nullptr);

    void setSegments(const QStringList& labels);
    QStringList segments() const { return labels_; }
    // Segments drawn as icons, one per segment, each named by its tooltip (and accessible name).
    void setIconSegments(const QList<AppIcon>& icons, const QStringList& toolTips);
    QStringList segmentToolTips() const { return toolTips_; }
    int count() const { return static_cast<int>(labels_.size()); }

    // Draws a check mark before the selected segment's label.
    void setShowsSelectedCheck(bool shows);
    bool showsSelectedCheck() const { return showsCheck_; }

    int selectedIndex() const { return selected_; }
    // Selects without emitting `selectionChanged` when `index` is already selected or out of range.
    void setSelectedIndex(int index);

    QRect segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    void selectionChanged(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void select(int index, bool notify);

    QStringList labels_;
    QList<AppIcon> icons_;
    QStringList toolTips_;
    int selected_ = -1;
    bool showsCheck_ = false;
};

}  // namespace tobrin
