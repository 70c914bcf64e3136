// The editions' upload entry points: which devices of a measurement each edition asks for.

#include "UploadController.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/OrvaniteDevice.h"
#include "DeviceManager.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "MeasurementController.h"
#include "NotificationHub.h"
#include "ProcessorController.h"
#include "RecordController.h"

#include <QCoreApplication>

namespace {

// Turns the wish to upload a measurement into upload orders for single devices. The Merel, Goral
// and kit entry points collect the serials that belong to the measurement and hand each one to
// requestUpload, which turns down devices that are not online. Of these three, only the Merel path
// tells the user the outcome, through NotificationHub. Bike power works as a chain of steps
// instead: a connected device stops the recording and starts the upload, the finished upload
// starts the processing, and the processed measurement is exported.
QString translated(const char* text)
{
    // The lookup context is QObject, so a text passed in must be listed under that context in the
    // translation files; otherwise Qt hands back the source text.
    return QCoreApplication::translate("QObject", text);
}

// A kit at or past this point in its life cycle has its data on the host (or is getting it).
bool isUploadedOrLater(int state)
{
    // The states are named one by one, so nothing depends on the numeric order of the constants. A
    // new state that follows the upload must be added here, or kits in it are requested again.
    return state == MerelKit::STATE_UPLOADED || state == MerelKit::STATE_PROCESSED
        || state == MerelKit::STATE_UPLOADING || state == MerelKit::STATE_PROCESSING;
}

// Must stay equal to the string BikePowerProcessor::AppIdentifier returns: postUploadKvr compares
// it with the measurement's application name before it starts the processing.
constexpr char kBikePowerEdition[] = "RuvoVaderUzerir";

} // namespace

// True means that the upload was scheduled, not that it has finished. A serial of 0 stands for an
// empty device slot and is refused like an offline device.
bool UploadController::requestUpload(quint64 deviceSerial, quint64 measurementId)
{
    DeviceManager* manager = deviceManager();
    if (deviceSerial == 0 || !manager || !manager->getDeviceOnline(deviceSerial))
        return false;
    uploadMatFromDevice(deviceSerial);
    scheduleUpload(deviceSerial, measurementId);
    return true;
}

// With forceUpload the kit state is ignored and uploaded kits are requested again. The three
// counters choose the one message at the end; the list of offline devices is sent only when at
// least one other device could be asked.
void UploadController::uploadMerelMeasurement(Measurement* measurement, bool forceUpload)
{
    if (!measurement)
        return;
    const quint64 id = measurement->getMeasurementID();
    int requests = 0;
    int kitsToUpload = 0; // kits not skipped as uploaded already
    int kitsUploaded = 0;
    QString report;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<MerelKit*>(measurement->getKit(kitId));
        if (!kit) {
            qCCritical(ovUpload) << " Kit assigned to measurement was returned as NULL";
            continue;
        }
        if (!forceUpload
            && isUploadedOrLater(kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt())) {
            ++kitsUploaded;
            continue;
        }
        ++kitsToUpload;
        // Collects the kit's devices that could not be asked. With both offline a kit named A adds
        // the line "A: Hip/Backpack"; with only the backpack offline it adds "A: Backpack".
        QString offline;
        if (kit->getHipSerial() != 0) {
            if (requestUpload(kit->getHipSerial(), id))
                ++requests;
            else
                offline = translated("Hip");
        }
        if (kit->getBpSerial() != 0) {
            if (requestUpload(kit->getBpSerial(), id)) {
                ++requests;
            } else {
                if (!offline.isEmpty())
                    offline += QLatin1Char('/');
                offline += translated("Backpack");
            }
        }
        if (!offline.isEmpty())
            report += kit->getName() + QStringLiteral(": ") + offline + QLatin1Char('\n');
    }
    // Every kit skipped as uploaded: nothing is missing, and no device needs to be online.
    if (requests == 0 && kitsToUpload == 0 && kitsUploaded > 0)
        NotificationHub::instance()->sendProgressAllKitsUploaded();
    else if (requests == 0)
        NotificationHub::instance()->sendProgressMeasurementNotFound();
    else if (!report.isEmpty())
        NotificationHub::instance()->sendProgressMERELUploadIncomplete(report);
}

