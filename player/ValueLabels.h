#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace player {

// Labels that show a value beside a caption ("No. of MIDI-Tracks:" "16")
// are read by assistive technology as one: their accessible name is the
// caption in words followed by the value ("Number of MIDI tracks: 16"), and
// it follows the text as it changes. What the window shows is unchanged.

// A new label, empty, with that accessible name, placed on parent.
QLabel* NewValueLabel(const QString& captionInWords, QWidget* parent);

// Ties a caption label to its value label, so that each names the other as
// its label and what it labels.
void TieCaption(QLabel* caption, QLabel* value);

}  // namespace player
