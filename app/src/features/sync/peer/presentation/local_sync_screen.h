#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "features/sync/peer/application/peer_link_controller.h"
#include "features/sync/peer/data/peer_host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class FormTextField;
class PeerHostController;
class TobrinAppBar;

// The local sync screen: its upper card opens and closes access on this device, its lower card connects
// to another device and runs one exchange. Both cards follow their controllers, which outlive the
// screen; the typed address and code last only while the screen is open.
class LocalSyncScreen : public QWidget {
    Q_OBJECT
  public:
    LocalSyncScreen(PeerHostController& host, PeerLinkController& link, QWidget* parent = nullptr);

    // The label under the progress bar, and the line of a finished exchange.
    static QString stageLabel(const PeerLinkState& state);
    static QString summaryLine(const PeerSyncSummary& summary);
    // The line of the files the open host refused, by reason; "" when it refused none.
    static QString hostRefusedLine(const PeerHost::RefusedFiles& refused);

    // The open host refuses pairing to some addresses after too many wrong codes from each (until access is
    // opened again); other devices pair as before.
    bool showsPairingLocked() const { return lockedSources_ > 0; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QString text(const char* key) const;
    void showHost();
    // Reads the host's count of wrong codes and of the files it refused; the card follows when the lock
    // comes or goes or another file is refused.
    void watchHost();
    void showLink();

    PeerHostController& host_;
    PeerLinkController& link_;
    std::shared_ptr<const AppLocalizations> l10n_;
    TobrinAppBar* appBar_ = nullptr;
    QVBoxLayout* hostBody_ = nullptr;
    QWidget* hostContent_ = nullptr;
    FormTextField* address_ = nullptr;
    FormTextField* code_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* stage_ = nullptr;
    QWidget* linkMessage_ = nullptr;
    QVBoxLayout* linkBody_ = nullptr;
    QTimer* lockWatch_ = nullptr;
    int lockedSources_ = 0;
    int codeRenewals_ = 0;
    PeerHost::RefusedFiles hostRefused_;
};

}  // namespace tobrin
