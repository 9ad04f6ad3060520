#include "base/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace velmora {

namespace {
constexpr int kProbeTimeoutMs = 500;
// Long enough for another start to probe and begin listening.
constexpr int kLockWaitMs = 5000;
}

QString single_instance_server_path()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QString::fromLatin1(_SINGLETON_KEY));
}

bool try_acquire_single_instance(QObject* owner, bool packaged_build)
{
    if (!packaged_build)
        return true;

    const QString name = single_instance_server_path();

    // Probe, stale-entry removal and listen form one step: without the lock two
    // starts at the same moment could both miss each other and both listen.
    QLockFile lock(name + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockWaitMs);

    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            probe.disconnectFromServer();
            return false;
        }
    }
    if (!locked) {
        // Another start held the lock for the whole wait and still nobody
        // listens: it is stuck or gone, so run unguarded rather than not at all.
        return true;
    }

    auto* server = new QLocalServer(owner);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        delete server;
        return true;
    }
    return true;
}

}
