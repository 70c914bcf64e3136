#pragma once

#include <QString>
#include <QVariant>

class Helper;

// The numeric settings that drive a timer or a size, each with its default and the range in
// which the program can use it. A stored value that is no number, not finite or outside its
// range would make a timer spin (0 ms) or a size absurd: it is replaced by the default, and the
// log says so once per stored text. The defaults here are the ones written at every start.
//
// Any thread may read.
struct SettingRange
{
    const char* key;
    double defaultValue;
    double minimum;
    double maximum;
    bool integral; // a whole number (milliseconds, counts); stored as an integer
    bool zeroIsOff; // 0 switches the timer off and is taken as it is
};

namespace SettingRanges {

// Every ranged setting.
const SettingRange* begin();
const SettingRange* end();
// The entry of a key, or nullptr.
const SettingRange* find(const QString& key);
// The default in the type it is stored with (int or double).
QVariant defaultValue(const SettingRange& range);
// The stored value when usable, otherwise the default with a warning. A missing key reads as
// the default without one. The key must be one of the table's.
double value(Helper& settings, const QString& key);

} // namespace SettingRanges
