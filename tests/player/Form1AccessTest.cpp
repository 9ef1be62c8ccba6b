/*
 * Checks what Form1 offers a person who uses a screen reader or the keyboard, and that a file name
 * which is not UTF-8 survives the trip to the device. The tests read Qt's accessibility
 * interfaces, compare pixels grabbed from the widgets, and send key presses whose effect is read
 * from the recording device's log. They all start with showActive(), because focus marks and keys
 * need an active window; it also empties the log, so what a test finds there came from its own
 * steps.
 */
#include "Form1Fixture.h"
#include "support/TempFolder.h"

#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMenuBar>

using Log = std::vector<std::string>;

namespace {

QAccessibleInterface* Accessible(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

QString AccessibleName(QObject* object) { return Accessible(object)->text(QAccessible::Name); }

// Pixels along the inside of a widget's edges, two to five pixels in, where
// a focus mark lies and no text does.
std::vector<QColor> InnerEdges(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  std::vector<QColor> pixels;
  // Inset 1 is the second row from the edge. In a button 25 pixels high it reads rows 1 and 23,
  // and inset 4 reads rows 4 and 20. The top and bottom edges are enough, as a focus frame runs
  // along both.
  for (int inset = 1; inset <= 4; ++inset) {
    for (int x = inset; x < image.width() - inset; ++x) {
      pixels.push_back(image.pixelColor(x, inset));
      pixels.push_back(image.pixelColor(x, image.height() - 1 - inset));
    }
  }
  return pixels;
}

// The match is exact, so a blended shade of the colour does not count.
bool AnyPixel(const std::vector<QColor>& pixels, const QColor& colour) {
  for (const QColor& pixel : pixels)
    if (pixel == colour) return true;
  return false;
}

}  // namespace

TEST_F(Form1Test, EveryControlThatTakesTheFocusIsNamedAndDescribedInWords) {
  showActive();
  const struct {
    const char* control;
    const char* name;
    QAccessible::Role role;
  } cases[] = {
      {"hsbWave", "Song position", QAccessible::ScrollBar},
      {"Command1", "Play", QAccessible::Button},
      {"Command2", "Pause", QAccessible::Button},
      {"Command3", "Step back", QAccessible::Button},
      {"Command4", "Step forward", QAccessible::Button},
      {"Command5", "Stop", QAccessible::Button},
  };
  for (const auto& c : cases) {
    QWidget* control = form->findChild<QWidget*>(c.control);
    ASSERT_NE(control, nullptr) << c.control;
    EXPECT_EQ(AccessibleName(control), c.name) << c.control;
    EXPECT_EQ(Accessible(control)->role(), c.role) << c.control;
    // More than 20 characters rules out an empty description and one that just repeats a short
    // name such as "Play".
    EXPECT_GT(Accessible(control)->text(QAccessible::Description).size(), 20) << c.control;
  }
  EXPECT_EQ(button("Command3")->text(), "<") << "the visible text stays";
  EXPECT_EQ(AccessibleName(form->menuBar()->actions().value(0)->menu()), "File");
}

// A value label's accessible name is made of a caption and the label's current text; while the
// text is empty, as in Label10 and Label11 at the start, the caption stands alone, without a
// colon.
TEST_F(Form1Test, ValueLabelsAreReadWithTheirCaptionAndFollowTheirText) {
  showActive();
  const struct {
    const char* caption;
    const char* value;
    const char* nameBefore;
  } tied[] = {
      {"Label7", "Label3", "Song position in seconds: 0"},
      {"Label5", "Label4", "Number of MIDI tracks: 0"},
      {"Label9", "Label10", "Device mode"},
      {"Label8", "Label11", "File name"},
  };
  for (const auto& c : tied) {
    EXPECT_EQ(AccessibleName(label(c.value)), c.nameBefore) << c.value;
    // Each relation is a pair of the other widget's interface and the kind of relation. The tie is
    // checked from both ends, since a screen reader may start from the caption or from the value.
    const auto labelledBy = Accessible(label(c.value))->relations(QAccessible::Label);
    ASSERT_EQ(labelledBy.size(), 1) << c.value;
    EXPECT_EQ(labelledBy.first().first->object(), label(c.caption)) << c.value;
    const auto labelFor = Accessible(label(c.caption))->relations(QAccessible::Labelled);
    ASSERT_EQ(labelFor.size(), 1) << c.caption;
    EXPECT_EQ(labelFor.first().first->object(), label(c.value)) << c.caption;
  }

  // 125250 ms are 125 whole seconds, so 2:05. The names must change with the texts, not keep what
  // they held when the window was loaded.
  openSong("/songs/waltz.mid", 125250, 16);
  EXPECT_EQ(AccessibleName(label("Label4")), "Number of MIDI tracks: 16");
  EXPECT_EQ(AccessibleName(label("lblWaveSec")), "Song length: 2:05");
  EXPECT_EQ(AccessibleName(label("Label11")), "File name: /songs/waltz.mid");
  EXPECT_EQ(label("Label4")->text(), "16") << "the visible text stays";
}

TEST_F(Form1Test, ReturnAndEnterPressAFocusedButtonAsSpaceDoes) {
  showActive();
  const Log play = {"UpdateInterval=50", "Property16=1", "Command=Play"};
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{Qt::Key_Space, Qt::NoModifier},
              {Qt::Key_Return, Qt::NoModifier},
              {Qt::Key_Enter, Qt::KeypadModifier}};
  for (const auto& k : keys) {
    button("Command1")->setFocus(Qt::TabFocusReason);
    // Emptied after the focus has moved, so that just the key's own effect is compared.
    device.log.clear();
    QTest::keyClick(button("Command1"), k.key, k.modifiers);
    // The button shows itself pressed for a moment before it is clicked; the
    // timer's reads of the mode may come in between.
    const auto written = [this] {
      Log log;
      for (const std::string& entry : device.log)
        if (entry != "Mode") log.push_back(entry);
      return log;
    };
    // Waits in steps of 10 ms, for 2 seconds at most, and ends as soon as the expected entries are
    // there. qWait runs the event loop, which the delayed click needs.
    for (int waited = 0; waited < 2000 && written() != play; waited += 10) QTest::qWait(10);
    EXPECT_EQ(written(), play) << "key " << int(k.key);
  }
  // Return with a modifier is not a press.
  device.log.clear();
  QTest::keyClick(button("Command1"), Qt::Key_Return, Qt::ControlModifier);
  // A click would come with a delay, so its absence means something only after a wait.
  QTest::qWait(300);
  EXPECT_TRUE(device.commands().empty());
}

