#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class QAction;

namespace tobrin {

class AppLocalizations;
class FormTextField;
class SpinnerButton;
class SyncController;
class TobrinAppBar;

// The rules of the registration form: the message a field shows under it (in the interface language), or
// none when it passes.
std::optional<QString> requiredFieldError(const QString& text);
std::optional<QString> emailFieldError(const QString& text);
std::optional<QString> passwordFieldError(const QString& text);

// Registers a new organisation with its administrator on a server, with the registration code an
// operator gave the user (only the server checks it), then signs in and runs a full sync.
class RegisterOrganizationScreen : public QWidget {
    Q_OBJECT
  public:
    RegisterOrganizationScreen(SyncController& controller, const QString& defaultServerUrl,
                               QWidget* parent = nullptr);

    TobrinAppBar* appBar() const { return appBar_; }
    FormTextField* serverField() const { return server_; }
    FormTextField* codeField() const { return code_; }
    FormTextField* organisationField() const { return organisation_; }
    FormTextField* emailField() const { return email_; }
    FormTextField* passwordField() const { return password_; }
    QAction* passwordToggle() const { return toggle_; }
    SpinnerButton* registerButton() const { return register_; }
    bool isBusy() const { return busy_; }
    bool isPasswordHidden() const { return passwordHidden_; }

    // Validates the form; true when every rule passes (failed rules show under their fields).
    bool validate();
    void submit();
    void togglePasswordHidden();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void setBusy(bool busy);
    void registered();
    void signInAfterSetAside();
    void failed(const std::exception_ptr& error);
    void applyColors();
    QString text(const char* key) const;

    SyncController& controller_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool busy_ = false;
    bool validated_ = false;
    bool passwordHidden_ = true;
    TobrinAppBar* appBar_;
    FormTextField* server_;
    FormTextField* code_;
    FormTextField* organisation_;
    FormTextField* email_;
    FormTextField* password_;
    QAction* toggle_;
    SpinnerButton* register_;
};

}  // namespace tobrin
