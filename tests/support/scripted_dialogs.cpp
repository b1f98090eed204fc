#include "support/scripted_dialogs.h"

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

}  // namespace tobrin::test
