#include "Edition.h"

#include "Helper.h"

#include <QMutex>

namespace Edition {

namespace {

struct EditionRow
{
    const char* codeName;
    const char* title;
    const char* deviceType;
};

// Indexed by Edition::Id.
const EditionRow kEditions[] = {
    {"VANTU", "Orvani VANTU", "V4KQ"},
    {"MEREL", "Orvani MEREL", "M4KQ"},
    {"GORAL", "Orvani GORAL", "G5KQ"},
    {"RILKO", "Orvani RILKO", "L4KQ"},
    {"Nyvok", "Orvani Testings", "NONE"},
    {"SANVI", "Sanvik", "V4KQ"},
};
constexpr int kEditionCount = int(sizeof(kEditions) / sizeof(kEditions[0]));

struct EditionCache
{
    QMutex mutex;
    bool valid = false;
    quint64 writes = 0;
    QString company;
    QString product;
    quint8 edition = 0;
};

EditionCache& editionCache()
{
    static EditionCache cache;
    // Every settings object tells the shared one of its writes.
    static const QMetaObject::Connection forgetOnWrite = QObject::connect(
        Helper::getInstance(), &Helper::settingChanged, Helper::getInstance(),
        [](const QString& name) {
            if (name != QLatin1String("selectedApp"))
                return;
            QMutexLocker lock(&cache.mutex);
            cache.valid = false;
            ++cache.writes;
        },
        Qt::DirectConnection);
    Q_UNUSED(forgetOnWrite)
    return cache;
}

} // namespace

quint8 selected()
{
    return selectedIn(*Helper::getInstance());
}

quint8 selectedIn(Helper& settings)
{
    EditionCache& cache = editionCache();
    const QString ownCompany = settings.company();
    const QString ownProduct = settings.product();
    quint64 writesBefore = 0;
    {
        QMutexLocker lock(&cache.mutex);
        if (cache.valid && cache.company == ownCompany && cache.product == ownProduct)
            return cache.edition;
        writesBefore = cache.writes;
    }
    // Read outside the cache's lock; what was read is kept only when nobody wrote meanwhile.
    const quint8 edition = quint8(settings.getSetting(QStringLiteral("selectedApp")).toUInt() & 0xff);
    QMutexLocker lock(&cache.mutex);
    if (cache.writes != writesBefore)
        return edition;
    cache.valid = true;
    cache.company = ownCompany;
    cache.product = ownProduct;
    cache.edition = edition;
    return edition;
}

QString codeName(quint8 edition)
{
    return edition < kEditionCount ? QString::fromLatin1(kEditions[edition].codeName) : QString();
}

QString title(quint8 edition)
{
    return edition < kEditionCount ? QString::fromLatin1(kEditions[edition].title) : QString();
}

QString deviceType(quint8 edition)
{
    return edition < kEditionCount ? QString::fromLatin1(kEditions[edition].deviceType)
                                   : QStringLiteral("NONE");
}

} // namespace Edition
