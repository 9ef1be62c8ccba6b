// The window's look: its colours and fonts, and its menu and controls built
// at their fixed places, each tied to its handler. The handlers are in Form1.cpp.
#include "Form1.h"

#include "CommandButton.h"
#include "HScrollBar.h"
#include "Twips.h"
#include "ValueLabels.h"

#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace player {
namespace {

QRect Pixels(const QRect& twips) {
  const auto px = [](int t) { return static_cast<int>(t / kTwipsPerPixel); };
  return {px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())};
}

const QColor kLabelBackground(0, 0, 0);
const QColor kLabelText(192, 192, 255);
const QColor kButtonFace(0, 192, 192);
// Fixed like the face, so that the caption reads on it under any theme: a
// dark theme's light text on this cyan does not (about 2.3:1, against 9.3:1).
const QColor kButtonText(0, 0, 0);

// "MS Sans Serif", or where that face is missing a sans-serif face of the
// same size and weight. Faces with Arial's widths come first: they are the
// nearest in width, so the texts fit their labels as they were laid out.
QFont SansSerif(qreal points, QFont::Weight weight) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

}  // namespace

void Form1::buildLayout() {
  setWindowTitle(QStringLiteral(u"Tib\u00B4s MIDI-Player V1.0 (Linux)"));
  QIcon icon;
  icon.addFile(QStringLiteral(":/player/icon32.xpm"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/player/icon16.xpm"), QSize(16, 16));
  setWindowIcon(icon);

  // The client area sits below the menu bar, which therefore cannot live in
  // a desktop-wide menu.
  menuBar()->setNativeMenuBar(false);
  QMenu* ID_Datei = menuBar()->addMenu(QStringLiteral("&File"));
  ID_Datei->setObjectName(QStringLiteral("ID_Datei"));
  ID_Datei->setAccessibleName(QStringLiteral("File"));
  ID_Datei->setAccessibleDescription(QStringLiteral("Opens a MIDI file to play."));
  menuBar()->setAccessibleName(QStringLiteral("Menu bar"));
  menuBar()->setAccessibleDescription(QStringLiteral("The File menu, which opens a MIDI file."));
  QAction* ID_FileOpen = ID_Datei->addAction(QStringLiteral("Open"));
  ID_FileOpen->setObjectName(QStringLiteral("ID_FileOpen"));
  connect(ID_FileOpen, &QAction::triggered, this, &Form1::ID_FileOpen_Click);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  QPalette clientPalette = client_->palette();
  clientPalette.setColor(QPalette::Window, kLabelBackground);
  clientPalette.setColor(QPalette::WindowText, kLabelText);
  client_->setPalette(clientPalette);
  client_->setAutoFillBackground(true);
  setCentralWidget(client_);

  // The classic Windows style fills a button with its palette's button
  // colour, where other styles shade it. Made after the client area, so that
  // it outlives the buttons.
  buttonStyle_ = QStyleFactory::create(QStringLiteral("Windows"));
  if (buttonStyle_) buttonStyle_->setParent(this);

  // The window's default font, which every control without its own uses.
  client_->setFont(SansSerif(8, QFont::Normal));
  const QFont font975 = SansSerif(9.75, QFont::Bold);
  const QFont font12 = SansSerif(12, QFont::Bold);
  const QFont font18 = SansSerif(18, QFont::Bold);

  // Created in tab order; the labels never take the focus. Labels that show
  // a value name it for assistive technology, in words.
  lblWave_ = addLabel("lblWave", QStringLiteral("0"), {240, 240, 255, 255}, nullptr,
                      u"Start of the song");
  lblWaveSec_ = addLabel("lblWaveSec", QStringLiteral("Max."), {4080, 240, 495, 255}, nullptr,
                         u"Song length");

  hsbWave_ = new HScrollBar(client_);
  hsbWave_->setObjectName(QStringLiteral("hsbWave"));
  hsbWave_->setGeometry(Pixels({0, 600, 4575, 255}));
  hsbWave_->setRange(0, 32767);
  hsbWave_->setSingleStep(1);
  hsbWave_->setPageStep(1);
  hsbWave_->setValue(0);
  hsbWave_->setFocusPolicy(Qt::StrongFocus);
  hsbWave_->setContextMenuPolicy(Qt::NoContextMenu);
  hsbWave_->installEventFilter(this);
  hsbWave_->setAccessibleName(QStringLiteral("Song position"));
  hsbWave_->setAccessibleDescription(
      QStringLiteral("Follows the song in percent as it plays. It does not seek: giving it the "
                     "focus brings the song back to the last percentage reached."));

  Label1_ = addLabel("Label1", QStringLiteral("0"), {2040, 960, 375, 255}, &font975,
                     u"Percent of the song played");
  addLabel("Label2", QStringLiteral("%"), {2520, 960, 495, 255}, &font975);
  Label3_ = addLabel("Label3", QStringLiteral("0"), {1680, 1200, 1575, 255}, &font12,
                     u"Song position in seconds");
  Label4_ = addLabel("Label4", QStringLiteral("0"), {1680, 1560, 735, 255}, nullptr,
                     u"Number of MIDI tracks");
  QLabel* Label5 =
      addLabel("Label5", QStringLiteral("No. of MIDI-Tracks:"), {120, 1560, 1455, 255}, nullptr);
  addLabel("Label6", QStringLiteral(u"Tib\u00B4s MIDI-Player"), {720, 0, 3135, 495}, &font18);
  QLabel* Label7 =
      addLabel("Label7", QStringLiteral("Song position (s):"), {120, 1200, 1335, 255}, nullptr);
  QLabel* Label9 = addLabel("Label9", QStringLiteral("MCI-Mode:"), {120, 1920, 1455, 255}, nullptr);
  Label10_ = addLabel("Label10", QString(), {1680, 1920, 2655, 255}, nullptr, u"Device mode");
  QLabel* Label8 = addLabel("Label8", QStringLiteral("Filename:"), {120, 2280, 855, 255}, nullptr);
  Label11_ = addLabel("Label11", QString(), {1080, 2280, 3375, 495}, nullptr, u"File name");
  TieCaption(Label7, Label3_);
  TieCaption(Label5, Label4_);
  TieCaption(Label9, Label10_);
  TieCaption(Label8, Label11_);

  QPushButton* buttons[] = {
      addButton("Command1", QStringLiteral("Play"), {600, 2760, 615, 375}, u"Play",
                u"Plays the song from where it stands."),
      addButton("Command2", QStringLiteral("Pause"), {1200, 2760, 855, 375}, u"Pause",
                u"Pauses the song where it stands."),
      addButton("Command3", QStringLiteral("<"), {2040, 2760, 615, 375}, u"Step back",
                u"Moves the song back by twelve hundredths of its length."),
      addButton("Command4", QStringLiteral(">"), {2640, 2760, 615, 375}, u"Step forward",
                u"Moves the song forward by three hundredths of its length."),
      addButton("Command5", QStringLiteral("Stop"), {3240, 2760, 735, 375}, u"Stop",
                u"Stops the song and goes back to its beginning."),
  };
  connect(buttons[0], &QPushButton::clicked, this, &Form1::Command1_Click);
  connect(buttons[1], &QPushButton::clicked, this, &Form1::Command2_Click);
  connect(buttons[2], &QPushButton::clicked, this, &Form1::Command3_Click);
  connect(buttons[3], &QPushButton::clicked, this, &Form1::Command4_Click);
  connect(buttons[4], &QPushButton::clicked, this, &Form1::Command5_Click);

  QWidget* previous = hsbWave_;
  for (QPushButton* button : buttons) {
    setTabOrder(previous, button);
    previous = button;
  }

  // Client area 4575 x 3195 twips below the menu bar. Nothing follows a
  // resize: the controls keep their places.
  resize(Pixels({0, 0, 4575, 3195}).width(),
         Pixels({0, 0, 4575, 3195}).height() + menuBar()->sizeHint().height());
}

QLabel* Form1::addLabel(const char* name, const QString& text, QRect twips, const QFont* font,
                        const char16_t* captionInWords) {
  QLabel* label = captionInWords ? NewValueLabel(QString::fromUtf16(captionInWords), client_)
                                 : new QLabel(client_);
  label->setText(text);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(Pixels(twips));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFrameShape(QFrame::NoFrame);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, kLabelBackground);
  palette.setColor(QPalette::WindowText, kLabelText);
  label->setPalette(palette);
  label->setAutoFillBackground(true);
  if (font) label->setFont(*font);
  // Only a label with room for two lines of its font wraps; a longer text on
  // a one-line label is cut at its right edge rather than wrapped out of sight.
  label->setWordWrap(label->height() >= 2 * label->fontMetrics().lineSpacing());
  return label;
}

QPushButton* Form1::addButton(const char* name, const QString& text, QRect twips,
                              const char16_t* spokenName, const char16_t* description) {
  auto* button = new CommandButton(text, client_);
  button->setObjectName(QString::fromLatin1(name));
  button->setAccessibleName(QString::fromUtf16(spokenName));
  button->setAccessibleDescription(QString::fromUtf16(description));
  button->setGeometry(Pixels(twips));
  button->setFocusPolicy(Qt::StrongFocus);
  if (buttonStyle_) button->setStyle(buttonStyle_);
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, kButtonFace);
  palette.setColor(QPalette::ButtonText, kButtonText);
  button->setPalette(palette);
  return button;
}

}  // namespace player
