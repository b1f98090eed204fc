#pragma once

#include <functional>

class QWidget;

namespace tobrin {

class TobrinAppBar;

// What the person answered when leaving an editor would drop input that is not stored.
enum class LeaveAnswer { stay, discard, save };

// Asks on the window of `screen` «Save changes before leaving?» with «Cancel», «Discard changes» and
// «Save and exit» (the filled one). Closing the question without an answer stays.
LeaveAnswer askBeforeLeaving(QWidget* screen);

// Makes Back of the editor whose bar is `bar` (its back button and system back alike) ask before typed
// input is dropped. While `unsaved` answers true, Back asks (askBeforeLeaving): Cancel stays with the
// input as it is, Discard goes back as Back does, Save runs `saveAndLeave`, which stores the input and
// leaves once it is stored (a refused or failed save stays, saying why). With nothing unsaved, Back goes
// back at once, as without the question.
void askBeforeLeavingWithInput(TobrinAppBar* bar, std::function<bool()> unsaved,
                               std::function<void()> saveAndLeave);

}  // namespace tobrin
