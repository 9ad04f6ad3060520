/*
 * Unpacks a ZIP package into a folder and refuses it as a whole when its directory or a link looks
 * wrong. extract_zip_safely lets ZipReader turn the directory into Entry records, checks the link
 * targets, then writes folders and files, and creates links last. read_directory must run first,
 * because it opens the file that read_entry later seeks in. Error texts travel up as return
 * values, with an empty string meaning success. A failure during writing leaves earlier output in
 * place, so the caller has to discard the destination.
 */
#include "utils/update/zip_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>

#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <vector>

namespace velmora {

namespace {

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kCentralEntry = 0x02014b50;
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr int kMaxEntries = 200000;
// Limits how much of the package is held in memory per read and per inflate step.
constexpr qint64 kChunk = 262144;
constexpr qint64 kMaxLinkTarget = 4096;

// ZIP numbers are little-endian. The quint8 casts matter where char is signed: a byte 0x80 would
// otherwise extend its sign into the higher bits.
quint16 u16(const char* p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

// The bytes 50 4b 05 06 give 0x06054b50, the end-of-directory signature.
quint32 u32(const char* p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
        | (quint32(quint8(p[3])) << 24);
}

// One entry as the central directory describes it. read_entry relies on these sizes and this
// checksum, and takes just the name and extra lengths from the local header.
struct Entry
{
    QString name; // normalised
    bool is_dir = false;
    bool is_link = false;
    bool executable = false;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 compressed = 0;
    quint32 uncompressed = 0;
    quint32 local_offset = 0;
};

ZipExtractResult failed(const QString& why)
{
    ZipExtractResult r;
    r.error = why;
    return r;
}

// Without the flag, UTF-8 is tried first and accepted when no byte sequence is invalid; otherwise
// GBK is used. If no GBK codec exists, the damaged UTF-8 reading is returned.
QString decode_name(const QByteArray& raw, bool utf8_flag)
{
    if (utf8_flag)
        return QString::fromUtf8(raw);
    QTextCodec::ConverterState state;
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    const QString as_utf8 = utf8->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars == 0)
        return as_utf8;
    // Archives made on a Chinese desktop without the UTF-8 flag carry GBK names.
    if (QTextCodec* gbk = QTextCodec::codecForName("GBK"))
        return gbk->toUnicode(raw);
    return as_utf8;
}

// Lexically inside the root: `target` relative to the folder of `link_path`
// (both relative to the root) never climbs above it.
bool link_stays_inside(const QString& link_path, const QString& target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\'))
        || target.contains(QChar(0)))
        return false;
    QStringList parts = link_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Drops the link's own name, since a relative target starts from its folder. For "a/b/link"
    // and "../c" the parts go from a, b to a and end as a, c.
    parts.removeLast();
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
            continue;
        }
        parts << part;
    }
    // An empty result means the root itself, which is refused too: "a/link" pointing to ".." ends
    // here.
    return !parts.isEmpty();
}

class ZipReader
{
public:
    explicit ZipReader(const QString& path)
        : m_file(path)
    {
    }

    // Gives an error text, or an empty string with `entries` filled. Nothing is decompressed here;
    // the checks rest on what the directory declares.
    QString read_directory(std::vector<Entry>& entries)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return QStringLiteral("无法打开更新包: %1").arg(m_file.errorString());
        const qint64 size = m_file.size();
        if (size < 22)
            return QStringLiteral("更新包不是有效的 ZIP 文件");
        // The end record has 22 fixed bytes and a comment of at most 65535, so it must start
        // within this tail.
        const qint64 tail_len = qMin<qint64>(size, 22 + 65535);
        m_file.seek(size - tail_len);
        const QByteArray tail = m_file.read(tail_len);
        int eocd = -1;
        // Searches from the back, so the signature nearest the end of the file wins.
        for (int i = tail.size() - 22; i >= 0; --i)
            if (u32(tail.constData() + i) == kEndOfDirectory) {
                eocd = i;
                break;
            }
        if (eocd < 0)
            return QStringLiteral("更新包不是有效的 ZIP 文件（缺少目录）");
        const char* e = tail.constData() + eocd;
        const quint16 count = u16(e + 10);
        const quint32 dir_size = u32(e + 12);
        const quint32 dir_offset = u32(e + 16);
        // Fields filled with ones are the format's sign that the real values are in ZIP64 records.
        if (count == 0xFFFF || dir_size == 0xFFFFFFFFu || dir_offset == 0xFFFFFFFFu)
            return QStringLiteral("更新包使用了不支持的 ZIP64 格式");
        // Widened to 64 bits first, because the sum of two 32-bit values could wrap and pass the
        // test.
        if (qint64(dir_offset) + dir_size > size)
            return QStringLiteral("更新包目录超出文件范围（文件不完整）");
        m_file.seek(dir_offset);
        const QByteArray dir = m_file.read(dir_size);
        if (dir.size() != int(dir_size))
            return QStringLiteral("更新包目录不完整");

