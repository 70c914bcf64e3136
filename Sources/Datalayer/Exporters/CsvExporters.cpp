#include "CsvExporters.h"

#include "Datalayer/Exporters/DecaExporter.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Exporters/MerelExporter.h"
#include "Datalayer/Exporters/RilkoExporter.h"
#include "Datalayer/Measurement.h"
#include "OrvaniHelper.h"

void registerCsvExporters()
{
    Exporter::setMaker([](Measurement* measurement, int measurementType) -> Exporter* {
        switch (measurementType) {
        case OrvaniHelper::MEREL:
            return new MerelExporter(measurement, measurement);
        case OrvaniHelper::GORAL:
            return new DecaExporter(measurement, measurement);
        case OrvaniHelper::RILKO:
            return new RilkoExporter(measurement, measurement);
        default:
            return new Exporter(measurement, measurement);
        }
    });
}
