#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

#include "features/sync/domain/sync_dtos.h"

class QLabel;
class QStackedWidget;
class QTabBar;

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppLocalizations;
class FormTextField;
class SpinnerButton;
class SyncController;
class TintedCard;

// The addresses the account screens start from: the product's own sync server and its web site.
struct AccountServerLinks {
    QString defaultServerUrl;
    QString websiteUrl;
};

// The application's icon as a rounded tile: pressed, it opens the product web site.
class WebsiteIconButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit WebsiteIconButton(int size, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    int size_;
    bool keyboardFocus_ = false;
};

// The first screen of a signed-out user: signs an existing account in on the product's server or the one
// typed in its address field, or signs a new one up by e-mail (the server sends or returns a temporary password). Both go through the sync
// controller; messages show in the snack bar while the screen is there.
class AccountWelcomeScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTabAreaHeight = 220;
    enum Tab { signInTab = 0, signUpTab = 1 };

    AccountWelcomeScreen(SyncController& controller, engine::Messenger& messenger, AccountServerLinks links,
                         QWidget* parent = nullptr);

    FormTextField* emailField() const { return email_; }
    FormTextField* passwordField() const { return password_; }
    // The server address both tabs use (the default one when left empty).
    FormTextField* serverField() const { return server_; }
    QString serverUrl() const;
    QTabBar* tabBar() const { return tabs_; }
    SpinnerButton* signInButton() const { return signIn_; }
    SpinnerButton* signUpButton() const { return signUp_; }
    WebsiteIconButton* websiteButton() const { return website_; }
    bool isBusy() const { return busy_; }
    // The information message of the sign-up tab, when there is one.
    std::optional<QString> information() const { return information_; }

    void signIn();
    void signUp();
    void openWebsite();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void setBusy(bool busy);
    void setInformation(const std::optional<QString>& text);
    void showTab(int index);
    void afterSignIn(const AuthSession& session);
    void signInFailed(const std::exception_ptr& error);
    void applyColors();
    // Puts the texts of the language in effect on every label, field and button (what was typed stays).
    void retranslate();
    QString text(const char* key) const;

    SyncController& controller_;
    engine::Messenger& messenger_;
    AccountServerLinks links_;
    bool busy_ = false;
    std::optional<QString> information_;

    WebsiteIconButton* website_;
    QLabel* title_;
    FormTextField* email_;
    FormTextField* password_;
    FormTextField* server_;
    QTabBar* tabs_;
    QStackedWidget* pages_;
    SpinnerButton* signIn_;
    SpinnerButton* signUp_;
    TintedCard* infoCard_;
    QLabel* infoLabel_;
    QLabel* subtitle_ = nullptr;
    QLabel* hint_ = nullptr;
    std::shared_ptr<const AppLocalizations> l10n_;
};

}  // namespace tobrin
