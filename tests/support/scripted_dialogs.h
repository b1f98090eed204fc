#pragma once

#include <QList>

#include <deque>
#include <functional>

#include "platform/dialogs/dialogs.h"

namespace tobrin::test {

// Answers the application's dialogs while it lives, so no widget test ever blocks on exec(): each
// dialog takes the next scripted answer; a dialog with none left is dismissed and counted as
// unscripted. Every request is kept for assertions.
class ScriptedDialogs {
  public:
    ScriptedDialogs();
    ~ScriptedDialogs();

    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void answerNext(DialogAnswer answer) { answers_.push_back(std::move(answer)); }
    void confirmNext() { answerNext(1); }
    void cancelNext() { answerNext(0); }
    void dismissNext() { answerNext(DialogDismissed{}); }

    const QList<DialogRequest>& requests() const { return requests_; }
    int unscriptedCount() const { return unscripted_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

  private:
    std::deque<DialogAnswer> answers_;
    QList<DialogRequest> requests_;
    int unscripted_ = 0;
    Dialogs::Responder previous_;
};

// Hands the real dialog to `act` as soon as one is open, however long the application takes to open it:
// polled every 10 ms for at most `timeoutMs`. Call it before what opens the dialog; `act` runs inside
// the dialog's own event loop and must close it. The answer says whether it ran.
class WhenDialogOpens {
  public:
    explicit WhenDialogOpens(std::function<void(QWidget* card)> act, int timeoutMs = 30000);
    ~WhenDialogOpens();

    WhenDialogOpens(const WhenDialogOpens&) = delete;
    WhenDialogOpens& operator=(const WhenDialogOpens&) = delete;

    bool ran() const { return *ran_; }

  private:
    std::shared_ptr<bool> ran_ = std::make_shared<bool>(false);
    QObject* poller_;
};

}  // namespace tobrin::test
