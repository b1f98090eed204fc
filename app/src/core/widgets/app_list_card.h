#pragma once

#include <QFrame>
#include <QTimer>

#include <functional>
#include <optional>

#include "core/theme/app_colors.h"
#include "core/widgets/app_icon.h"

namespace tobrin {

class ElidedLabel;

// A list row of the card shape: an accent stripe down the left edge, an icon tile in the accent's soft
// colour, the title (and the subtitle when there is one) cut to one line each, and a trailing element.
// The whole card reacts to a click and, when given, to a long press (held 500 ms, or the context menu).
class AppListCard : public QFrame {
    Q_OBJECT
  public:
    AppListCard(const AppAccent& accent, AppIcon icon, const QString& title,
                const std::optional<QString>& subtitle, QWidget* trailing, std::function<void()> onTap,
                std::function<void()> onLongPress = {}, QWidget* parent = nullptr);

    ElidedLabel* titleLabel() const { return title_; }
    // nullptr when the card has no subtitle.
    ElidedLabel* subtitleLabel() const { return subtitle_; }
    AppIconView* iconTile() const { return tile_; }
    const AppAccent& accent() const { return accent_; }

    static constexpr int kStripeWidth = 4;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void runLongPress();

    AppAccent accent_;
    AppIconView* tile_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_ = nullptr;
    std::function<void()> onTap_;
    std::function<void()> onLongPress_;
    QTimer pressTimer_;
    bool longPressed_ = false;
};

}  // namespace tobrin
