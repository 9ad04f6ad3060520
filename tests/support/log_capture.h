#pragma once

#include "base/logger.h"

#include <QMutex>
#include <QStringList>

namespace velmora::test {

// Collects every record of the process-wide logger while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Records as "LEVEL message".
    QStringList lines() const;
    // Messages of one level.
    QStringList messages(LogLevel level) const;
    bool contains(const QString& fragment) const;
    bool contains(LogLevel level, const QString& fragment) const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<QPair<LogLevel, QString>> m_records;
    int m_id = 0;
};

}
