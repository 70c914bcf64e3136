#pragma once

#include <QString>

class Helper;

// The product edition: which sensors, kits, screens and exports the program works with. The
// number is stored in the setting "selectedApp"; the tables give each edition its code name (the
// screens' folder), its title and the device type its sensors report.
namespace Edition {

// Same numbers as the screens' "OrvaniApp" enumeration.
enum Id : quint8 { VANTU = 0, MEREL = 1, GORAL = 2, RILKO = 3, NYVOK = 4, SANVI = 5 };

// The low 8 bits of "selectedApp" in the settings file of the shared settings object.
quint8 selected();
// The same in the file of the given settings object. The edition is fixed for a settings file,
// yet the data layer asks for it on every chunk release and the list models on every row: it is
// read once per settings identity and again only after somebody writes it.
quint8 selectedIn(Helper& settings);

// Empty texts for a number that names no edition.
QString codeName(quint8 edition);
QString title(quint8 edition);
// "NONE" for a number that names no edition.
QString deviceType(quint8 edition);

} // namespace Edition
