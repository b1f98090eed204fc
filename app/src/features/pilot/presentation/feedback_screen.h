#pragma once

#include <QList>

#include "features/pilot/presentation/pilot_screen_parts.h"

class QComboBox;

namespace tobrin {

class AppRepositories;
class FormTextField;
class ToggleSwitch;

// A three-line optional text of the feedback and rating forms, sentence input.
FormTextField* pilotOptionalText(const QString& label, QWidget* parent);

// "/settings/feedback": the form of one feedback report. Exporting validates the two required texts,
// writes the report through the feedback export and offers it in the share sheet; the form keeps its
// content. A failed export is logged ("export_feedback") and shown as the general failure message.
class FeedbackScreen : public PilotPage {
    Q_OBJECT
  public:
    explicit FeedbackScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    QComboBox* typeBox() const { return type_; }
    QComboBox* severityBox() const { return severity_; }
    // Short title, description, steps, expected result, actual result.
    QList<FormTextField*> fields() const { return fields_; }
    // Diagnostics, recent errors, personal data.
    QList<ToggleSwitch*> switches() const { return switches_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* ratingButton() const { return rating_; }
    bool isExporting() const { return exporting_; }
    // A text differs from what was last exported or cleared (Back asks before it is dropped).
    bool hasUnsavedInput() const;

    // With `thenLeave`, goes back once the report is written (Save on leaving).
    void exportFeedback(bool thenLeave = false);
    void clearForm();

  private:
    bool validate();
    QStringList shownTexts() const;
    void setExporting(bool exporting);

    AppRepositories& repositories_;
    QComboBox* type_;
    QComboBox* severity_;
    QList<FormTextField*> fields_;
    QList<ToggleSwitch*> switches_;
    QPushButton* export_;
    QPushButton* clear_;
    QPushButton* rating_;
    bool exporting_ = false;
    // The texts (trimmed) last exported or cleared.
    QStringList keptTexts_;
};

}  // namespace tobrin
