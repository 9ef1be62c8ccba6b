/*
 * Turns a device error number into a German sentence and shows it in whichever WarningBox the
 * caller passes.
 */
#include "ShowDeviceError.h"

#include "TextFormats.h"
#include "WarningBox.h"
#include "device/MciDevice.h"

namespace player {

QString DeviceErrorText(std::int32_t number) {
  switch (number) {
    case device::ErrInvalidDeviceId: return QStringLiteral(u"Ungültige Gerätekennung.");
    case device::ErrDeviceNotOpen: return QStringLiteral(u"Das Gerät ist nicht geöffnet oder nicht bekannt.");
    case device::ErrDriverLoad: return QStringLiteral(u"Fehler beim Laden des Gerätetreibers.");
    case device::ErrNotSupported: return QStringLiteral(u"Operation wird von diesem Gerät nicht unterstützt.");
    case device::ErrInvalidFileName: return QStringLiteral(u"Ungültiger Dateiname.");
    // NumberText puts a blank before numbers of 0 or more, so an unlisted 999 reads "Unbekannter
    // Fehler ( 999)." and an unlisted -5 reads "Unbekannter Fehler (-5).".
    default: return QStringLiteral("Unbekannter Fehler (") + NumberText(number) + QStringLiteral(").");
  }
}

void ShowDeviceError(WarningBox& box, std::int32_t number) { box.Warn(DeviceErrorText(number)); }

}  // namespace player
