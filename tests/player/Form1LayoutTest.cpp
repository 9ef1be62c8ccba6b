/*
 * Checks how Form1 looks, how the focus moves through it, and what it loads and saves. Layout,
 * texts, colours and fonts are read from the live widgets or from grabbed pictures. The settings
 * tests write an ini file beside the fixture's executable path, load or close the window, and
 * compare its place or the lines of the file. Places are stored in twips, 15 to a pixel. Where a
 * test loads several windows in turn, it resets the shared values and the current folder between
 * them, because both outlive a window.
 */
#include "Form1Fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QMenuBar>
#include <QTimer>

namespace {

// Drops a carriage return at the end of a line, so a file compares equal with either kind of line
// ending.
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// WCAG's relative luminance of an sRGB colour, and the contrast of two.
double Luminance(const QColor& colour) {
  // Takes a channel from 0 to 1 and undoes the sRGB curve, since light adds up linearly and the
  // stored values do not.
  const auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 for equal colours to 21 for black and white, 1.05 over 0.05.
double ContrastRatio(const QColor& a, const QColor& b) {
  const double first = Luminance(a), second = Luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The application's palette for one test, as a theme sets it.
class PaletteForTheTest {
public:
  explicit PaletteForTheTest(const QPalette& palette) { QApplication::setPalette(palette); }
  ~PaletteForTheTest() { QApplication::setPalette(before_); }
  // A copy would set the old palette back a second time, at the end of its own life.
  PaletteForTheTest(const PaletteForTheTest&) = delete;
  PaletteForTheTest& operator=(const PaletteForTheTest&) = delete;

private:
  // This initialiser runs before the constructor's body, so it still sees the palette that was
  // there before the new one is set.
  QPalette before_ = QApplication::palette();
};

}  // namespace

// The expected values are in pixels: a height of 17 stands for 255 twips, and the client width of
// 305 for 4575.
TEST_F(Form1Test, ControlsStandAtTheirPlacesInPixelsOfFifteenTwips) {
  showActive();
  const struct {
    const char* name;
    QRect pixels;
  } cases[] = {
      {"lblWave", {16, 16, 17, 17}},      {"lblWaveSec", {272, 16, 33, 17}},
      {"hsbWave", {0, 40, 305, 17}},      {"Label1", {136, 64, 25, 17}},
      {"Label3", {112, 80, 105, 17}},     {"Label6", {48, 0, 209, 33}},
      {"Label10", {112, 128, 177, 17}},   {"Label11", {72, 152, 225, 33}},
      {"Command1", {40, 184, 41, 25}},    {"Command2", {80, 184, 57, 25}},
      {"Command5", {216, 184, 49, 25}},
  };
  for (const auto& c : cases) {
    auto* widget = form->findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->geometry(), c.pixels) << c.name;
  }
  EXPECT_EQ(form->centralWidget()->size(), QSize(305, 213));
  // The controls' coordinates count from the central widget, which has to begin below the menu
  // bar.
  EXPECT_GE(form->centralWidget()->y(), form->menuBar()->geometry().bottom());

  // Resizing moves nothing.
  form->resize(640, 480);
  // Lets pending resize and layout events run; without this the old places would be read again and
  // prove nothing.
  QApplication::processEvents();
  for (const auto& c : cases) EXPECT_EQ(form->findChild<QWidget*>(c.name)->geometry(), c.pixels) << c.name;
}

// The window is loaded but not shown, so these are the values set while it is built.
TEST_F(Form1Test, CaptionMenuTextsAndStartingValues) {
  load();
  EXPECT_EQ(form->windowTitle(), QStringLiteral(u"Tib\u00B4s MIDI-Player V1.0 (Linux)"));
  EXPECT_FALSE(form->windowIcon().isNull());
  const QList<QSize> iconSizes = form->windowIcon().availableSizes();
  EXPECT_EQ(iconSizes.size(), 2);
  EXPECT_TRUE(iconSizes.contains(QSize(32, 32)) && iconSizes.contains(QSize(16, 16)));

  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "&File");
  const QList<QAction*> entries = menus[0]->menu()->actions();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0]->text(), "Open");
  EXPECT_EQ(entries[0]->objectName(), "ID_FileOpen");
  EXPECT_TRUE(entries[0]->shortcut().isEmpty());

  const struct {
    const char* name;
    const char16_t* text;
  } texts[] = {
      {"lblWave", u"0"},  {"lblWaveSec", u"Max."}, {"Label1", u"0"},
      {"Label2", u"%"},   {"Label3", u"0"},        {"Label4", u"0"},
      {"Label5", u"No. of MIDI-Tracks:"},          {"Label6", u"Tib\u00B4s MIDI-Player"},
      {"Label7", u"Song position (s):"},           {"Label9", u"MCI-Mode:"},
      {"Label10", u""},   {"Label8", u"Filename:"}, {"Label11", u""},
  };
  for (const auto& t : texts) {
    // label() returns null for a name it does not find, so this stops the test before the pointer
    // is used.
    ASSERT_NE(label(t.name), nullptr) << t.name;
    EXPECT_EQ(label(t.name)->text(), QString::fromUtf16(t.text)) << t.name;
  }
  const char* buttonTexts[][2] = {{"Command1", "Play"}, {"Command2", "Pause"}, {"Command3", "<"},
                                  {"Command4", ">"},    {"Command5", "Stop"}};
  for (const auto& b : buttonTexts) EXPECT_EQ(button(b[0])->text(), b[1]) << b[0];

  EXPECT_EQ(bar()->minimum(), 0);
  // The range before a song is opened; a successful open changes the maximum to 100.
  EXPECT_EQ(bar()->maximum(), 32767);
  EXPECT_EQ(bar()->singleStep(), 1);
  EXPECT_EQ(bar()->pageStep(), 1);
  EXPECT_EQ(bar()->value(), 0);
  EXPECT_EQ(form->ElapsedMs, 0);

  auto* timer = form->findChild<QTimer*>("Timer1");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 500);
  // The timer runs from loading on, without waiting for the window to be shown.
  EXPECT_TRUE(timer->isActive());
}

