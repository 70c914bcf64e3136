#pragma once

#include "DeviceTestSupport.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"

#include <memory>
#include <vector>

namespace DeviceTest {

// Real measurements on the host, found by id, as the measurement controller finds them.
class MeasurementShelf : public MeasurementDirectory
{
public:
    ~MeasurementShelf() override
    {
        // The kit models may still point at a measurement's kit list: they go first.
        measurements.clear();
        for (auto& list : lists)
            delete list;
    }
    Measurement* add(quint64 id)
    {
        measurements.emplace_back(new Measurement(nullptr, id));
        return measurements.back().get();
    }
    QObject* getMeasurementOnHostById(quint64 id) override
    {
        for (const auto& m : measurements) {
            if (m->getMeasurementID() == id)
                return m.get();
        }
        return nullptr;
    }
    StandardModel* getMeasurementsOnDeviceModel(quint64 serial) override
    {
        if (!lists.contains(serial))
            lists.insert(serial, new NameListModel());
        return lists.value(serial);
    }

    std::vector<std::unique_ptr<Measurement>> measurements;
    QHash<quint64, StandardModel*> lists;
};

} // namespace DeviceTest
