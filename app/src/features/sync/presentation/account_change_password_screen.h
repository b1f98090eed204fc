#pragma once

#include <QWidget>

#include <exception>
#include <memory>

#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppLocalizations;
class FormTextField;
class SpinnerButton;
class SyncController;
class TobrinAppBar;

// Makes a user who signed in with a temporary password set a password of their own, then goes on to
// the join screen (an account without companies) or the dashboard.
class AccountChangePasswordScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMinimumLength = 8;

    explicit AccountChangePasswordScreen(SyncController& controller, QWidget* parent = nullptr);

    TobrinAppBar* appBar() const { return appBar_; }
    FormTextField* newPasswordField() const { return password_; }
    FormTextField* repeatField() const { return repeat_; }
    SpinnerButton* saveButton() const { return save_; }
    bool isBusy() const { return busy_; }

    void savePassword();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void setBusy(bool busy);
    void afterChange(const AccountInfo& account);

    QString text(const char* key) const;

    SyncController& controller_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool busy_ = false;
    bool focused_ = false;
    TobrinAppBar* appBar_;
    FormTextField* password_;
    FormTextField* repeat_;
    SpinnerButton* save_;
};

}  // namespace tobrin
