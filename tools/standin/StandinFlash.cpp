/*
 * Keeps pages in a hash keyed by linear page number, where a missing key means erased; programming
 * creates the entry and erasing removes it.
 */
#include "StandinFlash.h"

#include "StandinProtocol.h"

namespace Standin {

QByteArray StandinFlash::readPage(FlashAddress address) const
{
    const auto it = m_pages.constFind(address.linear());
    return it == m_pages.constEnd() ? QByteArray(kPageSize, char(0xFF)) : *it;
}

// A page programmed with nothing but 0xFF still counts as programmed.
bool StandinFlash::isErased(FlashAddress address) const
{
    return !m_pages.contains(address.linear());
}

void StandinFlash::program(FlashAddress address, int offset, const QByteArray& bytes)
{
    if (!address.isValid() || offset < 0 || offset >= kPageSize)
        return;
    // The lookup inserts an empty array for a new page, which must be filled with 0xFF before bits
    // can be cleared.
    QByteArray& page = m_pages[address.linear()];
    if (page.isEmpty())
        page = QByteArray(kPageSize, char(0xFF));
    const int n = qMin(bytes.size(), kPageSize - offset);
    char* dst = page.data() + offset;
    // Old 0xF0 and new 0x3C leave 0x30.
    for (int i = 0; i < n; ++i)
        dst[i] = char(quint8(dst[i]) & quint8(bytes.at(i)));
}

void StandinFlash::eraseBlock(quint8 lun, quint16 block)
{
    // Block 3 of unit 0 covers linear pages 192 to 255.
    const quint32 first = FlashAddress(lun, block, 0).linear();
    for (quint32 p = first; p < first + FlashAddress::kPages; ++p)
        m_pages.remove(p);
}

void StandinFlash::eraseAll()
{
    m_pages.clear();
}

qint64 StandinFlash::highestProgrammedPage(FlashAddress from) const
{
    qint64 best = -1;
    const quint32 min = from.linear();
    // The hash is unordered, so every entry is looked at.
    for (auto it = m_pages.constBegin(); it != m_pages.constEnd(); ++it) {
        if (it.key() >= min && qint64(it.key()) > best)
            best = it.key();
    }
    return best;
}

} // namespace Standin
