#pragma once

#include <QLabel>
#include <QString>

namespace tobrin {

// The band an editor shows under its app bar, for as long as it is open, once what it edits (its
// document, or its own entry) was deleted on another device. The text is the localisation of `key`
// and follows a change of language; the colours follow the theme. The text can be selected.
class DeletedElsewhereBanner : public QLabel {
    Q_OBJECT
  public:
    static constexpr const char* kObjectName = "deletedElsewhereBanner";

    DeletedElsewhereBanner(QString key, QWidget* parent);

    const QString& key() const { return key_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();
    void restyle();

    QString key_;
};

// Tells the user that the record of `screen` was deleted elsewhere: a snack bar while the screen is shown
// (a page already left says nothing over the one now shown), and the lasting band, placed under the
// screen's app bar in the screen's own column layout. Once there, a band stays as it is (a later call only
// gives its text). Returns the band's text.
QString announceGoneElsewhere(QWidget* screen, const QString& key);

// The band of `screen`; null while there is none.
DeletedElsewhereBanner* deletedElsewhereBanner(const QWidget* screen);

}  // namespace tobrin
