/*
 * Turns each pin operation into one write to, or read from, a small text file below the sysfs
 * root. Export and unexport carry the pin number in the file's content, while direction and value
 * carry it in the path; the kernel creates those two files when the pin is exported, so
 * export_gpio() has to come first.
 */
#include "GPIOClass.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

#include <fstream>
#include <iostream>

const std::string GPIOClass::kDefaultSysfsRoot = "/sys";

GPIOClass::GPIOClass()
    : gpionum("4")
    , sysfsRoot(kDefaultSysfsRoot)
{
}

GPIOClass::GPIOClass(std::string gpionum)
    : GPIOClass(std::move(gpionum), kDefaultSysfsRoot)
{
}

GPIOClass::GPIOClass(std::string gpionum, std::string sysfsRoot)
    : gpionum(std::move(gpionum))
    , sysfsRoot(std::move(sysfsRoot))
{
    // The member needs this-> here: the parameter of the same name has already been moved from.
    qCDebug(ovHal) << " Creating new GPIO, Pin is: " << QString::fromStdString(this->gpionum);
}

std::string GPIOClass::pinFile(const char* name) const
{
    return sysfsRoot + "/class/gpio/gpio" + gpionum + "/" + name;
}

// The pin follows text directly, so a failed export of pin 18 prints "Unable to export GPIO18 .";
// the -1 lets callers print and return in one statement.
int GPIOClass::fail(const char* text) const
{
    std::cout << text << gpionum << " ." << std::endl;
    return -1;
}

int GPIOClass::export_gpio()
{
    const std::string path = sysfsRoot + "/class/gpio/export";
    std::ofstream file(path.c_str());
    if (!file.is_open())
        return fail(" OPERATION FAILED: Unable to export GPIO");
    file << gpionum;
    // The stream buffers these few bytes, so the kernel normally receives the number at this
    // close.
    file.close();
    qCDebug(ovHal) << " exporting  " << QString::fromStdString(gpionum)
             << " in file: " << QString::fromStdString(path);
    return 0;
}

int GPIOClass::unexport_gpio()
{
    std::ofstream file((sysfsRoot + "/class/gpio/unexport").c_str());
    if (!file.is_open())
        return fail(" OPERATION FAILED: Unable to unexport GPIO");
    file << gpionum;
    file.close();
    return 0;
}

int GPIOClass::setdir_gpio(std::string dir)
{
    const std::string path = pinFile("direction");
    std::ofstream file(path.c_str());
    if (!file.is_open())
        return fail(" OPERATION FAILED: Unable to set direction of GPIO");
    qCDebug(ovHal) << " set direction for pin  " << QString::fromStdString(gpionum)
             << " in file: " << QString::fromStdString(path);
    file << dir;
    file.close();
    return 0;
}

int GPIOClass::setval_gpio_string(std::string val)
{
    std::ofstream file(pinFile("value").c_str());
    if (!file.is_open())
        return fail(" OPERATION FAILED: Unable to set the value of GPIO");
    file << val;
    file.close();
    return 0;
}

int GPIOClass::setval_gpio(bool val)
{
    setval_gpio_string(val ? "1" : "0");
    return 0;
}

int GPIOClass::getval_gpio(std::string& val)
{
    std::ifstream file(pinFile("value").c_str());
    if (!file.is_open())
        return fail(" OPERATION FAILED: Unable to get value of GPIO");
    std::string token;
    // Extraction skips whitespace, so the newline the kernel puts after the digit does not reach
    // the comparison below.
    file >> token;
    file.close();
    val = token == "0" ? "0" : "1";
    return 0;
}
