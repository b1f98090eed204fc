/*
 * Runs PhotoPickerService against a fake host that records each request and returns a prepared
 * reply. A test sets the stored quality or the host's answer first, then calls the picker, waits
 * for its future, and looks at the result and at the last request on the file selector channel.
 * Paths the picker hands over for saving to the gallery are collected in a list instead of being
 * saved. The tests cover quality limits, cancelling, single and multiple choice, and failures
 * passed on through the future.
 */
#include <gtest/gtest.h>

#include <QVariantMap>

#include "../documents/qstring_printer.h"
#include "core/app_error.h"
#include "core/settings/app_preferences_repository.h"
#include "features/documents/data/photo_picker_service.h"
#include "support/fake_host_services.h"
#include "support/test_database.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin {
namespace {

namespace ch = host_channels;
using engine::ChannelReply;

// The order of the fields matters, since members are built in the order they are declared:
// preferences needs the database and clock in t, and picker needs the messenger of host. Both
// callbacks given to picker capture this and use preferences and gallerySaves, so these are
// declared before it and outlive it.
class PhotoPickerServiceTest : public ::testing::Test {
  protected:
    PhotoPickerServiceTest()
        : preferences(*t.database, t.clock),
          picker(
              host.messenger(), [this] { return preferences.photoQuality(); },
              [this](const QString& path) { gallerySaves.append(path); }) {}

    // The answer stays in force for every later request until another call replaces it.
    void answerFiles(const QStringList& files) {
        host.setAnswer(ch::kFileSelector, ch::kFileSelectorOpen,
                       [files](const QVariant&) { return ChannelReply::success(files); });
    }

    // Before any request this is an empty map, so looking up a key in it gives an invalid QVariant
    // or false instead of failing.
    QVariantMap lastRequest() const {
        const auto calls = host.callsOn(ch::kFileSelector);
        return calls.isEmpty() ? QVariantMap() : calls.last().arguments.toMap();
    }

    template <typename T>
    T await(QFuture<T> future) {
        // A timeout is recorded but does not stop the test, since ASSERT cannot be used in a
        // function that returns a value. The result call then rethrows an error stored in the
        // future.
        EXPECT_TRUE(test::waitForFuture(future));
        return future.result();
    }

