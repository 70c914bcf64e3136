#pragma once

// Hands the measurements the CSV exporter of each edition (through Exporter::setMaker): the
// activity-monitoring, football and running measurements get their edition's exporter, every
// other measurement the general one. The application object calls it once at start.
void registerCsvExporters();
