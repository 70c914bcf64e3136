/*
 * Chooses the concrete class or the thread for objects that callers ask for without knowing
 * either. Kit models and setup controllers follow the setting "selectedApp", which is read again
 * on each request, so a change affects the next object and leaves those already handed out alone.
 * Tracks, track lists and the worker thread go straight through to TrackFactory; the singleton
 * keeps no state about them.
 */
#include "OrvaniFactory.h"

#include "Controller/SetupControllerMerel.h"
#include "Controller/SetupControllerRilko.h"
#include "Controller/SetupControllerVantu.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/RilkoKitModel.h"
#include "Datalayer/TrackFactory.h"
#include "Datalayer/VantuKitModel.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QThread>

std::atomic<OrvaniFactory*> OrvaniFactory::m_Instance {nullptr};
QMutex OrvaniFactory::m_CreateMutex;

OrvaniFactory* OrvaniFactory::instance()
{
    OrvaniFactory* factory = m_Instance.load();
    if (factory)
        return factory;
    QMutexLocker locker(&m_CreateMutex);
    // Another thread may have made the factory while this one waited for the lock; without the
    // second look both would create one.
    factory = m_Instance.load();
    if (!factory) {
        factory = new OrvaniFactory();
        // Stored only after the constructor has finished, so a thread that returns early without
        // the lock never gets a half-built object.
        m_Instance.store(factory);
    }
    return factory;
}

void OrvaniFactory::registerWorkerThread(QThread* thread, QString threadName)
{
    TrackFactory::registerWorkerThread(thread, threadName);
}

QThread* OrvaniFactory::getWorkerThread() const
{
    return TrackFactory::workerThread();
}

Track* OrvaniFactory::constructTrackFromID(Track::TrackIDs trackId)
{
    return TrackFactory::constructTrackFromID(trackId);
}

TrackList* OrvaniFactory::constructTrackList(quint64 deviceSerial, quint64 measurementId)
{
    return TrackFactory::constructTrackList(deviceSerial, measurementId);
}

KitModel* OrvaniFactory::getKitModel(
    bool isKitInMeasurement, DevicesModel* devModel, MeasurementDirectory* measurementController)
{
    // toInt gives 0 for a value that is no number, and 0 is VANTU, so such a setting selects
    // VantuKitModel and not the default branch.
    const int edition = Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt();
    KitModel* model = nullptr;
    switch (edition) {
    case Edition::VANTU:
        model = new VantuKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
        break;
    case Edition::GORAL:
        model = new DecaKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
        break;
    case Edition::RILKO:
        model = new RilkoKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
        break;
    case Edition::MEREL:
        model = new MerelKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
        break;
    default:
        // The editions without kits of their own get the base model.
        qCCritical(ovData) << " KitModel for selected app not defined, returning default Kit model";
        model = new KitModel(devModel, measurementController, isKitInMeasurement, nullptr);
        break;
    }
    if (ovThreading().isDebugEnabled()) {
        // A QObject belongs to the thread that creates it, so the model lives on whichever thread
        // made this call; the message shows it beside the gui thread.
        qCDebug(ovThreading).nospace().noquote()
            << " OrvaniFactory::getKitModel " << QThread::currentThread() << " result thread: "
            << model->thread() << " gui thread is: " << (qApp ? qApp->thread() : nullptr);
    }
    return model;
}

SetupController* OrvaniFactory::getSetupController(
    DeviceManager* devManager, MeasurementController* measurementController)
{
    const int edition = Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt();
    // GORAL has a kit model of its own but no branch here: it gets the base controller, as an
    // unknown number does, and nothing is logged.
    if (edition == Edition::VANTU)
        return new SetupControllerVantu(nullptr, devManager, measurementController);
    if (edition == Edition::MEREL)
        return new SetupControllerMerel(nullptr, devManager, measurementController);
    if (edition == Edition::RILKO)
        return new SetupControllerRilko(nullptr, devManager, measurementController);
    // The other editions' set-ups (the football radio set-up among them) are the base's.
    return new SetupController(nullptr, devManager, measurementController);
}
