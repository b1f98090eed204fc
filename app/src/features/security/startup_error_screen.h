#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

namespace tobrin {

class AppDatabase;

// Where a failed start lands: the error code, Retry (the whole check again), Open diagnostics (the
// error log) and, after a database failure when the database was copied before its last upgrade, the
// restore of that copy with the date it was taken.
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

private:
    void setBusy(bool busy);
    void restore();
    void go(const QString& location);

    AppDatabase& database_;
    QString code_;
    QPushButton* retry_;
    QPushButton* diagnostics_;
    QPushButton* restore_;
    bool busy_ = false;
    bool checked_ = false;
};

}  // namespace tobrin
