#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "features/sync/application/sync_controller.h"
#include "features/sync/presentation/sync_settings_panel.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class FormTextField;
class SerialTaskQueue;
class SpinnerButton;
class TobrinAppBar;
class UnseenLossesCard;

// The screen of server synchronisation. Signed out, a sign-in form with the server address; signed in,
// the SignedIn panel. It follows the account, the controller's state and the active company as they
// change. On opening (and after each sign-in) it puts the stored server address into the form and runs
// the readiness check, which binds the account to the server organisation of the active company.
class SyncSettingsScreen : public QWidget {
    Q_OBJECT
  public:
    enum class Body { loading, failure, form, panel };

    explicit SyncSettingsScreen(AppRepositories& repositories, QWidget* parent = nullptr);
    ~SyncSettingsScreen() override;

    Body body() const { return body_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QLabel* failureLabel() const { return failure_; }
    FormTextField* serverField() const { return server_; }
    FormTextField* emailField() const { return email_; }
    FormTextField* passwordField() const { return password_; }
    SpinnerButton* signInButton() const { return signInButton_; }
    QPushButton* registerButton() const { return register_; }
    // Null while the form shows.
    SignedIn* panel() const { return panel_; }
    // The losses other devices caused that the user has not seen; null while the form shows.
    UnseenLossesCard* lossesCard() const { return losses_; }
    bool isBusy() const { return busy_; }
    // How many preparations (stored address, readiness check) have ended.
    int preparedCount() const { return prepared_; }
    // The card of the account's work set aside on this device (hidden when there is none); null while
    // the form shows.
    QFrame* setAsideWorkCard() const { return setAsideCard_; }
    QPushButton* bringBackSetAsideWorkButton() const { return setAsideButton_; }

    void signIn();
    void signOut();
    // Blocks until the cards' reads and writes made so far have run (tests).
    void waitForIdle();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QString text(const char* key) const;
    void prepareSync(std::function<void()> then = {});
    void readAccount();
    void readCompany();
    void showAccount(const SyncAccountStatus& account);
    void setBusy(bool busy);
    void signInFailed(const std::exception_ptr& error);
    void applyColors();
    void readSetAsideWork();
    void showSetAsideWork();

    AppRepositories& repositories_;
    SyncController& controller_;
    std::unique_ptr<SerialTaskQueue> queue_;  // the cards' reads and writes, in order
    std::shared_ptr<const AppLocalizations> l10n_;
    Body body_ = Body::loading;
    bool busy_ = false;
    bool shownOnce_ = false;
    int prepared_ = 0;
    int accountReads_ = 0;  // the last read started is the one that counts
    int companyReads_ = 0;
    PendingCompany company_;
    TobrinAppBar* appBar_;
    QStackedWidget* pages_;
    QWidget* loadingPage_;
    QLabel* failure_;
    QScrollArea* formPage_;
    FormTextField* server_;
    FormTextField* email_;
    FormTextField* password_;
    SpinnerButton* signInButton_;
    QPushButton* register_;
    QScrollArea* panelPage_ = nullptr;
    SignedIn* panel_ = nullptr;
    UnseenLossesCard* losses_ = nullptr;
    QFrame* setAsideCard_ = nullptr;
    QLabel* setAsideLabel_ = nullptr;
    QPushButton* setAsideButton_ = nullptr;
    std::vector<SetAsideSet> setAsideSets_;
    int setAsideReads_ = 0;
};

}  // namespace tobrin
