// Bedside hardware against a sysfs folder of the test's own: the GPIO lines, the backlight, and
// what is printed when a kernel file is missing.
#include "OrvaniTest.h"
#include "Sanvik/Hal/GPIOClass.h"
#include "Sanvik/Hal/Hal.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <iostream>
#include <sstream>

namespace {

// Collects what is printed to standard output while it lives.
class StdoutCapture
{
public:
    // Redirects std::cout by swapping its stream buffer. The previous one is kept in the member
    // initialiser, so buffer must be declared before previous: members are built in declaration
    // order, and buffer.rdbuf() is used while previous is being set.
    StdoutCapture()
        : previous(std::cout.rdbuf(buffer.rdbuf()))
    {
    }
    // Must run before buffer is destroyed, or std::cout would go on writing into a dead stream.
    // Two captures alive at once have to end in reverse order, which scoping gives.
    ~StdoutCapture() { std::cout.rdbuf(previous); }
    QStringList lines() const
    {
        // Dropping empty parts removes the empty text behind the last newline, so "a\nb\n" gives
        // two lines. Blank lines that were printed do not show either.
        return QString::fromStdString(buffer.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    std::ostringstream buffer;
    std::streambuf* previous;
};

// A sysfs tree as the kernel shows it once pins are exported and the display driver is loaded.
class FakeSysfs
{
public:
    // With both flags false the tree is an empty folder. Opening a kernel file below it for
    // writing then fails, because the parent folders are not there.
    explicit FakeSysfs(bool withGpio = true, bool withBacklight = true)
    {
        if (withGpio) {
            QDir().mkpath(root() + "/class/gpio");
            for (const char* pin : {"18", "9", "25", "4"})
                QDir().mkpath(root() + "/class/gpio/gpio" + pin);
            // The two files start out empty, so reading them before a pin is written gives an
            // empty text and not "<missing>". The direction and value files are left out, so a
            // test can tell that nobody wrote them.
            write("class/gpio/export", "");
            write("class/gpio/unexport", "");
        }
        if (withBacklight)
            QDir().mkpath(root() + "/class/backlight/rpi_backlight");
    }
    QString root() const { return dir.path(); }
    // Answers "<missing>" for whatever cannot be opened, which keeps a file that was never written
    // apart from one that is empty.
    QString read(const QString& relative) const
    {
        QFile file(root() + "/" + relative);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                              : QStringLiteral("<missing>");
    }
    // QVERIFY in a helper returns from the helper only: the test is marked as failed but goes on.
    // The folder has to exist already, since QFile creates files but no folders.
    void write(const QString& relative, const QByteArray& contents)
    {
        QFile file(root() + "/" + relative);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

private:
    // Deletes the whole tree when the fixture goes. Tests declare the fixture before the Hal or
    // pin that uses it, so the folder outlives them.
    QTemporaryDir dir;
};

std::string rootOf(const FakeSysfs& sysfs)
{
    return sysfs.root().toStdString();
}

} // namespace

// Each test builds a FakeSysfs of its own, so no file contents pass from one test to the next and
// the order of the slots does not matter.
class TestHal : public QObject
{
    Q_OBJECT
private slots:
    void pinOperations();
    void valueTokens_data();
    void valueTokens();
    void failuresArePrinted_data();
    void failuresArePrinted();
    void startUpSequence();
    void startUpWithoutGpioCompletes();
    void alarmsAndSensorPower();
    void shutDownWritesOnlyTheDirectionOfPin4();
    void backlight_data();
    void backlight();
    void brightnessIsWrittenWhenThePowerFileIsMissing();
};

void TestHal::pinOperations()
{
    FakeSysfs sysfs;
    GPIOClass pin("18", rootOf(sysfs));
    QCOMPARE(QString::fromStdString(pin.get_gpionum()), QStringLiteral("18"));
    QCOMPARE(QString::fromStdString(GPIOClass().get_gpionum()), QStringLiteral("4"));
    QCOMPARE(pin.export_gpio(), 0);
    QCOMPARE(sysfs.read("class/gpio/export"), QStringLiteral("18"));
    QCOMPARE(pin.unexport_gpio(), 0);
    QCOMPARE(sysfs.read("class/gpio/unexport"), QStringLiteral("18"));
    QCOMPARE(pin.setdir_gpio("out"), 0);
    QCOMPARE(sysfs.read("class/gpio/gpio18/direction"), QStringLiteral("out"));
    QCOMPARE(pin.setval_gpio(true), 0);
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("1"));
    QCOMPARE(pin.setval_gpio(false), 0);
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("0"));
    // The text overload writes what it is given, without limiting it to 0 and 1.
    QCOMPARE(pin.setval_gpio_string("any"), 0);
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("any"));
}

