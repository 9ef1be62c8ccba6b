#pragma once

#include <QString>
#include <QStringList>

namespace player {

// The Qt name filters for a dialog filter of "description|patterns" pairs
// ("MIDI-Datei (*.mid)|*.mid"). Each becomes the description followed by its
// patterns in parentheses, which the dialog hides, so the description is
// shown as it stands. Letters in the patterns match either case ("*.mid"
// finds "SONG.MID"). A description without patterns is dropped.
QStringList NameFiltersFrom(const QString& filter);

// One pattern made to match without regard to case: "*.mid" -> "*.[mM][iI][dD]".
// A pattern that has its own "[...]" sets is kept as it is.
QString CaseInsensitivePattern(const QString& pattern);

}  // namespace player
