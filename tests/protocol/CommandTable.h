/*
 * Each row pairs a factory that builds one message with the token, payload and retry interval
 * expected of it. A test walks the rows from commandCases(), calls make with a device serial of
 * its choice and compares the resulting message with the other fields. Because the serial is known
 * only at that point, a payload can hold a placeholder, and serialBytes() yields the eight bytes
 * that belong there. The expected values are literals, so a change to a command's wire format has
 * to be repeated here by hand.
 */
#pragma once

// The command table shared by the protocol tests: every command class with fixed arguments,
// its token, its payload and its retry interval, spelled out independently of the classes.

#include "ProtocolTestSupport.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetBtAddress.h"
#include "Communication/Messages/GetBtleAddress.h"
#include "Communication/Messages/GetChgCurrent.h"
#include "Communication/Messages/GetComTest.h"
#include "Communication/Messages/GetConnectedInterfaces.h"
#include "Communication/Messages/GetCurrentValues.h"
#include "Communication/Messages/GetDecaEUI.h"
#include "Communication/Messages/GetDecaNID.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetIsCharging.h"
#include "Communication/Messages/GetLastAddress.h"
#include "Communication/Messages/GetSerial.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/InvalidMessage.h"
#include "Communication/Messages/PowerOff.h"
#include "Communication/Messages/Reboot.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetBtleAddress.h"
#include "Communication/Messages/SetDecaEUI.h"
#include "Communication/Messages/SetDecaNID.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetHrTimes.h"
#include "Communication/Messages/SetIdleOffTime.h"
#include "Communication/Messages/SetInactVal.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetMotionIRQ.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Messages/SetRecStart.h"
#include "Communication/Messages/SetRecStop.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StartBtleScan.h"
#include "Communication/Messages/StoreSettings.h"
#include "Communication/Messages/StreamPing.h"
#include "Communication/Messages/TestMessage.h"
#include "Datalayer/FlashAddress.h"

#include <QVector>

#include <functional>