// Only the exact token 0 reads as "0"; any other token tried here reads as "1". "00" shows that
// the whole token is compared, not its first character or its numeric value.
void TestHal::valueTokens_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("value");
    QTest::newRow("0") << QByteArray("0\n") << "0";
    QTest::newRow("1") << QByteArray("1\n") << "1";
    QTest::newRow("other token") << QByteArray("low") << "1";
    QTest::newRow("00") << QByteArray("00") << "1";
}

void TestHal::valueTokens()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, value);
    FakeSysfs sysfs;
    sysfs.write("class/gpio/gpio25/value", contents);
    GPIOClass pin("25", rootOf(sysfs));
    // Starts with a text that is neither possible result, so a call that returned 0 without
    // storing anything would be noticed.
    std::string read = "unchanged";
    QCOMPARE(pin.getval_gpio(read), 0);
    QCOMPARE(QString::fromStdString(read), value);
}

// The operation number picks the case of the switch in failuresArePrinted(), so a new row needs a
// matching case there.
void TestHal::failuresArePrinted_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("export") << 0 << -1 << " OPERATION FAILED: Unable to export GPIO7 .";
    QTest::newRow("unexport") << 1 << -1 << " OPERATION FAILED: Unable to unexport GPIO7 .";
    QTest::newRow("direction") << 2 << -1
                               << " OPERATION FAILED: Unable to set direction of GPIO7 .";
    QTest::newRow("value") << 3 << -1 << " OPERATION FAILED: Unable to set the value of GPIO7 .";
    // The bool overload prints the failure but still returns 0, so its return value does not tell
    // a caller that the write failed. The text overload in the row above returns -1 for the same
    // missing file.
    QTest::newRow("bool value still answers 0")
        << 4 << 0 << " OPERATION FAILED: Unable to set the value of GPIO7 .";
    QTest::newRow("read") << 5 << -1 << " OPERATION FAILED: Unable to get value of GPIO7 .";
}

void TestHal::failuresArePrinted()
{
    QFETCH(int, operation);
    QFETCH(int, status);
    QFETCH(QString, line);
    FakeSysfs sysfs(false, false);
    GPIOClass pin("7", rootOf(sysfs));
    std::string value = "unchanged";
    int result = 0;
    StdoutCapture printed;
    switch (operation) {
    case 0:
        result = pin.export_gpio();
        break;
    case 1:
        result = pin.unexport_gpio();
        break;
    case 2:
        result = pin.setdir_gpio("out");
        break;
    case 3:
        result = pin.setval_gpio_string("1");
        break;
    case 4:
        result = pin.setval_gpio(true);
        break;
    case 5:
        result = pin.getval_gpio(value);
        break;
    }
    QCOMPARE(result, status);
    // Comparing the whole list also proves that one failure prints one line and nothing besides.
    QCOMPARE(printed.lines(), QStringList {line});
    // Matters for the read: a failed getval_gpio() must leave the caller's string as it was.
    QCOMPARE(QString::fromStdString(value), QStringLiteral("unchanged"));
}

void TestHal::startUpSequence()
{
    FakeSysfs sysfs;
    // The export file keeps only the last pin written: the last one exported is 4.
    Hal hal(nullptr, sysfs.root(), 0);
    QCOMPARE(sysfs.read("class/gpio/export"), QStringLiteral("4"));
    for (const char* pin : {"18", "9", "25"})
        QCOMPARE(sysfs.read(QStringLiteral("class/gpio/gpio%1/direction").arg(pin)),
            QStringLiteral("out"));
    // Start-up exports pin 4 but sets neither its direction nor its value; shutDown() is what
    // writes its direction.
    QCOMPARE(sysfs.read("class/gpio/gpio4/direction"), QStringLiteral("<missing>"));
    QCOMPARE(sysfs.read("class/gpio/gpio25/value"), QStringLiteral("1"));
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("0"));
    QCOMPARE(sysfs.read("class/gpio/gpio9/value"), QStringLiteral("0"));
    QCOMPARE(sysfs.read("class/gpio/gpio4/value"), QStringLiteral("<missing>"));
}