    test::TestDatabase t;
    test::FakeHostServices host;
    AppPreferencesRepository preferences;
    QStringList gallerySaves;
    PhotoPickerService picker;
};

TEST_F(PhotoPickerServiceTest, QualityProfilesReachTheFilePanel) {
    struct Case {
        std::optional<QString> stored;
        QVariant maxSide;  // invalid: no limit
        int quality;
    };
    // A missing setting and one with different capitals, "Economy", both fall back to the standard
    // profile: side 2048, quality 80.
    const std::vector<Case> cases = {
        {QString("economy"), 1600.0, 75},      {QString("standard"), 2048.0, 80},
        {QString("original"), QVariant(), 92}, {std::nullopt, 2048.0, 80},
        {QString("Economy"), 2048.0, 80},
    };
    for (const Case& c : cases) {
        if (c.stored) {
            // Writing the raw text by key allows a value such as "Economy", which the typed setter
            // could not be given.
            preferences.write(AppPreferencesRepository::kPhotoQualityKey, *c.stored);
        } else {
            // The case before this one left "original" stored, so the row has to go for the
            // setting to be truly missing.
            t.connection()->execute("DELETE FROM app_settings WHERE key = ?",
                                    {QString(AppPreferencesRepository::kPhotoQualityKey)});
        }
        await(picker.chooseFromGallery());
        const QVariantMap request = lastRequest();
        const std::string name = c.stored.value_or("(missing)").toStdString();
        // For "original" the expected value is an invalid QVariant, which is also what value
        // returns for an absent key, so this line checks that no limit was sent.
        EXPECT_EQ(request.value(ch::kFileSelectorMaxWidth), c.maxSide) << name;
        EXPECT_EQ(request.value(ch::kFileSelectorMaxHeight), c.maxSide) << name;
        // QVariant compares numbers across types, so an integer 2048 would pass the checks above;
        // the type is therefore checked on its own.
        if (c.maxSide.isValid()) {
            EXPECT_EQ(request.value(ch::kFileSelectorMaxWidth).typeId(), QMetaType::Double) << name;
        }
        EXPECT_EQ(request.value(ch::kFileSelectorImageQuality).toInt(), c.quality) << name;
        EXPECT_TRUE(request.value("multiple").toBool()) << name;
        EXPECT_FALSE(request.value("filters").toList().isEmpty()) << name;
    }
}

TEST_F(PhotoPickerServiceTest, CancelledPanelsGiveNothing) {
    // No answer has been set on the host, which stands for a closed panel: an empty list for
    // multiple choice, nullopt for a single one.
    EXPECT_EQ(await(picker.chooseFromGallery()), QStringList());
    EXPECT_EQ(await(picker.chooseSingleFromGallery()), std::nullopt);
    EXPECT_EQ(await(picker.takePhoto()), std::nullopt);
    EXPECT_TRUE(gallerySaves.isEmpty());
    EXPECT_TRUE(host.callsOn(ch::kGallerySaver).isEmpty());
}

TEST_F(PhotoPickerServiceTest, PickedFilesComeBackUnchanged) {
    answerFiles({"/pictures/a.jpg", "/pictures/b.png"});
    EXPECT_EQ(await(picker.chooseFromGallery()), QStringList({"/pictures/a.jpg", "/pictures/b.png"}));
    EXPECT_TRUE(lastRequest().value("multiple").toBool());

    answerFiles({"/pictures/c.jpg"});
    EXPECT_EQ(await(picker.chooseSingleFromGallery()), QString("/pictures/c.jpg"));
    EXPECT_FALSE(lastRequest().value("multiple").toBool());
    EXPECT_TRUE(gallerySaves.isEmpty());

    // The answer set for the single choice still applies, because taking a photo uses the same
    // channel and method. Unlike the gallery choices, it also passes the path on for saving,
    // exactly once.
    EXPECT_EQ(await(picker.takePhoto()), QString("/pictures/c.jpg"));
    EXPECT_FALSE(lastRequest().value("multiple").toBool());
    EXPECT_EQ(gallerySaves, QStringList({"/pictures/c.jpg"}));
}

TEST_F(PhotoPickerServiceTest, ASettingChangedBetweenRequestsAppliesToTheNext) {
    preferences.setPhotoQuality(PhotoQualityProfile::economy);
    await(picker.chooseSingleFromGallery());
    EXPECT_EQ(lastRequest().value(ch::kFileSelectorImageQuality).toInt(), 75);
    // The picker is the same object as before; the quality goes from 75 to 92 because it asks its
    // callback again for each request.
    preferences.setPhotoQuality(PhotoQualityProfile::original);
    await(picker.takePhoto());
    EXPECT_EQ(lastRequest().value(ch::kFileSelectorImageQuality).toInt(), 92);
    EXPECT_FALSE(lastRequest().contains(ch::kFileSelectorMaxWidth));
}

TEST_F(PhotoPickerServiceTest, HostFailuresReachTheCaller) {
    host.setReply(ch::kFileSelector, ch::kFileSelectorOpen, ChannelReply::error("denied", "Access refused"));
    auto future = picker.takePhoto();
    ASSERT_TRUE(test::waitForFuture(future));
    // Caught by hand instead of with EXPECT_THROW so that the message can be checked for the
    // host's own text.
    try {
        future.result();
        ADD_FAILURE() << "no error";
    } catch (const StateError& error) {
        EXPECT_TRUE(error.message().contains("Access refused"));
    }
    EXPECT_TRUE(gallerySaves.isEmpty());

    PhotoPickerService broken(host.messenger(),
                              []() -> PhotoQualityProfile { throw StateError("no database"); });
    // The call itself is outside EXPECT_THROW: an error thrown while reading the quality must
    // arrive through the future, not escape from chooseFromGallery.
    auto failed = broken.chooseFromGallery();
    ASSERT_TRUE(test::waitForFuture(failed));
    EXPECT_THROW(failed.result(), StateError);
}

}  // namespace
}  // namespace tobrin