TEST_F(Form1Test, LabelsButtonsAndFontsHaveTheirColoursAndFaces) {
  showActive();
  const QColor black(0, 0, 0), lavender(192, 192, 255), teal(0, 192, 192);
  for (const char* name : {"lblWave", "Label1", "Label6", "Label11"}) {
    QLabel* l = label(name);
    EXPECT_EQ(l->palette().color(QPalette::Window), black) << name;
    EXPECT_EQ(l->palette().color(QPalette::WindowText), lavender) << name;
    EXPECT_TRUE(l->autoFillBackground()) << name;
    EXPECT_TRUE(l->alignment() & Qt::AlignLeft) << name;
    EXPECT_EQ(l->frameShape(), QFrame::NoFrame) << name;
    EXPECT_EQ(l->focusPolicy(), Qt::NoFocus) << name;
  }
  // Reads the background as it is painted, which a palette entry alone would not prove.
  EXPECT_EQ(form->centralWidget()->grab().toImage().pixelColor(2, 100), black);

  for (const char* name : {"Command1", "Command3", "Command5"}) {
    QPushButton* b = button(name);
    EXPECT_EQ(b->palette().color(QPalette::Button), teal) << name;
    EXPECT_EQ(b->palette().color(QPalette::ButtonText), black) << name;
    // Inside the bevel, left of the text: the face itself.
    EXPECT_EQ(b->grab().toImage().pixelColor(4, b->height() / 2), teal) << name;
  }

  const struct {
    const char* name;
    qreal points;
  } fonts[] = {{"Label1", 9.75}, {"Label2", 9.75}, {"Label3", 12}, {"Label6", 18}};
  for (const auto& f : fonts) {
    const QFont font = label(f.name)->font();
    // The family is the one asked for, not the one found on the machine. Where it is missing, the
    // style hint steers the choice of a substitute.
    EXPECT_EQ(font.families().value(0), "MS Sans Serif") << f.name;
    EXPECT_EQ(font.styleHint(), QFont::SansSerif) << f.name;
    EXPECT_EQ(font.pointSizeF(), f.points) << f.name;
    EXPECT_EQ(font.weight(), QFont::Bold) << f.name;
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut()) << f.name;
  }
  // Controls without a font of their own take the window's: 8 points.
  EXPECT_EQ(label("Label4")->font(), form->centralWidget()->font());
  // In points, like the sizes in the table above; Label4 stands for the controls that inherit it.
  EXPECT_EQ(form->centralWidget()->font().pointSizeF(), 8);
  EXPECT_TRUE(label("Label11")->wordWrap()) << "two lines high";
  EXPECT_FALSE(label("Label7")->wordWrap()) << "one line high";
}

