#pragma once

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace tobrin {

class AppListCard;
class TobrinAppBar;

// The way into the reference directories: one card per directory the user keeps by hand (clients,
// equipment, employees, defect templates, parts), each opening its list on top. Embedded as a tab of the
// home shell it has no back button; opened by "/settings/directories" it has one, leading to
// "/dashboard" when nothing can be popped.
class DirectoriesMenuScreen : public QWidget {
    Q_OBJECT
  public:
    explicit DirectoriesMenuScreen(bool embedded, QWidget* parent = nullptr);

    bool isEmbedded() const { return embedded_; }
    TobrinAppBar* appBar() const { return appBar_; }
    // The tiles in menu order.
    const QList<AppListCard*>& tiles() const { return tiles_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // The tiles in the colours of the theme in effect.
    void buildTiles();

    bool embedded_;
    bool dark_ = false;
    TobrinAppBar* appBar_;
    QVBoxLayout* list_ = nullptr;
    QList<AppListCard*> tiles_;
};

}  // namespace tobrin
