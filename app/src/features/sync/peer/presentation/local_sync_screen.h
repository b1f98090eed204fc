#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "features/sync/peer/application/peer_link_controller.h"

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

    // The open host refuses every pairing after too many wrong codes (until access is opened again).
    bool showsPairingLocked() const { return pairingLocked_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QString text(const char* key) const;
    void showHost();
    // Reads the host's count of wrong codes; the card follows when the lock comes or goes.
    void checkPairingLock();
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
    bool pairingLocked_ = false;
};

}  // namespace tobrin
