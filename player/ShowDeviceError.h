#pragma once

#include <cstdint>

#include <QString>

namespace player {

class WarningBox;

// The warning text for an error number of the device's "Open".
QString DeviceErrorText(std::int32_t number);

// Shows DeviceErrorText(number) in the warning box and returns once it is closed.
void ShowDeviceError(WarningBox& box, std::int32_t number);

}  // namespace player
