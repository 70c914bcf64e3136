#pragma once

#include "RestInterface.h"

// Asks the ward server whether the stored access token is accepted: GET "api/TestAuth". The
// outcome is the signal: updateDone() when accepted, needToAuthorize() and updateFailed() when
// the server answers 401.
class TestAuth : public RestInterface
{
    Q_OBJECT
public:
    // Sends nothing at construction.
    TestAuth(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override;
};