TEST_F(Form1Test, ButtonCaptionsReadOnTheirFaceUnderADarkPalette) {
  // A dark theme's palette: light text on dark faces.
  QPalette dark;
  for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
    dark.setColor(role, QColor(45, 45, 45));
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    dark.setColor(role, QColor(235, 235, 235));
  // Set before the window is built, so that the buttons start out from the dark palette. It is put
  // back when the test body ends, before TearDown destroys the window.
  const PaletteForTheTest darkTheme(dark);
  showActive();
  const QColor face(0, 192, 192);
  for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
    const QImage picture = button(name)->grab().toImage();
    // Inside the bevel, whose dark edges are not the caption.
    const QRect inside = picture.rect().adjusted(4, 4, -4, -4);
    // Starts at 1, the contrast of the face with itself. Smoothed letters have many mixed pixels,
    // so the strongest one stands for the caption's colour.
    double strongest = 1;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x)
        strongest = std::max(strongest, ContrastRatio(picture.pixelColor(x, y), face));
    // Black on this face reaches about 9.3. The dark theme's light text, 235 in each channel,
    // would reach about 1.9 and fail, so a caption colour taken over from the theme is caught.
    EXPECT_GE(strongest, 4.5) << name << ": its caption on the face";
  }
}

TEST_F(Form1Test, BarTakesTheFocusAtShowAndTabCyclesThroughTheButtons) {
  load();
  // Cleared before show() and not through showActive(), which would drop the very commands that
  // are checked here.
  device.log.clear();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), bar());
  // The focus handler ran once: nothing open, bar and SongPercent both 0.
  EXPECT_EQ(device.log, (std::vector<std::string>{"Command=pause", "Command=Play"}));

  std::vector<QString> cycle;
  // Six steps: the five buttons and back to the bar. The focused widget is asked for anew each
  // time, as the key must go to where the last one led.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    cycle.push_back(QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(cycle, (std::vector<QString>{"Command1", "Command2", "Command3", "Command4", "Command5",
                                         "hsbWave"}));
  // Tabbing back onto the bar ran the handler again.
  EXPECT_EQ(device.commands(), (std::vector<std::string>{"pause", "Play", "pause", "Play"}));
}

TEST_F(Form1Test, MenusLeaveTheFocusWithTheBarWithoutRunningItsHandler) {
  showActive();
  QMenu* fileMenu = form->menuBar()->actions().value(0)->menu();
  // popup() returns at once, whereas exec() would block the test until the menu closes.
  fileMenu->popup(form->mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fileMenu));
  fileMenu->close();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), bar());
  // Closing the menu hands the focus back to the bar, yet no "pause" or "Play" may follow from it.
  EXPECT_TRUE(device.log.empty());
}

TEST_F(Form1Test, ReactivatingTheWindowDoesNotRunTheBarsHandler) {
  showActive();
  // A second top-level window, there to take the activation away from the form and give it back.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), bar());
  EXPECT_TRUE(device.log.empty()) << "a playing song would be paused and moved";

  // The user bringing the focus back to the bar still runs it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // Tab leaves the bar for Command1 and Backtab returns to it, so exactly one "pause" and "Play"
  // pair is due.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(device.commands(), (std::vector<std::string>{"pause", "Play"}));
}

TEST_F(Form1Test, KeysMoveTheBarAndSendNothing) {
  showActive();
  // A range of 100 gives End its target. The page step is 1, so the page keys move the bar just as
  // far as the arrows.
  bar()->setMaximum(100);
  const struct {
    Qt::Key key;
    int from;
    int to;
  } cases[] = {
      {Qt::Key_Right, 50, 51},    {Qt::Key_PageDown, 50, 51}, {Qt::Key_Left, 50, 49},
      {Qt::Key_PageUp, 50, 49},   {Qt::Key_Home, 50, 0},      {Qt::Key_End, 50, 100},
  };
  for (const auto& c : cases) {
    bar()->setValue(c.from);
    QTest::keyClick(bar(), c.key);
    EXPECT_EQ(bar()->value(), c.to) << "key " << int(c.key);
  }
  // Moving the bar by key changes its value alone; the song is moved by the focus handler when the
  // bar next gets the focus.
  EXPECT_TRUE(device.log.empty());
}

