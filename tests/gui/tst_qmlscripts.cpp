#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "Gui/Material/MaterialModule.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "QuickTestRunner.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>

// Runs the QML test cases of tests/gui/qml/scripts (Qt Quick Test) against the compiled-in screens,
// with the engine prepared as the program prepares it: the component library, the enumeration
// modules and the context properties (objects the program has not built are null). A QML warning
// fails the test it comes in.
class QmlTestSetup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        OrvaniTest::useProgramSettings();
        forceDefaultAppSettings();
        setupDefaultSettings();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        MaterialModule::initialize(engine);
        static GuiManager manager;
        static bool typesRegistered = false;
        if (!typesRegistered) {
            manager.registerCustomTypes();
            typesRegistered = true;
        }
        manager.registerContextProperties(engine->rootContext());
    }
};

int main(int argc, char** argv)
{
    // A settings file of its own, never the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QmlTestSetup setup;
    return OrvaniTest::runQuickTest(argc, argv, "qmlscripts", ORVANI_QML_TEST_DIR, &setup);
}

#include "tst_qmlscripts.moc"
