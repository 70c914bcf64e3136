#include "Helper.h"

#include "Security/SimpleCrypt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifndef ORVANI_DEFAULT_CIPHER_KEY
#define ORVANI_DEFAULT_CIPHER_KEY 0x3c0e9b2f4d6e1a5bULL
#endif

Helper::Helper(QObject* parent) : QObject(parent) {}

Helper* Helper::getInstance()
{
    static Helper instance;
    return &instance;
}

void Helper::setCompanyAndProduct(const QString& company, const QString& product)
{
    QMutexLocker lock(&m_namesMutex);
    Company = company;
    Product = product;
}

QString Helper::company() const
{
    QMutexLocker lock(&m_namesMutex);
    return Company;
}

QString Helper::product() const
{
    QMutexLocker lock(&m_namesMutex);
    return Product;
}

QString Helper::settingsFileName() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
    return settings.fileName();
}

quint64 Helper::defaultCipherKey()
{
    const QByteArray fromEnv = qgetenv("ORVANI_CIPHER_KEY").trimmed();
    if (!fromEnv.isEmpty()) {
        bool ok = false;
        const quint64 key = fromEnv.toULongLong(&ok, 0);
        if (ok)
            return key;
    }
    return quint64(ORVANI_DEFAULT_CIPHER_KEY);
}

QVariant Helper::getSetting(const QString& name, bool encrypted, quint64 key)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
    if (!encrypted)
        return settings.value(name);

    SimpleCrypt crypt;
    crypt.setKey(key == 0 ? defaultCipherKey() : key);
    const QByteArray cypher = settings.value(name).toByteArray();
    return QVariant(crypt.decryptToByteArray(cypher));
}

void Helper::setSetting(const QString& name, const QVariant& value, bool encrypted, quint64 key)
{
    QVariant stored = value;
    if (encrypted) {
        SimpleCrypt crypt;
        crypt.setKey(key == 0 ? defaultCipherKey() : key);
        const QByteArray plain = value.type() == QVariant::String ? value.toString().toUtf8()
                                                                  : value.toByteArray();
        stored = QVariant(crypt.encryptToByteArray(plain));
    }
    QString fileName;
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
        settings.setValue(name, stored);
        settings.sync();
        fileName = settings.fileName();
    }
    restrictFileToOwner(fileName);
}

void Helper::setDefaultSetting(const QString& name, const QVariant& value, bool encrypted,
                               quint64 key)
{
    if (settingExists(name))
        return;
    setSetting(name, value, encrypted, key);
}

bool Helper::settingExists(const QString& name)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, company(), product());
    return settings.allKeys().contains(name, Qt::CaseSensitive);
}

// The file holds enciphered secrets: nobody but its owner may read it.
void Helper::restrictFileToOwner(const QString& fileName)
{
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QFileInfo info(fileName);
    if (!info.exists())
        return;
    if ((info.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser)) != 0)
        QFile::setPermissions(fileName, ownerOnly);
    if (!m_permissionsChecked.exchange(true)) {
        const QString dir = info.absolutePath();
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }
}
