#pragma once

#include <QFrame>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "features/company_branding/domain/company_profile.h"

class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace tobrin {

class FloatingActionButton;

class AppLocalizations;
class AppRepositories;
class CompanyLogoPreview;
class ElidedLabel;
class EmptyState;
class TobrinAppBar;

// One profile in the company list: its logo at 44, its name on one line, "Active" or its INN, else its
// address, and a menu with Edit ("edit"), Make active ("active") and Delete ("delete").
class CompanyCard : public QFrame {
    Q_OBJECT
  public:
    CompanyCard(const AppLocalizations& l10n, const CompanyProfile& profile, std::function<void()> onTap,
                std::function<void(const QString& action)> onMenu, QWidget* parent = nullptr);

    const CompanyProfile& profile() const { return profile_; }
    ElidedLabel* titleLabel() const { return title_; }
    ElidedLabel* subtitleLabel() const { return subtitle_; }
    CompanyLogoPreview* logo() const { return logo_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    // The menu's values in order.
    QStringList menuValues() const;
    // Runs a menu entry as choosing it would.
    void choose(const QString& action);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The theme's fonts and colours (again after a change of theme).
    void restyle();

    CompanyProfile profile_;
    std::function<void()> onTap_;
    std::function<void(const QString&)> onMenu_;
    CompanyLogoPreview* logo_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QToolButton* menuButton_;
    QMenu* menu_;
};

// The company profiles of the device: open one, make one active, delete one, add one. In the home shell's
// company tab it shows without the back arrow. After rows came from elsewhere (a pull, a peer exchange) the
// list is read again and drawn where the user was.
class CompaniesScreen : public QWidget {
    Q_OBJECT
  public:
    CompaniesScreen(AppRepositories& repositories, bool embedded, QWidget* parent = nullptr);

    bool isEmbedded() const { return embedded_; }
    bool isLoaded() const { return loaded_; }
    TobrinAppBar* appBar() const { return appBar_; }
    FloatingActionButton* addButton() const { return add_; }
    // Null unless the list is empty.
    EmptyState* emptyState() const { return empty_; }
    QList<CompanyCard*> cards() const { return cards_; }
    // How many reads have been shown.
    int loads() const { return loads_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // Reads the list again.
    void refresh();
    // The menu's actions on a profile.
    void makeActive(const QString& id);
    void remove(const QString& id);

  private:
    // Reads the profiles off the UI thread and hands them to `show` (the last read started wins).
    void load(std::function<void(const std::vector<CompanyProfile>&)> show);
    void show(const std::vector<CompanyProfile>& profiles);
    void reportFailure(const std::exception_ptr& error, const QString& action);

    AppRepositories& repositories_;
    bool embedded_;
    std::shared_ptr<const AppLocalizations> l10n_;
    TobrinAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    FloatingActionButton* add_ = nullptr;
    EmptyState* empty_ = nullptr;
    QList<CompanyCard*> cards_;
    bool loaded_ = false;
    bool working_ = false;
    int generation_ = 0;
    int loads_ = 0;
};

}  // namespace tobrin
