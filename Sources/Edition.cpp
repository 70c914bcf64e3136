/*
 * Turns the stored edition number into its texts. selected() hands the shared Helper to
 * selectedIn(), which takes the number from one snapshot kept for the whole process. codeName(),
 * title() and deviceType() look a number up in a fixed table and fall back when it lies past the
 * end.
 */
#include "Edition.h"

#include "Helper.h"
#include "SettingsSnapshot.h"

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
// Counted from the table, so the bounds checks below follow when a row is added.
constexpr int kEditionCount = int(sizeof(kEditions) / sizeof(kEditions[0]));

// Read once per settings file and again only after somebody writes it.
SettingsSnapshot& editionSnapshot()
{
    static SettingsSnapshot snapshot({QStringLiteral("selectedApp")}, [](Helper& settings) {
        // The mask keeps the number within quint8: a stored 257 becomes 1, MEREL.
        return QVariant(settings.getSetting(QStringLiteral("selectedApp")).toUInt() & 0xffu);
    });
    return snapshot;
}

} // namespace

quint8 selected()
{
    return selectedIn(*Helper::getInstance());
}

quint8 selectedIn(Helper& settings)
{
    return quint8(editionSnapshot().value(settings).toUInt());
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
