#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <ostream>

#include "support/image_fixtures.h"
#include "support/test_wait.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tobrin::test {

// Runs `work` on a pool thread while the UI thread keeps serving the host services (the secure key store
// answers there and refuses calls from it); what `work` throws is thrown here.
template <typename F>
auto offUiThread(F work) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    auto failure = std::make_shared<std::exception_ptr>();
    auto guarded = [work = std::move(work), failure]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                return std::optional<T>(work());
            }
        } catch (...) {
            *failure = std::current_exception();
        }
        if constexpr (!std::is_void_v<T>) {
            return std::optional<T>();
        }
    };
    auto future = QtConcurrent::run(std::move(guarded));
    if (!waitForFuture(future, 60000)) {
        throw std::runtime_error("the work off the UI thread did not end");
    }
    future.waitForFinished();
    if (*failure) {
        std::rethrow_exception(*failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return *future.result();
    }
}

// A logo of `w` x `h`: a coloured field with a frame and a diagonal, so scaling errors show.
inline QImage logoImage(int w, int h, QColor colour = QColor(30, 90, 160)) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, std::max(1, std::min(w, h) / 40)));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    painter.drawLine(0, 0, w, h);
    return image;
}

// Writes `bytes` to `folder/name` and returns the path.
inline QString writeBytes(const QString& folder, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The size and format ("png", "jpeg") of the picture in a file, as its content tells.
struct PictureInfo {
    QSize size;
    QByteArray format;
};
inline PictureInfo pictureInfo(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    return {reader.read().size(), format};
}

inline quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A small PNG whose header claims `w` x `h` pixels (with a correct checksum); its data is that of 1 x 1.
inline QByteArray pngClaiming(int w, int h) {
    QByteArray png = encodeImage(logoImage(1, 1), "png");
    // Signature (8), then the IHDR chunk: length (4), type (4), width, height, ..., CRC over type and data.
    const int dataStart = 16;
    qToBigEndian<quint32>(quint32(w), png.data() + dataStart);
    qToBigEndian<quint32>(quint32(h), png.data() + dataStart + 4);
    const quint32 crc = crc32(png.mid(12, 4 + 13));
    qToBigEndian<quint32>(crc, png.data() + dataStart + 13);
    return png;
}

}  // namespace tobrin::test
