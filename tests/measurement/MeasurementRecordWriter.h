#pragma once

#include "../data/RecordBytes.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

// The measurement record as each version of the program wrote it. A field introduced at
// version G is present in a record of version v when v > G; from the identifications on, the
// first field a version lacks ends the record. The fixture files in fixtures/ were made by this
// writer, one at each version where the record changed and one of the current version.
namespace MeasurementRecord {

// The versions at which the record changed, and the current one.
inline QList<qint64> fixtureVersions()
{
    return {20140409, 20160623, 20160705, 20160706, 20161103, 20170200, 20170705, 20170825,
        20171219, 20180605, 20180606};
}

inline QString fixtureName(qint64 version)
{
    return QStringLiteral("measurement-%1.bxm").arg(version);
}

struct VideoEntry
{
    QUrl url;
    qint32 offset = 0;
};

// The content of the fixtures: every field set, sets of one element so that the bytes do not
// depend on an order.
struct Fields
{
    quint64 id = 0x5eed;
    QMap<quint64, quint32> startAddress {{0xc0ffee, 0x00010203}};
    QMap<quint64, quint32> stopAddress {{0xc0ffee, 0x00020000}};
    QString appName = QStringLiteral("Orvani Vantu");
    QString setupName = QStringLiteral("Setup A");
    QString label = QStringLiteral("Run 1");
    QString userName = QStringLiteral("Ann");
    QDateTime startTime {QDate(2018, 6, 1), QTime(10, 0, 0), Qt::UTC};
    QDateTime stopTime {QDate(2018, 6, 1), QTime(11, 30, 0), Qt::UTC};
    quint16 samplingRate = 100;
    QMap<quint64, quint32> lastUploadAddresses {{0xc0ffee, 0x0001ffff}};
    QVariantMap attributes {{QStringLiteral("0"), 3}, {QStringLiteral("1"), QStringLiteral("first run")}};
    QSet<quint64> devices {0xc0ffee};
    QSet<quint64> uploaded {0xc0ffee};
    QSet<quint64> kits {0x4b17};
    QStringList btIdentifications {QStringLiteral("OV-C0FFEE")};
    qint32 type = 3; // the running edition: its sampling rate is the stored one
    QList<VideoEntry> videos {{QUrl(QStringLiteral("file:///videos/run1.mp4")), 1500}};
    QDateTime lastModification {QDate(2018, 6, 2), QTime(8, 15, 0), Qt::UTC};
    quint8 status = 2;
};

inline void writeSet(QDataStream& s, const QSet<quint64>& set)
{
    QList<quint64> values = set.values();
    std::sort(values.begin(), values.end());
    s << quint32(values.size());
    for (quint64 value : qAsConst(values))
        s << value;
}

inline QByteArray write(qint64 v, const Fields& f)
{
    return recordBytes([&](QDataStream& s) {
        s << v << qint64(f.id) << f.startAddress << f.stopAddress << f.appName << f.setupName;
        if (v > 20140409)
            s << f.label;
        s << f.userName << f.startTime;
        if (v > 20160706)
            s << f.stopTime;
        s << f.samplingRate << f.lastUploadAddresses;
        if (v > 20140409) {
            s << f.attributes;
            if (v > 20160623) {
                writeSet(s, f.devices);
                if (v > 20170705)
                    writeSet(s, f.uploaded);
            }
        }
        if (v > 20170200)
            writeSet(s, f.kits);
        if (v <= 20160705)
            return;
        s << f.btIdentifications;
        if (v <= 20161103)
            return;
        s << f.type;
        if (v <= 20170825)
            return;
        s << quint32(f.videos.size());
        for (const VideoEntry& video : f.videos)
            s << v << qint64(f.id) << video.url << video.offset;
        if (v <= 20171219)
            return;
        s << f.lastModification;
        if (v <= 20180605)
            return;
        s << f.status;
    });
}

} // namespace MeasurementRecord
