#include "MaterialModule.h"

#include "MaterialDevice.h"
#include "MaterialUnits.h"

#include <QJSValue>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>

#include <mutex>

namespace MaterialModule {
namespace {

int unitsTypeId = -1;

QObject* owned(QObject* object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

void registerTypes()
{
    // Singletons are per engine (a second engine starts with its own scale) and children of
    // it; C++ ownership keeps the dp() closure from ever collecting them.
    unitsTypeId = qmlRegisterSingletonType<MaterialUnits>(
        "Material", 0, 3, "Units", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
            return owned(new MaterialUnits(engine));
        });
    qmlRegisterSingletonType<MaterialDevice>(
        "Material", 0, 3, "Device", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
            return owned(new MaterialDevice(engine));
        });
}

} // namespace

void initialize(QQmlEngine* engine)
{
    static std::once_flag once;
    std::call_once(once, registerTypes);

    engine->addImportPath(QString::fromLatin1(ImportPath));

    // dp() reads the multiplier as a property, so a binding that calls it is re-evaluated when
    // the multiplier changes.
    auto* units = engine->singletonInstance<MaterialUnits*>(unitsTypeId);
    QJSValue makeDp = engine->evaluate(
        QStringLiteral("(function(units) { return function(value) { return value * units.multiplier; }; })"));
    const QJSValue dp = makeDp.call({engine->newQObject(units)});
    engine->rootContext()->setContextProperty(QStringLiteral("dp"), QVariant::fromValue(dp));
}

} // namespace MaterialModule
