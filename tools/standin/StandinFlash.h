#pragma once

#include "StandinFlashAddress.h"

#include <QByteArray>
#include <QHash>

namespace Standin {

// The sensor's flash memory: 2 x 4096 blocks of 64 pages of 2048 bytes. Only programmed pages
// take memory; an erased page reads as 0xFF. Programming behaves like flash: it can only clear
// bits (the new content is ANDed with the old), so a second write over used bytes shows up as
// damage instead of silently replacing data. Erasing works per block.
class StandinFlash
{
public:
    QByteArray readPage(FlashAddress address) const;
    bool isErased(FlashAddress address) const;
    // Programs `bytes` into the page at `offset`; bytes beyond the page end are ignored.
    void program(FlashAddress address, int offset, const QByteArray& bytes);
    void eraseBlock(quint8 lun, quint16 block);
    void eraseAll();

    // Highest programmed page at or after `from`, as a linear page number; -1 when none.
    qint64 highestProgrammedPage(FlashAddress from) const;
    int programmedPageCount() const { return m_pages.size(); }

private:
    QHash<quint32, QByteArray> m_pages; // linear page number -> 2048 bytes
};

} // namespace Standin
