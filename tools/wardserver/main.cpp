// orvani-wardserver: a stand-in ward server for the hospital edition, to try the bedside
// program without the hospital's server.
#include "WardServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Returns 2 if the certificate or key file cannot be opened or the port cannot be listened on;
// otherwise it runs until the event loop ends.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvani-wardserver"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Stand-in ward server: pairing, tokens, ward lists and monitoring items below /wsDev/.\n"
        "Point \"Hospital/RestBaseAdress\" at the address it prints. Without a certificate it\n"
        "speaks plain HTTP, which the program accepts only on loopback with\n"
        "\"Hospital/AllowPlainHttpOnLoopback\" set to true."));
    p.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Port (default: any free one)."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption passphrase(QStringLiteral("passphrase"),
        QStringLiteral("Pairing passphrase (default pair-me)."), QStringLiteral("text"),
        QStringLiteral("pair-me"));
    const QCommandLineOption certificate(QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate: speak HTTPS."), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"),
        QStringLiteral("PEM private key of the certificate."), QStringLiteral("file"));
    p.addOptions({port, passphrase, certificate, key});
    // Exits the program by itself on --help or an unknown option.
    p.process(app);

    Ward::WardServer server;
    // The identity is fixed; only the passphrase can be chosen on the command line.
    server.setPairing(p.value(passphrase), QStringLiteral("dev-0001"),
        QStringLiteral("bedside-0001"), QStringLiteral("s3cret"));
    // --tls-key alone has no effect. --tls-cert alone ends in the error below, since a file with
    // an empty name cannot be opened.
    if (p.isSet(certificate)) {
        QFile certificateFile(p.value(certificate));
        QFile keyFile(p.value(key));
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "orvani-wardserver: cannot read the certificate or its key\n");
            return 2;
        }
        // Done before start() so that the first connection is already encrypted. The key is read
        // as RSA.
        server.useTls(QSslCertificate(&certificateFile, QSsl::Pem), QSslKey(&keyFile, QSsl::Rsa));
    }
    if (!server.start(QHostAddress::LocalHost, quint16(p.value(port).toUInt()))) {
        std::fprintf(stderr, "orvani-wardserver: %s\n", qPrintable(server.errorString()));
        return 2;
    }
    // Connections are accepted only once the event loop runs, so connecting the signal after
    // start() misses no request.
    QObject::connect(&server, &Ward::WardServer::requestReceived, [](const QString& path) {
        std::fprintf(stdout, "request: %s\n", qPrintable(path));
        // Output to a pipe is buffered; flushing lets a reading program see each line at once.
        std::fflush(stdout);
    });
    // Printed after start(), when the port picked by the system for 0 is known.
    std::fprintf(stdout, "ward server on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
