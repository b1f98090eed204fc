#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "core/widgets/app_icon.h"
#include "features/company_branding/domain/company_profile.h"
#include "features/documents/domain/photo_quality_profile.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/domain/sync_mode.h"

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppIconView;
class AppPreferencesRepository;
class AutoSyncCoordinator;
class Chip;
class RadioEntry;
class SerialTaskQueue;
class SpinnerButton;
class SyncConfigStore;

// The active company as the sync settings know it: still being read, not readable, or read (a profile
// or none).
struct PendingCompany {
    enum class Status { pending, failed, ready };
    Status status = Status::pending;
    std::optional<CompanyProfile> profile;
};

// `syncLoading`, `syncLoadFailed`, `syncNoActiveCompany`, or the company's name with " · ИНН " and its number
// when it has one (in the interface language).
QString activeCompanyLabel(const PendingCompany& company);
// `syncSummaryLine` ("Отправлено 2, получено 5, конфликтов 0, файлы ↑1 ↓0"). The fields that gave way are
// listed apart, until the user has seen them (UnseenLossesCard).
QString summaryLine(const SyncSummary& summary);
// The local time of `at` as hh:mm:ss.
QString syncTimeText(const QDateTime& at);

// A list row of the sync settings: the leading icon, the title, a muted subtitle under it and, when it
// opens something, a chevron at the end. Without an action it is only shown.
class SettingsTile : public QAbstractButton {
    Q_OBJECT
  public:
    SettingsTile(AppIcon icon, const QString& title, const QString& subtitle, bool chevron,
                 QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    void setTitle(const QString& text);
    void setSubtitle(const QString& text);
    // The colour of the icons and texts (the tile follows the theme's own colours until it is set).
    void setForeground(std::optional<QRgb> color);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void recolor();

    AppIconView* icon_;
    AppIconView* chevron_ = nullptr;
    QLabel* title_;
    QLabel* subtitle_;
    std::optional<QRgb> foreground_;
};

// What the cards of the sync settings store through: the settings, the automatic sync whose timer
// follows them, and the one queue on which their reads and writes run in the order they were made.
struct SyncSettingsStores {
    SyncConfigStore& config;
    AutoSyncCoordinator& coordinator;
    AppPreferencesRepository& preferences;
    SerialTaskQueue& queue;
};

// The automatic sync mode and, in interval mode, the interval. It reads the stored values once when
// it is made ("Загрузка…" until then); a choice shows at once, is stored, and then the interval timer
// is rebuilt. A stored mode that is not offered (Wi-Fi only) selects no entry until the user chooses.
class AutoSyncModeCard : public QFrame {
    Q_OBJECT
  public:
    static constexpr std::array<SyncMode, 3> kOfferedModes = {SyncMode::smartAuto, SyncMode::interval,
                                                              SyncMode::manual};
    static constexpr std::array<int, 4> kIntervals = {15, 30, 60, 180};

    AutoSyncModeCard(const SyncSettingsStores& stores, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    std::optional<SyncMode> mode() const { return mode_; }
    int intervalMinutes() const { return intervalMinutes_; }
    // The card shown until the values are read.
    SettingsTile* loadingTile() const { return loadingTile_; }
    // Null until the values are read.
    RadioEntry* entry(SyncMode mode) const;
    QWidget* intervalRow() const { return intervalRow_; }
    Chip* chip(int minutes) const;

    void setMode(SyncMode mode);
    void setInterval(int minutes);

    // "15 мин", "1 ч".
    static QString intervalLabel(int minutes);

  private:
    void showValues();
    void refreshChoices();
    // Stores on the queue, then rebuilds the interval timer.
    void store(std::function<void(SyncConfigStore&)> write);

    SyncSettingsStores stores_;
    bool loaded_ = false;
    std::optional<SyncMode> mode_;
    int intervalMinutes_ = 30;
    SettingsTile* loadingTile_;
    QButtonGroup* modeGroup_ = nullptr;
    QList<RadioEntry*> entries_;
    QWidget* intervalRow_ = nullptr;
    QList<Chip*> chips_;
};

// The photo quality profile: read once when the card is made, a choice shows at once and is stored.
class PhotoQualityCard : public QFrame {
    Q_OBJECT
  public:
    PhotoQualityCard(const SyncSettingsStores& stores, QWidget* parent = nullptr);

    bool isLoaded() const { return profile_.has_value(); }
    std::optional<PhotoQualityProfile> profile() const { return profile_; }
    SettingsTile* loadingTile() const { return loadingTile_; }
    RadioEntry* entry(PhotoQualityProfile profile) const;

    void set(PhotoQualityProfile profile);

  private:
    void showValues();

    SyncSettingsStores stores_;
    std::optional<PhotoQualityProfile> profile_;
    SettingsTile* loadingTile_;
    QButtonGroup* group_ = nullptr;
    QList<RadioEntry*> entries_;
};

// The panel of a signed-in account: the demand to change the temporary password, the state of
// synchronisation with the button that starts one, the active company, the automatic sync mode, the
// photo quality and sign-out.
class SignedIn : public QWidget {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> syncNow;
        std::function<void()> signOut;
        std::function<void(const QString& location)> open;
    };

    SignedIn(const SyncSettingsStores& stores, Actions actions, QWidget* parent = nullptr);

    void setAccount(const SyncAccountStatus& account);
    void setState(const SyncState& state);
    void setCompany(const PendingCompany& company);
    // Puts `card` (the list of unseen losses) right below the state card.
    void addBelowState(QWidget* card);

    // Whether a sync can start: the active company is read and present, and no password change is due.
    bool canSync() const;

    QWidget* passwordCard() const { return passwordCard_; }
    QLabel* serverLine() const { return server_; }
    // The muted line shown instead of the state when no sync is possible.
    QLabel* hintLine() const { return hint_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* stateLine() const { return stateLine_; }
    QLabel* lastSyncLine() const { return lastSync_; }
    QWidget* stuckWarning() const { return stuck_; }
    QLabel* stuckText() const { return stuckText_; }
    SpinnerButton* syncButton() const { return syncButton_; }
    SettingsTile* companyTile() const { return companyTile_; }
    AutoSyncModeCard* modeCard() const { return modeCard_; }
    PhotoQualityCard* photoCard() const { return photoCard_; }
    QPushButton* signOutButton() const { return signOut_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void applyColors();

    Actions actions_;
    SyncAccountStatus account_;
    SyncState state_;
    PendingCompany company_;
    QWidget* passwordCard_;
    QWidget* stateCard_;
    SettingsTile* passwordTile_;
    QLabel* server_;
    QLabel* hint_;
    QProgressBar* progress_;
    QLabel* stateLine_;
    QLabel* lastSync_;
    QWidget* stuck_;
    AppIconView* stuckIcon_;
    QLabel* stuckText_;
    SpinnerButton* syncButton_;
    SettingsTile* companyTile_;
    AutoSyncModeCard* modeCard_;
    PhotoQualityCard* photoCard_;
    QPushButton* signOut_;
};

}  // namespace tobrin
