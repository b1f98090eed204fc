#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

#include "features/documents/domain/document_child_records.h"

class QLabel;

namespace tobrin {

class AppLocalizations;
class ElidedLabel;
class ListCardActionsMenu;
class ListCardPill;

// The five defined severities, in the order of the editor's choice list.
inline const QStringList kSeverityValues = {QStringLiteral("critical"), QStringLiteral("high"),
                                            QStringLiteral("medium"), QStringLiteral("low"),
                                            QStringLiteral("none")};

// The label of a stored severity: the defined values by their key, anything else unchanged (exact
// comparison).
QString severityLabel(const AppLocalizations& l10n, const QString& severity);
// The colour of a severity in the theme at `place`: critical (or a text holding "крит") the error
// colour, high ("выс") the first accent, medium ("сред") the seventh, anything else tertiary.
QRgb severityColor(const QWidget* place, const QString& severity);
// True when a card shows a pill and a coloured strip for the severity (trimmed, not empty, not "none").
bool severityShown(const QString& severity);

// A fully rounded outline in the severity colour at 55 % with a dot and the label.
class SeverityPill : public QWidget {
    Q_OBJECT
  public:
    SeverityPill(const AppLocalizations& l10n, const QString& severity, QWidget* parent = nullptr);

    QString label() const { return label_; }
    QRgb color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, 24}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString severity_;
    QString label_;
};

// What a defect or stage card offers: its actions and its place in the list.
struct ContentCardActions {
    std::function<void()> onTap;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onPhotos;
    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    bool canMoveUp = false;
    bool canMoveDown = false;
};

// The frame of a defect or stage card: a 4-pixel strip down the left edge and a click that taps.
class ContentCardFrame : public QFrame {
    Q_OBJECT
  public:
    ContentCardFrame(std::function<void()> onTap, QWidget* parent = nullptr);

    void setStripColor(QRgb color);
    QRgb stripColor() const { return strip_; }
    ListCardActionsMenu* menu() const { return menu_; }
    QLabel* titleLabel() const { return title_; }
    ElidedLabel* textLabel() const { return text_; }
    QList<ListCardPill*> pills() const { return pills_; }
    // Runs the tap as a click would.
    void tap();

    static constexpr int kStripWidth = 4;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    ListCardActionsMenu* menu_ = nullptr;
    QLabel* title_ = nullptr;
    ElidedLabel* text_ = nullptr;
    QList<ListCardPill*> pills_;

  private:
    std::function<void()> onTap_;
    QRgb strip_ = 0;
};

// A defect in the defect list: "Defect #n" by position, category, severity, description, photo count
// and the comment and recommendation markers.
class DefectCard : public ContentCardFrame {
    Q_OBJECT
  public:
    DefectCard(const AppLocalizations& l10n, const Defect& defect, int index, qint64 photoCount,
               ContentCardActions actions, QWidget* parent = nullptr);

    const Defect& defect() const { return defect_; }
    SeverityPill* severityPill() const { return severity_; }

  private:
    Defect defect_;
    SeverityPill* severity_ = nullptr;
};

// An inspection stage in the stage list: "Stage #n", title, photo count, comment and conclusion markers.
class StageCard : public ContentCardFrame {
    Q_OBJECT
  public:
    StageCard(const AppLocalizations& l10n, const InspectionStage& stage, int index, qint64 photoCount,
              ContentCardActions actions, QWidget* parent = nullptr);

    const InspectionStage& stage() const { return stage_; }

  private:
    InspectionStage stage_;
};

}  // namespace tobrin
