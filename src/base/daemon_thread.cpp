/*
 * Starts a named QThread around a function and ties the thread object's deletion to its finished
 * signal.
 */
#include "base/daemon_thread.h"

#include <QThread>

namespace velmora {

void run_daemon(const char* name, std::function<void()> work)
{
    QThread* worker = QThread::create(std::move(work));
    worker->setObjectName(QString::fromLatin1(name));
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

}
