#pragma once

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tobrin::test {

// Raw deflate of `data`.
inline QByteArray deflateRaw(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A ZIP archive assembled byte by byte, so a test can make it lie: a wrong CRC, a wrong size, or a
// deflate stream that is not what the header says.
struct RawZipEntry {
    QByteArray name;
    QByteArray compressed;  // raw deflate data
    std::uint32_t crc = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t unixMode = 0;  // external attributes of a Unix maker (0120777 is a link); 0: none
};

inline RawZipEntry honestEntry(const QByteArray& name, const QByteArray& data) {
    return {name, deflateRaw(data),
            static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()))),
            static_cast<std::uint32_t>(data.size())};
}

inline QByteArray rawZip(const std::vector<RawZipEntry>& entries) {
    const auto le16 = [](QByteArray& out, std::uint32_t v) {
        out.append(static_cast<char>(v & 0xff));
        out.append(static_cast<char>((v >> 8) & 0xff));
    };
    const auto le32 = [&](QByteArray& out, std::uint32_t v) {
        le16(out, v & 0xffff);
        le16(out, v >> 16);
    };
    QByteArray zip;
    QByteArray central;
    for (const RawZipEntry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(zip.size());
        for (QByteArray* out : {&zip, &central}) {
            const bool local = out == &zip;
            le32(*out, local ? 0x04034b50 : 0x02014b50);
            if (!local) {
                le16(*out, e.unixMode != 0 ? 0x0314 : 20);  // made by (Unix, or the default)
            }
            le16(*out, 20);    // needed
            le16(*out, 0);     // flags
            le16(*out, 8);     // deflate
            le16(*out, 0);     // time
            le16(*out, 0x21);  // date
            le32(*out, e.crc);
            le32(*out, static_cast<std::uint32_t>(e.compressed.size()));
            le32(*out, e.uncompressedSize);
            le16(*out, static_cast<std::uint32_t>(e.name.size()));
            le16(*out, 0);  // extra
            if (!local) {
                le16(*out, 0);                 // comment
                le16(*out, 0);                 // disk
                le16(*out, 0);                 // internal attributes
                le32(*out, e.unixMode << 16);  // external attributes
                le32(*out, offset);
            }
            out->append(e.name);
            if (local) {
                out->append(e.compressed);
            }
        }
    }
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip.append(central);
    le32(zip, 0x06054b50);
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, static_cast<std::uint32_t>(entries.size()));
    le16(zip, static_cast<std::uint32_t>(entries.size()));
    le32(zip, static_cast<std::uint32_t>(central.size()));
    le32(zip, centralOffset);
    le16(zip, 0);
    return zip;
}

// A raw deflate stream that inflates to `prefix`, then `repeats` MiB of `unit` repeated, then `suffix`,
// built from one flushed block repeated, so it is small however large it inflates.
inline QByteArray deflateBomb(const QByteArray& prefix, int repeats, const QByteArray& suffix,
                              const QByteArray& unit) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const auto run = [&](const QByteArray& data, int flush) {
        QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size())) + 64),
                       '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.truncate(out.size() - static_cast<qsizetype>(stream.avail_out));
        return out;
    };
    QByteArray bomb = run(prefix, Z_FULL_FLUSH);
    const QByteArray block = run(unit.repeated(1024 * 1024 / unit.size()), Z_FULL_FLUSH);
    for (int i = 0; i < repeats; ++i) {
        bomb.append(block);
    }
    bomb.append(run(suffix, Z_FINISH));
    deflateEnd(&stream);
    return bomb;
}

}  // namespace tobrin::test