void UploadController::uploadGoralMeasurement(Measurement* measurement)
{
    if (!measurement)
        return;
    auto* model = qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel());
    Helper* helper = Helper::getInstance();
    // Set before the model check, so the default is in place even when the method returns early.
    helper->setDefaultSetting(QStringLiteral("GOARL/UploadAnchors"), false);
    if (!model)
        return;
    const quint64 id = measurement->getMeasurementID();
    if (helper->getSetting(QStringLiteral("GOARL/UploadTags")).toBool()) {
        for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
            auto* player = qobject_cast<DecaKit*>(model->getKitByID(kitId));
            if (!player)
                continue;
            for (OrvaniteDevice* tag : player->getTags())
                requestUpload(tag->getSerial(), id);
        }
    }
    if (helper->getSetting(QStringLiteral("GOARL/UploadAnchors")).toBool()) {
        DecaPlacesModel* places = model->getPlacesModel();
        // Anchors belong to a place, not to a kit, so they come from the place selected in the
        // model and not from the measurement's kit list.
        DecaPlace* place = places ? places->getSelectedPlace() : nullptr;
        if (place) {
            for (OrvaniteDevice* anchor : place->getAnchors())
                requestUpload(anchor->getSerial(), id);
        }
    }
}

// Asks for every device of the kit whatever the kit's state, unlike uploadMerelMeasurement, but
// only for a measurement the host already knows.
void UploadController::uploadKit(qulonglong measurementID, Kit* kit)
{
    if (!kit || !measurementController
        || !measurementController->getMeasurementOnHostById(measurementID))
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        requestUpload(serial, measurementID);
}

// --- Bike power ---------------------------------------------------------------------------------

void UploadController::uploadKVRmeasurement(QString measurementIdStr)
{
    qCDebug(ovUpload).noquote() << " upload KVR Measurement : " + measurementIdStr;
    Helper::quint64FromHexString(measurementIdStr);
}

void UploadController::uploadKVRmeasurementStep2(qulonglong devSerial)
{
    // Makes the slot run once per connection made: without this, the next device to connect would
    // stop the recording and start an upload too.
    if (DeviceManager* manager = deviceManager())
        disconnect(manager, &DeviceManager::deviceConnected, this,
            &UploadController::uploadKVRmeasurementStep2);
    qCDebug(ovUpload) << " Device connected, stop recording and upload now!";
    if (recordController)
        recordController->stopRecording();
    uploadMATfromAllDevices();
    // Connected before the upload is scheduled, so its end cannot be missed. Qt::UniqueConnection
    // keeps repeated uploads from stacking connections, which would run postUploadKvr several
    // times for one upload.
    connect(this, &UploadController::uploadDone, this, &UploadController::postUploadKvr,
        Qt::UniqueConnection);
    // The slot receives only the device serial, so the measurement id comes from the member.
    scheduleUpload(devSerial, measurementToUpload);
}

void UploadController::postUploadKvr(qulonglong deviceSerial, qulonglong measurementID)
{
    if (DeviceManager* manager = deviceManager())
        manager->disconnectDevice(deviceSerial);
    Measurement* measurement = measurementController
        ? measurementController->getMeasurementOnHostById(measurementID)
        : nullptr;
    // The connection to uploadDone outlasts a single upload, so the application name is checked to
    // keep measurements of other editions away from the bike-power processor.
    if (measurement && processorController
        && measurement->getAppName() == QLatin1String(kBikePowerEdition))
        processorController->processMeasurement(
            measurementID, ProcessorController::KRuvoVaderUzerirProcessor, false, false, QString());
}

void UploadController::postProcessedKVR(Measurement* measurement)
{
    if (!measurement)
        return;
    qCDebug(ovUpload) << " Postprocessing done for KVR measurement: " << measurement;
    measurement->Export(QSet<quint64>(), QSet<int>());
}
