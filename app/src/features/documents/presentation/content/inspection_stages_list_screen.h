#pragma once

#include "features/documents/presentation/content/content_screen_parts.h"

namespace tobrin {

class StageCard;

// The inspection stages of an inspection act as cards in their order: add, edit, photos, move and delete
// (with the stage's photos, in one transaction).
class InspectionStagesListScreen : public ContentListPage {
    Q_OBJECT
  public:
    InspectionStagesListScreen(AppRepositories& repositories, QString documentId, bool fromPreview,
                               QWidget* parent = nullptr);

    QList<StageCard*> cards() const;

    void move(const QString& stageId, int offset) override;
    void remove(const QString& stageId) override;

  protected:
    std::function<CardBuilder()> loader() override;
};

}  // namespace tobrin
