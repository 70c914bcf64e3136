#pragma once

#include <string>

// One digital line driven through the Linux sysfs GPIO interface: export and unexport the pin,
// set its direction, write and read its value. Every kernel file is opened anew for each
// operation and closed again.
//
// Operations return 0 on success and -1 when their file cannot be opened; a failure also prints
// one line to standard output. Once a file has opened, a write the kernel refuses at closing is
// not reported. The kernel files lie below a root folder, "/sys" on the device; tests give a
// folder of their own.
class GPIOClass
{
public:
    static const std::string kDefaultSysfsRoot;

    // Pin "4".
    GPIOClass();
    explicit GPIOClass(std::string gpionum);
    GPIOClass(std::string gpionum, std::string sysfsRoot);

    int export_gpio();
    int unexport_gpio();
    int setdir_gpio(std::string dir);
    int setval_gpio_string(std::string val);
    // Writes "1" or "0"; always answers 0 (a failure is still printed).
    int setval_gpio(bool val);
    // "0" when the value file holds the token "0", "1" for any other token; val stays as it was
    // when the file cannot be opened.
    int getval_gpio(std::string& val);
    std::string get_gpionum() const { return gpionum; }

private:
    std::string pinFile(const char* name) const;
    int fail(const char* text) const;

    std::string gpionum;
    std::string sysfsRoot;
};
