#pragma once

#include "core/widgets/app_icon.h"

namespace tobrin {

// The product mark: a disc in primaryContainer with the icon at half its diameter in
// onPrimaryContainer. Every use passes the check-list icon and 88.
class BrandBadge : public AppIconView {
    Q_OBJECT
  public:
    explicit BrandBadge(AppIcon icon = AppIcon::checklist, int diameter = 88, QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();

    int diameter_;
};

}  // namespace tobrin
