/*
 * Replaces the application's dialog responder with a queue of prepared answers, or polls for a
 * real dialog and hands it to a callback.
 */
#include "support/scripted_dialogs.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace tobrin::test {

ScriptedDialogs::ScriptedDialogs() {
    previous_ = Dialogs::setResponder([this](const DialogRequest& request) -> DialogAnswer {
        requests_.append(request);
        if (answers_.empty()) {
            ++unscripted_;
            return DialogDismissed{};
        }
        DialogAnswer answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    });
}

ScriptedDialogs::~ScriptedDialogs() {
    Dialogs::setResponder(std::move(previous_));
}

WhenDialogOpens::WhenDialogOpens(std::function<void(QWidget* card)> act, int timeoutMs) {
    // Without a parent, the timer belongs to this object, whose destructor ends the polling.
    auto* timer = new QTimer();
    poller_ = timer;
    timer->setInterval(10);
    timer->callOnTimeout([timer, act = std::move(act), ran = ran_, deadline = QDeadlineTimer(timeoutMs)] {
        if (QWidget* card = Dialogs::openDialog()) {
            // Stopped first, because act may run an event loop in which the timer would fire
            // again.
            timer->stop();
            *ran = true;
            act(card);
        } else if (deadline.hasExpired()) {
            timer->stop();
        }
    });
    timer->start();
}

WhenDialogOpens::~WhenDialogOpens() {
    delete poller_;
}

}  // namespace tobrin::test
