/*
 * Builds a column of a label, an editor and a message label that starts hidden. The line count
 * given at construction decides for good which editor exists, so methods that touch the text or
 * its configuration branch on `line_` being null. Either editor's change signal is forwarded to
 * the one `textChanged` of the field, and the error state is kept both in the message label and in
 * a property on the editor.
 */
#include "platform/widgets/form_text_field.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"

namespace tobrin {

// A count of zero or less is raised to 1 and so gives the line edit.
FormTextField::FormTextField(const QString& label, int lines, QWidget* parent)
    : QWidget(parent), lines_(std::max(1, lines)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_ = new QLabel(label, this);
    label_->setProperty("textStyle", QStringLiteral("labelLarge"));
    label_->setProperty("variantText", true);
    column->addWidget(label_);
    row_ = new QHBoxLayout();
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    if (lines_ == 1) {
        line_ = new QLineEdit(this);
        connect(line_, &QLineEdit::textChanged, this, &FormTextField::textChanged);
        row_->addWidget(line_, 1);
    } else {
        plain_ = new QPlainTextEdit(this);
        // Tab moves on to the next control instead of putting a tab character into the text.
        plain_->setTabChangesFocus(true);
        plain_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Exactly `lines` lines of the editor's font, plus the frame and the style's padding.
        const int lineHeight = QFontMetrics(plain_->font()).lineSpacing();
        // Three lines at a line spacing of 16 with a document margin of 4 give 48 + 26 + 4 + 8 =
        // 86 pixels.
        plain_->setFixedHeight(lines_ * lineHeight + 2 * 13 + 2 * 2 +
                               2 * static_cast<int>(plain_->document()->documentMargin()));
        connect(plain_, &QPlainTextEdit::textChanged, this, &FormTextField::textChanged);
        row_->addWidget(plain_, 1);
    }
    column->addLayout(row_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("fieldError"));
    error_->setProperty("textStyle", QStringLiteral("bodySmall"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    // This needs `line_` or `plain_` to be set already, because editor() picks between them.
    label_->setBuddy(editor());
}

QWidget* FormTextField::editor() const {
    return line_ != nullptr ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(plain_);
}

QString FormTextField::text() const {
    return line_ != nullptr ? line_->text() : plain_->toPlainText();
}

void FormTextField::setText(const QString& text) {
    // Setting the same text again would still reset the cursor and the undo history of the plain
    // text editor.
    if (text == this->text()) {
        return;
    }
    if (line_ != nullptr) {
        line_->setText(text);
    } else {
        plain_->setPlainText(text);
    }
}

QString FormTextField::label() const {
    return label_->text();
}

void FormTextField::setLabel(const QString& label) {
    label_->setText(label);
}

void FormTextField::applyConfig(const TobrinTextInputConfig& config) {
    if (line_ != nullptr) {
        config.applyTo(line_);
    } else {
        config.applyTo(plain_);
    }
}

void FormTextField::setErrorText(const QString& message) {
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::of(this).scheme().error)));
    QWidget* field = editor();
    field->setProperty("error", !message.isEmpty());
    // Qt does not match style sheet selectors again when a dynamic property changes, so the style
    // is taken off and put back to make it read `error` anew.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

QString FormTextField::errorText() const {
    return error_->text();
}

void FormTextField::setTrailingWidget(QWidget* widget) {
    widget->setParent(this);
    // Stretch 0 leaves the widget its own width while the editor, with stretch 1, takes the rest.
    // A further call adds another widget and does not replace the first.
    row_->addWidget(widget, 0, Qt::AlignTop);
}

}  // namespace tobrin