TEST_F(Form1Test, TheFocusedControlShowsAMarkOnItsOwnColour) {
  showActive();
  QWidget* play = button("Command1");
  const QColor black(Qt::black);
  // The bar holds the focus once the window is shown, so the button can be looked at unmarked
  // first. Giving the button the focus then takes it from the bar, which the bar's own check below
  // relies on.
  EXPECT_FALSE(AnyPixel(InnerEdges(play), black)) << "no mark without the focus";
  play->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(AnyPixel(InnerEdges(play), black)) << "a black mark on the cyan face";

  const QColor highlight = bar()->palette().color(QPalette::Highlight);
  EXPECT_FALSE(AnyPixel(InnerEdges(bar()), highlight));
  bar()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(AnyPixel(InnerEdges(bar()), highlight));
}

TEST_F(Form1Test, ANameThatIsNotUtf8ReachesTheDeviceAsTheFilesOwnBytes) {
  TempFolder songs;
  // The name on disk holds the single byte E9 for the é, while the dialog's choice below is proper
  // Unicode text. The device must get the bytes of the file, and the label the readable form.
  const std::string file = songs.write("caf\xE9 \"live\".mid", "x").string();
  showActive();
  host.dialog.choice = QString::fromStdString(songs.path().string()) + QStringLiteral(u"/café \"live\".mid");
  form->ID_FileOpen_Click();
  EXPECT_EQ(device.fileName, file);
  EXPECT_EQ(label("Label11")->text(),
            QString::fromStdString(songs.path().string()) + QStringLiteral(u"/café \"live\".mid"));
}
