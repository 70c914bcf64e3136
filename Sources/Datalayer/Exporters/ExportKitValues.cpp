/*
 * Reads a kit's attributes as typed values for the exporters, with a fallback for a null kit or an
 * unusable attribute.
 */
#include "ExportKitValues.h"

#include "Datalayer/Kit.h"
#include "Helper.h"

namespace ExportKitValues {

namespace {

constexpr int kDefaultRestingHr = 57;
constexpr int kDefaultAge = 20;

// The attribute as a whole number; false when unset, empty or not a number.
bool integerOf(Kit* kit, int attribute, int* value)
{
    bool ok = false;
    *value = kit->getKitAttribute(attribute).toInt(&ok);
    return ok;
}

} // namespace

QString name(Kit* kit)
{
    return kit ? kit->getKitAttribute(kAttrName).toString() : QString();
}

quint64 serial(Kit* kit, int attribute)
{
    return kit ? Helper::quint64FromHexString(kit->getKitAttribute(attribute).toString()) : 0;
}

double restingHeartRate(Kit* kit)
{
    if (!kit)
        return kDefaultRestingHr;
    int value = 0;
    // The user's value comes before the system's; zero and negative numbers count as unset.
    if (integerOf(kit, kAttrRestingHrUser, &value) && value > 0)
        return value;
    if (integerOf(kit, kAttrRestingHrSystem, &value) && value > 0)
        return value;
    return kDefaultRestingHr;
}

double maximumHeartRate(Kit* kit)
{
    int age = kDefaultAge;
    // A failed conversion has already overwritten age with 0, so the default must be put back.
    if (kit && !integerOf(kit, kAttrAge, &age))
        age = kDefaultAge;
    const int predicted = 220 - age;
    if (!kit)
        return predicted;
    int value = 0;
    if (integerOf(kit, kAttrMaxHrUser, &value) && value > 0)
        return value;
    // The system's value counts only above the prediction: at age 40 that is 180, so 175 is
    // ignored and 186 is used. The user's value above needs only to be positive.
    if (integerOf(kit, kAttrMaxHrSystem, &value) && value > qMax(0, predicted))
        return value;
    return predicted;
}

double restingEnergyExpenditure(Kit* kit)
{
    return kit ? kit->getKitAttribute(kAttrRee).toDouble() : 0.0;
}

} // namespace ExportKitValues
