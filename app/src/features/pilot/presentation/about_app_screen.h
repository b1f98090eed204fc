#pragma once

#include <QList>

#include <optional>

#include "features/pilot/app_info_service.h"
#include "features/pilot/presentation/pilot_screen_parts.h"

namespace tobrin {

class AppRepositories;

// "/settings/about": the build's identity, its technical information (copied to the clipboard on request)
// and the ways on to the other tester screens. Shows a spinner until the application metadata is read,
// and keeps it when the read fails.
class AboutAppScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit AboutAppScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    const std::optional<AppInfo>& info() const { return info_; }
    // The label and value of every row, in order.
    QList<QPair<QString, QString>> rows() const;
    QPushButton* copyButton() const { return copy_; }
    // The four links: diagnostics, tester information, feedback, known issues.
    QList<QPushButton*> linkButtons() const { return links_; }

  private:
    void show(const AppInfo& info);

    AppRepositories& repositories_;
    std::optional<AppInfo> info_;
    QList<QFrame*> rows_;
    QPushButton* copy_ = nullptr;
    QList<QPushButton*> links_;
};

}  // namespace tobrin
