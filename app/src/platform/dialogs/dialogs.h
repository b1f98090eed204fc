#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <optional>
#include <variant>

class QWidget;

namespace tobrin {

// What a dialog asked, as a responder sees it.
struct DialogRequest {
    enum class Kind {
        confirm,
        choose,
        inform,
        textInput,
        openFile,
        openFiles,
        saveFile,
        chooseFolder,
        technicalDetails,
        rowLinks,
        multilineInput,
        date,
        time
    };

    Kind kind = Kind::inform;
    QString title;
    QString message;      // message, field label or file filter
    QStringList actions;  // button labels, in order; for one-line text input the initial text
    // For a date: the initial, first and last dates ("yyyy-MM-dd"); for a time: the initial "HH:mm".
    QStringList values;
};

// The answer to one dialog: the index of the pressed action (confirm: 1 confirms, 0 cancels), the text
// or path(s) given, or dismissed (closed without a choice).
struct DialogDismissed {
    bool operator==(const DialogDismissed&) const = default;
};
using DialogAnswer = std::variant<DialogDismissed, int, QString, QStringList>;

// Every modal question of the application goes through here: screens never call exec() themselves.
// A question shows as a modal card over a scrim on the window of its parent (the theme's dialog: surface,
// radius 20, centred, sized to its content); the call returns once it is answered. Esc, a press on the
// scrim or the window closing dismiss it. Files and folders use the desktop's own choosers.
// With a responder installed (tests), no dialog is shown at all and the responder answers instead.
class Dialogs {
  public:
    using Responder = std::function<DialogAnswer(const DialogRequest&)>;

    // A question with a cancelling action (a text button) and a confirming one (a filled button, on the
    // error colour when `destructive`); true when confirmed.
    static bool confirm(QWidget* parent, const QString& title, const QString& message,
                        const QString& confirmLabel, const QString& cancelLabel, bool destructive = false);
    // A message with several actions (text buttons, but for the filled one at `filledAction`); the index
    // of the one pressed, or none when closed.
    static std::optional<int> choose(QWidget* parent, const QString& title, const QString& message,
                                     const QStringList& actions,
                                     std::optional<int> filledAction = std::nullopt);
    // A message with one closing action.
    static void inform(QWidget* parent, const QString& title, const QString& message,
                       const QString& closeLabel);
    // One line of text; none when cancelled.
    static std::optional<QString> textInput(QWidget* parent, const QString& title, const QString& label,
                                            const QString& initial, const QString& confirmLabel,
                                            const QString& cancelLabel);
    // Text of several lines in a field labelled `label` (at most `maxLines` lines shown; more scroll),
    // focused at once. Cancelling gives none, confirming the text trimmed. With `required`, confirming
    // stays disabled while the trimmed text is empty (looked at again on every change of the text).
    // A responder sees the actions {cancelLabel, confirmLabel} and answers the text typed; a blank
    // answer to a required question counts as dismissed.
    static std::optional<QString> multilineInput(QWidget* parent, const QString& title, const QString& label,
                                                 const QString& confirmLabel, const QString& cancelLabel,
                                                 bool required, int maxLines = 3);
    // Files and folders; none (or empty) when cancelled.
    static std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& filter);
    static QStringList openFiles(QWidget* parent, const QString& title, const QString& filter);
    static std::optional<QString> saveFile(QWidget* parent, const QString& title,
                                           const QString& suggestedPath, const QString& filter);
    static std::optional<QString> chooseFolder(QWidget* parent, const QString& title);
    // Technical details of a failure: the text selectable in a scrollable area, an action that copies
    // (runs `onCopy` with the widget to show its confirmation on) and keeps the dialog open, and a
    // closing action; returns when the dialog is closed. A responder answers 0 to copy (and is asked
    // again) and anything else to close; the actions are {copyLabel, closeLabel}.
    static void technicalDetails(QWidget* parent, const QString& title, const QString& text,
                                 const QString& copyLabel, const QString& closeLabel,
                                 const std::function<void(QWidget* place)>& onCopy);

    // A date from a calendar limited to [first, last], opened at `initial` (brought into the range); none
    // when dismissed. A responder answers the date as "yyyy-MM-dd" text; a date outside the range, or
    // anything else, dismisses.
    static std::optional<QDate> pickDate(QWidget* parent, const QString& title, const QDate& initial,
                                         const QDate& first, const QDate& last, const QString& confirmLabel,
                                         const QString& cancelLabel);
    // A time of day in 24-hour form on two wheels (hours, minutes in one-minute steps), opened at
    // `initial`; none when cancelled or dismissed. The actions are {cancelLabel, confirmLabel}; a
    // responder answers "HH:mm" text to confirm that time, anything else cancels.
    static std::optional<QTime> pickTime(QWidget* parent, const QTime& initial, const QString& confirmLabel,
                                         const QString& cancelLabel);

    // A list of rows, each with a link button at its end, and one closing action (a filled button): the index
    // of the row whose link was pressed, or none when closed. A responder sees the link label as the message
    // and the actions {rows..., closeLabel}; it answers a row index to press that row's link, anything else
    // closes.
    static std::optional<int> rowLinks(QWidget* parent, const QString& title, const QStringList& rows,
                                       const QString& linkLabel, const QString& closeLabel);
    // The card of the dialog now open on top (its buttons are QPushButtons labelled with the actions), or
    // null when none is open: for tests that drive the real dialog.
    static QWidget* openDialog();

    // Installs (or, with an empty function, removes) the responder; returns the previous one.
    static Responder setResponder(Responder responder);

  private:
    static std::optional<DialogAnswer> respond(const DialogRequest& request);
};

}  // namespace tobrin
