/*
 * Points the program's host table at local servers and records what feeds deliver. A map of
 * services becomes an endpoints.json in a temporary folder, and the host table is re-read from
 * there. MessageRecorder guards its list with one mutex, so feed threads can append while the test
 * thread reads copies.
 */
#include "support/feed_env.h"

#include "base/resource_path.h"
#include "config/endpoints.h"
#include "support/env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

namespace velmora::test {

Json feed_fixture(const char* name)
{
    // A file that can't be opened is recorded as a failure under its name, yet the parse below
    // still runs.
    QFile f(data_path(QStringLiteral("feeds/") + QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return Json::parse(f.readAll().toStdString());
}

void use_loopback_endpoints(const QMap<QString, LoopbackService>& services)
{
    const QString dir = make_temp_dir(QStringLiteral("resources"));
    QJsonObject doc;
    for (auto it = services.constBegin(); it != services.constEnd(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("scheme"), it->scheme);
        entry.insert(QStringLiteral("host"), it->host);
        entry.insert(QStringLiteral("port"), it->port);
        // A negative port leaves the key out of the entry instead of writing -1.
        if (it->http_port >= 0)
            entry.insert(QStringLiteral("http_port"), it->http_port);
        doc.insert(it.key(), entry);
    }
    QFile file(dir + QStringLiteral("/endpoints.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(doc).toJson());
    // Closing flushes the buffered text to disk, which has to happen before the reload reads it.
    file.close();
    set_resource_root_override(dir);
    endpoints::reload();
}

void reset_endpoints()
{
    // The resource root moves to another temporary folder holding an empty object; the override
    // itself stays set.
    use_loopback_endpoints({});
}

std::function<void(const QString&, const ParsedData&)> MessageRecorder::callback()
{
    // The callable keeps a bare pointer to the recorder, so the recorder must outlive whoever
    // holds it.
    return [this](const QString& key, const ParsedData& record) {
        QMutexLocker lock(&m_mutex);
        m_calls.append(Call { key, record, QThread::currentThread()->objectName() });
    };
}

QList<MessageRecorder::Call> MessageRecorder::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

int MessageRecorder::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls.size();
}

QList<MessageRecorder::Call> MessageRecorder::shown() const
{
    QList<Call> out;
    // calls() takes the non-recursive mutex itself, so holding it here would deadlock; the loop
    // runs on a copy.
    for (const Call& c : calls())
        if (!c.record.contains(control_keys::kParseStatusOnly) && !c.record.contains(control_keys::kWsExpired)
            && !c.record.contains(control_keys::kOrderGate))
            out << c;
    return out;
}

void MessageRecorder::clear()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

}
