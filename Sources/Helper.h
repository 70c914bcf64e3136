#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>

// Process-wide entry to the per-user settings file. Every access opens the INI file anew, so
// changes made by hand or by another process are seen by the next read.
class Helper : public QObject
{
    Q_OBJECT
public:
    static Helper* getInstance();

    void setCompanyAndProduct(const QString& company, const QString& product);
    QString company() const;
    QString product() const;

    Q_INVOKABLE QVariant getSetting(const QString& name, bool encrypted = false, quint64 key = 0);
    Q_INVOKABLE void setSetting(const QString& name, const QVariant& value, bool encrypted = false,
                                quint64 key = 0);
    Q_INVOKABLE void setDefaultSetting(const QString& name, const QVariant& value,
                                       bool encrypted = false, quint64 key = 0);
    Q_INVOKABLE bool settingExists(const QString& name);

    // Path of the INI file the settings live in.
    QString settingsFileName() const;

    // Key used for enciphered values when a caller passes key 0: the build's factory value,
    // unless the environment variable ORVANI_CIPHER_KEY names another one.
    static quint64 defaultCipherKey();

protected:
    explicit Helper(QObject* parent = nullptr);

private:
    void restrictFileToOwner(const QString& fileName);

    mutable QMutex m_namesMutex;
    QString Company;
    QString Product;
    std::atomic<bool> m_permissionsChecked{false};
};
