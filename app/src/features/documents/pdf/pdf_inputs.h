#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "features/documents/data/pdf_branding_service.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/pdf/pdf_labels.h"
#include "features/documents/pdf/pdf_photos.h"
#include "features/work_order/domain/work_order_line.h"
#include "platform/pdf/pdf_layout.h"

namespace tobrin {

// Everything one PDF is made from, read and prepared before any layout starts (the layouts do no input or
// output). All inputs are gathered for every document type; each layout uses the ones it needs.
struct PdfInputs {
    DocumentRecord record;
    DocumentDisplayNames names;
    std::optional<DirectoryEntity> company;    // the document's company, else the active company
    std::optional<DirectoryEntity> client;     // work-order customer when set, else the document's client
    std::optional<DirectoryEntity> owner;      // the machine owner (work orders)
    std::optional<DirectoryEntity> equipment;  // the equipment row

    QList<Defect> defects;          // live, in list order
    QList<InspectionStage> stages;  // live, in list order
    std::vector<WorkOrderOperation> operations;
    std::vector<WorkOrderCostLine> costLines;
    std::vector<WorkOrderMaterial> materials;
    std::vector<WorkOrderPeriod> periods;

    QList<Signature> signatures;                   // live, oldest first
    QHash<QString, pdf::PdfImage> signatureImages;  // signature id -> its picture, when one could be read

    QList<PdfPhoto> generalPhotos;                // photos with neither defect nor stage
    QHash<QString, QList<PdfPhoto>> defectPhotos;  // defect id -> its photos
    QHash<QString, QList<PdfPhoto>> stagePhotos;   // stage id -> its photos

    PdfBranding branding;
    PdfLabels labels{QStringLiteral("ru")};
    QString title;      // the document type's title in the document language
    QString qrPayload;  // the document's verification link
};

}  // namespace tobrin
