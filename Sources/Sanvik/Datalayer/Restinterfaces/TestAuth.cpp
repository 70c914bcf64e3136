/*
 * Sends the check on update() and merely logs an object answer; the outcome reaches the caller
 * through the base class's signals.
 */
#include "TestAuth.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

TestAuth::TestAuth(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
}

void TestAuth::update()
{
    RestApiAddress = baseAddress() + QStringLiteral("api/TestAuth");
    RestInterface::update();
}

void TestAuth::parseServerResponse(QJsonObject object)
{
    qCDebug(ovHospitalRest) << " TestAuthAnswer: " << object;
}
