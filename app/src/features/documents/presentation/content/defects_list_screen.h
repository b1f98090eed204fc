#pragma once

#include "features/documents/presentation/content/content_screen_parts.h"

namespace tobrin {

class DefectCard;

// The defects of a defect report as cards in their order: add, edit, photos, move and delete (with the
// defect's photos, in one transaction).
class DefectsListScreen : public ContentListPage {
    Q_OBJECT
  public:
    DefectsListScreen(AppRepositories& repositories, QString documentId, bool fromPreview,
                      QWidget* parent = nullptr);

    QList<DefectCard*> cards() const;

    void move(const QString& defectId, int offset) override;
    void remove(const QString& defectId) override;

  protected:
    std::function<CardBuilder()> loader() override;
};

}  // namespace tobrin
