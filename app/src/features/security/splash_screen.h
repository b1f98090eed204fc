#pragma once

#include <QWidget>

#include <functional>

#include "features/security/startup_service.h"

namespace tobrin {

// The first page of every launch: the brand, "Checking local access" and a spinner while the start-up
// check runs off the UI thread; then it replaces the location by where the check says the user goes.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    // `check` runs the start-up check (off the UI thread); `onDashboard` starts what a signed-in start
    // needs in the background. Either may be empty.
    SplashScreen(std::function<StartupResult()> check, std::function<void()> onDashboard, QWidget* parent = nullptr);

    // Where a result sends the user ("/startup-error?code=..." for an error).
    static QString locationFor(const StartupResult& result);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void route(const StartupResult& result);

    std::function<StartupResult()> check_;
    std::function<void()> onDashboard_;
    bool started_ = false;
};

}  // namespace tobrin
