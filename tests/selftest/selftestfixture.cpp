// Writes the activity-monitoring kit that a scripted self-test run needs into a session's "Kits/"
// folder, as the kit screens store one (the program has no command for it):
//
//   orvani-selftest-fixture <session folder> <kit id> <hip serial> [<backpack serial>]
//
// Ids and serials in hexadecimal. Exit code 0 when the kit file was written.
#include "Datalayer/MerelKit.h"
#include "Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || args.size() > 5) {
        std::fprintf(stderr,
            "usage: orvani-selftest-fixture <session folder> <kit id> <hip serial> "
            "[<backpack serial>]\n");
        return 2;
    }
    const QString session = QDir(args.at(1)).absolutePath();
    bool idOk = false;
    bool hipOk = false;
    bool backpackOk = true;
    const quint64 kitId = args.at(2).toULongLong(&idOk, 16);
    const quint64 hip = args.at(3).toULongLong(&hipOk, 16);
    const quint64 backpack = args.size() == 5 ? args.at(4).toULongLong(&backpackOk, 16) : 0;
    if (!idOk || !hipOk || !backpackOk || kitId == 0 || hip == 0) {
        std::fprintf(stderr, "kit id and serials are hexadecimal numbers, not 0\n");
        return 2;
    }
    // The session this process writes into; the settings are this tool's own, not the program's.
    Helper* helper = Helper::getInstance();
    helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("selftest-fixture"));
    helper->setSetting(
        QStringLiteral("sessions"), QStringList {QUrl::fromLocalFile(session).toString()});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    if (!QDir().mkpath(session + QStringLiteral("/Kits"))) {
        std::fprintf(stderr, "cannot create %s/Kits\n", qPrintable(session));
        return 1;
    }
    MerelKit kit(kitId);
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Self-test"));
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
    if (backpack != 0)
        kit.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(backpack, 16));
    kit.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_CONFIGURED));
    if (!kit.saveToDiskImmediate()) {
        std::fprintf(stderr, "the kit could not be written\n");
        return 1;
    }
    return 0;
}
