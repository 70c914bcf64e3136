// orvani-standin: starts stand-in sensors on pseudo-terminals or behind stand-in Wi-Fi bridges.
#include "StandinBridgeLink.h"
#include "StandinSensor.h"
#include "StandinUsbSensor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace Standin;

namespace {

// Index 0 is watched by the notifier in main(), index 1 is written by onSignal(). They are global
// because a signal handler receives nothing but the signal number; -1 means the ends are not open
// yet.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed. Quitting
// is therefore left to the event loop, which wakes when this byte arrives.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Stdout is block-buffered when it goes to a pipe; without the flush, a program waiting for a
    // sensor's line would not see it until the buffer filled or the process ended.
    std::fflush(stdout);
}

// Hands back the exit code so that main() can leave with "return fail(...)", which also destroys
// the sensors and links started so far. Code 2 tells a failed start from the 0 of a requested
// stop.
int fail(const QString& text)
{
    std::fprintf(stderr, "orvani-standin: %s\n", qPrintable(text));
    return 2;
}

// "x,y,z" as three numbers.
bool parseVec3(const QString& text, Vec3* out)
{
    // Empty parts are kept: "1,,3" gives three parts and fails at the number conversion, while
    // "1,2" fails on the count. Blanks around a number are accepted, and *out is written only once
    // all three have converted.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts.at(i).trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    *out = {v[0], v[1], v[2]};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvani-standin"));
    QLoggingCategory::setFilterRules(QStringLiteral("orvani.standin.info=true"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Stand-in sensors for the Orvani host: each sensor "
                                               "answers the sensor protocol on a pseudo-terminal\n"
                                               "(--pty, the default) or behind a stand-in Wi-Fi "
                                               "bridge that connects to the host (--tcp).\n"
                                               "Stops on SIGINT or SIGTERM."));
    p.addHelpOption();
    const QCommandLineOption serials({QStringLiteral("s"), QStringLiteral("serial")},
        QStringLiteral("Serial(s) in hexadecimal, comma-separated (default 1a2b3c4d)."),
        QStringLiteral("hex"), QStringLiteral("1a2b3c4d"));
    const QCommandLineOption firmware(QStringLiteral("firmware"),
        QStringLiteral("Firmware revision text (12 digits and the type code)."),
        QStringLiteral("text"), QString::fromLatin1(StandinSensor::defaultFirmware()));
    const QCommandLineOption pty(
        QStringLiteral("pty"), QStringLiteral("One pseudo-terminal per sensor; prints its path."));
    const QCommandLineOption tcp(QStringLiteral("tcp"),
        QStringLiteral("Act as Wi-Fi bridge towards this host address."),
        QStringLiteral("address"));
    const QCommandLineOption dataPort(QStringLiteral("data-port"),
        QStringLiteral("Host data port (default 23456)."), QStringLiteral("port"),
        QStringLiteral("23456"));
    const QCommandLineOption heartbeatPort(QStringLiteral("heartbeat-port"),
        QStringLiteral("Host heartbeat port (default 23457)."), QStringLiteral("port"),
        QStringLiteral("23457"));
    const QCommandLineOption bind(QStringLiteral("bind"),
        QStringLiteral(
            "Local address(es) the bridges connect from, comma-separated, one per sensor."),
        QStringLiteral("addresses"));
    const QCommandLineOption linkQuality(QStringLiteral("link-quality"),
        QStringLiteral("Link-quality byte of the heartbeat answer (-128..127, default 80)."),
        QStringLiteral("n"), QStringLiteral("80"));
    const QCommandLineOption timeFactor(QStringLiteral("time-factor"),
        QStringLiteral("How much faster than real time the sensors' clocks run (default 1)."),
        QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption truthDir(QStringLiteral("truth-dir"),
        QStringLiteral("Write the truth file of every finished recording into this folder."),
        QStringLiteral("folder"));
    const QCommandLineOption chunk(QStringLiteral("chunk"),
        QStringLiteral("Hand replies over in chunks of 1..n bytes."), QStringLiteral("n"),
        QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("Seed of the chunk sizes."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption refuse(QStringLiteral("refuse"),
        QStringLiteral("Refuse a command: TOKEN=CODE[/COUNT]."), QStringLiteral("rule"));
    const QCommandLineOption silent(QStringLiteral("silent"),
        QStringLiteral("Leave a command unanswered: TOKEN[/COUNT] (\"*\": every command)."),
        QStringLiteral("rule"));
    const QCommandLineOption answerLost(QStringLiteral("answer-lost"),
        QStringLiteral("Carry out a command but lose its answer: TOKEN[/COUNT] (\"*\": every "
                       "command)."),
        QStringLiteral("rule"));
    const QCommandLineOption dropAfter(QStringLiteral("drop-after-pages"),
        QStringLiteral("Drop the link after sending n flash pages."), QStringLiteral("n"));
    // The help text takes its target names from StandinFaults, so it follows that list without
    // being edited here.
    const QCommandLineOption corruptCrc(QStringLiteral("corrupt-crc"),
        QStringLiteral("Write records with a spoiled CRC: TARGET[/OCCURRENCE], TARGET one of %1.")
            .arg(StandinFaults::crcTargetNames().join(QStringLiteral(", "))),
        QStringLiteral("target"));
    const QCommandLineOption endTokenPage(QStringLiteral("end-token-page"),
        QStringLiteral("Put \"</msg>\\r\\n\" into page n of every recording (0 = header page)."),
        QStringLiteral("n"));
    const QCommandLineOption emptyRecordings(QStringLiteral("empty-recordings"),
        QStringLiteral(
            "Record no track: every recording's header lists none and holds no sample."));
    const QCommandLineOption heartbeatSilent(QStringLiteral("heartbeat-silent"),
        QStringLiteral("The bridges never answer a heartbeat."));
    const QCommandLineOption bootloaderFault(QStringLiteral("bootloader-fault"),
        QStringLiteral("Boot loader fault: corrupt-packet=N[/COUNT], missing-ack=N[/COUNT], "
                       "bad-image, never-returns or silent-reset=MS (COUNT \"*\": every time)."),
        QStringLiteral("rule"));
    const QCommandLineOption bootloaderChunk(QStringLiteral("bootloader-chunk"),
        QStringLiteral("Hand the boot loader's answers over in chunks of 1..n bytes."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption restartDelay(QStringLiteral("restart-delay"),
        QStringLiteral("Milliseconds a sensor is away while it restarts (default 200)."),
        QStringLiteral("ms"), QStringLiteral("200"));
    const QCommandLineOption magOffset(QStringLiteral("mag-offset"),
        QStringLiteral("Offset the magnetometer adds to each axis, uT (default 0,0,0)."),
        QStringLiteral("x,y,z"), QStringLiteral("0,0,0"));
    const QCommandLineOption magScale(QStringLiteral("mag-scale"),
        QStringLiteral("Factor the magnetometer applies to each axis (default 1,1,1)."),
        QStringLiteral("x,y,z"), QStringLiteral("1,1,1"));
    const QCommandLineOption recordPages(QStringLiteral("record-pages"),
        QStringLiteral("A recording takes no more samples once it holds n data pages; it stays "
                       "open until it is stopped (default 0: no cap)."),
        QStringLiteral("n"), QStringLiteral("0"));
    // process() ends the program with an error on an option that is not registered, so a new
    // option must be added to this list as well as declared above.
    p.addOptions({serials, firmware, pty, tcp, dataPort, heartbeatPort, bind, linkQuality,
        timeFactor, truthDir, chunk, seed, refuse, silent, answerLost, dropAfter, corruptCrc,
        endTokenPage, emptyRecordings, heartbeatSilent, bootloaderFault, bootloaderChunk,
        restartDelay, magOffset, magScale, recordPages});
    // Also ends the program itself for --help. From here on value() yields the declared default
    // for an option that was not given, while isSet() is true only for one that was.
    p.process(app);

    // Built once and handed to each sensor in the loop below, so a fault rule applies to all
    // serials and cannot single out one of them.
    StandinFaults faults;
    QString error;
    // values() returns one entry per occurrence, so the option can be repeated to add several
    // rules. The first rule that is turned down stops the program before any sensor exists.
    for (const QString& rule : p.values(refuse)) {
        if (!faults.addRefusal(rule, &error))
            return fail(error);
    }
    for (const QString& rule : p.values(silent)) {
        if (!faults.addSilence(rule, &error))
            return fail(error);
    }
    for (const QString& rule : p.values(answerLost)) {
        if (!faults.addAnswerLoss(rule, &error))
            return fail(error);
    }
    if (p.isSet(corruptCrc) && !faults.setCrcFault(p.value(corruptCrc), &error))
        return fail(error);
    // Starts as true because the next two conversions run only when their option is given; an
    // absent option must not count as a failed number.
    bool ok = true;
    if (p.isSet(dropAfter))
        faults.dropLinkAfterPages = p.value(dropAfter).toInt(&ok);
    // The field is tested even when the option is absent, so its own default has to be -1 or
    // higher. A given -1 passes too; -2 is refused.
    if (!ok || faults.dropLinkAfterPages < -1)
        return fail(QStringLiteral("--drop-after-pages needs a count"));
    if (p.isSet(endTokenPage))
        faults.endTokenPage = p.value(endTokenPage).toInt(&ok);
    // If --end-token-page is absent, ok is still true here, since a false value would already have
    // ended the program at the check above.
    if (!ok)
        return fail(QStringLiteral("--end-token-page needs a page number"));
    faults.emptyRecordings = p.isSet(emptyRecordings);
    const double factor = p.value(timeFactor).toDouble(&ok);
    if (!ok || factor < 0)
        return fail(QStringLiteral("--time-factor needs a number of 0 or more"));
    StandinLink::Shaping shaping;
    shaping.maxChunk = p.value(chunk).toInt(&ok);
    // Converted without touching ok, so that the check below still reports on the chunk size
    // alone.
    shaping.seed = p.value(seed).toUInt();
    if (!ok || shaping.maxChunk < 0)
        return fail(QStringLiteral("--chunk needs a size"));
    const int quality = p.value(linkQuality).toInt(&ok);
    // The range is that of a qint8, so the cast into the bridge options loses nothing. Without the
    // check, 200 would wrap to -56.
    if (!ok || quality < -128 || quality > 127)
        return fail(QStringLiteral("--link-quality needs a number from -128 to 127"));
    // The boot loader and restart options are checked with --tcp as well, although only the
    // pseudo-terminal branch uses them; a bad value ends the program either way.
    StandinBootloaderFaults bootFaults;
    for (const QString& rule : p.values(bootloaderFault)) {
        if (!bootFaults.add(rule, &error))
            return fail(error);
    }
    const int bootChunk = p.value(bootloaderChunk).toInt(&ok);
    if (!ok || bootChunk < 0)
        return fail(QStringLiteral("--bootloader-chunk needs a size"));
    const int restartMs = p.value(restartDelay).toInt(&ok);
    if (!ok || restartMs < 0)
        return fail(QStringLiteral("--restart-delay needs milliseconds"));
    // Both options have defaults, so parsing always runs: without them the offset becomes 0,0,0
    // and the scale 1,1,1.
    MagnetometerDistortion magnetometer;
    if (!parseVec3(p.value(magOffset), &magnetometer.offsetUt))
        return fail(QStringLiteral("--mag-offset needs three numbers: x,y,z"));
    if (!parseVec3(p.value(magScale), &magnetometer.scale))
        return fail(QStringLiteral("--mag-scale needs three numbers: x,y,z"));
    const int pageCap = p.value(recordPages).toInt(&ok);
    if (!ok || pageCap < 0)
        return fail(QStringLiteral("--record-pages needs a count"));
    // Without --bind the list is empty, not a list with one empty address. Skipped entries close
    // the gap: in "a,,b" the address b goes to the second sensor.
    const QStringList bindAddresses = p.value(bind).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Stoppable before any sensor is announced: whoever starts the program and sees a sensor's
    // line can stop it and count on a clean end (exit code 0).
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    // The byte is not read back; it only has to make the socket readable, and the first activation
    // already quits the application.
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // Installed after the socket pair exists, as the handler would otherwise write to descriptor
    // -1. A signal that arrives before exec() is not lost: its byte waits in the socket until the
    // event loop starts.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Links and USB sensors are given raw pointers to the sensors. Locals are destroyed in reverse
    // order, so declaring the sensors first keeps them alive longest, also when the loop below
    // returns early.
    std::vector<std::unique_ptr<StandinSensor>> sensors;
    std::vector<std::unique_ptr<StandinLink>> links;
    std::vector<std::unique_ptr<StandinUsbSensor>> usbSensors;
    const QStringList serialTexts = p.value(serials).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < serialTexts.size(); ++i) {
        // Read as base 16: "1a2b3c4d" becomes 439041101. Zero is refused like unreadable text.
        // With "1a2b3c4d,xyz" the first sensor is already running and announced when the second
        // entry ends the program.
        const quint64 serial = serialTexts.at(i).trimmed().toULongLong(&ok, 16);
        if (!ok || serial == 0)
            return fail(QStringLiteral("not a serial: %1").arg(serialTexts.at(i)));
        auto sensor = std::make_unique<StandinSensor>(serial);
        // All settings are applied before a link is created, so a host cannot reach a sensor that
        // is only partly configured.
        sensor->setFirmware(p.value(firmware).toLatin1());
        sensor->setTimeFactor(factor);
        sensor->setFaults(faults);
        sensor->setMagnetometerDistortion(magnetometer);
        sensor->setRecordingPageCap(pageCap);
        if (p.isSet(truthDir))
            sensor->setTruthDirectory(p.value(truthDir));
        if (p.isSet(tcp)) {
            StandinBridgeLink::Options o;
            // QHostAddress parses literal IP addresses and does not resolve names, so "localhost"
            // gives a null address and is refused.
            o.host = QHostAddress(p.value(tcp));
            if (o.host.isNull())
                return fail(QStringLiteral("not an address: %1").arg(p.value(tcp)));
            o.dataPort = quint16(p.value(dataPort).toUInt());
            o.heartbeatPort = quint16(p.value(heartbeatPort).toUInt());
            o.linkQuality = qint8(quality);
            o.heartbeatSilent = p.isSet(heartbeatSilent);
            // Addresses pair with serials by position. With three serials and two addresses, the
            // third bridge keeps the default bindAddress of its options.
            if (i < bindAddresses.size())
                o.bindAddress = QHostAddress(bindAddresses.at(i));
            auto bridge = std::make_unique<StandinBridgeLink>(sensor.get(), o);
            bridge->setShaping(shaping);
            bridge->start();
            // The serial is printed in lower-case hexadecimal without padding, so "0001A2B3" on
            // the command line appears as "1a2b3". A reader of these lines should compare numbers,
            // not text.
            say(QStringLiteral("sensor %1 bridge to %2 ports %3/%4")
                    .arg(serial, 0, 16)
                    .arg(o.host.toString())
                    .arg(o.dataPort)
                    .arg(o.heartbeatPort));
            links.push_back(std::move(bridge));
        } else {
            // Over USB the sensor can restart into its boot loader, which shows up on a port of
            // its own.
            auto usb = std::make_unique<StandinUsbSensor>(sensor.get());
            usb->setLinkShaping(shaping);
            usb->setBootloaderFaults(bootFaults);
            usb->setBootloaderChunk(bootChunk);
            usb->setRestartDelayMs(restartMs);
            // The lambda needs a plain pointer: usb is moved into the vector below and would be
            // empty by the time a later signal runs it. The object itself stays at the same
            // address.
            StandinUsbSensor* device = usb.get();
            // Connected before start(), so that a port change raised during the start is announced
            // too.
            QObject::connect(device, &StandinUsbSensor::portChanged, [device, serial]() {
                const StandinUsbSensor::Port port = device->port();
                // The empty path is tested first: without a port there is nothing to print,
                // whichever mode the device is in.
                if (port.path.isEmpty())
                    say(QStringLiteral("sensor %1 away").arg(serial, 0, 16));
                else if (device->inBootloader())
                    say(QStringLiteral("sensor %1 boot loader on %2").arg(serial, 0, 16).arg(port.path));
                else
                    say(QStringLiteral("sensor %1 on %2").arg(serial, 0, 16).arg(port.path));
            });
            if (!usb->start(&error))
                return fail(error);
            usbSensors.push_back(std::move(usb));
        }
        // Moving the unique_ptr transfers ownership but leaves the sensor where it is, so the
        // pointer its link received above stays valid.
        sensors.push_back(std::move(sensor));
    }

    // Returns 0 after quit(), which is the clean exit code promised to whoever stops the program.
    const int rc = app.exec();
    // The users of the sensors go first. Clearing the sensors earlier would leave links and USB
    // devices with dangling pointers while they are still being torn down.
    usbSensors.clear();
    links.clear();
    sensors.clear();
    return rc;
}