        QSet<QString> seen;
        qint64 total = 0;
        int pos = 0;
        for (int i = 0; i < count; ++i) {
            if (i >= kMaxEntries)
                return QStringLiteral("更新包条目过多");
            // A directory record has 46 fixed bytes, followed by name, extra data and comment,
            // whose lengths are checked below before the name is read.
            if (pos + 46 > dir.size() || u32(dir.constData() + pos) != kCentralEntry)
                return QStringLiteral("更新包目录已损坏");
            const char* c = dir.constData() + pos;
            Entry entry;
            const quint16 made_by = u16(c + 4);
            const quint16 flags = u16(c + 8);
            entry.method = u16(c + 10);
            entry.crc = u32(c + 16);
            entry.compressed = u32(c + 20);
            entry.uncompressed = u32(c + 24);
            const quint16 name_len = u16(c + 28);
            const quint16 extra_len = u16(c + 30);
            const quint16 comment_len = u16(c + 32);
            const quint32 external = u32(c + 38);
            entry.local_offset = u32(c + 42);
            if (pos + 46 + name_len + extra_len + comment_len > dir.size())
                return QStringLiteral("更新包目录已损坏");
            const QByteArray raw_name(c + 46, name_len);
            pos += 46 + name_len + extra_len + comment_len;

            const QString name = decode_name(raw_name, flags & 0x0800);
            if (raw_name.contains('\0'))
                return QStringLiteral("更新包中有不安全的路径: %1").arg(name);
            if (flags & 0x0001)
                return QStringLiteral("更新包中有加密条目: %1").arg(name);
            if (entry.compressed == 0xFFFFFFFFu || entry.uncompressed == 0xFFFFFFFFu
                || entry.local_offset == 0xFFFFFFFFu)
                return QStringLiteral("更新包使用了不支持的 ZIP64 格式");
            // 0 is stored and 8 is deflate, the two methods read_entry handles.
            if (entry.method != 0 && entry.method != 8)
                return QStringLiteral("更新包条目使用了不支持的压缩方式: %1").arg(name);
            entry.name = safe_zip_entry_path(name);
            if (entry.name.isEmpty())
                return QStringLiteral("更新包中有不安全的路径: %1").arg(name);
            // A high byte of 3 marks a Unix archiver, which keeps the file mode in the upper half
            // of the external attributes: 0x81ED0000 gives octal 100755, an executable regular
            // file. For other systems the mode stays 0, and the trailing slash alone marks a
            // folder.
            const quint32 mode = (made_by >> 8) == 3 ? (external >> 16) : 0;
            entry.is_link = (mode & S_IFMT) == S_IFLNK;
            entry.is_dir = entry.name.endsWith(QLatin1Char('/')) || (mode & S_IFMT) == S_IFDIR;
            entry.executable = (mode & 0111) != 0;
            // Keeps the name and is_dir in agreement when the folder was recognised by its mode.
            if (entry.is_dir && !entry.name.endsWith(QLatin1Char('/')))
                entry.name += QLatin1Char('/');
            // Compared without the slash, so a file "a" and a folder "a/" count as duplicates.
            QString key = entry.name;
            if (key.endsWith(QLatin1Char('/')))
                key.chop(1);
            if (seen.contains(key))
                return QStringLiteral("更新包中有重复的条目: %1").arg(name);
            seen.insert(key);
            // Sums declared sizes. This limits the real output too, because read_entry stops an
            // entry that exceeds its declared size.
            total += entry.uncompressed;
            if (total > kMaxUnpackedPackageBytes)
                return QStringLiteral("更新包解压后过大");
            entries.push_back(entry);
        }
        // A file below a name that is itself a file or a link would be written through it.
        for (const Entry& entry : entries) {
            // Needs the complete list, as entries may come in any order. For "a/b/c" the prefixes
            // "a" and "a/b" are looked up among the entries that are not folders.
            QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            QString prefix;
            for (int i = 0; i + 1 < parts.size(); ++i) {
                prefix += (i ? QStringLiteral("/") : QString()) + parts.at(i);
                for (const Entry& other : entries)
                    if (!other.is_dir && other.name == prefix)
                        return QStringLiteral("更新包中有不安全的路径: %1").arg(entry.name);
            }
        }
        return {};
    }

    // Streams one entry's bytes to `sink`; checks length and checksum.
    QString read_entry(const Entry& entry, const std::function<bool(const char*, qint64)>& sink, qint64 limit)
    {
        char header[30];
        if (!m_file.seek(entry.local_offset) || m_file.read(header, 30) != 30 || u32(header) != kLocalHeader)
            return QStringLiteral("更新包条目头已损坏: %1").arg(entry.name);
        // The local header repeats name and extra data with lengths that may differ from the
        // directory's, so they are read from here. Offset 1000 with a 9-byte name and 28 extra
        // bytes puts the data at 1067.
        const qint64 data_start = qint64(entry.local_offset) + 30 + u16(header + 26) + u16(header + 28);
        if (data_start + entry.compressed > m_file.size())
            return QStringLiteral("更新包条目超出文件范围（文件不完整）: %1").arg(entry.name);
        m_file.seek(data_start);
        // Refused before any data is read, which matters for links, whose content is collected in
        // memory.
        if (entry.uncompressed > limit)
            return QStringLiteral("更新包条目过大: %1").arg(entry.name);

        quint32 crc = crc32(0L, Z_NULL, 0);
        qint64 produced = 0;
        qint64 left = entry.compressed;
        // The length is checked before the sink sees the bytes, so output beyond the declared size
        // is not written. A sink that returns false, for instance on a failed write, stops the
        // entry in the same way.
        auto emit_bytes = [&](const char* data, qint64 n) {
            produced += n;
            if (produced > entry.uncompressed)
                return false;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
            return sink(data, n);
        };
        if (entry.method == 0) {
            while (left > 0) {
                const QByteArray chunk = m_file.read(qMin(left, kChunk));
                if (chunk.isEmpty())
                    return QStringLiteral("更新包条目不完整: %1").arg(entry.name);
                left -= chunk.size();
                if (!emit_bytes(chunk.constData(), chunk.size()))
                    return QStringLiteral("更新包条目长度不符: %1").arg(entry.name);
            }
        } else {
            z_stream zs {};
            // Negative window bits select raw deflate; ZIP data has no zlib header or trailer.
            if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
                return QStringLiteral("解压初始化失败");
            std::vector<char> out(kChunk);
            int rc = Z_OK;
            QString error;
            // Errors are collected rather than returned inside the loop, so that inflateEnd below
            // runs on each way out.
            while (rc != Z_STREAM_END && error.isEmpty()) {
                const QByteArray chunk = left > 0 ? m_file.read(qMin(left, kChunk)) : QByteArray();
                // No input left before the end of the stream means the entry is cut short.
                if (chunk.isEmpty()) {
                    error = QStringLiteral("更新包条目不完整: %1").arg(entry.name);
                    break;
                }
                left -= chunk.size();
                zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
                zs.avail_in = uInt(chunk.size());
                // A completely filled output buffer may mean that inflate still holds data, so the
                // loop goes on even when the input is used up.
                while (zs.avail_in > 0 || zs.avail_out == 0) {
                    zs.next_out = reinterpret_cast<Bytef*>(out.data());
                    zs.avail_out = uInt(out.size());
                    rc = inflate(&zs, Z_NO_FLUSH);
                    // Z_BUF_ERROR means no progress was possible, not that the data is bad; with
                    // no output it simply asks for the next chunk.
                    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                        error = QStringLiteral("更新包条目解压失败: %1").arg(entry.name);
                        break;
                    }
                    const qint64 n = qint64(out.size()) - zs.avail_out;
                    if (n > 0 && !emit_bytes(out.data(), n)) {
                        error = QStringLiteral("更新包条目长度不符: %1").arg(entry.name);
                        break;
                    }
                    if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && n == 0))
                        break;
                }
            }
            inflateEnd(&zs);
            if (!error.isEmpty())
                return error;
        }
        // Catches output that is too short as well as altered content; too much output was stopped
        // earlier.
        if (produced != entry.uncompressed || crc != entry.crc)
            return QStringLiteral("更新包条目校验失败: %1").arg(entry.name);
        return {};
    }

