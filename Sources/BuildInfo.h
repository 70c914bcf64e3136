#pragma once

#include <QString>

// What the build fixed: when the program was built and from which source revision.
namespace BuildInfo {

// "yyyy-MM-dd_hh:mm:ss"
QString buildStamp();
// Short revision, seven hexadecimal digits ("0000000" outside a source checkout).
QString revision();

} // namespace BuildInfo
