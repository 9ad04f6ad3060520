#pragma once

// Shared by the report picture tests: a private image folder for each test
// and copies of the pictures kept in the build tree for a look by eye.

#include "gui/report_images/report_image_files.h"
#include "support/env.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdlib>

namespace velmora::test {

class ReportImageFolder
{
public:
    ReportImageFolder()
        : m_path(make_temp_dir(QStringLiteral("report")))
    {
        set_report_image_folder_override(m_path);
    }
    ~ReportImageFolder() { set_report_image_folder_override(QString()); }
    QString path() const { return m_path; }
    int file_count() const { return QDir(m_path).entryList(QDir::Files).size(); }

private:
    QString m_path;
};

inline bool near_rgb(QRgb px, QRgb want, int tol = 40)
{
    return std::abs(qRed(px) - qRed(want)) <= tol && std::abs(qGreen(px) - qGreen(want)) <= tol
        && std::abs(qBlue(px) - qBlue(want)) <= tol;
}

// Keeps a copy of a written picture in the build tree ("report_image_shots").
inline void keep_shot(const QString& written, const QString& name)
{
    const QString dir = QStringLiteral(VELMORA_BIN_DIR "/../report_image_shots");
    QDir().mkpath(dir);
    QFile::remove(dir + QLatin1Char('/') + name);
    QFile::copy(written, dir + QLatin1Char('/') + name);
}

}
