#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace tobrin {

struct CompanyProfile;

// The logo of a profile in a square of `size` logical pixels: the picture of its optimized file, else of
// its original, fitted into the square; without a readable file a round avatar with the business icon.
// The file is decoded off the UI thread, at the size it is shown.
class CompanyLogoPreview : public QWidget {
    Q_OBJECT
  public:
    explicit CompanyLogoPreview(int size, QWidget* parent = nullptr);

    void setProfile(const std::optional<CompanyProfile>& profile);

    // The file chosen for the profile (empty when none exists), and whether its picture is shown.
    QString path() const { return path_; }
    bool hasPicture() const { return !picture_.isNull(); }
    bool isLoading() const { return loading_; }

    QSize sizeHint() const override { return QSize(size_, size_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int size_;
    QString path_;
    QImage picture_;
    bool loading_ = false;
    int generation_ = 0;
};

}  // namespace tobrin
