#pragma once

#include <QList>

#include <deque>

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

}  // namespace tobrin::test
