#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

#include "features/sync/domain/sync_dtos.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppRepositories;
class EmptyState;
class TobrinAppBar;

// One document waiting for approval: its number, the title of its type and the date it changed, with
// the buttons that return it and approve it.
class ReviewCard : public QFrame {
    Q_OBJECT
  public:
    ReviewCard(const PendingReviewDocument& document, QWidget* parent = nullptr);

    const PendingReviewDocument& document() const { return document_; }
    QLabel* numberLabel() const { return number_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* returnButton() const { return return_; }
    QPushButton* approveButton() const { return approve_; }

    // The type's title, then " · " and the date part of the change time when there is one.
    static QString detailText(const QString& typeTitle, const std::optional<QString>& updatedAt);

  signals:
    void decided(bool approve);

  private:
    PendingReviewDocument document_;
    QLabel* number_;
    QLabel* detail_;
    QPushButton* return_;
    QPushButton* approve_;
};

// The documents of the organisation that wait for approval on the server, read and decided straight
// through the sync API (nothing is stored here). A user with the right to review approves a document or
// returns it with a reason; one decision at a time. The list loads when the screen opens, after each
// decision, on the refresh button or F5, and on Retry.
class ReviewQueueScreen : public QWidget {
    Q_OBJECT
  public:
    enum class View { loading, noPermission, failure, empty, list };

    explicit ReviewQueueScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    View view() const { return view_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QToolButton* refreshButton() const { return refresh_; }
    QProgressBar* busyBar() const { return busyBar_; }
    // The state shown for no permission, a failure or an empty list; null otherwise.
    EmptyState* emptyState() const { return emptyState_; }
    const QList<ReviewCard*>& cards() const { return cards_; }
    bool isBusy() const { return busy_; }
    int loadCount() const { return loads_; }

    void reload();
    void decide(const PendingReviewDocument& document, bool approve);

  private:
    void showDocuments(const QList<PendingReviewDocument>& documents);
    void showFailure(const std::exception_ptr& error);
    void showEmptyState(View view, EmptyState* state);
    void setBusy(bool busy);
    // The comment of a decision: none when cancelled.
    std::optional<QString> askComment(bool approve);

    AppRepositories& repositories_;
    View view_ = View::loading;
    bool busy_ = false;
    int loads_ = 0;
    int loadSerial_ = 0;
    TobrinAppBar* appBar_;
    QToolButton* refresh_;
    QProgressBar* busyBar_;
    QStackedWidget* pages_;
    QWidget* loadingPage_;
    QWidget* statePage_;
    QVBoxLayout* stateColumn_;
    EmptyState* emptyState_ = nullptr;
    QScrollArea* listPage_;
    QVBoxLayout* list_;
    QList<ReviewCard*> cards_;
};

}  // namespace tobrin
