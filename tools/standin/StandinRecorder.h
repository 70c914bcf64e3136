#pragma once

#include "StandinFaults.h"
#include "StandinFlash.h"
#include "StandinSampler.h"
#include "StandinTruth.h"

#include <functional>

namespace Standin {

// One recording in progress: the header page at the start address, then pages filled with whole
// sample packets (a packet never crosses a page; the unused tail of a page stays 0xFF). A page
// reaches the flash when it is full, the last one when the recording ends.
class StandinRecorder
{
public:
    // Asked once per record written; true: write this one with a spoiled CRC.
    using SpoilCheck = std::function<bool(StandinFaults::CrcTarget)>;

    struct Setup
    {
        quint64 serial = 0;
        QByteArray firmware;
        quint64 measurementId = 0;
        quint32 timeStamp = 0;
        quint16 baseFrequency = 100;
        bool withSampleCrc = true;
        QVector<TrackConfig> tracks;
        FlashAddress start;
        int endTokenPage = -1;
        MagnetometerDistortion magnetometer;
        // Data pages after which the recording takes no more samples (0: no cap). It stays open
        // until it is stopped, so the host's wait for the stop does not change its length.
        int pageCap = 0;
    };

    StandinRecorder(StandinFlash* flash, const Setup& setup, SpoilCheck spoil);

    // Generates every sample whose time (n / base frequency) is at or before elapsedMs.
    void advanceTo(qint64 elapsedMs);
    // Writes the last page; returns the address of the last page of the recording.
    FlashAddress finish();

    bool isFlashFull() const { return m_full; }
    bool isCapReached() const { return m_capReached; }
    quint32 nextSampleNumber() const { return m_nextSample; }
    // Address of the page being filled (or the last page written).
    FlashAddress currentPage() const { return m_page; }
    const StandinTruth& truth() const { return m_truth; }
    StandinSampler& sampler() { return m_sampler; }

private:
    void addPacket(QByteArray packet, quint32 n);
    void writePage();
    int pageCapacity() const;

    StandinFlash* m_flash;
    StandinSampler m_sampler;
    SpoilCheck m_spoil;
    StandinTruth m_truth;
    FlashAddress m_page; // page being filled
    int m_pageIndex = 1; // index of m_page within the recording (0 = header page)
    QByteArray m_pageBytes;
    int m_endTokenPage;
    int m_pageCap;
    quint32 m_nextSample = 0;
    bool m_full = false;
    bool m_capReached = false;
};

} // namespace Standin
