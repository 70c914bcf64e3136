#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QSaveFile>
#include <QString>

// Files saved whole or not at all, through QSaveFile.
//
// QSaveFile::commit() of Qt 5.15 closes the file without looking at the flush of the block it
// still buffers (up to 16 KiB): on a full disk a small file, or the tail of a large one, is cut
// short, renamed over the target all the same, and the commit answers true. commit() here flushes
// first: a file that did not reach the disk whole is discarded (the previous file under the name
// stays as it was) and the answer is false, with the reason for the caller's report.
//
// Header only, Qt Core only; the WebDAV client, which may use nothing of the program, keeps the
// same check of its own.
namespace WholeFile {

// Writes all of bytes. A write the disk took only in part is tried again for the rest, so that
// a failure leaves its reason in the device's errorString().
inline bool write(QIODevice& device, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Commits the file when everything written to it reached the disk; discards it otherwise (the
// temporary file goes, the target stays). False, with the reason in reason, when not committed.
inline bool commit(QSaveFile& file, QString* reason = nullptr)
{
    QString why;
    if (file.error() != QFileDevice::NoError) {
        // A write failed before: QSaveFile refuses the commit, but closing would forget why.
        why = file.errorString();
    } else if (file.flush()) {
        if (file.commit())
            return true;
        why = file.errorString();
    }
    if (file.isOpen()) {
        // Closing the discarded file tries what is still buffered once more. Where that fails
        // it names the system's reason (a full disk, a file-size limit), which a write the disk
        // took only in part did not leave.
        file.cancelWriting();
        file.commit();
        if (why.isEmpty() || file.error() != QFileDevice::NoError)
            why = file.errorString();
    }
    if (reason)
        *reason = why;
    return false;
}

// Why a write into file failed, for a file that is dropped anyway. A write the disk took only
// in part leaves no reason: the system answered it with the part it took, and a stream that
// wrote through it saw only its count fall short. So what is still buffered, or else one more
// byte, is written once more, and a disk that refuses it says why (full, a file-size limit).
// Without a refusal the reason is the file's own, or none (a stream error of the writer).
inline QString failedWriteReason(QFileDevice& file)
{
    if (file.error() == QFileDevice::NoError && file.isOpen())
        file.write("", 1);
    if (file.isOpen())
        file.flush();
    return file.error() != QFileDevice::NoError ? file.errorString() : QString();
}

// "cannot write <file>" with the reason of failedWriteReason(), for a report of a file that is
// dropped anyway.
inline QString cannotWrite(QFileDevice& file)
{
    const QString reason = failedWriteReason(file);
    return QStringLiteral("cannot write ") + file.fileName()
        + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
}

// Writes bytes as the whole content of the open file and commits it; see commit().
inline bool save(QSaveFile& file, const QByteArray& bytes, QString* reason = nullptr)
{
    if (write(file, bytes))
        return commit(file, reason);
    const QString why = file.errorString();
    file.cancelWriting();
    file.commit(); // discards it
    if (reason)
        *reason = why;
    return false;
}

} // namespace WholeFile
