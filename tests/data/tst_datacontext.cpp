#include "Datalayer/DataContext.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackFactory.h"
#include "Datalayer/TrackList.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

// Writes down what the data layer reports, in order.
class RecordingContext : public DataContext
{
public:
    void counted(Counted kind, bool made) const override
    {
        static const char* const names[] = {"Track", "TrackList", "Measurement"};
        events.append(QString::fromLatin1(names[int(kind)]) + QLatin1String(made ? " made" : " gone"));
    }
    void keepWithCpp(QObject* object) const override { kept.append(object); }

    mutable QStringList events;
    mutable QList<QObject*> kept;
};

// Puts a context in force for one test and the one before back afterwards.
class Installed
{
public:
    explicit Installed(const DataContext* context) : previous(DataContext::install(context)) {}
    ~Installed() { DataContext::install(previous); }

private:
    const DataContext* previous;
};

} // namespace

class TestDataContext : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void bigObjectsAreCountedThroughTheContext();
    void objectsForTheScreensStayWithCppWithoutAnyInstall();

private:
    std::unique_ptr<QTemporaryDir> root;
};

void TestDataContext::initTestCase()
{
    OrvaniHelper* settings = OrvaniTest::useProgramSettings();
    root = std::make_unique<QTemporaryDir>();
    settings->setSetting(QStringLiteral("sessions"),
        QUrl::fromLocalFile(root->path() + QStringLiteral("/Session")).toString());
    settings->setSetting(QStringLiteral("selectedSession"), 0);
}

// Tracks, track lists and measurements report their making and their end to the context in
// force, not to any object above the data layer.
void TestDataContext::bigObjectsAreCountedThroughTheContext()
{
    RecordingContext context;
    {
        Installed installed(&context);
        delete TrackFactory::constructTrackFromID(Track::Unknown);
        delete TrackFactory::constructTrackList(0x11, 0x22);
        delete new Measurement(nullptr, 0x33);
    }
    const QStringList expected {QStringLiteral("Track made"), QStringLiteral("Track gone"),
        QStringLiteral("TrackList made"), QStringLiteral("TrackList gone"),
        QStringLiteral("Measurement made"), QStringLiteral("Measurement gone")};
    QCOMPARE(context.events, expected);
}

// The screens' side puts its context in force as its library is loaded: an object the data layer
// hands to the screens is never the engine's to delete, in a test without any window too.
void TestDataContext::objectsForTheScreensStayWithCppWithoutAnyInstall()
{
    QObject handedOut;
    QQmlEngine::setObjectOwnership(&handedOut, QQmlEngine::JavaScriptOwnership);
    DataContext::current().keepWithCpp(&handedOut);
    QCOMPARE(QQmlEngine::objectOwnership(&handedOut), QQmlEngine::CppOwnership);

    // A context of the test's own takes its place while it is installed.
    RecordingContext context;
    {
        Installed installed(&context);
        QObject other;
        DataContext::current().keepWithCpp(&other);
        QCOMPARE(context.kept, QList<QObject*> {&other});
    }
}

ORVANI_TEST_MAIN(TestDataContext)
#include "tst_datacontext.moc"
