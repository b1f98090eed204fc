#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "features/company_branding/domain/company_profile.h"
#include "features/documents/domain/directory_entity.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppListCard;
class AppLocalizations;
class AppRepositories;
class CompanyLogoPreview;
class FormTextField;
class SpinnerButton;
class TobrinAppBar;

// What an action of the company editor hands back to the screen: the ids it now works on, the profile
// and the employees as stored, and what to tell the user. Built off the UI thread.
struct CompanyEditOutcome {
    std::optional<QString> companyId;
    std::optional<QString> primaryEmployeeId;
    std::optional<CompanyProfile> profile;
    QList<DirectoryEntity> employees;  // the company's employees but the primary one
    bool profileNotSent = false;
    bool logoNotSent = false;
    bool logoTooSmall = false;
    bool companyGone = false;  // the profile was deleted meanwhile: nothing of it was written
    std::exception_ptr failure;  // the action stopped here; what it stored before stays
};

// Edits one company profile: its eight fields, its logo (pick, replace, delete), its primary employee
// (the user of the application) and the list of its other employees, which open in the directory editor.
// Every button runs through one busy flag; the work runs off the UI thread. An administrator's saves of
// the profile marked active go to the sync server as well (the profile, and the logo); any other profile
// stays on this device. After rows came from elsewhere (a pull, a peer exchange) the profile and its
// employees are read again: a profile field the user has not changed takes the new value, one they changed
// keeps theirs, and the user is told; a profile deleted elsewhere is said to be gone and saved no more.
class CompanyEditScreen : public QWidget {
    Q_OBJECT
  public:
    // The controller keys of the eight company fields and the four of the primary employee, in form order.
    // What the editor says once the profile with this INN is tied to the server without it.
    static QString innNotSentText(const AppLocalizations& l10n, const QString& inn);
    static const QStringList& companyFieldKeys();
    static const QStringList& employeeFieldKeys();
    // The label the editor shows for a column of the company's row (the INN for both of its columns, the
    // brand colours for the colours they are written to, "Logo" for the logo's columns); empty for a
    // column the editor does not show.
    static QString columnLabel(const AppLocalizations& l10n, const QString& column);

    // `asOrganisation` (a new company started from the join screen of an account without one): the page
    // says that the company becomes the account's organisation, and its save makes the profile active,
    // makes or selects its organisation on the server and opens the dashboard, telling what came of it.
    CompanyEditScreen(AppRepositories& repositories, std::optional<QString> companyId,
                      QWidget* parent = nullptr, bool asOrganisation = false);

    bool isLoaded() const { return loaded_; }
    bool isBusy() const { return busy_; }
    // How many actions have ended (for whoever waits for one).
    int finishedActions() const { return finishedActions_; }
    bool isNotFound() const { return notFound_; }
    // The last word on a change made elsewhere (empty until there was one).
    QString changeNotice() const { return notice_; }
    const std::optional<QString>& companyId() const { return companyId_; }
    const std::optional<CompanyProfile>& profile() const { return profile_; }

    TobrinAppBar* appBar() const { return appBar_; }
    FormTextField* field(const QString& key) const { return fields_.value(key); }
    CompanyLogoPreview* logoPreview() const { return logo_; }
    QLabel* logoTypeLabel() const { return logoType_; }
    // Null while the profile has a logo.
    QLabel* recommendedSizesLabel() const { return recommended_; }
    // Null once the company has an id.
    QLabel* saveFirstLabel() const { return saveFirst_; }
    // What the page says of the organisation; null unless the page makes one.
    QLabel* organisationIntro() const { return organisationIntro_; }
    QList<AppListCard*> employeeCards() const { return employeeCards_; }
    QPushButton* addEmployeeButton() const { return addEmployee_; }
    QToolButton* contactsButton() const { return contacts_; }
    SpinnerButton* logoButton() const { return logoButton_; }
    // Null while the profile has no logo.
    SpinnerButton* deleteLogoButton() const { return deleteLogo_; }
    SpinnerButton* makeActiveButton() const { return makeActive_; }
    SpinnerButton* saveButton() const { return save_; }
    // The note that the server holds the active profile without its INN; null while there is none. It
    // stays until the user dismisses it (also when the editor is left and opened again).
    QWidget* innNote() const { return innNote_; }
    QLabel* innNoteText() const { return innNoteText_; }
    QPushButton* innNoteDismissButton() const { return innNoteDismiss_; }

