#pragma once

#include <QWidget>

#include "core/routing/app_router.h"

namespace tobrin {

// The page of a route whose screen is not part of the application yet: a title bar with the screen's
// name and the arguments the route gave it.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const ScreenRequest& request, QWidget* parent = nullptr);

    const QString& screenName() const { return screen_; }

private:
    QString screen_;
};

}  // namespace tobrin
