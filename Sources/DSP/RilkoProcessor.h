#pragma once

#include "DSP/Processor.h"

class Measurement;
class RilkoKit;

// The processor of the running edition (id 257). A running kit is one sensor on each foot; the
// sensors compute ground contacts themselves. For every running kit of the measurement that
// still needs this processor it merges the ground contacts of both feet into tracks of the kit
// (the measurement keeps a track list under the kit's id), cuts them to the run the user marked,
// computes the orientation of both feet (Mahony's filter), derives stride rate and flight time
// from alternating contacts with their running means, and records the kit as processed.
//
// The run ends with AllProcessingsDone; kits already processed at this version are left alone.
class RilkoProcessor : public Processor
{
    Q_OBJECT
public:
    RilkoProcessor();
    ~RilkoProcessor() override;

    // Cuts the device's track to the run: samples before the run start and after the run stop
    // (measurement attributes ATTR_RILKO_RUN_START_TIME / _STOP_TIME, at the measurement's
    // sampling rate from its start time) are removed. Without both moments the track stays whole.
    void trimTrack(Measurement* measurement, quint64 device, Track::TrackIDs trackID);
    // DSP_STRIDE_RATE and DSP_FLIGHT_TIME of the kit at each contact that follows a contact of
    // the other foot, and their running means (_FILTERED).
    void calcStrideRateFlightRatio(Measurement* measurement, RilkoKit* kit);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    void processKit(Measurement* measurement, RilkoKit* kit);
};
