#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "core/widgets/app_icon.h"

class QLabel;
class QPushButton;

namespace tobrin {

class AppLocalizations;

// The placeholder of an empty list: a disc with the icon, the message, and a filled button only when
// both an action label and an action are given. Centred in the space it gets.
class EmptyState : public QWidget {
    Q_OBJECT
  public:
    EmptyState(AppIcon icon, const QString& message, const std::optional<QString>& actionLabel = std::nullopt,
               std::function<void()> action = {}, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    // nullptr when no button is shown.
    QPushButton* actionButton() const { return button_; }
    AppIconView* disc() const { return disc_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();

    AppIconView* disc_;
    QLabel* message_;
    QPushButton* button_ = nullptr;
};

// What a screen shows when the record it opens is gone or cannot be read: the error disc, the text of
// `messageKey` and a "back" button. The button runs `back` when one is given; otherwise it goes back,
// or to `fallback` when nothing is below.
QWidget* notFoundView(const AppLocalizations& l10n, const QString& messageKey, const QString& fallback,
                      QWidget* parent, std::function<void()> back = {});

}  // namespace tobrin
