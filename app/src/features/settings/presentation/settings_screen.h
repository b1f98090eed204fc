#pragma once

#include <QFuture>
#include <QList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "features/sync/application/sync_controller.h"
#include "features/sync/presentation/sync_settings_panel.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class LocaleController;
class SegmentedButton;
class ThemeController;
class TobrinAppBar;

// How long ago something happened, in the language of `l10n`, by whole units: "только что" under a minute
// (or for a time in the future), then minutes, hours or days ("5 мин назад", "2 ч назад", "3 дн назад").
QString settingsAgoLabel(std::chrono::seconds elapsed, const AppLocalizations& l10n);
// The subtitle of the server sync entry: syncing, the error (or a fixed text without one), never synced,
// or "Обновлено " and how long ago the last sync ended.
QString settingsSyncStatusLine(const SyncState& state, const QDateTime& now, const AppLocalizations& l10n);

// The hub of settings and maintenance tools, as the home shell's tab (embedded, no back control) and at
// "/settings". Sync, the language and the theme, demo data, backup and restore, the diagnostics and
// testing pages, import and export, and the signed-in account with its sign-out. One long operation at a
// time: while it runs every entry and both selectors are disabled. A successful restore starts the
// application over at the splash, so nothing read from the replaced data stays on screen or in memory.
class SettingsScreen : public QWidget {
    Q_OBJECT
  public:
    SettingsScreen(AppRepositories& repositories, bool embedded, ThemeController* theme,
                   LocaleController* locale, QWidget* parent = nullptr);

    TobrinAppBar* appBar() const { return appBar_; }
    bool isBusy() const { return busy_; }
    // The items of the list, in order (an empty widget for an item that shows nothing).
    QList<QWidget*> items() const { return items_; }
    // The entry titled `title` (its localised text), or null.
    SettingsTile* tile(const QString& title) const;
    QList<SettingsTile*> tiles() const { return tiles_; }
    SegmentedButton* languageSelector() const { return language_; }
    SegmentedButton* themeSelector() const { return theme_; }
    // Null while no signed-in account is known.
    SettingsTile* signOutTile() const { return signOut_; }
    SettingsTile* accountEmailTile() const { return email_; }
    // How many reads of the account have ended.
    int accountReads() const { return accountReads_; }

    // The subtitle of the server sync entry for the controller's state now.
    QString syncStatusLine() const;

    // Runs `action` as the one long operation of the screen under the busy flag. A failure is logged as
    // `operation` with the screen "SettingsScreen" and shown as its user-friendly message (only while the
    // screen lives); a success runs `onSuccess` (only while the screen lives). Nothing happens while
    // another operation runs.
    void run(const QString& operation, std::function<QFuture<void>()> action,
             std::function<void()> onSuccess = {});

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void build();
    // The account section (an empty widget while no signed-in account is known), its entries noted.
    QWidget* accountItem();
    void replaceAccountItem();
    void readAccount();
    void setBusy(bool busy);
    void signOut();
    void createDemoData();
    void deleteDemoData();
    void createBackup();
    void restoreBackup();
    void restore(const QString& archive);
    // Asks before the restore, with the paragraphs that apply to this archive here.
    void confirmRestore(const QString& archive, bool anotherAccount, bool filesAddedSince);
    void startOverAfterRestore();
    void exportDiagnostics();
    // Writes a file off the UI thread with `write`, shows `message` (with `detail` after ": " when it
    // gives one), then offers the file in the share sheet; the operation ends when the share did.
    QFuture<void> writeAndShare(std::function<QString(QString& detail)> write, const QString& mimeType,
                                const QString& message);
    bool confirm(const QString& title, const QString& content);
    void showMessage(const QString& text);
    void failed(const QString& operation, std::exception_ptr error);

    AppRepositories& repositories_;
    SyncController& controller_;
    ThemeController* themeController_;
    LocaleController* localeController_;
    bool embedded_;
    bool busy_ = false;
    bool dark_ = false;
    int accountReads_ = 0;
    std::optional<SyncAccountStatus> account_;
    TobrinAppBar* appBar_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    QList<QWidget*> items_;
    QList<SettingsTile*> tiles_;
    SettingsTile* syncTile_ = nullptr;
    SettingsTile* signOut_ = nullptr;
    SettingsTile* email_ = nullptr;
    SegmentedButton* language_ = nullptr;
    SegmentedButton* theme_ = nullptr;
};

}  // namespace tobrin
