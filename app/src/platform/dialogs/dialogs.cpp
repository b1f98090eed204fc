#include "platform/dialogs/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

struct ResponderSlot {
    std::mutex mutex;
    Dialogs::Responder responder;
};

ResponderSlot& slot() {
    static ResponderSlot instance;
    return instance;
}

// A dialog of the theme: title in titleLarge, the message in bodyMedium, the actions as text buttons
// at the trailing end (the last one is the default).
class MessageDialog : public QDialog {
  public:
    MessageDialog(QWidget* parent, const QString& title, const QString& message, const QStringList& actions,
                  int destructiveIndex)
        : QDialog(parent) {
        setWindowTitle(title);
        setModal(true);
        setMinimumWidth(320);
        setMaximumWidth(560);
        const AppTheme& theme = AppTheme::of(parent);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 16);
        column->setSpacing(16);
        if (!title.isEmpty()) {
            auto* titleLabel = new QLabel(title, this);
            titleLabel->setProperty("textStyle", QStringLiteral("titleLarge"));
            titleLabel->setWordWrap(true);
            column->addWidget(titleLabel);
        }
        if (!message.isEmpty()) {
            auto* body = new QLabel(message, this);
            body->setProperty("textStyle", QStringLiteral("bodyMedium"));
            body->setWordWrap(true);
            column->addWidget(body);
        }
        content_ = column;
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        for (int i = 0; i < actions.size(); ++i) {
            auto* button = new QPushButton(actions.at(i), this);
            button->setProperty("variant", QStringLiteral("text"));
            if (i == destructiveIndex) {
                button->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.scheme().error)));
            }
            button->setDefault(i == actions.size() - 1);
            connect(button, &QPushButton::clicked, this, [this, i] { done(i + 1); });
            row->addWidget(button);
        }
        column->addLayout(row);
    }

    QVBoxLayout* content() const { return content_; }

    // The index of the pressed action, or none when closed otherwise.
    std::optional<int> run() {
        const int code = exec();
        return code >= 1 ? std::optional<int>(code - 1) : std::nullopt;
    }

  private:
    QVBoxLayout* content_ = nullptr;
};

template <typename T>
std::optional<T> answerAs(const std::optional<DialogAnswer>& answer) {
    if (answer.has_value()) {
        if (const T* value = std::get_if<T>(&*answer)) {
            return *value;
        }
    }
    return std::nullopt;
}

}  // namespace

Dialogs::Responder Dialogs::setResponder(Responder responder) {
    std::lock_guard lock(slot().mutex);
    std::swap(slot().responder, responder);
    return responder;
}

std::optional<DialogAnswer> Dialogs::respond(const DialogRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(slot().mutex);
        responder = slot().responder;
    }
    if (!responder) {
        return std::nullopt;
    }
    return responder(request);
}

bool Dialogs::confirm(QWidget* parent, const QString& title, const QString& message,
                      const QString& confirmLabel, const QString& cancelLabel, bool destructive) {
    const DialogRequest request{DialogRequest::Kind::confirm, title, message, {cancelLabel, confirmLabel}};
    if (auto answer = respond(request)) {
        return answerAs<int>(answer) == 1;
    }
    MessageDialog dialog(parent, title, message, request.actions, destructive ? 1 : -1);
    return dialog.run() == 1;
}

std::optional<int> Dialogs::choose(QWidget* parent, const QString& title, const QString& message,
                                   const QStringList& actions) {
    const DialogRequest request{DialogRequest::Kind::choose, title, message, actions};
    if (auto answer = respond(request)) {
        const auto index = answerAs<int>(answer);
        return index.has_value() && *index >= 0 && *index < actions.size() ? index : std::nullopt;
    }
    MessageDialog dialog(parent, title, message, actions, -1);
    return dialog.run();
}

void Dialogs::inform(QWidget* parent, const QString& title, const QString& message,
                     const QString& closeLabel) {
    const DialogRequest request{DialogRequest::Kind::inform, title, message, {closeLabel}};
    if (respond(request)) {
        return;
    }
    MessageDialog dialog(parent, title, message, request.actions, -1);
    dialog.run();
}

std::optional<QString> Dialogs::textInput(QWidget* parent, const QString& title, const QString& label,
                                          const QString& initial, const QString& confirmLabel,
                                          const QString& cancelLabel) {
    const DialogRequest request{DialogRequest::Kind::textInput, title, label, {initial}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    MessageDialog dialog(parent, title, label, {cancelLabel, confirmLabel}, -1);
    auto* field = new QLineEdit(initial, &dialog);
    dialog.content()->insertWidget(dialog.content()->count() - 1, field);
    if (dialog.run() == 1) {
        return field->text();
    }
    return std::nullopt;
}

std::optional<QString> Dialogs::openFile(QWidget* parent, const QString& title, const QString& filter) {
    const DialogRequest request{DialogRequest::Kind::openFile, title, filter, {}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    const QString path = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QStringList Dialogs::openFiles(QWidget* parent, const QString& title, const QString& filter) {
    const DialogRequest request{DialogRequest::Kind::openFiles, title, filter, {}};
    if (auto answer = respond(request)) {
        return answerAs<QStringList>(answer).value_or(QStringList());
    }
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

std::optional<QString> Dialogs::saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                         const QString& filter) {
    const DialogRequest request{DialogRequest::Kind::saveFile, title, filter, {suggestedPath}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    const QString path = QFileDialog::getSaveFileName(parent, title, suggestedPath, filter);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<QString> Dialogs::chooseFolder(QWidget* parent, const QString& title) {
    const DialogRequest request{DialogRequest::Kind::chooseFolder, title, {}, {}};
    if (auto answer = respond(request)) {
        return answerAs<QString>(answer);
    }
    const QString path = QFileDialog::getExistingDirectory(parent, title);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

void Dialogs::technicalDetails(QWidget* parent, const QString& title, const QString& text,
                               const QString& copyLabel, const QString& closeLabel,
                               const std::function<void(QWidget* place)>& onCopy) {
    const DialogRequest request{DialogRequest::Kind::technicalDetails, title, text, {copyLabel, closeLabel}};
    if (auto answer = respond(request)) {
        // Each copy keeps the dialog open and asks again; a bounded number of rounds ends it.
        for (int round = 0; round < 64 && answerAs<int>(answer) == 0; ++round) {
            if (onCopy) {
                onCopy(parent);
            }
            answer = respond(request);
            if (!answer) {
                break;
            }
        }
        return;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setMinimumWidth(360);
    dialog.resize(560, 420);
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto* titleLabel = new QLabel(title, &dialog);
    titleLabel->setProperty("textStyle", QStringLiteral("titleLarge"));
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    auto* body = new QPlainTextEdit(text, &dialog);
    body->setObjectName(QStringLiteral("technicalDetailsText"));
    body->setReadOnly(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = body->font();
    font.setPixelSize(12);
    body->setFont(font);
    column->addWidget(body, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* copy = new QPushButton(copyLabel, &dialog);
    copy->setProperty("variant", QStringLiteral("text"));
    QObject::connect(copy, &QPushButton::clicked, &dialog, [&dialog, &onCopy] {
        if (onCopy) {
            onCopy(&dialog);
        }
    });
    auto* close = new QPushButton(closeLabel, &dialog);
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(copy);
    row->addWidget(close);
    column->addLayout(row);
    dialog.exec();
}

}  // namespace tobrin
