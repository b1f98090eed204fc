#pragma once

#include <QFrame>
#include <QList>

#include <optional>

#include "core/widgets/app_icon.h"
#include "features/pilot/app_info_service.h"
#include "features/pilot/presentation/pilot_screen_parts.h"

class QLabel;

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppRepositories;
class UpdateStatusProvider;

// The about screen's line on updates, following the cached update status: a compact line while it is
// checked, when the manifest could not be read and when the build is the newest; nothing after a failed
// check; a highlighted card naming the newer version when there is one, whose tap opens its download page
// through the host's URL opener. Its texts are the same in both languages.
class UpdateRow : public QFrame {
    Q_OBJECT
  public:
    enum class Kind { hidden, checking, unread, latest, available };

    UpdateRow(UpdateStatusProvider& status, engine::Messenger& messenger, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QString title() const;
    QString subtitle() const;
    // Opens the download page (only for a newer version).
    void open();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void refresh();

    UpdateStatusProvider& status_;
    engine::Messenger& messenger_;
    Kind kind_ = Kind::hidden;
    AppIconView* icon_;
    QLabel* title_;
    QLabel* subtitle_;
    AppIconView* open_;
};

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
    UpdateRow* updateRow() const { return update_; }
    // The four links: diagnostics, tester information, feedback, known issues.
    QList<QPushButton*> linkButtons() const { return links_; }

  private:
    void show(const AppInfo& info);

    AppRepositories& repositories_;
    std::optional<AppInfo> info_;
    QList<QFrame*> rows_;
    QPushButton* copy_ = nullptr;
    UpdateRow* update_ = nullptr;
    QList<QPushButton*> links_;
};

}  // namespace tobrin
