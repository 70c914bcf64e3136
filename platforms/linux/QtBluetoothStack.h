#pragma once

#include "Communication/BluetoothStack.h"

// The Linux stack, over the Qt Bluetooth library (BlueZ underneath).
class QtBluetoothStack : public BluetoothStack
{
public:
    BluetoothLocalAdapter* createLocalAdapter(QObject* parent) override;
    BluetoothRfcommSocket* createRfcommSocket() override;
};
