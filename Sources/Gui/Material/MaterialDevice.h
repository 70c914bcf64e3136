#pragma once

#include <QObject>
#include <QString>

// The form factor of the screen the program runs on, from its physical diagonal. The screens
// use it to choose between a tabbed and a drawer layout and to scale their units.
class MaterialDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString formFactor READ formFactor CONSTANT)
    Q_PROPERTY(bool isMobile READ isMobile CONSTANT)
public:
    explicit MaterialDevice(QObject* parent = nullptr);

    QString formFactor() const { return m_formFactor; }
    bool isMobile() const;

    // "phone", "phablet", "tablet", "desktop" or "tv" for a diagonal in inches; a screen that
    // does not know its size counts as a desktop.
    static QString formFactorForDiagonal(double inches);

private:
    QString m_formFactor;
};
