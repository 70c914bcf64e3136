#pragma once

// Types that travel through queued connections and QML but that Qt does not declare itself.
#include <QHostAddress>
#include <QMetaType>

Q_DECLARE_METATYPE(QHostAddress)
