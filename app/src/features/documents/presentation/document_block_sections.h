#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "features/documents/domain/directory_entity.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tobrin {

class ChoiceList;
class DirectoryPicker;
class DocumentBlockEditScreen;
class FormTextField;
class SegmentedButton;

// One section of the block editor. It is built once when the block opens (and again only for another
// language) and brings itself up to date in place from the editor's state with `refresh`, which the
// editor calls after every choice and directory action: the form keeps its scroll position, its focus
// and the fields being typed into.
class BlockSection : public QWidget {
    Q_OBJECT
  public:
    BlockSection(DocumentBlockEditScreen& screen, QWidget* parent);
    virtual void refresh() = 0;

  protected:
    DocumentBlockEditScreen& screen_;
};

// The company, client or equipment of the document, chosen from its directory, with links to the
// directory editor for a new record and for the chosen one.
class DirectoryChoiceSection : public BlockSection {
    Q_OBJECT
  public:
    DirectoryChoiceSection(DocumentBlockEditScreen& screen, QWidget* parent);
    void refresh() override;

  private:
    DirectoryPicker* picker_;
    QPushButton* edit_;
};

// The client's responsible person or the company's employee: a choice from the directory rows of the
// client or the company, the five fields and the directory actions.
class PersonSection : public BlockSection {
    Q_OBJECT
  public:
    enum class Kind { responsible, employee };

    PersonSection(DocumentBlockEditScreen& screen, Kind kind, QWidget* parent);
    void refresh() override;

  private:
    Kind kind_;
    DirectoryPicker* picker_;
    QLabel* noRows_;
    QLabel* noParent_ = nullptr;
    QPushButton* add_;
    QPushButton* update_ = nullptr;
    QPushButton* remove_ = nullptr;
};

// The external employee of the employee block: its four fields, or the button that shows them.
class ExternalEmployeeSection : public BlockSection {
    Q_OBJECT
  public:
    ExternalEmployeeSection(DocumentBlockEditScreen& screen, QWidget* parent);
    void refresh() override;

  private:
    QWidget* details_;
    QPushButton* show_;
};

// The repair object: its kind from the directory of kinds (with add and delete), its name and comment.
class RepairObjectSection : public BlockSection {
    Q_OBJECT
  public:
    RepairObjectSection(DocumentBlockEditScreen& screen, QWidget* parent);
    void refresh() override;

  private:
    // The listed kind that is the current choice, if any.
    std::optional<DirectoryEntity> selectedKind() const;
    void deleteSelected();
    void addKind();

    ChoiceList* choice_;
    QToolButton* remove_;
};

// Agreed, disagreed or not selected, with a comment while disagreed.
class AgreementSection : public BlockSection {
    Q_OBJECT
  public:
    AgreementSection(DocumentBlockEditScreen& screen, QWidget* parent);
    void refresh() override;

  private:
    SegmentedButton* segments_;
    FormTextField* comment_;
};

}  // namespace tobrin