private:
    QFile m_file;
};

QString write_file_entry(ZipReader& reader, const Entry& entry, const QString& dest)
{
    QFile out(dest);
    // NewOnly makes creation fail if the file already exists, so unpacking never overwrites.
    if (out.exists() || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("无法写入文件: %1").arg(entry.name);
    const QString error = reader.read_entry(
        entry, [&](const char* data, qint64 n) { return out.write(data, n) == n; }, entry.uncompressed);
    out.close();
    if (!error.isEmpty())
        return error;
    // The archive's mode is reduced to executable or not: 0644, or 0755 with the flag set. Other
    // mode bits are not carried over.
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (entry.executable)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(dest, perms);
    return {};
}

}

// Gives the cleaned relative path, or an empty string for a refused name. "./a//b/" becomes
// "a/b/", the final slash kept as the folder mark, while "a/../b" is refused although it would
// stay inside.
QString safe_zip_entry_path(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return {};
    // Refuses names shaped like a drive prefix, such as "C:x".
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return {};
    QStringList parts;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return {};
        for (QChar c : part)
            if (c.unicode() < 0x20)
                return {};
        parts << part;
    }
    if (parts.isEmpty())
        return {};
    QString out = parts.join(QLatin1Char('/'));
    if (name.endsWith(QLatin1Char('/')))
        out += QLatin1Char('/');
    return out;
}

