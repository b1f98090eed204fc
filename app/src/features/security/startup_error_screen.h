#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tobrin {

class AppDatabase;
class AppIconView;
class Chip;

// Where a failed start lands: the error code, Retry (the whole check again), Open diagnostics (the
// error log) and, after a database failure when the database was copied before its last upgrade, the
// restore of that copy with the date it was taken. Long labels wrap, so nothing is cut on a small window;
// a change of language or theme applies in place.
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    StartupErrorScreen(AppDatabase& database, std::optional<QString> code, QWidget* parent = nullptr);

    QPushButton* retryButton() const { return retry_; }
    QPushButton* diagnosticsButton() const { return diagnostics_; }
    QPushButton* restoreButton() const { return restore_; }
    bool isBusy() const { return busy_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void applyColors();
    void setBusy(bool busy);
    void restore();
    void go(const QString& location);

    AppDatabase& database_;
    QString code_;
    QDateTime backupTaken_;
    AppIconView* icon_;
    QLabel* title_;
    QLabel* message_;
    Chip* chip_ = nullptr;
    QPushButton* retry_;
    QPushButton* diagnostics_;
    QPushButton* restore_;
    bool busy_ = false;
    bool checked_ = false;
};

}  // namespace tobrin
