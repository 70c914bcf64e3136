#pragma once

class QQmlEngine;

// The C++ half of the "Material" component library: the singletons Units and Device of the
// module "Material" 0.3, the function dp() that every screen calls unqualified, and the import
// path under which the library's QML files are compiled in.
namespace MaterialModule {

// Resource folder that holds the module folders Material, Material/Extras, Material/ListItems.
constexpr const char* ImportPath = "qrc:/qml/modules";

// Prepares an engine for screens that import the library; call before anything is loaded.
void initialize(QQmlEngine* engine);

} // namespace MaterialModule
