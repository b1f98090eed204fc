#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <memory>

#include "features/sync/domain/sync_dtos.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class FormTextField;
class SpinnerButton;
class SyncController;
class TintedCard;

// The invitation code in what the user pasted: the value of an "invite=" query parameter (up to the
// next "&" or white space, not decoded) when there is one, otherwise the whole text, trimmed.
QString extractInviteCode(const QString& text);

// The pending memberships as they travel with the navigation to "/auth/join", and back.
QVariant pendingMembershipsToVariant(const QList<PendingMembership>& pending);
QList<PendingMembership> pendingMembershipsFromVariant(const QVariant& value);

// Where a signed-in account without a company lands: join by an invitation (at once), ask to join by the
// company's INN (an administrator decides), start a company of one's own, go on without one, or sign out.
class JoinCompanyScreen : public QWidget {
    Q_OBJECT
  public:
    JoinCompanyScreen(SyncController& controller, QList<PendingMembership> pending,
                      QWidget* parent = nullptr);

    FormTextField* inviteField() const { return invite_; }
    FormTextField* innField() const { return inn_; }
    SpinnerButton* joinButton() const { return join_; }
    SpinnerButton* requestButton() const { return request_; }
    SpinnerButton* createCompanyButton() const { return create_; }
    SpinnerButton* continueButton() const { return continue_; }
    SpinnerButton* signOutButton() const { return signOut_; }
    // The pending card, or null while the list is empty.
    TintedCard* pendingCard() const { return pendingCard_; }
    QString pendingTitle() const;
    const QList<PendingMembership>& pending() const { return pending_; }
    bool isBusy() const { return busy_; }
    // The account has an organisation by now (made or joined meanwhile): the page says so.
    bool showsTied() const { return tied_; }
    QLabel* intro() const { return intro_; }

    void joinByInvite();
    void requestByInn();
    void createCompany();
    void continueWithoutCompany();
    void signOut();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QString text(const char* key) const;
    void setBusy(bool busy, SpinnerButton* pressed = nullptr);
    void showPending();
    void joinFailed(const std::exception_ptr& error);
    void requestFailed(const std::exception_ptr& error);
    // Reads whether the account has an organisation now, then says it.
    void readAccount();
    void showTied(bool tied);

    SyncController& controller_;
    QList<PendingMembership> pending_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool busy_ = false;
    bool tied_ = false;

    QVBoxLayout* column_;
    QLabel* intro_ = nullptr;
    QLabel* later_ = nullptr;
    TintedCard* pendingCard_ = nullptr;
    QLabel* pendingTitle_ = nullptr;
    FormTextField* invite_;
    FormTextField* inn_;
    SpinnerButton* join_;
    SpinnerButton* request_;
    SpinnerButton* create_;
    SpinnerButton* continue_;
    SpinnerButton* signOut_;
};

}  // namespace tobrin
