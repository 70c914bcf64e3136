/*
 * Sorts the primary screen into a form factor once, at construction; isMobile() then only compares
 * the stored name.
 */
#include "MaterialDevice.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSizeF>

#include <cmath>

MaterialDevice::MaterialDevice(QObject* parent)
    : QObject(parent)
{
    // Stays 0 without a primary screen, which ends as "desktop".
    double inches = 0.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSizeF mm = screen->physicalSize();
        // Millimetres to inches: 300 by 400 mm gives 500 / 25.4, about 19.7, a desktop.
        inches = std::hypot(mm.width(), mm.height()) / 25.4;
    }
    m_formFactor = formFactorForDiagonal(inches);
}

bool MaterialDevice::isMobile() const
{
    return m_formFactor == QLatin1String("phone") || m_formFactor == QLatin1String("phablet")
        || m_formFactor == QLatin1String("tablet");
}

QString MaterialDevice::formFactorForDiagonal(double inches)
{
    // Tested first, since 0 would otherwise pass as a phone.
    if (!std::isfinite(inches) || inches <= 0.0)
        return QStringLiteral("desktop");
    // Each bound belongs to the next class: exactly 6.0 is a phablet.
    if (inches < 6.0)
        return QStringLiteral("phone");
    if (inches < 7.5)
        return QStringLiteral("phablet");
    if (inches < 11.5)
        return QStringLiteral("tablet");
    if (inches < 30.0)
        return QStringLiteral("desktop");
    return QStringLiteral("tv");
}