namespace ProtocolTest {

using Factory = std::function<Message*(quint64 serial)>;

// Rows fill this aggregate by position, so the order of the fields is part of the table's format.
// Swapping name and payloadHex would still compile, as both are plain C strings, and a row that
// leaves out the last value would silently get a retryMs of 0.
struct CommandCase
{
    // Tells rows apart where a class appears more than once with different arguments, as in
    // "SetBaseFreq 1000 Hz" and "SetBaseFreq low 16 bits".
    const char* name;
    // Creates a new heap object on each call and the table keeps no pointer to it, so its lifetime
    // is up to the caller. The lambdas capture nothing, so a row can be used repeatedly with
    // different serials.
    Factory make;
    // Includes the angle brackets and can't be derived from the class name: SetRecStop goes with
    // <SetRecEnd> and DeleteMeasurements with <DelMeas>.
    QByteArray token;
    // Numbers are written most significant byte first at their full field width, so 1000 is 03E8
    // and an eight-byte 0x1122 keeps its leading zeros. Spaces only separate fields, and an empty
    // string means no payload. The placeholder isn't valid hex and must be replaced before
    // decoding.
    const char* payloadHex; // "SERIAL" stands for the message's device serial, 8 bytes
    // In milliseconds. Where a factory passes a retry time, a nonzero one is expected back
    // unchanged (7000 for SetFeatures) and 0 is expected to give 3000.
    quint32 retryMs;
};

// Being inline, the function can be included by several test sources that then share one table,
// built on the first call.
inline const QVector<CommandCase>& commandCases()
{
    // Some arguments are picked for their edges. 0x12345 must shrink to 2345, 0x12FFA600 must lose
    // its 12, and 0x80000001 would come out as FFFFFFFF80000001 if it were sign-extended on the
    // way to 64 bits. In the AddTrack row, 2 takes two bytes while 1 and 5 take one each.
    static const QVector<CommandCase> cases = {
        {"GetFirmware", [](quint64 s) { return new GetFirmware(s); }, "<GetFirmware>", "", 3000},
        {"GetState", [](quint64 s) { return new GetState(s); }, "<GetState>", "", 3000},
        {"GetBatVoltage", [](quint64 s) { return new GetBatVoltage(s); }, "<GetBatVoltage>", "",
            3000},
        {"GetIsCharging", [](quint64 s) { return new GetIsCharging(s); }, "<GetIsCharging>", "",
            3000},
        {"GetChgCurrent", [](quint64 s) { return new GetChgCurrent(s); }, "<GetChgCurrent>", "",
            3000},
        {"GetLastAddress", [](quint64 s) { return new GetLastAddress(s); }, "<GetLastAddr>", "",
            3000},
        {"GetFeatures", [](quint64 s) { return new GetFeatures(s); }, "<GetFeatures>", "", 3000},
        {"GetBtleAddress", [](quint64 s) { return new GetBtleAddress(s); }, "<GetBtleAddr>", "",
            3000},
        {"GetBtAddress", [](quint64 s) { return new GetBtAddress(s); }, "<GetBtAddr>", "", 3000},
        {"GetDecaEUI", [](quint64 s) { return new GetDecaEUI(s); }, "<GetDecaEUI>", "", 3000},
        {"GetDecaNID", [](quint64 s) { return new GetDecaNID(s); }, "<GetDecaNID>", "", 3000},
        {"GetConnectedInterfaces", [](quint64 s) { return new GetConnectedInterfaces(s); },
            "<GetConnected>", "", 3000},
        {"GetCurrentValues", [](quint64 s) { return new GetCurrentValues(s, 2); }, "<GetCurVal>",
            "0002", 3000},
        {"SetTime", [](quint64 s) { return new SetTime(s, 0x5F5E1000); }, "<SetTime>", "5F5E1000",
            3000},
        {"SetRecStart", [](quint64 s) { return new SetRecStart(s, 0x01020304); }, "<SetRecStart>",
            "01020304", 3000},
        {"SetRecStop", [](quint64 s) { return new SetRecStop(s, 0xA0B0C0D0); }, "<SetRecEnd>",
            "A0B0C0D0", 3000},
        {"SetMeasurementId", [](quint64 s) { return new SetMeasurementId(s, 0x1122334455667788); },
            "<SetMeasID>", "1122334455667788", 3000},
        {"SetBaseFreq 1000 Hz", [](quint64 s) { return new SetBaseFreq(s, 1000); }, "<SetBaseFreq>",
            "03E8", 3000},
        {"SetBaseFreq low 16 bits", [](quint64 s) { return new SetBaseFreq(s, 0x12345); },
            "<SetBaseFreq>", "2345", 3000},
        {"AddTrack", [](quint64 s) { return new AddTrack(s, Track::MPU9250_ACC_X_RAW, 2, 1, 5); },
            "<AddTrack>", "SERIAL 0110 0002 01 05", 3000},
        {"ResetTracks", [](quint64 s) { return new ResetTracks(s); }, "<ResetTracks>", "", 3000},
        {"SetFeature Bluetooth on",
            [](quint64 s) { return new SetFeature(s, INDEX_FEATURE_BT_ENABLED, true, 10000); },
            "<SetFeature>", "13 01", 10000},
        {"SetFeature record off",
            [](quint64 s) { return new SetFeature(s, INDEX_FEATURE_RECORD, false, 0); },
            "<SetFeature>", "06 00", 3000},
        {"SetFeatures", [](quint64 s) { return new SetFeatures(s, 0x80000001ULL, 0); },
            "<SetFeatures>", "0000000080000001", 3000},
        {"SetFeatures own retry time", [](quint64 s) { return new SetFeatures(s, 0x40, 7000); },
            "<SetFeatures>", "0000000000000040", 7000},
        {"SetDeviceColor top byte dropped",
            [](quint64 s) { return new SetDeviceColor(s, 0x12FFA600); }, "<SetDeviceColor>",
            "00 FF A6 00", 3000},
        {"SetPowerMan",
            [](quint64 s) { return new SetPowerMan(s, SetPowerMan::BIKE_POWER_MANAGER); },
            "<SetPowerMan>", "0001", 3000},
        {"SetIdleOffTime", [](quint64 s) { return new SetIdleOffTime(s, 60); }, "<SetIdleOffTime>",
            "3C", 3000},
        {"SetInactVal", [](quint64 s) { return new SetInactVal(s, 0xDEADBEEF); }, "<SetInactVal>",
            "DEADBEEF", 3000},
        {"SetMotionIRQ", [](quint64 s) { return new SetMotionIRQ(s, 0x00010203); },
            "<SetMotionIRQ>", "00010203", 3000},
        {"SetHrTimes", [](quint64 s) { return new SetHrTimes(s, 1, 2, 3, 4); }, "<SetHrTimes>",
            "01 02 03 04", 3000},
        {"SetBtleAddress", [](quint64 s) { return new SetBtleAddress(s, 0xA1B2C3D4E5F6ULL); },
            "<SetBtleAddr>", "0000A1B2C3D4E5F6", 3000},
        {"SetDecaEUI", [](quint64 s) { return new SetDecaEUI(s, 0x1122, 0); }, "<SetDecaEUI>",
            "0000000000001122", 3000},
        {"SetDecaNID own retry time", [](quint64 s) { return new SetDecaNID(s, 0x33, 500); },
            "<SetDecaNID>", "0000000000000033", 500},
        {"StoreSettings", [](quint64 s) { return new StoreSettings(s); }, "<StoreSettings>", "",
            3000},
        {"DeleteMeasurements", [](quint64 s) { return new DeleteMeasurements(s); }, "<DelMeas>", "",
            10000},
        {"PowerOff", [](quint64 s) { return new PowerOff(s); }, "<PowerOff>", "", 3000},
        {"Reboot to boot loader", [](quint64 s) { return new Reboot(s, REBOOT_BOOTLOADER); },
            "<Reboot>", "0001", 3000},
        {"StreamPing", [](quint64 s) { return new StreamPing(s); }, "<StreamPing>", "", 3000},
        {"StartBtleScan", [](quint64 s) { return new StartBtleScan(s); }, "<StartBtleScan>", "",
            3000},
        {"GetComTest", [](quint64 s) { return new GetComTest(s); }, "<GetComTest>", "", 3000},
        {"InvalidMessage", [](quint64 s) { return new InvalidMessage(s); }, "<FooBarz>", "", 100},
        {"TestMessage page request",
            [](quint64 s) {
                // This class gets its token and payload from the caller, so the row expects the
                // same values it passes in. The second token and 2048 have no matching field in
                // the row and aren't covered by it.
                return new TestMessage(
                    s, "<GetFlashPage>", "<SndFlashPage>", hex("01 0FFF 3F"), 2048);
            },
            "<GetFlashPage>", "01 0FFF 3F", 3000},
    };
    return cases;
}

// Gives the serial as eight bytes, most significant first, whatever the byte order of the host.
inline QByteArray serialBytes(quint64 serial)
{
    // Sized up front so that the result always has eight bytes and each index written below
    // exists.
    QByteArray bytes(8, '\0');
    // Works from the last byte backwards, taking the lowest eight bits each time. For 0x1234,
    // index 7 gets 34, index 6 gets 12 and the other six get 0. The index must stay signed, or i
    // >= 0 would never become false.
    for (int i = 7; i >= 0; --i, serial >>= 8)
        bytes[i] = char(serial & 0xFF);
    return bytes;
}

} // namespace ProtocolTest
