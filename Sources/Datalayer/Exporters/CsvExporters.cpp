/*
 * Installs one factory function that picks the exporter class from the measurement type.
 */
#include "CsvExporters.h"

#include "Datalayer/Exporters/DecaExporter.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Exporters/MerelExporter.h"
#include "Datalayer/Exporters/RilkoExporter.h"
#include "Datalayer/Measurement.h"
#include "Edition.h"

void registerCsvExporters()
{
    // The measurement is passed twice, as QObject parent and as the data to export. A type without
    // a case of its own falls to the general Exporter.
    Exporter::setMaker([](Measurement* measurement, int measurementType) -> Exporter* {
        switch (measurementType) {
        case Edition::MEREL:
            return new MerelExporter(measurement, measurement);
        case Edition::GORAL:
            return new DecaExporter(measurement, measurement);
        case Edition::RILKO:
            return new RilkoExporter(measurement, measurement);
        default:
            return new Exporter(measurement, measurement);
        }
    });
}