    // A field differs from what was last read or stored here (Back asks before it is dropped).
    bool hasUnsavedInput() const;

    // The buttons' actions.
    void save();
    void makeActive();
    // Asks the file panel for a picture, then stores it as the logo.
    void pickLogo();
    void useLogo(const QString& path);
    void deleteLogo();
    // Saves the form, then opens the employee (none: a new one) in the directory editor.
    void openEmployee(const std::optional<QString>& employeeId);
    void pickPhone();
    // Hides the INN note and forgets it for good.
    void dismissInnNote();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    using Work = std::function<void(CompanyEditOutcome& outcome)>;
    // Runs `work` off the UI thread as the one action of the screen; `after` runs on success.
    void runAction(SpinnerButton* button, Work work, std::function<void()> after = {});
    void apply(const CompanyEditOutcome& outcome);
    // The texts of all twelve fields.
    QHash<QString, QString> texts() const;
    QHash<QString, QString> trimmedTexts() const;
    void warnAboutInn();
    // The save of the form, off the UI thread: the profile (with a new logo when given), the primary
    // employee and the profile's publication; fills the outcome's ids.
    Work saveWork(bool makeActive);
    // After the save of a company that becomes the account's organisation: the readiness check, then
    // the dashboard with what came of it.
    void tieOrganisation();

    void showForm();
    // The profile is gone: the page says so for as long as it is open and saves no more.
    void markGone();
    void followChangesFromElsewhere();
    void refreshLogo();
    // Shows the stored INN note while it names the INN of this profile, marked active.
    void refreshInnNote();
    // Reads the stored INN note again (off the UI thread), then shows it.
    void readInnNote();
    void styleInnNote();
    void refreshEmployees();
    void refreshButtons();
    void setControlsEnabled(bool enabled);

    AppRepositories& repositories_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::optional<QString> companyId_;
    std::optional<QString> primaryEmployeeId_;
    std::optional<CompanyProfile> profile_;
    QList<DirectoryEntity> employees_;
    bool loaded_ = false;
    bool busy_ = false;
    bool asOrganisation_ = false;
    QLabel* organisationIntro_ = nullptr;
    bool notFound_ = false;
    bool goneElsewhere_ = false;
    int followSerial_ = 0;
    QString notice_;
    int finishedActions_ = 0;
    // The INN the server holds the active company without, as stored (none: no note to show).
    std::optional<QString> innNotSent_;
    int innNoteSerial_ = 0;

    QVBoxLayout* layout_ = nullptr;
    TobrinAppBar* appBar_ = nullptr;
    QHash<QString, FormTextField*> fields_;
    // The fields' texts (trimmed) as last shown from the store or stored.
    QHash<QString, QString> shownTexts_;
    CompanyLogoPreview* logo_ = nullptr;
    QLabel* logoType_ = nullptr;
    QLabel* recommended_ = nullptr;
    QWidget* logoBox_ = nullptr;
    QWidget* employeesBox_ = nullptr;
    QLabel* saveFirst_ = nullptr;
    QList<AppListCard*> employeeCards_;
    QPushButton* addEmployee_ = nullptr;
    QToolButton* contacts_ = nullptr;
    QWidget* buttonsBox_ = nullptr;
    SpinnerButton* logoButton_ = nullptr;
    SpinnerButton* deleteLogo_ = nullptr;
    SpinnerButton* makeActive_ = nullptr;
    SpinnerButton* save_ = nullptr;
    QWidget* innNote_ = nullptr;
    QLabel* innNoteText_ = nullptr;
    QPushButton* innNoteDismiss_ = nullptr;
};

}  // namespace tobrin
