/*
 * Passes requests to the cloud worker and its notifications back. The slots only post a call and
 * return before it has run, while the getters call the worker directly on the caller's thread.
 */
#include "CloudSync.h"

#include "CloudSyncWorker.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

CloudSync::CloudSync(MeasurementController* measurementManager)
    : worker(new CloudSyncWorker(measurementManager))
{
    // The connection type is chosen at each emission, so these connections become queued once the
    // worker has moved to its thread.
    connect(worker, &CloudSyncWorker::onlineChanged, this, &CloudSync::onlineChanged);
    connect(worker, &CloudSyncWorker::progressChanged, this, &CloudSync::progressChanged);
    connect(worker, &CloudSyncWorker::stateStringChanged, this, &CloudSync::stateStringChanged);
    connect(worker, &CloudSyncWorker::syncComplete, this, &CloudSync::syncComplete);
    worker->clearCache();
}

CloudSync::~CloudSync()
{
    // The worker's thread has ended (the application object stops it first), or never ran.
    delete worker;
}

void CloudSync::registerWorkerThread(QThread* workerThread, QString ThreadName)
{
    worker->registerWorkerThread(workerThread, ThreadName);
}

void CloudSync::autoSync()
{
    // The method is looked up by name at run time, so renaming it in the worker still compiles but
    // the call no longer arrives.
    QMetaObject::invokeMethod(worker, "autoSync", Qt::QueuedConnection);
}

void CloudSync::checkStart()
{
    QMetaObject::invokeMethod(worker, "checkStart", Qt::QueuedConnection);
}

void CloudSync::setEnabled(bool enabled)
{
    QMetaObject::invokeMethod(worker, "setEnabled", Qt::QueuedConnection, Q_ARG(bool, enabled));
}

bool CloudSync::getOnline() const
{
    return worker->getOnline();
}

double CloudSync::getProgress() const
{
    const double progress = worker->getProgress();
    qCDebug(ovCloud) << "Reporting progress to Gui: " << progress;
    return progress;
}

QString CloudSync::getStateString() const
{
    return worker->getStateString();
}