ZipExtractResult extract_zip_safely(const QString& zip_path, const QString& dest_root)
{
    ZipReader reader(zip_path);
    std::vector<Entry> entries;
    const QString dir_error = reader.read_directory(entries);
    if (!dir_error.isEmpty())
        return failed(dir_error);
    // Every link is checked before anything is written: a link out of the
    // folder refuses the whole package.
    std::vector<std::pair<Entry, QString>> links;
    for (const Entry& entry : entries) {
        if (!entry.is_link)
            continue;
        if (entry.uncompressed > kMaxLinkTarget)
            return failed(QStringLiteral("更新包中有不安全的链接: %1").arg(entry.name));
        // A link entry's content is its target path, so it is collected in memory instead of being
        // written out.
        QByteArray target;
        const QString error = reader.read_entry(
            entry,
            [&](const char* data, qint64 n) {
                target.append(data, int(n));
                return true;
            },
            kMaxLinkTarget);
        if (!error.isEmpty())
            return failed(error);
        const QString text = QString::fromUtf8(target);
        if (!link_stays_inside(entry.name, text))
            return failed(QStringLiteral("更新包中有指向目录外的链接: %1").arg(entry.name));
        links.emplace_back(entry, text);
    }

    ZipExtractResult result;
    QDir root(dest_root);
    for (const Entry& entry : entries) {
        if (entry.is_link)
            continue;
        const QString dest = root.filePath(entry.name);
        if (entry.is_dir) {
            if (!root.mkpath(entry.name))
                return failed(QStringLiteral("无法创建文件夹: %1").arg(entry.name));
            result.entries << entry.name;
            continue;
        }
        // Archives may omit entries for folders, so parents are created as needed; "." means the
        // file lies at the top.
        const QString parent = QFileInfo(entry.name).path();
        if (parent != QLatin1String(".") && !root.mkpath(parent))
            return failed(QStringLiteral("无法创建文件夹: %1").arg(parent));
        const QString error = write_file_entry(reader, entry, dest);
        if (!error.isEmpty())
            return failed(error);
        result.entries << entry.name;
    }
    // Links come after all files, so no file was written through a link from this package.
    for (const auto& [entry, target] : links) {
        const QString parent = QFileInfo(entry.name).path();
        if (parent != QLatin1String(".") && !root.mkpath(parent))
            return failed(QStringLiteral("无法创建文件夹: %1").arg(parent));
        // The target text is stored as it stands and resolves relative to the link's folder, as
        // link_stays_inside assumed.
        if (!QFile::link(target, root.filePath(entry.name)))
            return failed(QStringLiteral("无法创建链接: %1").arg(entry.name));
        result.entries << entry.name;
    }
    // Set at the very end; an earlier failure returns a fresh result from failed(), without the
    // entries listed so far.
    result.ok = true;
    return result;
}

}
