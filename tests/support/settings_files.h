#pragma once

// Small helpers of the tests that work on real settings files.

#include "config/config.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace velmora::test {

// 8 GB and 4 processors: the automatic choice is "medium".
inline MachineInfo medium_machine()
{
    return { [] { return qint64(8192); }, [] { return 4; } };
}

inline QString settings_path(const QString& dir)
{
    return dir + QStringLiteral("/settings.json");
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}
