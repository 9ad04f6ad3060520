/*
 * Writes the ZIP format by hand. Each added entry appends its local header and payload to one
 * buffer and keeps a matching directory record in a list. bytes() joins the two and adds the end
 * record without changing either, so entries can still be added afterwards.
 */
#pragma once

// Builds small ZIP archives in memory for the package tests: deflated or
// stored files with Unix modes, folders and symbolic links, and names the
// tests choose freely (unsafe ones included).

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <zlib.h>

namespace velmora::test {

class ZipWriter
{
public:
    void add_file(const QString& name, const QByteArray& data, quint32 mode = 0644, bool deflate = true)
    {
        add(name.toUtf8(), data, S_IFREG | mode, deflate);
    }
    void add_executable(const QString& name, const QByteArray& data) { add_file(name, data, 0755); }
    void add_dir(const QString& name) { add(name.toUtf8(), {}, S_IFDIR | 0755, false); }
    void add_symlink(const QString& name, const QString& target)
    {
        // The link's target is stored as the entry's data, with the link type in the mode.
        add(name.toUtf8(), target.toUtf8(), S_IFLNK | 0777, false);
    }

    QByteArray bytes() const
    {
        QByteArray out = m_local;
        for (const QByteArray& c : m_central)
            out += c;
        QByteArray end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        // The count appears twice, for this disk and for the whole archive, in 16 bits each, so at
        // most 65535 entries fit.
        put16(end, quint16(m_central.size()));
        put16(end, quint16(m_central.size()));
        int dir_size = 0;
        for (const QByteArray& c : m_central)
            dir_size += c.size();
        put32(end, quint32(dir_size));
        // The directory starts right behind the local entries, so their total size is its offset.
        put32(end, quint32(m_local.size()));
        put16(end, 0);
        return out + end;
    }

private:
    static void put16(QByteArray& b, quint16 v)
    {
        // Low byte first, as ZIP requires: 0x0800 is written as 00 08.
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    }
    static void put32(QByteArray& b, quint32 v)
    {
        // Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
        put16(b, quint16(v & 0xffff));
        put16(b, quint16(v >> 16));
    }

    void add(const QByteArray& name, const QByteArray& data, quint32 mode, bool compress)
    {
        // The checksum covers the uncompressed data, even for deflated entries.
        const quint32 crc
            = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        QByteArray payload = data;
        if (compress) {
            z_stream zs {};
            // Negative window bits give a raw deflate stream without the zlib header and trailer,
            // which ZIP entries must not have.
            deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // Room for the worst case lets a single Z_FINISH call complete the stream.
            payload.resize(int(deflateBound(&zs, uLong(data.size()))) + 16);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
            zs.avail_in = uInt(data.size());
            zs.next_out = reinterpret_cast<Bytef*>(payload.data());
            zs.avail_out = uInt(payload.size());
            deflate(&zs, Z_FINISH);
            payload.resize(int(zs.total_out));
            deflateEnd(&zs);
        }
        const quint16 method = compress ? 8 : 0;
        // Taken before the append, so it points at this entry's local header; the first entry gets
        // 0.
        const quint32 offset = quint32(m_local.size());
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, 20);
        // This flag marks the name as UTF-8, matching the callers' toUtf8().
        put16(local, 0x0800);
        put16(local, method);
        // Time and date stay zero, so archive bytes don't depend on when a test runs.
        put32(local, 0);
        put32(local, crc);
        put32(local, quint32(payload.size()));
        put32(local, quint32(data.size()));
        put16(local, quint16(name.size()));
        put16(local, 0);
        m_local += local + name + payload;
        QByteArray central;
        put32(central, 0x02014b50);
        // The high byte 3 names Unix as the creating system, which tells readers to look for a
        // Unix mode in the external attributes.
        put16(central, (3 << 8) | 20);
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, quint32(payload.size()));
        put32(central, quint32(data.size()));
        put16(central, quint16(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The mode fills the upper half: a regular file with 0644 is 0x81a4 and is stored as
        // 0x81a40000.
        put32(central, mode << 16);
        put32(central, offset);
        m_central << central + name;
    }

    QByteArray m_local;
    QList<QByteArray> m_central;
};

}
