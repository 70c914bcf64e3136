/*
 * Writes one recording into the flash page by page and keeps a truth record beside it. The
 * constructor programs the header page; advanceTo() then pulls due packets from the sampler,
 * addPacket() gathers them in m_pageBytes, and writePage() programs a page once the next packet no
 * longer fits. finish() writes the remainder. m_full and m_capReached each end the sampling for
 * good.
 */
#include "StandinRecorder.h"

#include "StandinProtocol.h"

namespace Standin {

namespace {

    // Room left free at the end of a page that carries the end token: two 0xFF bytes (read as an
    // invalid packet start, so nothing after them is parsed) and the eight token bytes.
    constexpr int kEndTokenTail = 10;

    void putEndToken(QByteArray& page)
    {
        // Padding comes first, so that the token overwrites the last bytes of the page instead of
        // following the data directly.
        page = page.leftJustified(kPageSize, char(0xFF));
        page.replace(kPageSize - endToken().size(), endToken().size(), endToken());
    }

} // namespace

StandinRecorder::StandinRecorder(StandinFlash* flash, const Setup& setup, SpoilCheck spoil)
    : m_flash(flash)
    , m_sampler(setup.tracks, setup.baseFrequency, setup.withSampleCrc)
    , m_spoil(std::move(spoil))
    , m_endTokenPage(setup.endTokenPage)
    , m_pageCap(setup.pageCap)
{
    m_sampler.setMagnetometerDistortion(setup.magnetometer);
    m_truth.serial = setup.serial;
    m_truth.firmware = setup.firmware;
    m_truth.measurementId = setup.measurementId;
    // Read back from the sampler, which turns a base frequency of 0 into 1.
    m_truth.baseFrequency = m_sampler.baseFrequency();
    m_truth.startAddress = setup.start.packed();
    m_truth.stopAddress = setup.start.packed();
    m_truth.timeStamp = setup.timeStamp;
    m_truth.tracks = m_sampler.truthTracks();

    QByteArray header
        = encodeHeader(m_sampler.header(setup.serial, setup.measurementId, setup.timeStamp));
    if (m_spoil(StandinFaults::CrcTarget::HeaderStatic))
        spoilCrc(header, kStaticCrcOffset);
    if (m_spoil(StandinFaults::CrcTarget::HeaderDynamic))
        spoilCrc(header, dynamicCrcOffset(setup.tracks.size()));
    if (m_endTokenPage == 0)
        putEndToken(header);
    m_flash->program(setup.start, 0, header);

    m_page = FlashAddress::fromLinear(setup.start.linear() + 1);
    // A header on the last flash page leaves no room for data, so advanceTo() takes no samples at
    // all.
    m_full = setup.start == FlashAddress::last();
}

int StandinRecorder::pageCapacity() const
{
    return m_pageIndex == m_endTokenPage ? kPageSize - kEndTokenTail : kPageSize;
}

void StandinRecorder::advanceTo(qint64 elapsedMs)
{
    const qint64 f = m_sampler.baseFrequency();
    // Compares n / f with elapsedMs / 1000 in whole numbers: at 100 Hz and 25 ms the limit is
    // 2500, so samples 0, 1 and 2 are due and sample 3 (3000) is not.
    while (!m_full && !m_capReached && qint64(m_nextSample) * 1000 <= elapsedMs * f) {
        const quint32 n = m_nextSample++;
        QByteArray packet = m_sampler.packet(n, &m_truth.tracks);
        if (!packet.isEmpty())
            addPacket(packet, n);
    }
}

void StandinRecorder::addPacket(QByteArray packet, quint32 n)
{
    bool damaged = false;
    if (m_spoil(StandinFaults::CrcTarget::SampleFlags)) {
        spoilCrc(packet, kPacketFlagsCrcOffset);
        damaged = true;
    }
    if (m_sampler.withSampleCrc() && m_spoil(StandinFaults::CrcTarget::SampleData)) {
        spoilCrc(packet, packet.size() - 2);
        damaged = true;
    }
    if (damaged)
        m_truth.damagedSamples.insert(n);
    if (m_pageBytes.size() + packet.size() > pageCapacity()) {
        writePage();
        if (m_full || m_capReached) {
            // No room left for this packet: it was never recorded.
            for (TruthTrack& t : m_truth.tracks) {
                // packet() has already added sample n to the truth, so its number and one value
                // per column come off again, but only on tracks that had a value at n.
                if (!t.sampleNumbers.isEmpty() && t.sampleNumbers.last() == n) {
                    t.sampleNumbers.removeLast();
                    t.raw.resize(t.raw.size() - t.columns());
                }
            }
            m_truth.damagedSamples.remove(n);
            return;
        }
    }
    m_pageBytes += packet;
}

void StandinRecorder::writePage()
{
    if (m_pageIndex == m_endTokenPage)
        putEndToken(m_pageBytes);
    m_flash->program(m_page, 0, m_pageBytes);
    m_truth.stopAddress = m_page.packed();
    m_pageBytes.clear();
    if (m_page == FlashAddress::last()) {
        m_full = true;
        return;
    }
    // Data pages count from 1. With a cap of 3, pages 1 to 3 are written and the third ends the
    // sampling; m_page then stays on it.
    if (m_pageCap > 0 && m_pageIndex >= m_pageCap) {
        m_capReached = true;
        return;
    }
    m_page = FlashAddress::fromLinear(m_page.linear() + 1);
    ++m_pageIndex;
}

FlashAddress StandinRecorder::finish()
{
    if (!m_pageBytes.isEmpty() && !m_full && !m_capReached)
        writePage();
    // When no data page was written, the stop address is still that of the header page.
    m_truth.closed = true;
    return FlashAddress::fromPacked(m_truth.stopAddress);
}

} // namespace Standin
