#pragma once

#include <QWidget>

#include "core/widgets/text_input_profile.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QHBoxLayout;

namespace tobrin {

// A labelled text field of exactly `lines` lines (one line: a line edit; more: a plain text editor
// that is exactly that many lines high) with an inline validation message under it: while a message is
// set it shows in the error colour and the field takes the error border. An optional widget (a button)
// sits at the field's end. `textChanged` fires on every change of the text, typed or set.
class FormTextField : public QWidget {
    Q_OBJECT
  public:
    FormTextField(const QString& label, int lines = 1, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString label() const;
    void setLabel(const QString& label);
    int lines() const { return lines_; }

    // Input settings of the profile (capitalisation, keyboard hints, formatters).
    void applyConfig(const TobrinTextInputConfig& config);

    // Shows `message` under the field (an empty message hides it).
    void setErrorText(const QString& message);
    QString errorText() const;

    // A widget at the end of the field, owned by it.
    void setTrailingWidget(QWidget* widget);

    // The editor: exactly one of the two is set.
    QLineEdit* lineEdit() const { return line_; }
    QPlainTextEdit* plainTextEdit() const { return plain_; }
    QWidget* editor() const;

  signals:
    void textChanged();

  private:
    int lines_;
    QLabel* label_;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* plain_ = nullptr;
    QHBoxLayout* row_;
    QLabel* error_;
};

}  // namespace tobrin
