#include "OrvaniTest.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

// What the compiled-in screens name must be compiled in too.
class TestQmlResources : public QObject
{
    Q_OBJECT
private slots:
    void everyIconNameExists();
};

// Icon names are "group/name" texts; a missing icon only shows as an empty button, so every
// such text in every screen, component and script is checked against the icon set.
void TestQmlResources::everyIconNameExists()
{
    const QRegularExpression iconName(QStringLiteral(
        "\"((?:account|action|alert|av|content|device|editor|file|hardware|sanvi|image|maps|"
        "navigation|notification|sensor)/[a-z0-9_]+)\""));
    QSet<QString> used;
    QStringList missing;
    QDirIterator it(QStringLiteral(":/qml"), {QStringLiteral("*.qml"), QStringLiteral("*.js")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = iconName.globalMatch(text);
        while (matches.hasNext()) {
            const QString name = matches.next().captured(1);
            used.insert(name);
            if (!QFile::exists(QStringLiteral(":/icons/") + name + QStringLiteral(".svg")))
                missing << path + QStringLiteral(": ") + name;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    // The window's own buttons at least: a scan that finds nothing proves nothing.
    QVERIFY(used.contains(QStringLiteral("navigation/menu")));
    QVERIFY(used.contains(QStringLiteral("action/info_outline")));
}

ORVANI_TEST_MAIN(TestQmlResources)
#include "tst_qmlresources.moc"
