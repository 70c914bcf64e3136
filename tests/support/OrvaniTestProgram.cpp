/*
 * Sets the same company and product on both helper instances and hands the Orvani one to the test.
 */
#include "OrvaniTest.h"

#include "OrvaniHelper.h"

namespace OrvaniTest {

OrvaniHelper* useProgramSettings()
{
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    return helper;
}

} // namespace OrvaniTest
