#pragma once

#include <QStringList>
#include <QWidget>

namespace tobrin {

// A row of mutually exclusive segments in one outlined frame; the selected one is filled with
// primaryContainer. Click or Left/Right keys change the selection.
class SegmentedButton : public QWidget {
    Q_OBJECT
  public:
    explicit SegmentedButton(QWidget* parent = nullptr);
    SegmentedButton(const QStringList& labels, QWidget* parent = nullptr);

    void setSegments(const QStringList& labels);
    QStringList segments() const { return labels_; }
    int count() const { return static_cast<int>(labels_.size()); }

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

  private:
    void select(int index, bool notify);

    QStringList labels_;
    int selected_ = -1;
};

}  // namespace tobrin