TEST_F(Form1Test, LoadPlacesTheWindowSetsWaitAndEntersTheExecutablesFolder) {
  const struct {
    const char* ini;
    QPoint pixels;
  } cases[] = {
      {"", {0, 0}},
      {"[System]\nWindow1XPos=1500\nWindow1YPos=900\n", {100, 60}},
      {"[System]\nWindow1XPos=-60\nWindow1YPos=45\n", {-4, 3}},
  };
  for (const auto& c : cases) {
    resetProgramState();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // load() reads it. An empty text stands for no file.
    if (*c.ini) std::ofstream(iniPath()) << c.ini;
    device.log.clear();
    load();
    // Twips divided by 15: 1500 and 900 give 100 and 60, and -60 gives -4, so a place left of the
    // screen is kept.
    EXPECT_EQ(form->pos(), c.pixels) << c.ini;
    EXPECT_EQ(device.log, std::vector<std::string>{"Wait=1"});
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(exePath().parent_path()));
    // The folder that was current before the move is the default MIDI folder.
    EXPECT_EQ(Module1::MidiFileDir, startFolder.string());
    form.reset();
    // Loading has moved into the executable's folder. Without going back, the next pass would take
    // that one as its default MIDI folder, and the check against startFolder would fail.
    std::filesystem::current_path(startFolder);
    std::filesystem::remove(iniPath());
  }
}

TEST_F(Form1Test, ClosingWritesTheFiveSettingsAndUnloadsTheDialogHost) {
  for (bool usedTheDialog : {false, true}) {
    resetProgramState();
    std::ofstream(iniPath()) << "[System]\nWindow1XPos=1500\nWindow1YPos=900\n";
    showActive();
    if (usedTheDialog) openSong("/songs/a.mid", 1000, 1);
    // 120 and 40 pixels are 1800 and 600 twips, the numbers expected in the file in place of the
    // stored 1500 and 900.
    form->move(120, 40);

    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(device.commands().empty()) << "closing sends no command";
    // The dialog host is loaded by the first open, so closing has something to unload just in the
    // pass that used the dialog.
    EXPECT_EQ(host.unloadsWhileLoaded, usedTheDialog ? 1 : 0);
    // Closing takes the window off the device as its listener, so that no event reaches it
    // afterwards.
    EXPECT_EQ(device.events, nullptr);
    EXPECT_EQ(Lines(iniPath()), (std::vector<std::string>{"[System]", "Window1XPos=1800",
                                                          "Window1YPos=600", "Language=English",
                                                          "MIDIFileDir=" + startFolder.string(),
                                                          "MIDIFileName="}))
        << (usedTheDialog ? "after an open" : "without an open");
    form.reset();
    // The host belongs to the fixture and outlives the window, so its state is put back by hand
    // for the next pass.
    host.loaded = false;
    host.unloadsWhileLoaded = 0;
    std::filesystem::current_path(startFolder);
  }
}

TEST_F(Form1Test, ClosingOnWaylandKeepsTheStoredPlace) {
  // Wayland tells no client where its window is: the place known last stays
  // as it was stored, and none is made up where none was stored.
  const std::string dir = "MIDIFileDir=" + startFolder.string();
  const struct {
    const char* ini;
    std::vector<std::string> saved;
  } cases[] = {
      {"[System]\nWindow1XPos=3000\nWindow1YPos=2250\n",
       {"[System]", "Window1XPos=3000", "Window1YPos=2250", "Language=English", dir,
        "MIDIFileName="}},
      {"", {"[System]", "Language=English", dir, "MIDIFileName="}},
  };
  // Stands in for the real platform's name; TearDown clears it again.
  player::setWindowPlatformName(QStringLiteral("wayland"));
  for (const auto& c : cases) {
    resetProgramState();
    if (*c.ini) std::ofstream(iniPath()) << c.ini;
    showActive();
    // Elsewhere this move would be saved as 1800 and 600. Here the stored 3000 and 2250 must come
    // back unchanged, and without a stored place both position lines are left out.
    form->move(120, 40);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(Lines(iniPath()), c.saved) << c.ini;
    form.reset();
    std::filesystem::current_path(startFolder);
    std::filesystem::remove(iniPath());
  }
}

TEST_F(Form1Test, FirstRunWithoutSettingsFileSavesTheTopLeftCorner) {
  showActive();
  ASSERT_FALSE(std::filesystem::exists(iniPath()));
  form->close();
  const auto lines = Lines(iniPath());
  // Stops here if lines are missing, since the next checks index into the vector.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Window1XPos=0");
  EXPECT_EQ(lines[2], "Window1YPos=0");
}

TEST_F(Form1Test, TimerTicksReachTheirHandler) {
  load();
  device.mode = device::ModeStopped;
  // No one calls the handler here: the text can change just through the real timer, which fires
  // every 500 ms. qWaitFor runs the event loop until then and gives up after 10 seconds, which
  // leaves room for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return label("Label10")->text() == "Stopped."; }, 10000));
}
