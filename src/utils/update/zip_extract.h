#pragma once

// Unpacks a ZIP package (stored or deflated entries) into a folder of its
// own. The package comes from the network, so every entry's path is checked
// before anything is written: no absolute paths, no drive letters or
// backslashes, no ".." parts, no duplicate names, and links only to places
// inside the folder, created after every file so nothing is written through
// one. Sizes and checksums are checked entry by entry.

#include <QString>
#include <QStringList>

namespace velmora {

struct ZipExtractResult
{
    bool ok = false;
    QString error; // why not, for the log and the user
    QStringList entries; // relative paths written (folders end with "/")
};

// Largest total of unpacked bytes accepted.
inline constexpr qint64 kMaxUnpackedPackageBytes = 4LL * 1024 * 1024 * 1024;

// `dest_root` must exist; entries land below it. On failure the folder may
// hold part of the package and is the caller's to remove.
ZipExtractResult extract_zip_safely(const QString& zip_path, const QString& dest_root);

// The entry name normalised ("a/./b/" -> "a/b/"), or empty when it is unsafe.
QString safe_zip_entry_path(const QString& name);

}
