#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// The start-up log "启动日志.txt" beside the executable: appended to, never
// cleared, and a failure to write it is never visible.
QString startup_log_path();
void append_startup_log(const QStringList& lines);
void append_startup_log(const QString& line);

// "启动时间: YYYY-MM-DDTHH:MM:SS[.ffffff]" for the current local time.
QString startup_time_line();

}
