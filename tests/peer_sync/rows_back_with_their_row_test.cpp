// A defect deleted on one device, with its photo and the photo's marks, comes back when another device's
// later edit of it undoes the deletion: what was deleted with the defect comes back with it on every device
// and on the server, whether the edit travels over the local network straight to the deleting device or to
// a third device that holds the server's deletion (whichever device hosts and whichever reaches the server
// first), or reaches the server before the deletion does, or after it. A photo of the defect deleted on its own before
// stays deleted.

#include "peer_sync_fixture.h"

#include <QDateTime>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::PeerDevice;

const QString kEdited = QStringLiteral("Течь масла, уточнено на B");

TEST(RowsBackWithTheirRow, ADefectBroughtBackByALaterEditBringsItsPhotoAndMarksBackEverywhere) {
    // How B's edit meets A's deletion: over the local network (straight to A, or to C, which holds the
    // server's deletion), or at the server, where the edit is before A's deletion, which A sends after it, or
    // after it, which A sent before B sends its edit.
    enum class Way { straightToA, throughC, atTheServer, afterTheDeletionAtTheServer };
    struct Case {
        const char* name;
        Way way;
        bool editingDeviceHosts;
        bool editingDeviceSyncsFirst;  // B reaches the server before the device it met
    };
    const Case cases[] = {
        {"straight to A, B hosts, B syncs first", Way::straightToA, true, true},
        {"straight to A, A hosts, A syncs first", Way::straightToA, false, false},
        {"straight to A, B hosts, A syncs first", Way::straightToA, true, false},
        {"through C, B hosts, C syncs first", Way::throughC, true, false},
        {"through C, C hosts, B syncs first", Way::throughC, false, true},
        {"at the server, A's deletion sent after B's edit", Way::atTheServer, false, true},
        {"at the server, B's edit sent after A's deletion", Way::afterTheDeletionAtTheServer, false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        PeerDevice c{QString()};
        for (PeerDevice* device : {&a, &b, &c}) {
            device->signIn(server, account);
        }
        const QString report = a.repos().documentCreation().create(DocumentType::defectReport);
        const QString defect = a.repos().defects().save(report, QStringLiteral("Течь масла"), std::nullopt,
                                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        const auto addPhoto = [&](int seed) {
            const QString source =
                a.dir.writeFile(QStringLiteral("in/photo_%1.jpg").arg(seed), test::patternJpeg(seed));
            return a.repos().photos().addFromPath(defect, report, std::nullopt, std::nullopt, source);
        };
        const QString photo = addPhoto(61);
        const QString ownPhoto = addPhoto(62);
        a.repos().photoAnnotationService().save(
            report, {PhotoAnnotationElement::arrow(PhotoAnnotationElement::kDefaultColor, {0.1, 0.1}, {0.6, 0.6})},
            photo);
        ASSERT_EQ(a.count("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = ? AND deleted_at IS NULL",
                          {photo}),
                  1);
        for (PeerDevice* device : {&a, &b, &c}) {
            device->syncNow();
        }

        // On A: one photo deleted on its own, then the defect, which takes the other photo and its mark.
        a.repos().photos().remove(report, ownPhoto);
        test::clockMovesOn();
        a.repos().defects().removeWithPhotos(report, defect, a.repos().photos());
        if (item.way != Way::atTheServer) {
            a.syncNow();
        }
        ASSERT_EQ(a.count("SELECT COUNT(*) FROM document_photos WHERE document_id = ? AND deleted_at IS NULL",
                          {report}),
                  0);
        test::clockMovesOn();
        // B, which has not seen the deletion, edits the defect after it.
        b.repos().defects().save(report, kEdited, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, defect);
        test::clockMovesOn();

        PeerDevice& other = item.way == Way::throughC ? c : a;
        if (item.way == Way::throughC) {
            c.syncNow();
        }
        if (item.way != Way::atTheServer && item.way != Way::afterTheDeletionAtTheServer) {
            item.editingDeviceHosts ? test::exchangeConfirming(b, other) : test::exchangeConfirming(other, b);
        }
        (item.editingDeviceSyncsFirst ? b : other).syncNow();
        (item.editingDeviceSyncsFirst ? other : b).syncNow();
        for (int round = 0; round < 2; ++round) {
            for (PeerDevice* device : {&a, &b, &c}) {
                device->syncNow();
            }
        }
        PeerDevice d{QString()};
        d.signIn(server, account);
        d.syncNow();

        for (const auto& [device, name] : {std::pair<const PeerDevice*, const char*>{&a, "A"},
                                           {&b, "B"},
                                           {&c, "C"},
                                           {&d, "the server's copy"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM defects WHERE id = ? AND deleted_at IS NULL AND "
                                    "description = ?",
                                    {defect, kEdited}),
                      1);
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM document_photos WHERE id = ? AND deleted_at IS NULL",
                                    {photo}),
                      1)
                << "the photo deleted with the defect";
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = ? AND deleted_at "
                                    "IS NULL",
                                    {photo}),
                      1)
                << "its mark";
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM document_photos WHERE id = ? AND deleted_at IS NULL",
                                    {ownPhoto}),
                      0)
                << "the photo deleted on its own before";
            EXPECT_NE(test::referencedFiles(*device)["document_photos " + photo.toStdString()], "<none>")
                << "the photo's file";
            EXPECT_EQ(device->outboxCount(), 0);
        }
    }
}

}  // namespace
}  // namespace tobrin
