/*
 * Builds the start-up log's path and appends UTF-8 lines to that file, reopening it for each call
 * so that no handle stays open in between.
 */
#include "base/startup_log.h"

#include "base/resource_path.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <chrono>

namespace velmora {

QString startup_log_path()
{
    QString dir = get_executable_dir();
    if (dir.isEmpty())
        dir = QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("启动日志.txt"));
}

void append_startup_log(const QStringList& lines)
{
    QFile file(startup_log_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray data;
    // The lines are joined first so that the file receives them in a single write call.
    for (const QString& line : lines) {
        data += line.toUtf8();
        data += '\n';
    }
    file.write(data);
}

void append_startup_log(const QString& line)
{
    append_startup_log(QStringList { line });
}

QString startup_time_line()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    const qint64 seconds = micros / 1000000;
    const int frac = static_cast<int>(micros % 1000000);
    QString text = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A whole second gets no fraction; otherwise it is padded to six digits, so 1500 microseconds
    // give ".001500" and not ".1500".
    if (frac != 0)
        text += QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
    return QStringLiteral("启动时间: ") + text;
}

}
