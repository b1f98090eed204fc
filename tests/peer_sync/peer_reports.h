#pragma once

// A defect report with a row of every kind a report holds, made on a peer device as a user would make it.

#include <QImage>
#include <QPainter>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "peer_sync_fixture.h"

namespace tobrin::test {

// A signer's stroke as a PNG.
inline QByteArray signaturePng() {
    QImage image(200, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::blue, 4));
    painter.drawLine(10, 60, 190, 20);
    painter.end();
    return encodeImage(image, "png");
}

// A report with a defect, a stage, a signer with a signature, two photos (one of the defect, one of the
// report) and its PDF.
inline QString makeReport(PeerDevice& device) {
    const QString document = device.repos().documentCreation().create(DocumentType::defectReport);
    const QString defect =
        device.repos().defects().save(document, QStringLiteral("Течь масла"), std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt);
    device.repos().inspectionStages().save(document, QStringLiteral("Осмотр"), std::nullopt, std::nullopt);
    SignatureRepository::SaveRequest signer;
    signer.documentId = document;
    signer.personName = QStringLiteral("Иванов И. И.");
    signer.signatureType = QStringLiteral("executor");
    device.repos().signatures().saveImage(device.repos().signatures().save(signer), signaturePng());
    for (int p = 0; p < 2; ++p) {
        const QString source =
            device.dir.writeFile(QStringLiteral("in/photo_%1.jpg").arg(p), patternJpeg(40 + p));
        device.repos().photos().addFromPath(p == 0 ? std::optional<QString>(defect) : std::nullopt, document,
                                            std::nullopt, std::nullopt, source);
    }
    device.repos().pdfLifecycle().generate(document);
    return document;
}

}  // namespace tobrin::test