void TestHal::startUpWithoutGpioCompletes()
{
    FakeSysfs sysfs(false, false);
    StdoutCapture printed;
    QElapsedTimer timer;
    timer.start();
    // The last argument is the length of one pause in milliseconds, so 3 x 100 gives the 300
    // checked below. The other tests pass 0 so as not to wait.
    Hal hal(nullptr, sysfs.root(), 100); // three pauses
    QVERIFY(timer.elapsed() >= 300);
    const QString failed = QStringLiteral(" OPERATION FAILED: Unable to ");
    QStringList expected;
    // The expected order is the start-up order: four exports, three directions, then three values
    // with the sensor pin first, ten lines in all. A failing step does not stop the ones after it.
    for (const char* pin : {"18", "9", "25", "4"})
        expected << failed + "export GPIO" + pin + " .";
    for (const char* pin : {"18", "9", "25"})
        expected << failed + "set direction of GPIO" + pin + " .";
    for (const char* pin : {"25", "18", "9"})
        expected << failed + "set the value of GPIO" + pin + " .";
    QCOMPARE(printed.lines(), expected);
}

void TestHal::alarmsAndSensorPower()
{
    FakeSysfs sysfs;
    Hal hal(nullptr, sysfs.root(), 0);
    hal.setPrimaryAlarm(true);
    hal.setSecondaryAlarm(true);
    hal.setSensorOn(false);
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("1"));
    QCOMPARE(sysfs.read("class/gpio/gpio9/value"), QStringLiteral("1"));
    QCOMPARE(sysfs.read("class/gpio/gpio25/value"), QStringLiteral("0"));
    // The feedback is false here with the alarm on and again below with it off, so it does not
    // echo the value written to pin 18.
    QVERIFY(!hal.getPrimaryAlarmFeedback());
    hal.setPrimaryAlarm(false);
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("0"));
    QCOMPARE(sysfs.read("class/gpio/gpio9/value"), QStringLiteral("1"));
    QVERIFY(!hal.getPrimaryAlarmFeedback());
}

void TestHal::shutDownWritesOnlyTheDirectionOfPin4()
{
    FakeSysfs sysfs;
    Hal hal(nullptr, sysfs.root(), 0);
    // Pin 18 is raised first so that the check below can show shutDown() leaving it at 1. The
    // values expected of 9 and 25 are those of start-up.
    hal.setPrimaryAlarm(true);
    hal.shutDown();
    QCOMPARE(sysfs.read("class/gpio/gpio4/direction"), QStringLiteral("out"));
    QCOMPARE(sysfs.read("class/gpio/gpio4/value"), QStringLiteral("<missing>"));
    QCOMPARE(sysfs.read("class/gpio/gpio18/value"), QStringLiteral("1"));
    QCOMPARE(sysfs.read("class/gpio/gpio9/value"), QStringLiteral("0"));
    QCOMPARE(sysfs.read("class/gpio/gpio25/value"), QStringLiteral("1"));
}

// The power file counts the other way round from brightness: 1 switches the light off and 0
// switches it on. Brightness 1 is the smallest value that counts as on.
void TestHal::backlight_data()
{
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("written");
    QTest::newRow("off") << 0 << "1"
                         << "0";
    QTest::newRow("dim") << 1 << "0"
                         << "1";
    QTest::newRow("full") << 255 << "0"
                          << "255";
}

void TestHal::backlight()
{
    QFETCH(int, brightness);
    QFETCH(QString, power);
    QFETCH(QString, written);
    FakeSysfs sysfs;
    Hal hal(nullptr, sysfs.root(), 0);
    // Written after Hal has started, so the result can only come from the call below. In the row
    // "off" the old 128 must give way to "0": the brightness is written even when the light goes
    // off.
    sysfs.write("class/backlight/rpi_backlight/brightness", "128\n");
    hal.setDisplayBrightness(quint8(brightness));
    QCOMPARE(sysfs.read("class/backlight/rpi_backlight/bl_power"), power);
    QCOMPARE(sysfs.read("class/backlight/rpi_backlight/brightness"), written);
}

void TestHal::brightnessIsWrittenWhenThePowerFileIsMissing()
{
    FakeSysfs sysfs;
    Hal hal(nullptr, sysfs.root(), 0);
    // A folder where the power file should be: it cannot be opened for writing.
    QDir().mkpath(sysfs.root() + "/class/backlight/rpi_backlight/bl_power");
    // The failed power write must not keep the brightness from being written.
    hal.setDisplayBrightness(200);
    QCOMPARE(sysfs.read("class/backlight/rpi_backlight/brightness"), QStringLiteral("200"));
}

ORVANI_TEST_MAIN(TestHal)
#include "tst_hal.moc"
